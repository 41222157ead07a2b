// The policy's follower of every call of the IM library: it turns the
// library's call and channel notifications into signals for the other
// policy components (robot control, the keep-awake of a call), keeps one
// record (CallData) per live call, remembers the active call (the one whose
// session reached STATE_INPROGRESS last), and announces that this client
// takes part in MTU probing and in RTCP multiplexed on the media channel.
//
// Threads: call-manager and call notifications arrive on the session's
// notification thread, new channels on the thread that announces them,
// closed channels on the thread that closes them. Signals are emitted on
// the notifying thread, never under the lock. Made by the policy's
// component factory, owned by a shared pointer with the component deleter.
#ifndef BASEPOLICY_CALLMANAGER_H_
#define BASEPOLICY_CALLMANAGER_H_

#include <memory>
#include <mutex>
#include <vector>

#include "basepolicy/calldata.h"
#include "basepolicy/policycomponent.h"
#include "libmoxxmpp/callmgr.h"
#include "net/base/sigslot.h"

namespace mox {
namespace policy {

class BasePolicy;

class CallManager : public CallMgrNotifications,
                    public CallNotifications,
                    public PolicyComponent<CallManager, BasePolicy>,
                    public sigs::has_slots<sigs::multi_threaded_local>,
                    public CallMediaChannelNotifications {
 public:
  // Follows the session's call manager and adds the MTU-probe and then the
  // muxed-RTCP capability to the session's features.
  void Init() override;
  // Stops following new calls; the features stay announced, and calls
  // already known report until they close.
  void Shutdown() override;

  // The call that reached STATE_INPROGRESS last; empty when none or once it
  // closed.
  CallPtr GetActiveCall();
  // The record of |call|; empty when there is none.
  std::shared_ptr<CallData> FindCallData(const CallPtr& call);
  // How many records are kept.
  size_t CallCount();

  // mox::CallMgrNotifications
  void CallCreated(CallPtr call) override;
  void CallClosed(CallPtr call) override;
  // mox::CallNotifications
  void CallState(CallPtr call, int state) override;
  void ChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) override;
  // mox::CallMediaChannelNotifications
  void ChannelClosed(CallMediaChannelPtr channel) override;

  // A call's session was initiated, in either direction.
  sigs::signal1<CallPtr, sigs::multi_threaded_local> SignalCallInitiated;
  // A call closed.
  sigs::signal1<CallPtr, sigs::multi_threaded_local> SignalCallClosed;
  // The call that closed was the active call (after SignalCallClosed).
  sigs::signal1<CallPtr, sigs::multi_threaded_local> SignalCurrentCallEnded;
  // A media channel, or the motion-control channel of a video channel
  // (announced before that video channel), appeared in a call.
  sigs::signal2<const CallPtr&, const CallMediaChannelPtr&, sigs::multi_threaded_local>
      SignalChannelCreated;
  // A media channel closed.
  sigs::signal1<CallMediaChannelPtr, sigs::multi_threaded_local> SignalChannelClosed;
  // A call reached STATE_INPROGRESS; it is the active call now.
  sigs::signal1<CallPtr, sigs::multi_threaded_local> SignalCallUp;

 private:
  // What the manager subscribes to each channel with, made once by Init:
  // it passes a closed channel on to the manager while the manager lives,
  // so that a new channel costs no pointer to the manager made for it.
  class ChannelFollower : public CallMediaChannelNotifications {
   public:
    explicit ChannelFollower(const std::weak_ptr<CallManager>& manager) : manager_(manager) {}
    void ChannelClosed(CallMediaChannelPtr channel) override;

   private:
    const std::weak_ptr<CallManager> manager_;
  };

  // A record made a motion-control channel: announced as a channel.
  void OnRecordChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel);
  // The follower, or (before Init) the manager itself.
  std::shared_ptr<CallMediaChannelNotifications> ChannelSubscriber();

  // Set by Init, before the manager hears of any call; then only read.
  std::shared_ptr<ChannelFollower> follower_;

  std::mutex mutex_;  // Guards calls_ and active_.
  CallPtr active_;
  std::vector<std::shared_ptr<CallData>> calls_;  // In order of announcement.
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_CALLMANAGER_H_
