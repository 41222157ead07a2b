// Qualified names: a namespace URI and a local part. A QName is one pointer
// to a shared, reference-counted record. Names registered in the process-wide
// name table (every name constant of the XMPP layers) are never freed, and
// every QName made for a registered pair, including the parser's names for
// incoming XML, shares the one record: making it costs no allocation and
// comparing two usually ends at a pointer comparison. Other pairs get a
// private record that lives as long as the QNames sharing it.
//
// Safe on any thread: the name constants are shared by every thread that
// builds or reads XML (the XMPP thread of each client, and callers that hand
// a stanza to a task from their own thread), so the counts are atomic and
// the table takes a lock while it is searched or filled.
#ifndef NET_XMLLITE_QNAME_H_
#define NET_XMLLITE_QNAME_H_

#include <atomic>
#include <string>

#include "net/xmllite/xmlconstants.h"

namespace jabber {

// A name constant written as static data: namespace, local part. A QName
// made from it is registered.
struct StaticQName {
  const char* const ns;
  const char* const local;
};

class QName {
 public:
  // The shared record. A record is occupied while its count is not zero.
  class Data {
   public:
    Data() : refcount_(0) {}
    Data(const std::string& ns, const std::string& local)
        : namespace_(ns), local_part_(local), refcount_(0) {}

    std::string namespace_;
    std::string local_part_;
    std::atomic<int> refcount_;

    void AddRef() { refcount_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
      if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    bool Occupied() const { return refcount_ != 0; }
  };

  // Shares the record of QN_EMPTY.
  QName();
  // |add| true registers the pair; false looks it up (a pair that is not
  // registered gets a private record).
  QName(bool add, const std::string& ns, const char* local);
  QName(bool add, const std::string& ns, const std::string& local);
  // Looks the pair up.
  QName(const std::string& ns, const char* local);
  // Registers the pair.
  explicit QName(const StaticQName& name);
  // Splits "namespace:local" at the last ':' (no ':' means no namespace) and
  // looks the pair up.
  explicit QName(const std::string& merged);
  QName(const QName& other);
  QName& operator=(const QName& other);
  ~QName();

  const std::string& Namespace() const { return data_->namespace_; }
  const std::string& LocalPart() const { return data_->local_part_; }
  // The local part alone without namespace, else "namespace:local".
  std::string Merged() const;
  // Orders by local part, then by namespace; 0 for one shared record.
  int Compare(const QName& other) const;

  bool operator==(const QName& other) const {
    return data_ == other.data_ ||
           (data_->local_part_ == other.data_->local_part_ &&
            data_->namespace_ == other.data_->namespace_);
  }
  bool operator!=(const QName& other) const { return !operator==(other); }
  bool operator<(const QName& other) const { return Compare(other) < 0; }

  // True when the record is the registered one of the name table.
  bool IsRegistered() const;

  // How many slots of the name table are filled; for diagnostics and tests.
  static int RegisteredCount();
  // The table's size: registrations beyond it get private records.
  static const int kTableSize = 512;

 private:
  void Init(bool add, const std::string& ns, const char* local, size_t localLength);

  Data* data_;
};

// The registered name with empty namespace and empty local part: what
// lookups return where there is no name.
extern const QName QN_EMPTY;
// The unprefixed namespace-declaration attribute "xmlns".
extern const QName QN_XMLNS;

}  // namespace jabber

#endif  // NET_XMLLITE_QNAME_H_
