// The policy's remote-audio component: takes control of a robot's audio,
// sets and reads its loudspeaker level and chooses its microphones, over
// its own XMPP task (made anew each time the session opens), and fans the
// robot's answers and pushes out to the UI's subscribers.
//
// Requests go only to the far end of the current call while it is up;
// stanzas count only from a robot a request went to in this session.
//
// Threads: requests from any thread (through the policy); the service
// hooks and the task's signals on the session's XMPP thread; the
// call-manager slots on the call manager's. Owned by the desktop policy.
#ifndef DESKTOP_POLICY_REMOTEAUDIOCONTROL_H_
#define DESKTOP_POLICY_REMOTEAUDIOCONTROL_H_

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Desktop/policy/calltarget.h"
#include "Desktop/policy/operationrecord.h"
#include "basepolicy/policycomponent.h"
#include "basepolicy/uipolicyremoteaudiocontrol.h"
#include "libmoxxmpp/service.h"
#include "net/base/sigslot.h"

class DesktopPolicy;
class MoxXmppTask;

namespace mox {
class SessionImpl;
namespace policy {
namespace d {

class RemoteAudioControl : public UiPolicyRemoteAudioControl,
                           public Service,
                           public UiPolicyRemoteAudioNotifications,
                           public PolicyComponent<RemoteAudioControl, DesktopPolicy>,
                           public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  class RemoteAudioXmppTask;

  ~RemoteAudioControl() override;

  // mox::policy::PolicyComponent
  void Init() override;
  void Shutdown() override;

  // mox::Service (XMPP thread)
  std::string GetFeatureNamespace() override { return std::string(); }
  void StartMoxService() override;
  void StopMoxService() override;

  // mox::UiPolicyRemoteAudioControl
  void RequestRemoteAudioControl(const std::string& fullJid, bool acquire,
                                 bool subscribe) override;
  void SetRemoteSpeakerLevel(const std::string& fullJid, float level) override;
  void RequestRemoteSpeakerLevel(const std::string& fullJid) override;
  void SetRemoteMicSelection(const std::string& fullJid, MicSelection::Enum selection) override;
  void RequestRemoteMicSelection(const std::string& fullJid) override;
  void Subscribe(UiPolicyRemoteAudioNotifications* s) override;
  void Unsubscribe(UiPolicyRemoteAudioNotifications* s) override;

  // mox::UiPolicyRemoteAudioNotifications: passed on to every subscriber.
  void RemoteAudioControlUpdated(const std::string& fulljid, bool granted,
                                 RevokeReason reason) override;
  void RemoteSpeakerLevelUpdated(const std::string& fulljid, float level) override;
  void RemoteMicSelectionUpdated(const std::string& fulljid,
                                 MicSelection::Enum selection) override;

  // The robot's reason word; -1 for a word not known, ReasonNormal for none.
  static RevokeReason ReasonFromWord(const std::string& word);

  // The current task (null while the session is closed); for tests.
  RemoteAudioXmppTask* task();

  // The UI operations that reached the component, as texts.
  OperationRecord record;
  SubscriberSet<UiPolicyRemoteAudioNotifications> subscribers;

 private:
  // Under m_mutex: the task and the checked target for |fullJid|, or null
  // (logged).
  RemoteAudioXmppTask* TaskFor(const std::string& fullJid, const char* operation);
  // |send| with the task when TaskFor gives one.
  void Forward(const std::string& fullJid, const char* operation,
               const std::function<void(RemoteAudioXmppTask*)>& send);
  // The policy's session; null (with an assertion line) without one.
  std::shared_ptr<SessionImpl> CheckedSession();
  bool IsAddressed(const std::string& fullJid);
  void OnTaskInvalid(MoxXmppTask* task);
  void OnAudioControl(const std::string& from, bool granted, const std::string& reason);
  void OnSpeakerLevel(const std::string& from, float level);
  void OnMicMode(const std::string& from, int selection);
  void OnAudioError(const std::string&, const std::string&) {}
  void Disconnect(RemoteAudioXmppTask* task);

  std::recursive_mutex m_mutex;  // Guards m_task and m_addressed.
  RemoteAudioXmppTask* m_task = nullptr;  // Not owned: the client's task tree has it.
  std::set<std::string> m_addressed;      // The robots asked in this session.
  CallTarget m_target;
  bool m_registered = false;
};

}  // namespace d
}  // namespace policy
}  // namespace mox

#endif  // DESKTOP_POLICY_REMOTEAUDIOCONTROL_H_
