// The policy of the desktop client: the base policy with what a PC that
// drives robots needs on top. It makes, besides the base components, the
// four robot-control components and the power component, and releases
// them; starts the media engine pair (Mediacore's through DSMMEngineWrapper,
// or the loopback pair with "-loopback"); advertises the desktop client's
// features; remembers the full JID of the far end of the call being set
// up, the target of every camera command; and offers the four robot-control
// UI interfaces, each forwarded to its component.
//
// One per process: made by CreateDesktopPolicy and given back with
// ReleaseDesktopPolicy, both on the user-interface thread. The process-wide
// shared pointer owns it; the caller holds a plain pointer.
#ifndef DESKTOP_POLICY_DESKTOPPOLICY_H_
#define DESKTOP_POLICY_DESKTOPPOLICY_H_

#include <memory>
#include <mutex>
#include <string>

#include "basepolicy/basepolicy.h"
#include "basepolicy/uipolicycameracontrol.h"
#include "basepolicy/uipolicymotioncontrol.h"
#include "basepolicy/uipolicyremoteaudiocontrol.h"
#include "basepolicy/uipolicyremotestatuscontrol.h"

class DesktopMotionControl;
class RemoteStatusManager;
class WindowsMessageHandler;
namespace mox {
namespace policy {
namespace d {
class RemoteCameraControl;
class RemoteAudioControl;
}  // namespace d
}  // namespace policy
}  // namespace mox

using mox::PolicyStartParams;

class DesktopPolicy : public mox::policy::BasePolicy,
                      public mox::UiPolicyMotionControl,
                      public mox::UiPolicyRemoteStatusControl,
                      public mox::UiPolicyCameraControl,
                      public mox::UiPolicyRemoteAudioControl {
 public:
  // The folder made in the documents folder for received files when none
  // is set.
  static const char kReceivedFilesFolder[];

  explicit DesktopPolicy(const PolicyStartParams& params);
  // Logs an assertion for each component still held.
  ~DesktopPolicy() override;

  // Under the policy lock: the base Init, the desktop features, then the
  // media engine, made, handed to the call library and started.
  void Init(const PolicyStartParams& params) override;
  // The base components, then the remote-audio, power, status and motion
  // components (in that order in the component list), then the camera.
  void CreateComponents(const PolicyStartParams& params) override;
  // Stops the media engine, then the components.
  void ShutdownComonents() override;
  // Under the policy lock: the base references, then the five own ones.
  void ReleaseComponents() override;
  // Whether |jid| is a roster contact in the user's device group
  // ("<mydevices>" on a server with meta-contacts).
  bool IsMyDevice(const std::string& jid) override;

  std::shared_ptr<DesktopMotionControl> GetMotionControl() const { return m_motionControl; }
  std::shared_ptr<RemoteStatusManager> GetRemoteStatusManager() const {
    return m_remoteStatusManager;
  }
  std::shared_ptr<mox::policy::d::RemoteCameraControl> GetCameraControl() const {
    return m_cameraControl;
  }
  std::shared_ptr<mox::policy::d::RemoteAudioControl> GetRemoteAudioControl() const {
    return m_remoteAudioControl;
  }
  std::shared_ptr<WindowsMessageHandler> GetWindowsHandler() const { return m_windowsHandler; }
  // Whether |callId| names the current call, with the camera component
  // present; logs why not.
  bool Validate(const std::string& callId);
  // The far end of the call last set up that the base policy let through
  // (empty until one).
  std::string GetRemoteFullJid() const;
  // The power component's hang-up of the current call before a suspend.
  virtual void HangUpForSuspend(const mox::CallPtr& call);

  // mox::CallNotifications (signalling thread): the base handling; then,
  // on the two initiate states and on the accepting ones, the far end of a
  // call that is still the current one (not one the checks refused)
  // becomes the camera target; the accepting states also make it the call
  // that camera commands are taken for, until it ends.
  void CallState(mox::CallPtr call, int state) override;

  // mox::SessionNotifications (session notification thread).
  void SessionStarted(mox::SessionPtr session) override;
  void SessionOpened(mox::SessionPtr session) override;
  void SessionClosed(mox::SessionPtr session, int code, int subcode) override;

  using BasePolicy::Subscribe;
  using BasePolicy::Unsubscribe;

  // mox::UiPolicyMotionControl: to the motion component, when there is one.
  void RequestMotionControl(const std::string& callId, bool request) override;
  void Drive(const std::string& callId, float speed, float turn, bool first, bool second) override;
  void Move(const std::string& callId, float amount) override;
  void Turn(const std::string& callId, float amount) override;
  void Stop(const std::string& callId) override;
  void Halt(const std::string& callId) override;
  void EnableIrObstacleAvoidance(const std::string& callId, bool enable) override;
  void EnableAutoDocking(const std::string& callId, bool enable) override;
  void StartTurnInPlace(const std::string& callId, float amount) override;
  void Subscribe(mox::UiPolicyMotionNotifications* subscriber) override;
  void Unsubscribe(mox::UiPolicyMotionNotifications* subscriber) override;

  // mox::UiPolicyRemoteStatusControl: to the status component, under the
  // policy lock.
  void Subscribe(mox::UiPolicyRemoteStatusNotifications* subscriber) override;
  void Unsubscribe(mox::UiPolicyRemoteStatusNotifications* subscriber) override;
  void SubscribeStatus(const std::string& fullJid, bool subscribe) override;

  // mox::UiPolicyCameraControl: to the camera component with the far end's
  // full JID in place of the call id, once a call was set up; zoom and
  // snapshots only for the current call.
  void SetCameraPan(const std::string& callId, float pan) override;
  void SetCameraTilt(const std::string& callId, float tilt) override;
  void SetCameraZoom(const std::string& callId, float zoom) override;
  void SelectCamera(const std::string& callId, const std::string& camera) override;
  void CameraUp(const std::string& callId) override;
  void CameraDown(const std::string& callId) override;
  void EnableAutoCamera(const std::string& callId, bool enable) override;
  void Subscribe(mox::UiPolicyCameraNotifications* subscriber) override;
  void Unsubscribe(mox::UiPolicyCameraNotifications* subscriber) override;
  void RequestCameraNotifications(const std::string& callId, bool request) override;
  void SetLights(const std::string& callId, LightLevel level) override;
  void RemoteSnapshot(const std::string& callId) override;

  // mox::UiPolicyRemoteAudioControl: to the remote-audio component.
  void RequestRemoteAudioControl(const std::string& fullJid, bool request, bool second) override;
  void SetRemoteSpeakerLevel(const std::string& fullJid, float level) override;
  void RequestRemoteSpeakerLevel(const std::string& fullJid) override;
  void SetRemoteMicSelection(const std::string& fullJid, mox::MicSelection::Enum selection) override;
  void RequestRemoteMicSelection(const std::string& fullJid) override;
  void Subscribe(mox::UiPolicyRemoteAudioNotifications* subscriber) override;
  void Unsubscribe(mox::UiPolicyRemoteAudioNotifications* subscriber) override;

 protected:
  // Sets the far end that camera commands go to.
  void SetRemoteFullJid(const std::string& jid);
  // The engine pair Init starts: the loopback pair or Mediacore's. Tests
  // give their own.
  virtual mox::MultimediaEnginePtr MakeMultimediaEngine(bool loopback);
  // Gives the call library the engine its calls take their channels from.
  void HandEngineToCalls(const mox::MultimediaEnginePtr& engine);

 private:
  // Sets the received-files folder when none is set.
  void EnsureReceivedFilesFolder();
  // The camera target for a command of |callId|: the far end of the
  // current call when |callId| names it and it was accepted; else empty,
  // with a log line.
  std::string CameraTarget(const std::string& callId);

  std::shared_ptr<DesktopMotionControl> m_motionControl;
  std::shared_ptr<RemoteStatusManager> m_remoteStatusManager;
  std::shared_ptr<mox::policy::d::RemoteCameraControl> m_cameraControl;
  std::shared_ptr<mox::policy::d::RemoteAudioControl> m_remoteAudioControl;
  std::shared_ptr<WindowsMessageHandler> m_windowsHandler;
  mutable std::mutex jid_mutex_;  // Guards remoteFullJid and accepted_call_.
  std::string remoteFullJid;
  std::string accepted_call_;  // The id of the accepted current call; empty when none.
};

// Makes the one policy and starts it; null (and nothing changed) when one
// exists already. The returned pointer stays valid until ReleaseDesktopPolicy.
DesktopPolicy* CreateDesktopPolicy(const PolicyStartParams& params);
// Shuts |policy| down and lets it go when it is the one policy, and sets
// |policy| to null; any other pointer is left alone.
void ReleaseDesktopPolicy(DesktopPolicy*& policy);

#endif  // DESKTOP_POLICY_DESKTOPPOLICY_H_
