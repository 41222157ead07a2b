// The call layer of BasePolicy: calls placed, answered, refused and ended
// for the user interface, the call library's news of each call turned into
// the UI's call states, the presence and callability of the user while a
// call runs, the record of each ended call, and the reset that follows it.
#include <time.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/jid.h"
#include "logger/logmessage.h"
#include "tovo/propmgr/encryptioncaps.h"

#define POLICYLOG(level) MOX_LOG("BasePolicy", (level))

namespace mox {
namespace policy {

namespace {

const char kCategory[] = "BasePolicy";
// The status text of the presence the policy sets while a call runs, and by
// which Call knows the user is in one.
const char kInCallStatus[] = "In a call";
const int kInCallPresence = 4;  // Do not disturb.

// The reasons given to a call refused by the checks.
const int kRejectBusy = 1;
const int kRejectUnknown = 4;

using S = CallSessionState::Type;
typedef UiPolicyCallNotifications::CallState UiState;

bool EncryptionEnabled() { return tovo::propmgr::EncryptionCaps().IsEnabled(); }

// The call's start as asctime writes it, without its line break; local
// time, read with the thread-safe calls.
std::string StartTimeText(std::tm start) {
  std::time_t when = mktime(&start);
  std::tm local = {};
  char text[64] = {0};
  if (when == static_cast<std::time_t>(-1) || !localtime_r(&when, &local) ||
      !asctime_r(&local, text))
    return std::string();
  std::string out(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

void BasePolicy::SetCallTimers(const CallTimers& timers) {
  auto_answer_ms_ = timers.auto_answer_ms;
  auto_answer_long_ms_ = timers.auto_answer_long_ms;
  reset_ms_ = timers.reset_ms;
}

std::shared_ptr<CallNotifications> BasePolicy::SelfAsCallNotifications() {
  std::shared_ptr<BasePolicy> me = weak_from_this().lock();
  if (!me) LogAssertion(POLICY_CALL_SITE(kCategory), "me");
  return me;
}

std::shared_ptr<VideoNotifications> BasePolicy::SelfAsVideoNotifications() {
  std::shared_ptr<BasePolicy> me = weak_from_this().lock();
  if (!me) LogAssertion(POLICY_CALL_SITE(kCategory), "me");
  return me;
}

// mox::UiPolicyCallManager

void BasePolicy::Subscribe(UiPolicyCallNotifications* subscriber) {
  m_callNotifications.Subscribe(POLICY_CALL_SITE(kCategory), subscriber);
  CallPtr current = GetCurrentCall();
  if (current && subscriber && m_firstIFrameSeen != 0) {
    POLICYLOG(3) << "Subscribing to notifications AFTER having received the first I-frame!";
    const std::string id = current->GetId();
    GuardedCall(POLICY_CALL_SITE(kCategory),
                [&] { subscriber->RemoteVideoAvailable(id, 0, true); });
  }
}

void BasePolicy::Unsubscribe(UiPolicyCallNotifications* subscriber) {
  m_callNotifications.Unsubscribe(POLICY_CALL_SITE(kCategory), subscriber);
}

void BasePolicy::SetAutoAnswer(int mode) { m_autoAnswerMode = mode; }

bool BasePolicy::Call(const std::string& fullJid, bool withVideo) {
  const int presence = session_->presence();
  if (presence != PresenceShow::ONLINE && session_->presenceStatus() == kInCallStatus) {
    bool left_by_closed_call;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      left_by_closed_call = in_call_presence_of_ended_call_;
    }
    // The closed call's presence stays until its reset, for the others;
    // it must not keep the user from calling again meanwhile.
    if (!left_by_closed_call) {
      POLICYLOG(3) << "Can't call while presence is " << kInCallPresence << " - " << kInCallStatus;
      return false;
    }
    POLICYLOG(2) << "Presence \"" << kInCallStatus << "\" is the closed call's until its reset;"
                 << " calling all the same";
  }
  if (GetCurrentCall()) {
    POLICYLOG(3) << "Can't call while presence is already in one";
    return false;
  }
  RosterPtr roster = session_->GetRoster();
  ResourcePtr resource = roster ? roster->GetResource(fullJid) : ResourcePtr();
  if (!resource) return false;
  POLICYLOG(2) << "~~~ Initiating Call";
  const bool encrypted = EncryptionEnabled();
  CallMgrPtr calls = session_->GetCallMgr();
  if (!calls || !calls->CreateCall(resource, true, withVideo, encrypted)) {
    POLICYLOG(3) << "No call could be placed to " << fullJid;
    return false;
  }
  return true;
}

void BasePolicy::HangUp(const std::string& callId) {
  POLICYLOG(2) << "Hanging up " << callId;
  CallPtr call = FindCall(callId);
  bool rejected;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    rejected = !m_currentCallRejected.empty() && m_currentCallRejected == callId;
  }
  if (!call || rejected) {
    POLICYLOG(3) << "Couldn't find call with id: " << callId;
    return;
  }
  call->HangUp(0);
}

void BasePolicy::Answer(const std::string& callId, bool withVideo) {
  POLICYLOG(2) << "Answering call " << callId << " (videoEnabled=" << (withVideo ? 1 : 0) << ")";
  CallPtr call = FindCall(callId);
  if (!call) return;
  call->Accept(true, withVideo, EncryptionEnabled());
}

void BasePolicy::Reject(const std::string& callId) {
  POLICYLOG(2) << "Rejecting call " << callId;
  if (netbase::Thread* signalling = session_->GetXmppThread())
    signalling->Clear(this, MSG_AUTOANSWER);
  CallPtr call = FindCall(callId);
  if (!call) return;
  // Only a call that still rings is marked: marking an answered call would
  // leave the user no way to hang it up.
  bool ringing;
  {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    auto it = call_records_.find(callId);
    ringing = it != call_records_.end() && it->second.state == S::STATE_RECEIVEDINITIATE;
  }
  if (ringing) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    m_currentCallRejected = callId;
  }
  call->Reject(0);
}

void BasePolicy::ShareFile(const std::string& fullJid, const std::string& folder,
                           const std::string& fileName) {
  POLICYLOG(2) << "~~~ Initiating File Transfer";
  if (FileShareMgrPtr files = session_->GetFileShareMgr()) files->ShareFile(fullJid, folder, fileName);
}

// mox::CallMgrNotifications

void BasePolicy::CallCreated(CallPtr call) {
  if (!call) return;
  {
    // A call that is not followed is never adopted either.
    std::lock_guard<std::mutex> lock(calls_mutex_);
    if (call_records_.size() >= kMaxFollowedCalls) {
      POLICYLOG(3) << "Too many calls at once; not following call " << call->GetId();
      return;
    }
    call_records_[call->GetId()] = CallRecord();
  }
  {
    std::lock_guard<std::recursive_mutex> reset(reset_mutex_);
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!m_currentCall) {
      m_currentCall = call;
      m_currentCallRejected.clear();
    }
  }
  if (std::shared_ptr<CallNotifications> me = SelfAsCallNotifications()) call->Subscribe(me);
}

// mox::CallNotifications

void BasePolicy::SetInCallPresence() {
  std::lock_guard<std::recursive_mutex> reset(reset_mutex_);
  int priority;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    priority = chosen_priority_;
  }
  doSetPresence(kInCallPresence, priority, kInCallStatus);
}

void BasePolicy::PostAutoAnswer(const std::string& id) {
  netbase::Thread* signalling = session_->GetXmppThread();
  if (!signalling) return;
  const int delay = m_autoAnswerMode == 1 ? auto_answer_ms_.load() : auto_answer_long_ms_.load();
  signalling->PostDelayed(delay, this, MSG_AUTOANSWER,
                          new netbase::TypedMessageData<std::string>(id));
}

bool BasePolicy::LetIncomingCallThrough(const CallPtr& call, const std::string& id,
                                        const std::string& jid, bool has_remote,
                                        int previous) {
  int reason = -1;
  if (!has_remote) {
    POLICYLOG(3) << "Remote resource is NULL! Rejecting call.";
    reason = kRejectUnknown;
  } else {
    POLICYLOG(2) << "CallId: " << id << " Remote (" << jid << ") Is calling me!";
    int chosen;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      chosen = chosen_presence_;
    }
    RosterPtr roster = session_->GetRoster();
    CallMgrPtr calls = session_->GetCallMgr();
    // The user's own choice decides whether a call may ring: the session's
    // presence is the in-call one by the time a call is current. A choice
    // never made leaves the session available.
    if (chosen != UiPolicyBuddyManager::PresenceNone &&
        chosen != UiPolicyBuddyManager::PresenceAvailable &&
        chosen != UiPolicyBuddyManager::PresenceFreeToChat) {
      POLICYLOG(2) << "I'm currently busy, so I'm rejecting the call!";
      reason = kRejectBusy;
    } else if (!roster || !roster->GetResource(jid)) {
      POLICYLOG(2) << "I don't know who this resource is, so I'm rejecting the call!";
      reason = kRejectUnknown;
    } else if (calls && calls->GetCalls().size() > 1) {
      POLICYLOG(2) << "I'm already in a call, so I'm rejecting the call!";
      reason = kRejectBusy;
    }
  }
  if (reason < 0) return true;
  // A refused call was never the user's: it stops being current at once,
  // so that it blocks no call of the user's and leaves callability alone.
  // A call of the user's that was created while this one was current (the
  // user's own call placed as this one came in) becomes current in its
  // place; with none, a reset this one stood in the way of runs now.
  CallMgrPtr calls = session_->GetCallMgr();
  const std::vector<CallPtr> held = calls ? calls->GetCalls() : std::vector<CallPtr>();
  CallPtr successor;
  int successor_state = 0;
  {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    auto it = call_records_.find(id);
    if (it != call_records_.end()) it->second.refused = true;
    for (const CallPtr& other : held) {
      if (!other || other == call) continue;
      auto record = call_records_.find(other->GetId());
      if (record == call_records_.end() || record->second.refused || record->second.closing)
        continue;
      successor = other;
      successor_state = record->second.state;
      break;
    }
  }
  bool run_reset = false;
  std::string reset_of;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (m_currentCall == call) {
      m_currentCall = successor;
      m_currentCallState = successor ? successor_state : previous;
      if (successor) {
        m_currentCallRejected.clear();
      } else {
        run_reset = reset_owed_;
        reset_of = owed_reset_of_;
        reset_owed_ = false;
      }
    } else {
      successor.reset();
    }
  }
  if (successor) {
    POLICYLOG(2) << "CallId: " << id << " refused; call " << successor->GetId() << " is current";
  }
  if (run_reset) {
    POLICYLOG(2) << "CallId: " << id << " refused; the reset it held back follows";
    worker_thread_->Post(this, MSG_RESETCALLABLE,
                         reset_of.empty() ? nullptr
                                          : new netbase::TypedMessageData<std::string>(reset_of));
  }
  call->Reject(reason);
  return false;
}

void BasePolicy::FollowVideoChannels(const CallPtr& call, bool follow) {
  std::shared_ptr<VideoNotifications> me = SelfAsVideoNotifications();
  if (!me) return;
  for (const CallMediaChannelPtr& channel : call->GetChannels()) {
    if (!channel || channel->GetMediaType() != CallMediaType::VIDEO) continue;
    VideoChannelControl* control = dynamic_cast<VideoChannelControl*>(channel.get());
    if (!control) continue;
    if (follow)
      control->Subscribe(me);
    else
      control->Unsubscribe(me);
  }
}

bool BasePolicy::FollowsCallStates(const std::string& id) {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  auto it = call_records_.find(id);
  if (it != call_records_.end())
    return !it->second.closing || it->second.closer == std::this_thread::get_id();
  return std::find(closed_calls_.begin(), closed_calls_.end(), id) == closed_calls_.end();
}

void BasePolicy::CallState(CallPtr call, int state) {
  if (!call) return;
  if (!FollowsCallStates(call->GetId())) {
    POLICYLOG(2) << "CallState(" << call->GetId() << ", " << state
                 << ") of a call that is ended already: ignored";
    return;
  }
  const int previous = m_currentCallState;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (call == m_currentCall) m_currentCallState = state;
  }
  const std::string id = call->GetId();
  bool refused_before = false;
  {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    auto it = call_records_.find(id);
    if (it != call_records_.end()) {
      it->second.state = state;
      refused_before = it->second.refused;
    }
  }
  std::string jid;
  bool has_remote = false;
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    ResourcePtr remote = call->Remote();
    if (remote) {
      has_remote = true;
      JidPtr remote_jid = remote->jid();
      jid = remote_jid ? remote_jid->Str() : "[invalid]";
    } else {
      POLICYLOG(3) << "Remote() is NULL";
    }
  });

  const CallSite site = POLICY_CALL_SITE(kCategory);
  switch (state) {
    case S::STATE_SENTINITIATE:
      SetInCallPresence();
      UpdateCallability();
      GuardedCall(site, [&] { SignalCallStarted(id, jid); });
      break;
    case S::STATE_RECEIVEDINITIATE:
      if (!LetIncomingCallThrough(call, id, jid, has_remote, previous)) return;
      SetInCallPresence();
      if (ShouldAutoAnswer(jid) && m_autoAnswerMode != 0) PostAutoAnswer(id);
      GuardedCall(site, [&] { SignalCallStarted(id, jid); });
      break;
    case S::STATE_SENTREJECT:
      POLICYLOG(2) << "CallId: " << id << " I AM REJECTING THE INCOMING REQUEST";
      break;
    case S::STATE_RECEIVEDREJECT:
      if (netbase::Thread* signalling = session_->GetXmppThread())
        signalling->Clear(this, MSG_AUTOANSWER);
      if (has_remote)
        POLICYLOG(2) << "CallId: " << id << " Remote (" << jid << ") REJECTED call.";
      else
        POLICYLOG(2) << "CallId: " << id << " (Remote() is NULL) REJECTED call.";
      break;
    case S::STATE_SENTTERMINATE:
      if (previous == S::STATE_RECEIVEDREJECT)
        POLICYLOG(2) << "They rejected the call, so I knew this was coming";
      else
        POLICYLOG(2) << "I'm ending the call";
      break;
    case S::STATE_INPROGRESS:
      POLICYLOG(2) << "~~~ Call is UP";
      FollowVideoChannels(call, true);
      GuardedCall(site, [&] { SignalCallUp(id); });
      break;
    case S::STATE_DEINIT:
      POLICYLOG(2) << "CallState(" << id << ", CallState::STATE_DEINIT)";
      FollowVideoChannels(call, false);
      m_callNotifications.Notify(
          site, [&](UiPolicyCallNotifications* s) { s->RemoteVideoAvailable(id, 0, false); });
      // A call the checks refused never started: nothing listens for its
      // end. A call ends once, whichever thread reports it first.
      if (!refused_before && ClaimCallEnd(id)) GuardedCall(site, [&] { SignalCallEnded(id); });
      break;
    default:
      break;
  }

  if (!m_callNotifications.Get()) return;
  const bool encrypted = call->IsEncrypted();
  m_callNotifications.Notify(site,
                             [&](UiPolicyCallNotifications* s) { s->EncryptionStatus(id, encrypted); });
  auto send_state = [&](UiState ui_state) {
    m_callNotifications.Notify(
        site, [&](UiPolicyCallNotifications* s) { s->CallStateChanged(id, ui_state); });
  };
  auto send_created = [&] {
    const bool initiator = call->IsInitiator();
    const bool audio = call->HasAudio();
    const bool video = call->HasVideo();
    m_callNotifications.Notify(site, [&](UiPolicyCallNotifications* s) {
      s->CallCreated(id, jid, initiator, audio, video);
    });
  };
  switch (state) {
    case S::STATE_SENTINITIATE:
      UpdateCallability();
      POLICYLOG(2) << "CallId: " << id << " Remote (" << jid << "): CALL Created.";
      send_created();
      POLICYLOG(2) << "CallId: " << id << " Remote (" << jid << "): CALL Initiated.";
      send_state(UiPolicyCallNotifications::Initiated);
      break;
    case S::STATE_RECEIVEDINITIATE:
      send_created();
      UpdateCallability();
      send_state(UiPolicyCallNotifications::Incoming);
      break;
    case S::STATE_SENTACCEPT:
      POLICYLOG(2) << "CallId: " << id << " I am ACCEPTING the call request from Remote (" << jid
                   << ")";
      send_state(UiPolicyCallNotifications::Accepted);
      break;
    case S::STATE_RECEIVEDACCEPT:
      POLICYLOG(2) << "CallId: " << id << " Remote (" << jid << ") ACCEPTED call.";
      send_state(UiPolicyCallNotifications::Accepted);
      break;
    case S::STATE_RECEIVEDREJECT:
      send_state(UiPolicyCallNotifications::Rejected);
      break;
    case S::STATE_SENTTERMINATE:
      if (previous != S::STATE_RECEIVEDREJECT) send_state(UiPolicyCallNotifications::HungUp);
      break;
    case S::STATE_RECEIVEDTERMINATE:
      send_state(UiPolicyCallNotifications::Terminated);
      break;
    case S::STATE_INPROGRESS:
      send_state(UiPolicyCallNotifications::InProgress);
      break;
    case S::STATE_DEINIT:
      if (previous != S::STATE_SENTTERMINATE && previous != S::STATE_RECEIVEDTERMINATE) {
        POLICYLOG(3) << "Unexpected state. Need to fabricate the CallTerminated state change "
                        "message";
        send_state(UiPolicyCallNotifications::Terminated);
      }
      break;
    default:
      break;
  }
}

void BasePolicy::Connected(CallPtr call) {
  if (!call) return;
  const std::string id = call->GetId();
  m_callNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyCallNotifications* s) {
    s->CallStateChanged(id, UiPolicyCallNotifications::InProgress);
  });
}

void BasePolicy::CallDisconnected(CallPtr call) {
  if (!call) return;
  const std::string id = call->GetId();
  m_callNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyCallNotifications* s) {
    s->CallStateChanged(id, UiPolicyCallNotifications::Terminated);
  });
}

void BasePolicy::RemoteMute(CallPtr call, CallMediaChannelPtr channel, bool mute) {
  if (!call || !channel || !m_callNotifications.Get() || call != GetCurrentCall()) return;
  const std::string id = call->GetId();
  const int channel_id = channel->GetChannelId();
  const int type = channel->GetMediaType();
  const CallSite site = POLICY_CALL_SITE(kCategory);
  if (type == CallMediaType::AUDIO) {
    m_callNotifications.Notify(
        site, [&](UiPolicyCallNotifications* s) { s->RemoteAudioMute(id, channel_id, mute); });
  } else if (type == CallMediaType::VIDEO) {
    m_callNotifications.Notify(
        site, [&](UiPolicyCallNotifications* s) { s->RemoteVideoMute(id, channel_id, mute); });
  }
}

void BasePolicy::ChannelCreated(const CallPtr&, const CallMediaChannelPtr&) {}

// mox::VideoNotifications

void BasePolicy::RenderingIframe(CallMediaChannelPtr) {
  POLICYLOG(1) << "Captured IFrame";
  // Only the first key frame after a reset tells the UI; a later
  // subscriber hears of it from Subscribe.
  if (++m_firstIFrameSeen != 1) return;
  CallPtr current = GetCurrentCall();
  if (!current || !m_callNotifications.Get()) return;
  const std::string id = current->GetId();
  m_callNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyCallNotifications* s) {
    s->RemoteVideoAvailable(id, 0, true);
  });
}

// The end of a call.

bool BasePolicy::ClaimCallEnd(const std::string& id) {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  auto it = call_records_.find(id);
  if (it == call_records_.end()) return true;  // Not followed: as it reports.
  if (it->second.ended) return false;
  it->second.ended = true;
  return true;
}

void BasePolicy::CallClosed(CallPtr call) {
  if (!call) return;
  const std::string id = call->GetId();
  {
    // A call is closed once: the session's close ends the current call
    // itself on its own thread, and the call library's own report may come
    // meanwhile on the signalling thread, or after.
    std::lock_guard<std::mutex> lock(calls_mutex_);
    auto it = call_records_.find(id);
    if (it == call_records_.end()) {
      POLICYLOG(3) << "CallClosed() for call " << id << " that is not followed";
      return;
    }
    if (it->second.closing) {
      POLICYLOG(2) << "CallClosed() for call " << id << " that is being closed already";
      return;
    }
    it->second.closing = true;
    it->second.closer = std::this_thread::get_id();
  }
  if (call == GetCurrentCall() && m_currentCallState != S::STATE_DEINIT) {
    POLICYLOG(3) << "Got CallClosed() for current call without receiving STATE_DEINIT."
                 << " Forcing STATE_DEINIT";
    static_cast<CallNotifications*>(this)->CallState(call, S::STATE_DEINIT);
    call->HangUp(4);
  }
  {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    call_records_.erase(id);
    closed_calls_.push_back(id);
    if (closed_calls_.size() > kClosedCallsKept) closed_calls_.pop_front();
  }
  const std::string jid = CallRemoteJid(call);
  POLICYLOG(2) << "Call " << id << " with " << jid << " ended with disposition "
               << static_cast<int>(call->GetDisposition()) << "\n\tCall started at "
               << StartTimeText(call->GetStartTime()) << "\n\tDuration: "
               << call->GetDurationSeconds() << " seconds";
  if (m_callNotifications.Get()) {
    GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
      CallDisposition::Enum disposition = call->GetDisposition();
      if (disposition == CallDisposition::Unknown && (!session_ || !session_->IsLoggedIn()))
        disposition = CallDisposition::LocalDropped;
      m_callNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyCallNotifications* s) {
        s->CallDestroyed(id, disposition);
      });
    });
  }
  if (std::shared_ptr<CallNotifications> me = SelfAsCallNotifications()) call->Unsubscribe(me);
  bool was_current = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (m_currentCall == call) {
      m_currentCall.reset();
      m_currentCallRejected.clear();
      was_current = true;
      reset_owed_ = false;  // This call's own reset follows.
      in_call_presence_of_ended_call_ = true;
    }
  }
  if (was_current)
    worker_thread_->PostDelayed(reset_ms_, this, MSG_RESETCALLABLE,
                                new netbase::TypedMessageData<std::string>(id));
}

void BasePolicy::HandleResetCallable(netbase::Message* msg) {
  auto* data = static_cast<netbase::TypedMessageData<std::string>*>(msg->pdata);
  // A reset is for a time without a call: the one that follows the end of a
  // call (its id in the data), or the one after sign-in. A call that is
  // current meanwhile goes on with its own state and presence. A call
  // adopted while the reset runs waits for it, and sets its presence after.
  // A skipped reset is owed: to the end of a call the checks refuse,
  // which never posts one of its own (see LetIncomingCallThrough).
  std::lock_guard<std::recursive_mutex> reset(reset_mutex_);
  CallPtr current;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    current = m_currentCall;
    reset_owed_ = current != nullptr;
    owed_reset_of_ = current && data ? data->data() : std::string();
  }
  if (current) {
    POLICYLOG(2) << "BasePolicy::OnMessage(RESETCALLABLE) "
                 << (data ? "of call " + data->data() : std::string("of the sign-in"))
                 << " skipped: call " << current->GetId() << " is current";
    return;
  }
  m_currentCallState = 0;
  UpdateCallability();
  m_firstIFrameSeen = 0;
  POLICYLOG(2) << "BasePolicy::OnMessage(RESETCALLABLE), calling doSetPresence";
  doSetPresence();
}

}  // namespace policy
}  // namespace mox
