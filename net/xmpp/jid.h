// The XMPP address node@domain/resource. Text is parsed and normalised once,
// when a Jid is built, with the stringprep profiles the servers use
// (nodeprep, nameprep, resourceprep: case folded as the server folds it,
// every control character refused), so that comparing two JIDs afterwards
// is plain string comparison. Text that fails any check gives the empty
// JID, never an error; so do "@host" and "host/", whose separator has
// nothing on its side.
//
// A Jid is one pointer to a reference-counted record shared by its copies.
// The count is a plain integer: a Jid belongs to one thread at a time, and
// code that hands an address to another thread hands it over as text.
#ifndef NET_XMPP_JID_H_
#define NET_XMPP_JID_H_

#include <cstdint>
#include <string>

namespace jabber {

class Jid {
 public:
  // The empty JID.
  Jid();
  // Parses node@domain/resource.
  explicit Jid(const std::string& jid_string);
  // Prepares the three parts; an empty domain or any bad part gives the
  // empty JID.
  Jid(const std::string& node_name, const std::string& domain_name,
      const std::string& resource_name);
  // With |special| true, a record whose node is |special_string| unchanged,
  // with no domain or resource (not valid); with false, the empty JID.
  Jid(bool special, const std::string& special_string);
  Jid(const Jid& jid);
  Jid& operator=(const Jid& jid);
  ~Jid();

  const std::string& node() const;
  const std::string& domain() const;
  const std::string& resource() const;

  std::string Str() const;
  Jid BareJid() const;

  bool IsValid() const;
  bool IsBare() const;
  bool IsFull() const;

  bool BareEquals(const Jid& other) const;
  bool operator==(const Jid& other) const;
  bool operator!=(const Jid& other) const { return !operator==(other); }
  bool operator<(const Jid& other) const { return Compare(other) < 0; }
  bool operator>(const Jid& other) const { return Compare(other) > 0; }
  int Compare(const Jid& other) const;

  uint32_t Hash() const;

  // The preparation steps, exposed for the callers that check one part.
  static std::string PrepareNode(const std::string& node, bool* valid);
  static char PrepareNodeAscii(char ch, bool* valid);
  static std::string PrepareResource(const std::string& start, bool* valid);
  static char PrepareResourceAscii(char ch, bool* valid);
  static std::string PrepareDomain(const std::string& domain, bool* valid);
  static void PrepareDomain(const std::string& domain, std::string* buf, bool* valid);
  static void PrepareDomainLabel(const std::string& domain, std::string::const_iterator start,
                                 std::string::const_iterator end, std::string* buf,
                                 bool* valid);
  static char PrepareDomainLabelAscii(char ch, bool* valid);

 private:
  // The shared record; counted, never changed once built.
  class Data {
   public:
    Data() : refcount_(1) {}
    Data(const std::string& node, const std::string& domain, const std::string& resource)
        : node_name_(node), domain_name_(domain), resource_name_(resource), refcount_(1) {}
    void AddRef() { ++refcount_; }
    void Release() {
      if (--refcount_ == 0) delete this;
    }
    std::string node_name_;
    std::string domain_name_;
    std::string resource_name_;

   private:
    int32_t refcount_;
  };

  // Prepares the parts and takes a record, or stays empty.
  void Init(const std::string& node, const std::string& domain, const std::string& resource);

  Data* data_;  // Counted; null for the empty JID.
};

// The shared empty JID.
extern const Jid JID_EMPTY;

}  // namespace jabber

#endif  // NET_XMPP_JID_H_
