/*
 * Relays the UI's remote-audio requests to the robot of the current call, and the robot's reports
 * back to the subscribers. StartMoxService makes a task for the open session and connects its
 * signals; a request is recorded, checked against the current call by TaskFor and handed to that
 * task under m_mutex. The same check notes the robot's JID, which the task looks up through
 * IsAddressed before it believes a stanza. Reports return through the task's signals, whose slots
 * turn words and numbers into enums and notify the subscribers without taking m_mutex.
 */
#include "Desktop/policy/remoteaudiocontrol.h"

#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/motioncontrolchannel.h"
#include "Desktop/policy/remoteaudioxmpptask.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/logmessage.h"

namespace {

const char kCategory[] = "DesktopPolicy";
#define AUDIOLOG(level) MOX_LOG(kCategory, (level))
#define AUDIO_SITE POLICY_CALL_SITE(kCategory)

constexpr size_t kMaxLoggedJid = 512;

}  // namespace

namespace mox {
namespace policy {
namespace d {

RemoteAudioControl::~RemoteAudioControl() { m_target.Stop(); }

// Compares whole words, case included: "ReasonChannel" gives ReasonChannel, an empty word gives
// ReasonNormal, and "reasonchannel" gives -1. A caller that switches on the result must therefore
// expect a value outside the five listed here.
RemoteAudioControl::RevokeReason RemoteAudioControl::ReasonFromWord(const std::string& word) {
  static const std::pair<const char*, RevokeReason> kWords[] = {
      {"ReasonNormal", ReasonNormal},     {"ReasonUnsupported", ReasonUnsupported},
      {"ReasonForbidden", ReasonForbidden}, {"ReasonChannel", ReasonChannel},
      {"ReasonResource", ReasonResource},
  };
  if (word.empty()) return ReasonNormal;
  for (const auto& w : kWords)
    if (word == w.first) return w.second;
  return static_cast<RevokeReason>(-1);
}

// Lifecycle ---------------------------------------------------------------------

std::shared_ptr<SessionImpl> RemoteAudioControl::CheckedSession() {
  if (!m_policy) {
    LogAssertion(AUDIO_SITE, "m_policy");
    return nullptr;
  }
  // The cast gives null both for a missing session and for one of another type, so either case
  // ends in the assertion line below.
  auto impl = std::dynamic_pointer_cast<SessionImpl>(m_policy->GetSession());
  if (!impl) LogAssertion(AUDIO_SITE, "m_policy->GetSession()");
  return impl;
}

void RemoteAudioControl::Init() {
  record.Add("Init");
  std::shared_ptr<SessionImpl> impl = CheckedSession();
  if (!impl) return;
  // Set only once there is a session to register with, so that Shutdown removes the service only
  // after an Init that got this far.
  m_registered = true;
  impl->AddService(this);
}

void RemoteAudioControl::Shutdown() {
  record.Add("Shutdown");
  // Runs before the session is looked up, so the task's signals are disconnected even when the
  // session is already gone. A later stop finds m_task null and returns early.
  StopMoxService();
  std::shared_ptr<SessionImpl> impl = CheckedSession();
  if (!impl) return;
  if (m_registered) impl->RemoveService(this);
  m_registered = false;
}

void RemoteAudioControl::StartMoxService() {
  std::shared_ptr<SessionImpl> impl = CheckedSession();
  if (!impl) return;
  m_target.Follow(m_policy->GetCallManager());
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // What was asked in an earlier session does not count in this one: a robot must be sent a new
  // request before its stanzas are believed.
  m_addressed.clear();
  auto* task = new RemoteAudioXmppTask(impl.get());
  task->SetSenderCheck([this](const std::string& jid) { return IsAddressed(jid); });
  task->SignalTaskInvalid.connect(this, &RemoteAudioControl::OnTaskInvalid);
  task->SignalAudioControl.connect(this, &RemoteAudioControl::OnAudioControl);
  task->SignalSpeakerLevel.connect(this, &RemoteAudioControl::OnSpeakerLevel);
  task->SignalMicMode.connect(this, &RemoteAudioControl::OnMicMode);
  task->SignalAudioError.connect(this, &RemoteAudioControl::OnAudioError);
  // Stored before Start, so that a SignalTaskInvalid raised while starting finds its own task here
  // and clears the pointer. The mutex is recursive, which lets such a slot lock it again on this
  // thread.
  m_task = task;
  task->Start();
}

// Mirrors the connects in StartMoxService; a signal connected there needs its line here too, or it
// could still call this object after the stop.
void RemoteAudioControl::Disconnect(RemoteAudioXmppTask* task) {
  task->SignalTaskInvalid.disconnect(this);
  task->SignalAudioControl.disconnect(this);
  task->SignalSpeakerLevel.disconnect(this);
  task->SignalMicMode.disconnect(this);
  task->SignalAudioError.disconnect(this);
}

void RemoteAudioControl::StopMoxService() {
  m_target.Stop();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_addressed.clear();
  if (!m_task) return;
  Disconnect(m_task);
  m_task = nullptr;
}

void RemoteAudioControl::OnTaskInvalid(MoxXmppTask* task) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The comparison keeps a late signal from an earlier task from clearing the pointer to the
  // present one.
  if (task == m_task) m_task = nullptr;
}

RemoteAudioControl::RemoteAudioXmppTask* RemoteAudioControl::task() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_task;
}

// Requests -------------------------------------------------------------------------

RemoteAudioControl::RemoteAudioXmppTask* RemoteAudioControl::TaskFor(const std::string& fullJid,
                                                                     const char* operation) {
  if (!m_task) {
    AUDIOLOG(4) << "mox::policy::d::RemoteAudioControl::" << operation << ": XmppTask is invalid";
    return nullptr;
  }
  // Resolve must give back the very string passed in. A name that resolves to some other JID is
  // refused, because the requests and the sender check both work with the full JID as written.
  if (m_target.Resolve(m_policy, fullJid) != fullJid) {
    AUDIOLOG(3) << "mox::policy::d::RemoteAudioControl::" << operation
                << ": not the far end of the current call, nothing sent: "
                << LoggablePeerText(fullJid, kMaxLoggedJid);
    return nullptr;
  }
  // Noted before the request goes out and under the same lock, so even a very quick answer finds
  // its sender in the set. Asking the same robot again changes nothing.
  m_addressed.insert(fullJid);
  return m_task;
}

void RemoteAudioControl::Forward(const std::string& fullJid, const char* operation,
                                 const std::function<void(RemoteAudioXmppTask*)>& send) {
  // Held until |send| returns: neither StopMoxService nor OnTaskInvalid can clear m_task while it
  // is in use. |send| is called before this method returns, so the callers' lambdas may capture
  // their arguments by reference.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (RemoteAudioXmppTask* t = TaskFor(fullJid, operation)) send(t);
}

bool RemoteAudioControl::IsAddressed(const std::string& fullJid) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_addressed.count(fullJid) != 0;
}

void RemoteAudioControl::RequestRemoteAudioControl(const std::string& fullJid, bool acquire,
                                                   bool subscribe) {
  // Recorded before any check, so a refused request shows up in the record as well. The flags are
  // written as words, for example "RequestRemoteAudioControl <jid> true false".
  record.Add("RequestRemoteAudioControl", fullJid, acquire, subscribe);
  Forward(fullJid, "RequestRemoteAudioControl",
          [&](RemoteAudioXmppTask* t) {
            t->RequestRemoteAudioControl(fullJid, acquire, subscribe);
          });
}

void RemoteAudioControl::SetRemoteSpeakerLevel(const std::string& fullJid, float level) {
  record.Add("SetRemoteSpeakerLevel", fullJid, level);
  Forward(fullJid, "SetRemoteSpeakerLevel",
          [&](RemoteAudioXmppTask* t) { t->SetRemoteSpeakerLevel(fullJid, level); });
}

void RemoteAudioControl::RequestRemoteSpeakerLevel(const std::string& fullJid) {
  record.Add("RequestRemoteSpeakerLevel", fullJid);
  Forward(fullJid, "RequestRemoteSpeakerLevel",
          [&](RemoteAudioXmppTask* t) { t->RequestRemoteSpeakerLevel(fullJid); });
}

void RemoteAudioControl::SetRemoteMicSelection(const std::string& fullJid,
                                               MicSelection::Enum selection) {
  record.Add("SetRemoteMicSelection", fullJid, static_cast<int>(selection));
  Forward(fullJid, "SetRemoteMicSelection",
          [&](RemoteAudioXmppTask* t) { t->SetRemoteMicSelection(fullJid, selection); });
}

void RemoteAudioControl::RequestRemoteMicSelection(const std::string& fullJid) {
  record.Add("RequestRemoteMicSelection", fullJid);
  Forward(fullJid, "RequestRemoteMicSelection",
          [&](RemoteAudioXmppTask* t) { t->RequestRemoteMicSelection(fullJid); });
}

void RemoteAudioControl::Subscribe(UiPolicyRemoteAudioNotifications* s) {
  record.Add("Subscribe");
  subscribers.Add(s);
}

void RemoteAudioControl::Unsubscribe(UiPolicyRemoteAudioNotifications* s) {
  record.Add("Unsubscribe");
  subscribers.Remove(s);
}

// Reports --------------------------------------------------------------------------------

void RemoteAudioControl::OnAudioControl(const std::string& from, bool granted,
                                        const std::string& reason) {
  RemoteAudioControlUpdated(from, granted, ReasonFromWord(reason));
}

void RemoteAudioControl::OnSpeakerLevel(const std::string& from, float level) {
  RemoteSpeakerLevelUpdated(from, level);
}

void RemoteAudioControl::OnMicMode(const std::string& from, int selection) {
  RemoteMicSelectionUpdated(from, static_cast<MicSelection::Enum>(selection));
}

void RemoteAudioControl::RemoteAudioControlUpdated(const std::string& fulljid, bool granted,
                                                   RevokeReason reason) {
  // m_mutex is not taken here, so a subscriber may send a new request from inside its callback
  // without nesting in this component's lock.
  subscribers.Notify(AUDIO_SITE, [&](UiPolicyRemoteAudioNotifications* s) {
    s->RemoteAudioControlUpdated(fulljid, granted, reason);
  });
}

void RemoteAudioControl::RemoteSpeakerLevelUpdated(const std::string& fulljid, float level) {
  subscribers.Notify(AUDIO_SITE, [&](UiPolicyRemoteAudioNotifications* s) {
    s->RemoteSpeakerLevelUpdated(fulljid, level);
  });
}

void RemoteAudioControl::RemoteMicSelectionUpdated(const std::string& fulljid,
                                                   MicSelection::Enum selection) {
  subscribers.Notify(AUDIO_SITE, [&](UiPolicyRemoteAudioNotifications* s) {
    s->RemoteMicSelectionUpdated(fulljid, selection);
  });
}

}  // namespace d
}  // namespace policy
}  // namespace mox
