#include "net/base/diskcache.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "net/base/fileutils.h"
#include "net/base/logging.h"
#include "net/base/pathutils.h"

namespace netbase {

namespace {

// Bytes that cannot stand in a file name, escaped as "%xx" like the escape
// character itself and NUL.
const char kIllegalFileNameChars[] = "\\/:*?\"<>|";

std::string EscapeId(const std::string& id) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(id.size() * 3);
  for (char c : id) {
    unsigned char b = static_cast<unsigned char>(c);
    if (c == '%' || c == '\0' || strchr(kIllegalFileNameChars, c)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::string UnescapeId(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size()) {
      out.push_back(static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2])));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// The name, without folder, of stream |index| of resource |id|.
std::string FileName(const std::string& id, size_t index) {
  char extension[32];
  snprintf(extension, sizeof(extension), ".%zu", index);
  return EscapeId(id) + extension;
}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

size_t FileSizeOr0(const std::string& filename) {
  size_t size = 0;
  return FileStream::GetFileSize(filename, &size) ? size : 0;
}

}  // namespace

//
// DiskCacheAdapter
//

DiskCacheAdapter::DiskCacheAdapter(DiskCache* cache, const std::string& id, size_t index,
                                   StreamInterface* stream)
    : StreamAdapterInterface(stream), cache_(cache), id_(id), index_(index) {}

DiskCacheAdapter::~DiskCacheAdapter() {
  Close();
  cache_->ReleaseResource(id_, index_);
}

//
// DiskCache
//

DiskCache::DiskCache() : max_cache_(0), total_size_(0), total_accessors_(0) {}

DiskCache::~DiskCache() { ASSERT(0 == total_accessors_); }

bool DiskCache::Initialize(const std::string& folder, size_t size) {
  if (!folder_.empty() || folder.empty()) return false;
  std::string path = folder;
  // The folder is named as a folder, whether or not the caller ended it
  // with a delimiter.
  if (path.back() != '/' && path.back() != '\\') path.push_back('/');
  if (!Filesystem::CreateFolder(Pathname(path))) return false;
  folder_ = path;
  max_cache_ = size;
  ASSERT(0 == total_size_);
  if (!InitializeEntries()) return false;
  return CheckLimit();
}

bool DiskCache::Purge() {
  if (folder_.empty()) return false;
  if (total_accessors_ > 0) {
    LOG(LS_WARNING) << "netbase::DiskCache::Purge: Cache files open";
    return false;
  }
  if (!PurgeFiles()) return false;
  map_.clear();
  total_size_ = 0;
  return true;
}

bool DiskCache::LockResource(const std::string& id) {
  Entry* entry = GetOrCreateEntry(id, true);
  if (entry->lock_state == LS_LOCKED) return false;
  if (entry->lock_state == LS_UNLOCKED && entry->accessors > 0) return false;
  if (total_size_ > max_cache_ && !CheckLimit()) {
    LOG(LS_WARNING) << "netbase::DiskCache::LockResource: Cache overfull";
    return false;
  }
  entry = GetOrCreateEntry(id, true);  // Eviction may have rebuilt the map.
  entry->lock_state = LS_LOCKED;
  return true;
}

StreamInterface* DiskCache::WriteResource(const std::string& id, size_t index) {
  Entry* entry = GetOrCreateEntry(id, false);
  if (!entry || entry->lock_state != LS_LOCKED) return nullptr;
  std::string filename = IdToFilename(id, index);
  size_t previous_size = FileSizeOr0(filename);
  ASSERT(previous_size <= entry->size);
  if (previous_size > entry->size) previous_size = entry->size;

  FileStream* file = new FileStream;
  if (!file->Open(filename, "wb")) {
    LOG(LS_ERROR) << "netbase::DiskCache::WriteResource: Couldn't create cache file";
    delete file;
    return nullptr;
  }
  if (entry->streams < index + 1) entry->streams = index + 1;
  entry->size -= previous_size;
  total_size_ -= previous_size;
  entry->accessors += 1;
  total_accessors_ += 1;
  return new DiskCacheAdapter(this, id, index, file);
}

bool DiskCache::UnlockResource(const std::string& id) {
  Entry* entry = GetOrCreateEntry(id, false);
  if (!entry || entry->lock_state != LS_LOCKED) return false;
  if (entry->accessors > 0) {
    entry->lock_state = LS_UNLOCKING;
  } else {
    entry->lock_state = LS_UNLOCKED;
    entry->last_modified = Now();
    CheckLimit();
  }
  return true;
}

StreamInterface* DiskCache::ReadResource(const std::string& id, size_t index) {
  Entry* entry = GetOrCreateEntry(id, false);
  if (!entry || entry->lock_state != LS_UNLOCKED || index >= entry->streams) return nullptr;
  FileStream* file = new FileStream;
  if (!file->Open(IdToFilename(id, index), "rb")) {
    delete file;
    return nullptr;
  }
  entry->accessors += 1;
  total_accessors_ += 1;
  return new DiskCacheAdapter(this, id, index, file);
}

bool DiskCache::HasResource(const std::string& id) const {
  const Entry* entry = GetEntry(id);
  return entry && entry->streams > 0;
}

bool DiskCache::HasResourceStream(const std::string& id, size_t index) const {
  const Entry* entry = GetEntry(id);
  return entry && index < entry->streams && FileExists(IdToFilename(id, index));
}

bool DiskCache::DeleteResource(const std::string& id) {
  Entry* entry = GetOrCreateEntry(id, false);
  if (!entry) return true;
  if (entry->lock_state != LS_UNLOCKED || entry->accessors > 0) return false;
  bool success = true;
  size_t remaining = 0;
  for (size_t index = 0; index < entry->streams; ++index) {
    std::string filename = IdToFilename(id, index);
    if (FileExists(filename) && !DeleteFile(filename)) {
      LOG(LS_ERROR) << "netbase::DiskCache::DeleteResource: Couldn't remove cache file: "
                    << filename;
      remaining += FileSizeOr0(filename);
      success = false;
    }
  }
  if (success) {
    total_size_ -= entry->size;
    map_.erase(id);
    return true;
  }
  // The files that stayed still take room: keep counting them, and keep the
  // entry out of eviction's way.
  total_size_ -= entry->size;
  entry->size = remaining;
  total_size_ += remaining;
  entry->undeletable = true;
  return false;
}

void DiskCache::ReleaseResource(const std::string& id, size_t index) {
  Entry* entry = GetOrCreateEntry(id, false);
  if (!entry) {
    LOG(LS_WARNING) << "netbase::DiskCache::ReleaseResource: Missing cache entry";
    ASSERT(false);
    return;
  }
  entry->accessors -= 1;
  total_accessors_ -= 1;
  if (entry->lock_state != LS_UNLOCKED) {
    size_t size = FileSizeOr0(IdToFilename(id, index));
    entry->size += size;
    total_size_ += size;
    if (entry->lock_state == LS_UNLOCKING && entry->accessors == 0) {
      entry->last_modified = Now();
      entry->lock_state = LS_UNLOCKED;
      CheckLimit();
    }
  }
}

bool DiskCache::CheckLimit() {
  while (total_size_ > max_cache_) {
    // The oldest entry that nobody holds goes first; locked and open entries
    // are passed over, not waited for.
    EntryMap::iterator oldest = map_.end();
    for (EntryMap::iterator it = map_.begin(); it != map_.end(); ++it) {
      const Entry& e = it->second;
      if (e.lock_state != LS_UNLOCKED || e.accessors > 0 || e.undeletable) continue;
      if (oldest == map_.end() || e.last_modified < oldest->second.last_modified) oldest = it;
    }
    if (oldest == map_.end()) {
      LOG(LS_WARNING) << "netbase::DiskCache::CheckLimit: All resources are locked!";
      return false;
    }
    if (!DeleteResource(oldest->first)) {
      LOG(LS_ERROR) << "netbase::DiskCache::CheckLimit: Couldn't delete from cache!";
      // The entry is now marked and skipped; go on with the next oldest.
    }
  }
  return true;
}

std::string DiskCache::IdToFilename(const std::string& id, size_t index) const {
  return folder_ + FileName(id, index);
}

bool DiskCache::FilenameToId(const std::string& filename, std::string* id, size_t* index) const {
  // Only "/" divides a path here: a backslash is part of a file name.
  size_t slash = filename.rfind('/');
  std::string name = slash == std::string::npos ? filename : filename.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return false;
  size_t value = 0;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + static_cast<size_t>(name[i] - '0');
    if (value > 1000000) return false;
  }
  std::string unescaped = UnescapeId(name.substr(0, dot));
  // Only a name this cache writes stands for an entry. Another one (a bad or
  // upper-case escape, a character left unescaped, a leading zero) would be
  // counted under an id whose own file is a different one: removing the
  // entry would leave it on disk, and two such files would share one entry.
  if (FileName(unescaped, value) != name) {
    LOG(LS_WARNING) << "netbase::DiskCache: Skipping a file the cache did not write: " << name;
    return false;
  }
  *index = value;
  *id = unescaped;
  return true;
}

DiskCache::Entry* DiskCache::GetOrCreateEntry(const std::string& id, bool create) {
  EntryMap::iterator it = map_.find(id);
  if (it != map_.end()) return &it->second;
  if (!create) return nullptr;
  Entry& entry = map_[id];
  entry.last_modified = Now();
  return &entry;
}

//
// FileDiskCache
//

bool FileDiskCache::InitializeEntries() {
  DirectoryIterator it;
  if (!it.Iterate(Pathname(folder_))) return true;  // An empty folder.
  do {
    if (it.IsDirectory()) continue;
    std::string id;
    size_t index = 0;
    if (!FilenameToId(it.Name(), &id, &index)) continue;
    bool known = GetEntry(id) != nullptr;
    Entry* entry = GetOrCreateEntry(id, true);
    entry->size += it.FileSize();
    total_size_ += it.FileSize();
    if (entry->streams < index + 1) entry->streams = index + 1;
    int64_t modified = static_cast<int64_t>(it.FileModifyTime());
    if (!known || modified < entry->last_modified) entry->last_modified = modified;
  } while (it.Next());
  return true;
}

bool FileDiskCache::PurgeFiles() {
  bool success = true;
  DirectoryIterator it;
  if (!it.Iterate(Pathname(folder_))) return true;
  do {
    if (it.IsDirectory()) continue;
    std::string id;
    size_t index = 0;
    if (!FilenameToId(it.Name(), &id, &index)) continue;
    if (!DeleteFile(folder_ + it.Name())) success = false;
  } while (it.Next());
  return success;
}

bool FileDiskCache::FileExists(const std::string& filename) const {
  return Filesystem::FileExists(Pathname(filename));
}

bool FileDiskCache::DeleteFile(const std::string& filename) const {
  return Filesystem::DeleteFile(Pathname(filename));
}

}  // namespace netbase
