// Looks up the addresses of a few server names at once, each name on a
// thread of its own (from a pool the process keeps), and reports once, on
// the runtime thread that started it or the one it was told to report to:
// when every name has its answer, or when the wait runs out, whichever
// comes first. A name still without an
// answer then counts as unresolved and its lookup is left to end by itself,
// so a resolver that hangs costs only the names it was asked, never the
// thread that waits nor the other names.
//
// Lives on the thread it reports to, once Start has returned; its owner
// deletes it there (also from the done callback), which drops what is still
// outstanding without a report.
#ifndef LIBMOXXMPP_HOSTLOOKUP_H_
#define LIBMOXXMPP_HOSTLOOKUP_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"

namespace netbase {
class Thread;
}  // namespace netbase

namespace mox {

class HostLookup : public netbase::MessageHandler {
 public:
  // Blocking: the IPv4 address of a name (host order), 0 when it has none.
  // Called on the lookup threads; it must outlive every lookup it serves.
  using Resolver = std::function<uint32_t(const std::string& name)>;
  // The system's resolver.
  static uint32_t ResolveByDns(const std::string& name);
  // Lookups still waiting for the resolver, of every HostLookup (they end
  // by themselves, also after their HostLookup is gone).
  static int RunningLookups();

  explicit HostLookup(const Resolver& resolver = ResolveByDns);
  ~HostLookup() override;

  // Looks up each distinct name of |names| that is not a dotted IPv4
  // address and calls |done| once, from a message on |report_on| (this
  // thread when null; never from inside Start), within |wait_ms|. Only
  // once. Nothing of the object is touched on the calling thread after it
  // returns.
  void Start(const std::vector<std::string>& names, int wait_ms, const std::function<void()>& done,
             netbase::Thread* report_on = nullptr);

  // After done: the address of |name| (host order; a dotted address is its
  // own), 0 when it did not resolve in time.
  uint32_t ip(const std::string& name) const;
  // Whether the wait ran out before every name had its answer.
  bool timed_out() const { return timed_out_; }

  void OnMessage(netbase::Message* msg) override;

 private:
  class Lookup;
  enum { MSG_WAIT_OVER = 1, MSG_REPORT = 2 };

  void OnLookupDone(Lookup* lookup);
  // Drops the lookups still running and reports; from a message only.
  void Finish();
  void Report();

  const Resolver resolver_;
  netbase::Thread* thread_;  // The thread it reports to; not owned.
  std::function<void()> done_;
  std::map<std::string, uint32_t> ips_;
  std::vector<std::shared_ptr<Lookup>> running_;  // Unhooked when given up.
  bool started_;
  bool timed_out_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_HOSTLOOKUP_H_
