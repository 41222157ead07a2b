// The system resolver's side of the SRV lookup: res_nquery and ns_parse of
// libresolv, one private resolver state per lookup.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <memory>

#include "libmoxxmpp/srvlookup.h"

namespace mox {

namespace {

// A DNS answer is at most this long over UDP with EDNS; more is cut off.
const int kAnswerSize = 65536;

// Calls |take| with each answer record of |type| in |answer|, in order.
template <class Take>
void EachAnswer(const unsigned char* answer, int length, int type, ns_msg* msg, Take take) {
  if (ns_initparse(answer, length, msg) != 0) return;
  int count = ns_msg_count(*msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(msg, ns_s_an, i, &rr) != 0) break;
    if (ns_rr_type(rr) == type) take(rr);
  }
}

class SrvLookupLinux : public SrvLookup {
 public:
  using SrvLookup::SrvLookup;

  std::vector<SrvRecord> Lookup() override {
    std::vector<SrvRecord> records;
    not_offered_ = false;
    struct __res_state state;
    std::memset(&state, 0, sizeof(state));
    if (res_ninit(&state) != 0) return records;
    std::unique_ptr<unsigned char[]> answer(new unsigned char[kAnswerSize]);
    int length = res_nquery(&state, GetQueryName().c_str(), ns_c_in, ns_t_srv, answer.get(),
                            kAnswerSize);
    if (length >= 0) {
      ReadService(answer.get(), length, &records);
    } else {
      length = res_nquery(&state, domain_.c_str(), ns_c_in, ns_t_a, answer.get(), kAnswerSize);
      if (length >= 0) ReadAddresses(answer.get(), length, &records);
    }
    res_nclose(&state);
    Sort(&records);
    return records;
  }

 private:
  void ReadService(const unsigned char* answer, int length, std::vector<SrvRecord>* records) {
    ns_msg msg;
    EachAnswer(answer, length, ns_t_srv, &msg, [&](const ns_rr& rr) {
      if (ns_rr_rdlen(rr) < 7) return;
      const unsigned char* rdata = ns_rr_rdata(rr);
      SrvRecord r;
      r.priority = ns_get16(rdata);
      r.weight = ns_get16(rdata + 2);
      r.port = ns_get16(rdata + 4);
      char target[NS_MAXDNAME];
      if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata + 6, target, sizeof(target)) < 0)
        return;
      r.target = target;
      // A lone "." (the root, expanded to "") says the service is not offered.
      if (r.target.empty() || r.target == ".") {
        not_offered_ = true;
        return;
      }
      r.position = static_cast<int32_t>(records->size());
      records->push_back(r);
    });
    if (not_offered_) records->clear();
  }

  void ReadAddresses(const unsigned char* answer, int length, std::vector<SrvRecord>* records) {
    ns_msg msg;
    EachAnswer(answer, length, ns_t_a, &msg, [&](const ns_rr& rr) {
      char text[INET_ADDRSTRLEN];
      if (ns_rr_rdlen(rr) != 4 || !inet_ntop(AF_INET, ns_rr_rdata(rr), text, sizeof(text))) return;
      SrvRecord r;
      r.position = static_cast<int32_t>(records->size());
      r.target = text;
      records->push_back(r);
    });
  }
};

}  // namespace

SrvLookup* CreateSrvLookup(const std::string& service, const std::string& protocol,
                           const std::string& domain) {
  return new SrvLookupLinux(service, protocol, domain);
}

}  // namespace mox
