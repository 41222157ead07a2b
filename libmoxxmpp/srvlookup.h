// Finding a domain's server through DNS service records (RFC 2782): the
// session asks for "xmpp-client" over "tcp" in the user's domain when no
// server host and port are set, and connects to the entries in order. A
// lookup blocks its thread (the XMPP thread during a login) for one or two
// DNS queries; one thread uses an object at a time.
#ifndef LIBMOXXMPP_SRVLOOKUP_H_
#define LIBMOXXMPP_SRVLOOKUP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mox {

struct SrvRecord {
  int32_t position = 0;  // Place in the DNS answer, from 0.
  std::string target;    // A host name, or a dotted IPv4 address of an address record.
  uint16_t port = 0;     // 0 for an address record.
  uint16_t priority = 0;
  uint16_t weight = 0;
};

class SrvLookup {
 public:
  SrvLookup(const std::string& service, const std::string& protocol, const std::string& domain)
      : service_(service), protocol_(protocol), domain_(domain) {}
  virtual ~SrvLookup() {}

  // The records, sorted; empty when the domain has none (a service record
  // whose target is "." says the service is not offered: no records then,
  // and no address fallback, and not_offered() is true).
  virtual std::vector<SrvRecord> Lookup() = 0;
  bool not_offered() const { return not_offered_; }

  // "_service._protocol.domain".
  std::string GetQueryName() const { return "_" + service_ + "._" + protocol_ + "." + domain_; }

  // RFC 2782 order: ascending priority; within one priority a weighted
  // random order (a record's chance to come next is its share of the
  // remaining weights; weight 0 records are drawn seldom but not never).
  // |random| answers a number in [0, bound] for a bound it is given.
  static void Sort(std::vector<SrvRecord>* records,
                   const std::function<uint32_t(uint32_t)>& random);
  static void Sort(std::vector<SrvRecord>* records);

 protected:
  const std::string service_;
  const std::string protocol_;
  const std::string domain_;
  bool not_offered_ = false;
};

// A new lookup over the system's resolver; the caller owns it.
SrvLookup* CreateSrvLookup(const std::string& service, const std::string& protocol,
                           const std::string& domain);

}  // namespace mox

#endif  // LIBMOXXMPP_SRVLOOKUP_H_
