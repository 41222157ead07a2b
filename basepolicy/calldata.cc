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
  std::shared_ptr<CallData> record(new CallData(manager, policy, call));
  if (call) call->Subscribe(record);
  return record;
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
// Asks |resource| anew each time: nothing is cached.
bool Announces(const ResourcePtr& resource, const std::string& feature) {
  return resource && resource->HasFeature(feature);
}
}  // namespace

void CallData::ChannelCreated(CallPtr call, CallMediaChannelPtr channel) {
  const CallSite site = POLICY_CALL_SITE(kCategory);
  if (call != GetCall()) LogAssertion(site, "call==GetCall()");
  if (!channel) return;
  // The two ends' resources as they are now; their features are asked below.
  const ResourcePtr remote = call ? call->Remote() : nullptr;
  SessionPtr session = policy_ ? policy_->GetSession() : nullptr;
  const ResourcePtr local = session ? session->GetLocalResource() : nullptr;
  if (channel->GetMediaType() == CallMediaType::VIDEO) {
    if (Announces(remote, jabber::NS_MOX_MOTION) || Announces(local, jabber::NS_MOX_MOTION)) {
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
    if (Announces(remote, jabber::NS_CAPS_RTPMTUPROBE) &&
        Announces(local, jabber::NS_CAPS_RTPMTUPROBE)) {
      std::shared_ptr<MtuProbe> probe = MtuProbe::Create(policy_, call, channel);
      std::lock_guard<std::mutex> lock(mutex_);
      probes_.push_back(probe);
    }
  }
  if (SupportRTCP* rtcp = dynamic_cast<SupportRTCP*>(channel.get())) {
    if (Announces(local, jabber::NS_CAPS_MUXEDRTCP) && Announces(remote, jabber::NS_CAPS_MUXEDRTCP))
      rtcp->SetRTCPSupport(true);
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
