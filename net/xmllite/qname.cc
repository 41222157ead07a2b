#include "net/xmllite/qname.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "net/base/logging.h"

namespace jabber {

namespace {

// The process-wide name table, built on first use (during static
// initialisation) and destroyed at exit after every constant built with it.
QName::Data* NameTable() {
  static QName::Data table[QName::kTableSize];
  return table;
}

int32_t HashPair(const std::string& ns, const char* local, size_t localLength) {
  // Only the namespace's length enters the hash; 32-bit wrapping arithmetic.
  uint32_t hash = static_cast<uint32_t>(ns.size()) * 101u;
  for (size_t i = 0; i < localLength; ++i) {
    hash = hash * 19u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(local[i])));
  }
  return static_cast<int32_t>(hash);
}

bool Matches(const QName::Data& slot, const std::string& ns, const char* local,
             size_t localLength) {
  return slot.local_part_.size() == localLength &&
         std::memcmp(slot.local_part_.data(), local, localLength) == 0 && slot.namespace_ == ns;
}

// Walks the probe path for the pair. With |add|, an empty slot on the way
// is filled. Answers the record holding one new reference. The odd step
// visits every slot once, so a full table ends the walk after kTableSize
// slots: the name then gets a private record and the table says so.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

QName::Data* Lookup(bool add, const std::string& ns, const char* local, size_t localLength) {
  QName::Data* table = NameTable();
  std::lock_guard<std::mutex> hold(TableLock());
  int32_t hash = HashPair(ns, local, localLength);
  int slot = hash & (QName::kTableSize - 1);
  int step = (hash >> 8) | 1;
  for (int probes = 0; probes < QName::kTableSize; ++probes) {
    QName::Data& data = table[slot];
    if (!data.Occupied()) {
      if (!add) break;
      data.namespace_ = ns;
      data.local_part_.assign(local, localLength);
      // One reference for the new QName and one that is never released, so
      // that a registered record is never freed.
      data.AddRef();
      data.AddRef();
      return &data;
    }
    if (Matches(data, ns, local, localLength)) {
      data.AddRef();
      return &data;
    }
    slot = (slot + step) & (QName::kTableSize - 1);
    if (probes == QName::kTableSize - 1 && add) {
      LOG(LS_ERROR) << "QName table full: cannot register " << ns << ":"
                    << std::string(local, localLength);
    }
  }
  QName::Data* data = new QName::Data(ns, std::string(local, localLength));
  data->AddRef();
  return data;
}

QName::Data* EmptyData() {
  static QName::Data* empty = [] {
    QName::Data* d = Lookup(true, STR_EMPTY, "", 0);
    // Lookup's reference stays with this pointer for the process's life.
    return d;
  }();
  empty->AddRef();
  return empty;
}

}  // namespace

const QName QN_EMPTY(true, STR_EMPTY, STR_EMPTY);

QName::QName() : data_(EmptyData()) {}

QName::QName(bool add, const std::string& ns, const char* local) : data_(nullptr) {
  Init(add, ns, local, std::strlen(local));
}

QName::QName(bool add, const std::string& ns, const std::string& local) : data_(nullptr) {
  Init(add, ns, local.data(), local.size());
}

QName::QName(const std::string& ns, const char* local) : data_(nullptr) {
  Init(false, ns, local, std::strlen(local));
}

QName::QName(const StaticQName& name) : data_(nullptr) {
  Init(true, std::string(name.ns), name.local, std::strlen(name.local));
}

QName::QName(const std::string& merged) : data_(nullptr) {
  size_t colon = merged.rfind(':');
  if (colon == std::string::npos) {
    Init(false, STR_EMPTY, merged.data(), merged.size());
  } else {
    Init(false, merged.substr(0, colon), merged.data() + colon + 1, merged.size() - colon - 1);
  }
}

QName::QName(const QName& other) : data_(other.data_) { data_->AddRef(); }

QName& QName::operator=(const QName& other) {
  other.data_->AddRef();
  data_->Release();
  data_ = other.data_;
  return *this;
}

QName::~QName() { data_->Release(); }

void QName::Init(bool add, const std::string& ns, const char* local, size_t localLength) {
  data_ = Lookup(add, ns, local, localLength);
}

std::string QName::Merged() const {
  if (data_->namespace_ == STR_EMPTY) return data_->local_part_;
  std::string result;
  result.reserve(data_->namespace_.size() + 1 + data_->local_part_.size());
  result.append(data_->namespace_);
  result.push_back(':');
  result.append(data_->local_part_);
  return result;
}

int QName::Compare(const QName& other) const {
  if (data_ == other.data_) return 0;
  int result = data_->local_part_.compare(other.data_->local_part_);
  if (result != 0) return result;
  return data_->namespace_.compare(other.data_->namespace_);
}

bool QName::IsRegistered() const {
  const Data* table = NameTable();
  return data_ >= table && data_ < table + kTableSize;
}

int QName::RegisteredCount() {
  const Data* table = NameTable();
  int count = 0;
  for (int i = 0; i < kTableSize; ++i) {
    if (table[i].Occupied()) ++count;
  }
  return count;
}

}  // namespace jabber
