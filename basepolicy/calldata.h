// The policy's record of one call: made by the policy call manager for
// each call the IM library announces and kept until the call closes. When
// a video channel appears it decides from what both ends announce what
// rides on it: a motion-control channel (either end announces the motion
// feature), an MTU probe (both announce probing) and RTCP multiplexed with
// RTP (both announce it, for any channel that supports it). It holds what
// it added until the call's session ends (STATE_DEINIT).
//
// Threads: call states come on the session's notification thread, new
// channels on the thread that announces them; the two lists are guarded by
// a lock that is never held while a signal or another layer is called.
// Owned by the call manager's list (a shared pointer); made only by Create.
#ifndef BASEPOLICY_CALLDATA_H_
#define BASEPOLICY_CALLDATA_H_

#include <memory>
#include <mutex>
#include <vector>

#include "basepolicy/mtuprobe.h"
#include "libmoxxmpp/callmgr.h"
#include "net/base/sigslot.h"

namespace mox {

class Session;

namespace policy {

class BasePolicy;
class CallManager;

class CallData : public std::enable_shared_from_this<CallData>, public CallNotifications {
 public:
  // A record of |call| for |manager| and |policy| (neither owned; both
  // outlive it), not yet subscribed to the call: a call tells a new
  // subscriber of the channels it has already, so its owner connects
  // SignalChannelCreated first and then subscribes it.
  static std::shared_ptr<CallData> Create(CallManager* manager, BasePolicy* policy,
                                          const CallPtr& call);

  CallPtr GetCall() const { return call_; }
  // Copies of what the record holds for its call.
  std::vector<CallMediaChannelPtr> GetMotionChannels();
  std::vector<std::shared_ptr<MtuProbe>> GetMtuProbes();

  // mox::CallNotifications: STATE_DEINIT lets go of everything added and
  // unsubscribes the record; other notifications are ignored.
  void CallState(CallPtr call, int state) override;
  void ChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) override;

  // A motion-control channel was made for |call|; emitted outside the lock.
  sigs::signal2<const CallPtr&, const CallMediaChannelPtr&, sigs::multi_threaded_local>
      SignalChannelCreated;

 private:
  CallData(CallManager* manager, BasePolicy* policy, Session* session, const CallPtr& call)
      : manager_(manager), policy_(policy), session_(session), call_(call) {}
  CallManager* const manager_;  // Not owned.
  BasePolicy* const policy_;    // Not owned.
  // The policy's session (made with the policy, never replaced): it makes
  // the call and so outlives every notification of it. Not owned.
  Session* const session_;
  const CallPtr call_;
  std::mutex mutex_;  // Guards probes_ and motion_.
  std::vector<std::shared_ptr<MtuProbe>> probes_;
  std::vector<CallMediaChannelPtr> motion_;
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_CALLDATA_H_
