// The robot a UI request may reach: the far end of the call manager's
// current call, while that call is up (its SignalCallUp seen, its
// SignalCallClosed not yet). The UI names the call by its id or by its far
// end's full JID. The robot components keep one each and follow the call
// manager while their session is open.
//
// Threads: the call-manager slots on the call manager's thread; Resolve
// from any.
#ifndef DESKTOP_POLICY_CALLTARGET_H_
#define DESKTOP_POLICY_CALLTARGET_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "libmoxxmpp/callmgr.h"
#include "net/base/sigslot.h"

namespace mox {
namespace policy {
class BasePolicy;
class CallManager;
}  // namespace policy
}  // namespace mox

class CallTarget : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  ~CallTarget() override;

  // Follows |calls| (none when null) from now on; forgets the calls seen.
  void Follow(const std::shared_ptr<mox::policy::CallManager>& calls);
  void Stop();

  // The far end's full JID of the current call when |name| is that call's
  // id or far-end full JID and the call is up; empty otherwise.
  std::string Resolve(mox::policy::BasePolicy* policy, const std::string& name);

  void OnCallUp(mox::CallPtr call);
  void OnCallClosed(mox::CallPtr call);

  // The far end's full JID of |call|; empty without one.
  static std::string RemoteJid(const mox::CallPtr& call);

 private:
  std::mutex mutex_;  // Guards up_ and calls_.
  std::set<std::string> up_;  // Ids of the calls up.
  std::weak_ptr<mox::policy::CallManager> calls_;
};

#endif  // DESKTOP_POLICY_CALLTARGET_H_
