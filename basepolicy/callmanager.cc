/*
 * Follows the calls the IM library announces and passes their progress on as signals, each emitted
 * inside a GuardedCall. Init subscribes to the session's call manager; from then on each new call
 * gets a CallData record, and the record and this manager both subscribe to the call. Its states
 * and channels come back here until CallClosed drops the record. The list of records and the
 * active call share one mutex, which is released before a signal is emitted or a subscription
 * changed. The manager must be owned by a shared pointer before Init, as it hands itself out as a
 * subscriber.
 */
#include "basepolicy/callmanager.h"

#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/mediachannelstats.h"
#include "logger/logmessage.h"
#include "net/xmpp/moxconstants.h"

namespace mox {
namespace policy {

namespace {
const char kCategory[] = "BasePolicy";

CallMgrPtr SessionCalls(BasePolicy* policy) {
  SessionPtr session = policy ? policy->GetSession() : nullptr;
  return session ? session->GetCallMgr() : nullptr;
}
}  // namespace

void CallManager::Init() {
  // Channels are given the follower instead of the manager, and it holds the manager only weakly,
  // so a channel that outlives its call does not keep the manager alive. It is made once, so that
  // later unsubscribing names the same object.
  if (!follower_) follower_ = std::make_shared<ChannelFollower>(shared_from_this());
  if (CallMgrPtr calls = SessionCalls(m_policy)) calls->Subscribe(shared_from_this());
  SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  if (!session) return;
  // CallData adds an MTU probe or multiplexed RTCP only if the user's own resource announces the
  // feature as well as the far end, so both are announced here.
  session->AddFeature(jabber::NS_CAPS_RTPMTUPROBE);
  session->AddFeature(jabber::NS_CAPS_MUXEDRTCP);
}

void CallManager::Shutdown() {
  if (CallMgrPtr calls = SessionCalls(m_policy)) calls->Unsubscribe(shared_from_this());
}

CallPtr CallManager::GetActiveCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

std::shared_ptr<CallData> CallManager::FindCallData(const CallPtr& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& record : calls_)
    if (record->GetCall() == call) return record;
  return nullptr;
}

size_t CallManager::CallCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.size();
}

void CallManager::CallCreated(CallPtr call) {
  if (!call) return;
  // The record subscribes first and so hears each call notification before
  // this manager: its motion-control channel is announced before the video
  // channel it rides on. A channel the call made before this notification
  // came is told inside Subscribe: the record is connected and listed
  // first, so that its motion-control channel is heard and found.
  std::shared_ptr<CallData> record = CallData::Create(this, m_policy, call);
  record->SignalChannelCreated.connect(this, &CallManager::OnRecordChannelCreated);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(record);
  }
  call->Subscribe(record);
  call->Subscribe(shared_from_this());
}

void CallManager::CallClosed(CallPtr call) {
  if (!call) return;
  const CallSite site = POLICY_CALL_SITE(kCategory);
  call->Unsubscribe(shared_from_this());
  // The signals go out while the record is still listed and the active call still set, so a
  // listener can still look up both.
  GuardedCall(site, [&] { SignalCallClosed(call); });
  if (GetActiveCall() == call) GuardedCall(site, [&] { SignalCurrentCallEnded(call); });
  // Keeps the record alive past the erase, so that its last reference is not dropped under the
  // lock.
  std::shared_ptr<CallData> gone;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if ((*it)->GetCall() == call) {
        gone = *it;
        calls_.erase(it);
        found = true;
        break;
      }
    }
    // Only the active call's own end clears it: if A is active and B closes, A stays active.
    if (!active_ || active_ == call) active_.reset();
  }
  if (!found) LogAssertion(site, "it!=m_calls.end()");
}

void CallManager::CallState(CallPtr call, int state) {
  if (!call) return;
  const CallSite site = POLICY_CALL_SITE(kCategory);
  switch (state) {
    case CallSessionState::STATE_SENTINITIATE:
    case CallSessionState::STATE_RECEIVEDINITIATE:
      GuardedCall(site, [&] { SignalCallInitiated(call); });
      break;
    case CallSessionState::STATE_SENTTERMINATE:
    case CallSessionState::STATE_RECEIVEDTERMINATE:
      // Brings every channel's counters up to date at the end of the call.
      GuardedCall(site, [&] {
        // The figures are discarded when the guarded block ends; the calls are made for their
        // effect on the channels. Channels that are neither audio nor video are passed over.
        MediaChannelStats audio;
        MediaChannelStatsEx video;
        for (const CallMediaChannelPtr& channel : call->GetChannels()) {
          if (!channel) continue;
          if (channel->GetMediaType() == CallMediaType::AUDIO) {
            audio.m_kind = CallMediaType::AUDIO;
            channel->GetStatistics(&audio);
          } else if (channel->GetMediaType() == CallMediaType::VIDEO) {
            video.m_kind = CallMediaType::VIDEO;
            channel->GetStatistics(&video);
          }
        }
      });
      break;
    case CallSessionState::STATE_INPROGRESS: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the signal, so that a listener asking for the active call gets this one. The
        // latest call in progress wins: if B follows A, closing A no longer emits
        // SignalCurrentCallEnded.
        active_ = call;
      }
      GuardedCall(site, [&] { SignalCallUp(call); });
      break;
    }
    default:
      break;
  }
}

void CallManager::ChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) {
  if (!channel) return;
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] { SignalChannelCreated(call, channel); });
  MOX_LOG(kCategory, 1) << "CallManager::ChannelCreated connect to CallMediaChannelNotifications.";
  if (follower_) {
    channel->Subscribe(follower_);
  } else {
    channel->Subscribe(ChannelSubscriber());
  }
}

void CallManager::ChannelClosed(CallMediaChannelPtr channel) {
  if (!channel) return;
  channel->Unsubscribe(ChannelSubscriber());
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] { SignalChannelClosed(channel); });
}

// Gives the object that ChannelCreated subscribed, since unsubscribing must name the same one;
// without Init there is no follower and the manager itself stands in.
std::shared_ptr<CallMediaChannelNotifications> CallManager::ChannelSubscriber() {
  if (follower_) return follower_;
  return shared_from_this();
}

void CallManager::ChannelFollower::ChannelClosed(CallMediaChannelPtr channel) {
  // The locked pointer keeps the manager alive for the length of the call; once the manager is
  // gone, the close is ignored.
  if (std::shared_ptr<CallManager> manager = manager_.lock()) manager->ChannelClosed(channel);
}

// A motion-control channel made by a record takes the same path as the call's own channels, so it
// too is announced and then followed until it closes.
void CallManager::OnRecordChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) {
  ChannelCreated(call, channel);
}

}  // namespace policy
}  // namespace mox
