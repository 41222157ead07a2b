// The policy's camera component: steers the camera of the robot at the far
// end of the current call (pan, tilt by value and by step, zoom, automatic
// tilt, lights, the choice of camera) over its own camera task, made anew
// each time the session opens, and relays the robot's camera reports to the
// UI's subscribers on the session's notification thread. Requests of one
// kind coalesce (a new one drops the one still waiting; lights excepted);
// tilt by value goes at most once per 200 ms per robot, the last value
// always delivered. A camera switch pauses the call's media from the
// robot's confirmation until its next camera list.
//
// Requests go only to the far end of the call the caller names (by id or
// far-end JID) while it is up and current; pan, tilt and zoom must be
// finite. Camera stanzas count only from that robot. Snapshots: one at a
// time, for that robot only, failed after 30 s without an answer.
//
// Threads: requests from any thread (posted to the XMPP thread); reports
// on the notification thread. Not a policy component: made with the policy
// (not owned) and held by a plain shared pointer.
#ifndef DESKTOP_POLICY_REMOTECAMERACONTROL_H_
#define DESKTOP_POLICY_REMOTECAMERACONTROL_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Desktop/policy/calltarget.h"
#include "Desktop/policy/operationrecord.h"
#include "basepolicy/uipolicycameracontrol.h"
#include "libmoxxmpp/service.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/thread.h"

class DesktopPolicy;
class MoxXmppTask;

namespace mox {
class SessionImpl;
namespace policy {
namespace d {

class CameraXmppTask;

class RemoteCameraControl : public Service,
                            public netbase::MessageHandler,
                            public sigs::has_slots<sigs::multi_threaded_local>,
                            public UiPolicyCameraControl {
 public:
  enum {
    MSG_START_TASK = 0,
    MSG_PAN = 1,
    MSG_TILT = 2,
    MSG_TILT_TIMER = 3,
    MSG_TILT_UP = 4,
    MSG_TILT_DOWN = 5,
    MSG_ZOOM = 6,
    MSG_AUTO_CAMERA = 7,
    MSG_LIGHTS = 8,
    MSG_SELECT_CAMERA = 9,
    MSG_PAN_UPDATED = 10,
    MSG_TILT_UPDATED = 11,
    MSG_ZOOM_UPDATED = 12,
    MSG_AUTO_CAMERA_UPDATED = 13,
    MSG_CAMERAS_UPDATED = 14,
    MSG_CAMERA_SWITCHING = 15,
    MSG_SNAPSHOT_TIMEOUT = 16,
  };
  static constexpr int kTiltWindowMs = 200;
  // A robot that has not finished a snapshot by then fails it, so that it
  // does not refuse every later snapshot of the session.
  static constexpr int kSnapshotTimeoutMs = 30000;

  struct SnapshotInfo {
    std::string jid;
    std::string snapshotId;  // The tick count (ms) of the request, decimal.
    std::string requestId;   // The command's iq id.
    std::string transferId;  // Empty while pending.
  };

  // One message's payload; each kind uses its own fields.
  struct CallParam {
    std::string jid;
    float value = 0;
    bool flag = false;
    LightLevel level = Off;
    std::string camera;
    std::vector<std::string> cameras;
  };

  explicit RemoteCameraControl(DesktopPolicy* policy);
  ~RemoteCameraControl() override;

  // mox::Service
  std::string GetFeatureNamespace() override { return std::string(); }
  void StartMoxService() override;
  void StopMoxService() override;

  // mox::UiPolicyCameraControl; the first argument names the call.
  void SetCameraPan(const std::string& call, float pan) override;
  void SetCameraTilt(const std::string& call, float tilt) override;
  void SetCameraZoom(const std::string& call, float zoom) override;
  void SelectCamera(const std::string& call, const std::string& camera) override;
  void CameraUp(const std::string& call) override;
  void CameraDown(const std::string& call) override;
  void EnableAutoCamera(const std::string& call, bool enable) override;
  void Subscribe(UiPolicyCameraNotifications* s) override;
  void Unsubscribe(UiPolicyCameraNotifications* s) override;
  void RequestCameraNotifications(const std::string&, bool) override {}
  void SetLights(const std::string& call, LightLevel level) override;
  void RemoteSnapshot(const std::string& jid) override;

  // The throttled tilt sender.
  void SetCameraTiltByResource(const std::string& jid, float tilt);
  void OnMessage(netbase::Message* msg) override;

  // The camera index of |current| in the robot's list (entries of three
  // "~" fields); "0" when none matches.
  static std::string CameraIndex(const std::vector<std::string>& cameras,
                                 const std::string& current);

  DesktopPolicy* policy() const { return m_policy; }
  CameraXmppTask* task();

  // The UI operations that reached the component, as texts.
  OperationRecord record;
  SubscriberSet<UiPolicyCameraNotifications> subscribers;

 private:
  typedef netbase::TypedMessageData<CallParam> ParamData;

  std::shared_ptr<SessionImpl> Session();
  netbase::Thread* XmppThread();
  netbase::Thread* NotifierThread();
  // The target of a request naming |call|; empty (logged) when none.
  std::string Target(const std::string& call, const char* operation);
  // Drops the waiting message of |id| unless |keep|, then posts |param|.
  void PostRequest(int id, CallParam param, bool coalesce = true);
  void PostReport(int id, CallParam param);
  void PostValue(int id, const std::string& jid, float value, bool flag);
  void HandleMessage(netbase::Message* msg, CallParam* param);
  // Half-pauses (or ends the half pause of) the first video channel of |call|.
  static void HalfPauseVideo(const CallPtr& call, bool half_pause);

  void OnChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel);
  void OnCallClosed(CallPtr call);
  void OnTaskInvalid(MoxXmppTask* task);
  void OnPan(const std::string& jid, float v);
  void OnTilt(const std::string& jid, float v);
  void OnZoom(const std::string& jid, float v);
  void OnAuto(const std::string& jid, bool on);
  void OnCameras(const std::string& jid, const std::vector<std::string>& cameras,
                 const std::string& current);
  void OnSwitching(const std::string& jid, const std::string& camera);
  void OnSnapshotInitiated(const std::string& from, const std::string& id);
  void OnSnapshotTransfer(const std::string& from, const std::string& id,
                          const std::string& transfer);
  void OnSnapshotFailed(const std::string& from, const std::string& id, int code,
                        const std::string& text);
  void NotifySnapshotFailed(const std::string& jid, const std::string& snapshotId, int code,
                            const std::string& text);
  // Takes the entry of |from| and |requestId| out of the list; false when
  // there is none.
  bool TakeSnapshot(const std::string& from, const std::string& requestId, SnapshotInfo* out);

  DesktopPolicy* m_policy;                  // Not owned; gone before this may be.
  std::weak_ptr<SessionImpl> m_session;     // The policy's, taken at construction.
  std::recursive_mutex m_mutex;             // Guards m_task and m_snapshots.
  std::vector<SnapshotInfo> m_snapshots;
  CameraXmppTask* m_task = nullptr;         // Not owned: the client's task tree has it.
  std::map<std::string, float> m_pendingTilt;  // XMPP thread.
  CallTarget m_target;
  bool m_registered = false;
};

}  // namespace d
}  // namespace policy
}  // namespace mox

#endif  // DESKTOP_POLICY_REMOTECAMERACONTROL_H_
