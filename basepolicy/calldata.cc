#include "basepolicy/calldata.h"

#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "basepolicy/motioncontrolfactory.h"
#include "logger/logmessage.h"
#include "net/xmpp/moxconstants.h"

namespace mox {
namespace policy {

namespace {
const char kCategory[] = "BasePolicy";
}  // namespace

std::shared_ptr<CallData> CallData::Create(CallManager* manager, BasePolicy* policy,
                                           const CallPtr& call) {
  return std::shared_ptr<CallData>(
      new CallData(manager, policy, policy ? policy->GetSession().get() : nullptr, call));
}

std::vector<CallMediaChannelPtr> CallData::GetMotionChannels() {
  std::lock_guard<std::mutex> lock(mutex_);
  return motion_;
}

std::vector<std::shared_ptr<MtuProbe>> CallData::GetMtuProbes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return probes_;
}

namespace {
enum : uint32_t { kMotion = 1, kMtuProbe = 2, kMuxedRtcp = 4 };

// What |resource| announces of the three, asked anew each time (nothing is
// cached) in one test: one hold of its lock rather than one per feature.
template <class End>
uint32_t Announced(End* end, uint32_t (End::*test)(std::initializer_list<const std::string*>)) {
  if (!end) return 0;
  return (end->*test)({&jabber::NS_MOX_MOTION.str(), &jabber::NS_CAPS_RTPMTUPROBE.str(),
                       &jabber::NS_CAPS_MUXEDRTCP.str()});
}
}  // namespace

void CallData::ChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) {
  const CallSite site = POLICY_CALL_SITE(kCategory);
  if (call != call_) LogAssertion(site, "call==GetCall()");
  if (!channel) return;
  // The two ends' resources as they are now, each asked for its features
  // once for this channel.
  const uint32_t remote = Announced(call ? call->Remote().get() : nullptr, &Resource::HasFeatures);
  const uint32_t local = Announced(session_, &Session::OwnResourceHasFeatures);
  if (channel->GetMediaType() == CallMediaType::VIDEO) {
    if ((remote | local) & kMotion) {
      std::shared_ptr<MotionControlChannelFactory> factory =
          policy_ ? policy_->GetMotionControlChannelFactory() : nullptr;
      CallMediaChannelPtr motion;
      if (factory) {
        GuardedCall(site, [&] { motion = factory->CreateMotionControlChannel(channel); });
      } else {
        MOX_LOG(kCategory, 3) << "No motion-control channel factory: call "
                              << (call ? call->GetId() : std::string()) << " drives nothing";
      }
      if (motion) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          motion_.push_back(motion);
        }
        GuardedCall(site, [&] { SignalChannelCreated(call, motion); });
      }
    }
    if (remote & local & kMtuProbe) {
      std::shared_ptr<MtuProbe> probe = MtuProbe::Create(policy_, call, channel);
      std::lock_guard<std::mutex> lock(mutex_);
      probes_.push_back(probe);
    }
  }
  // The cast only once both ends announce multiplexing.
  if (remote & local & kMuxedRtcp) {
    if (SupportRTCP* rtcp = dynamic_cast<SupportRTCP*>(channel.get())) rtcp->SetRTCPSupport(true);
  }
}

void CallData::CallState(CallPtr, int state) {
  if (state != CallSessionState::STATE_DEINIT) return;
  std::vector<std::shared_ptr<MtuProbe>> probes;
  std::vector<CallMediaChannelPtr> motion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    probes.swap(probes_);
    motion.swap(motion_);
  }
  // Released here, outside the lock: a channel's last owner may close it.
  probes.clear();
  motion.clear();
  if (call_) call_->Unsubscribe(shared_from_this());
}

}  // namespace policy
}  // namespace mox
