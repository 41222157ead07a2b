/*
 * Drives the camera, lights and snapshots of the current call's robot and relays its reports to
 * the UI. Requests are resolved to a JID on the caller's thread, then posted to the XMPP thread,
 * where HandleMessage passes them to the camera task. The task's signals take the opposite way:
 * they are posted to the notification thread, where HandleMessage notifies the subscribers and
 * pauses or resumes the call's media around a camera switch. Snapshots go more directly, with
 * their open entries and the task pointer guarded by m_mutex. Tilt has its own rate limit, kept on
 * the XMPP thread alone.
 */
#include "Desktop/policy/remotecameracontrol.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "Desktop/policy/cameraxmpptask.h"
#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/motioncontrolchannel.h"
#include "basepolicy/callmanager.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/logmessage.h"
#include "net/base/thread.h"

namespace mox {
namespace policy {
namespace d {

namespace {

const char kCategory[] = "DesktopPolicy";
#define CAMERALOG(level) MOX_LOG(kCategory, (level))
#define CAMERA_SITE POLICY_CALL_SITE(kCategory)

constexpr size_t kMaxLogged = 512;

// Starts with one empty field, so the result is never empty: "" gives one empty field, "a~" gives
// "a" and "", and "a~~b" gives three fields with an empty one in the middle.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == sep) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

RemoteCameraControl::RemoteCameraControl(DesktopPolicy* policy)
    : m_policy(policy),
      m_session(policy ? std::dynamic_pointer_cast<SessionImpl>(policy->GetSession()) : nullptr) {
  // Registered with the session from the start: it opens and closes the
  // camera task with the stream.
  if (std::shared_ptr<SessionImpl> impl = Session()) {
    // Set only when there was a session to register with; the destructor relies on it. Without a
    // policy there is no session, nothing is registered and later requests end at the missing XMPP
    // thread.
    m_registered = true;
    impl->AddService(this);
  }
}

RemoteCameraControl::~RemoteCameraControl() {
  m_target.Stop();
  // Queued messages name this object as their handler. They are removed from both threads' queues
  // so that none, such as a delayed tilt or snapshot timer, is delivered after it is destroyed.
  if (netbase::Thread* xmpp = XmppThread()) xmpp->Clear(this);
  if (netbase::Thread* notifier = NotifierThread()) notifier->Clear(this);
  if (m_registered)
    if (std::shared_ptr<SessionImpl> impl = Session()) impl->RemoveService(this);
}

// The session is held weakly, so it may be gone at any call; callers keep the returned pointer for
// as long as they use it and must handle null.
std::shared_ptr<SessionImpl> RemoteCameraControl::Session() { return m_session.lock(); }

netbase::Thread* RemoteCameraControl::XmppThread() {
  std::shared_ptr<SessionImpl> impl = Session();
  return impl ? impl->GetXmppThread() : nullptr;
}

netbase::Thread* RemoteCameraControl::NotifierThread() {
  std::shared_ptr<SessionImpl> impl = Session();
  return impl ? impl->GetNotifierThread() : nullptr;
}

CameraXmppTask* RemoteCameraControl::task() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_task;
}

std::string RemoteCameraControl::CameraIndex(const std::vector<std::string>& cameras,
                                             const std::string& current) {
  for (const std::string& entry : cameras) {
    // An entry has three fields separated by '~', and the first is the index returned. With
    // "0~Front~a" and "1~Rear~b", a current camera of "Rear", "b" or "1" gives "1". An entry with
    // another number of fields is logged and passed over, and the first match wins.
    const std::vector<std::string> fields = Split(entry, '~');
    if (fields.size() != 3) {
      CAMERALOG(4) << "Unexpected capture device string: '" << LoggablePeerText(entry, kMaxLogged)
                   << "'";
      continue;
    }
    if (current == fields[0] || current == fields[1] || current == fields[2]) {
      CAMERALOG(1) << "Found! device=" << LoggablePeerText(current, kMaxLogged)
                   << ", capFields=" << LoggablePeerText(entry, kMaxLogged);
      return fields[0];
    }
  }
  // An unknown camera counts as the first one, so the caller leaves the call's video sending
  // rather than pausing it for a name it cannot place.
  return "0";
}

// Lifecycle -----------------------------------------------------------------------

void RemoteCameraControl::StartMoxService() {
  std::shared_ptr<SessionImpl> impl = Session();
  if (!impl) return;
  // A session was only ever taken from a policy, so m_policy is set once Session() has answered.
  std::shared_ptr<CallManager> calls = m_policy->GetCallManager();
  m_target.Follow(calls);
  if (calls) {
    calls->SignalChannelCreated.connect(this, &RemoteCameraControl::OnChannelCreated);
    calls->SignalCallClosed.connect(this, &RemoteCameraControl::OnCallClosed);
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto* task = new CameraXmppTask(impl.get());
  // Judged when a stanza arrives: the sender must be the far end of the call at that moment. The
  // empty test is needed because Resolve answers an empty string for a refusal, and an empty
  // sender would otherwise compare equal to it.
  task->SetSenderCheck([this](const std::string& jid) {
    return !jid.empty() && m_target.Resolve(m_policy, jid) == jid;
  });
  task->SignalTaskInvalid.connect(this, &RemoteCameraControl::OnTaskInvalid);
  task->SignalCameraPan.connect(this, &RemoteCameraControl::OnPan);
  task->SignalCameraTilt.connect(this, &RemoteCameraControl::OnTilt);
  task->SignalCameraZoom.connect(this, &RemoteCameraControl::OnZoom);
  task->SignalCameraAutoMode.connect(this, &RemoteCameraControl::OnAuto);
  task->SignalCameraSelectionUpdated.connect(this, &RemoteCameraControl::OnCameras);
  task->SignalCameraSelectionInitiated.connect(this, &RemoteCameraControl::OnSwitching);
  task->SignalSnapshotInitiated.connect(this, &RemoteCameraControl::OnSnapshotInitiated);
  task->SignalSnapshotTransfer.connect(this, &RemoteCameraControl::OnSnapshotTransfer);
  task->SignalSnapshotFailed.connect(this, &RemoteCameraControl::OnSnapshotFailed);
  m_task = task;
  // Start is left to the XMPP thread, after all the slots above are connected. If the service
  // stops before the message is handled, HandleMessage finds m_task null and starts nothing.
  if (netbase::Thread* xmpp = impl->GetXmppThread()) xmpp->Post(this, MSG_START_TASK);
}

void RemoteCameraControl::StopMoxService() {
  m_target.Stop();
  if (m_policy) {
    if (std::shared_ptr<CallManager> calls = m_policy->GetCallManager()) {
      calls->SignalChannelCreated.disconnect(this);
      calls->SignalCallClosed.disconnect(this);
    }
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_task) return;
  CameraXmppTask* task = m_task;
  // Cleared and disconnected before Abort, so whatever the task signals while it is being aborted
  // no longer reaches this object.
  m_task = nullptr;
  task->SignalTaskInvalid.disconnect(this);
  task->SignalCameraPan.disconnect(this);
  task->SignalCameraTilt.disconnect(this);
  task->SignalCameraZoom.disconnect(this);
  task->SignalCameraAutoMode.disconnect(this);
  task->SignalCameraSelectionUpdated.disconnect(this);
  task->SignalCameraSelectionInitiated.disconnect(this);
  task->SignalSnapshotInitiated.disconnect(this);
  task->SignalSnapshotTransfer.disconnect(this);
  task->SignalSnapshotFailed.disconnect(this);
  task->Abort();
}

void RemoteCameraControl::OnTaskInvalid(MoxXmppTask* task) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Only the present task may clear the pointer; a signal from a replaced one is ignored.
  if (task == m_task) m_task = nullptr;
}

void RemoteCameraControl::OnChannelCreated(const CallPtr& call,
                                           const CallMediaChannelPtr& channel) {
  auto control = std::dynamic_pointer_cast<MotionControlChannel>(channel);
  const std::string jid = CallTarget::RemoteJid(call);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The cast leaves |control| null for the call's other channels, such as video, which are ignored
  // here. The motion channel is filed under the robot's JID, the key by which OnCallClosed removes
  // it.
  if (control && m_task && !jid.empty()) m_task->AddRtpChannel(jid, control);
}

void RemoteCameraControl::OnCallClosed(CallPtr call) {
  const std::string jid = CallTarget::RemoteJid(call);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_task && !jid.empty()) m_task->RemoveRtpChannel(jid);
}

// Requests ---------------------------------------------------------------------------

std::string RemoteCameraControl::Target(const std::string& call, const char* operation) {
  // Resolved once, on the caller's thread, and the JID travels with the posted message. An empty
  // answer means refused: it is logged here, and the callers post nothing.
  const std::string jid = m_target.Resolve(m_policy, call);
  if (jid.empty()) {
    CAMERALOG(3) << "RemoteCameraControl::" << operation
                 << ": not the current call's robot, nothing sent: "
                 << LoggablePeerText(call, kMaxLogged);
  }
  return jid;
}

void RemoteCameraControl::PostRequest(int id, CallParam param, bool coalesce) {
  netbase::Thread* xmpp = XmppThread();
  if (!xmpp) return;
  // Removes requests with the same id that are still waiting, so the newest one stands for them.
  // Pans of 0.1, 0.2 and 0.3 posted this way before the XMPP thread gets to them leave only 0.3.
  // Other ids keep their places in the queue.
  if (coalesce) xmpp->Clear(this, id);
  xmpp->Post(this, id, new ParamData(std::move(param)));
}

// Returns from the method that uses it, so it fits only methods returning void, and |operation|
// must be a string literal because it is joined to the text. Keeping NaN out also matters to the
// tilt timer: NaN differs from itself, so its comparison would send again in every window.
#define CAMERA_FINITE(value, operation)                                               \
  if (!std::isfinite(value)) {                                                        \
    CAMERALOG(3) << "RemoteCameraControl::" operation ": a value that is not finite"; \
    return;                                                                           \
  }

void RemoteCameraControl::SetCameraPan(const std::string& call, float pan) {
  record.Add("SetCameraPan", call, pan);
  CAMERA_FINITE(pan, "SetCameraPan");
  CallParam p;
  p.jid = Target(call, "SetCameraPan");
  p.value = pan;
  if (!p.jid.empty()) PostRequest(MSG_PAN, p);
}

void RemoteCameraControl::SetCameraTilt(const std::string& call, float tilt) {
  record.Add("SetCameraTilt", call, tilt);
  CAMERA_FINITE(tilt, "SetCameraTilt");
  const std::string jid = Target(call, "SetCameraTilt");
  // Tilt is not posted through PostRequest; SetCameraTiltByResource limits its rate and still
  // delivers the last value.
  if (!jid.empty()) SetCameraTiltByResource(jid, tilt);
}

void RemoteCameraControl::SetCameraZoom(const std::string& call, float zoom) {
  record.Add("SetCameraZoom", call, zoom);
  CAMERA_FINITE(zoom, "SetCameraZoom");
  CallParam p;
  p.jid = Target(call, "SetCameraZoom");
  p.value = zoom;
  if (!p.jid.empty()) PostRequest(MSG_ZOOM, p);
}

void RemoteCameraControl::SelectCamera(const std::string& call, const std::string& camera) {
  record.Add("SelectCamera", call, camera);
  CallParam p;
  p.jid = Target(call, "SelectCamera");
  p.camera = camera;
  if (!p.jid.empty()) PostRequest(MSG_SELECT_CAMERA, p);
}

void RemoteCameraControl::CameraUp(const std::string& call) {
  record.Add("CameraUp", call);
  CallParam p;
  p.jid = Target(call, "CameraUp");
  if (!p.jid.empty()) PostRequest(MSG_TILT_UP, p);
}

void RemoteCameraControl::CameraDown(const std::string& call) {
  record.Add("CameraDown", call);
  CallParam p;
  p.jid = Target(call, "CameraDown");
  if (!p.jid.empty()) PostRequest(MSG_TILT_DOWN, p);
}

void RemoteCameraControl::EnableAutoCamera(const std::string& call, bool enable) {
  record.Add("EnableAutoCamera", call, enable);
  CallParam p;
  p.jid = Target(call, "EnableAutoCamera");
  p.flag = enable;
  if (!p.jid.empty()) PostRequest(MSG_AUTO_CAMERA, p);
}

void RemoteCameraControl::SetLights(const std::string& call, LightLevel level) {
  record.Add("SetLights", call, static_cast<int>(level));
  CallParam p;
  p.jid = Target(call, "SetLights");
  p.level = level;
  // Passing false keeps earlier light requests in the queue, so each level is sent in turn instead
  // of being replaced by the newest.
  if (!p.jid.empty()) PostRequest(MSG_LIGHTS, p, false);
}

void RemoteCameraControl::Subscribe(UiPolicyCameraNotifications* s) {
  record.Add("Subscribe");
  subscribers.Add(s);
}

void RemoteCameraControl::Unsubscribe(UiPolicyCameraNotifications* s) {
  record.Add("Unsubscribe");
  subscribers.Remove(s);
}

void RemoteCameraControl::SetCameraTiltByResource(const std::string& jid, float tilt) {
  netbase::Thread* xmpp = XmppThread();
  if (!xmpp) return;
  // On another thread the call is posted and comes back through MSG_TILT. Everything below
  // therefore runs on the XMPP thread, which is why m_pendingTilt needs no lock.
  if (!xmpp->IsCurrent()) {
    CallParam p;
    p.jid = jid;
    p.value = tilt;
    xmpp->Post(this, MSG_TILT, new ParamData(std::move(p)));
    return;
  }
  GuardedCall(CAMERA_SITE, [&] {
    // No entry means no window is open: the value is sent at once and a timer starts. Within the
    // window only the stored value changes. Tilts of 0.1, 0.2 and 0.3 in one window send 0.1 now
    // and 0.3 when the timer fires; 0.2 is never sent.
    if (!m_pendingTilt.count(jid)) {
      CallParam p;
      p.jid = jid;
      p.value = tilt;
      xmpp->PostDelayed(kTiltWindowMs, this, MSG_TILT_TIMER, new ParamData(std::move(p)));
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (m_task) m_task->SendTilt(jid, tilt);
    }
    m_pendingTilt[jid] = tilt;
  });
}

// While the robot shows any camera but its first ("0"), the call's own
// video stops sending and keeps playing out, until the robot reports
// camera "0" again. A media channel's Mute is that half pause.
void RemoteCameraControl::HalfPauseVideo(const CallPtr& call, bool half_pause) {
  for (const CallMediaChannelPtr& channel : call->GetChannels()) {
    // Only the first video channel is muted or unmuted; null entries and channels of other media
    // types are skipped.
    if (!channel || channel->GetMediaType() != CallMediaType::VIDEO) continue;
    channel->Mute(half_pause);
    return;
  }
}

// The XMPP and notification threads --------------------------------------------------

void RemoteCameraControl::OnMessage(netbase::Message* msg) {
  // Takes over the data allocated by the poster, so it is freed even if the handler returns early.
  // Every message posted with data here carries a ParamData, which the cast depends on.
  // MSG_START_TASK has none and is handled with an empty parameter.
  std::unique_ptr<ParamData> data(static_cast<ParamData*>(msg->pdata));
  msg->pdata = nullptr;
  CallParam empty;
  GuardedCall(CAMERA_SITE, [&] { HandleMessage(msg, data ? &data->data() : &empty); });
}

void RemoteCameraControl::HandleMessage(netbase::Message* msg, CallParam* p) {
  const int id = static_cast<int>(msg->message_id);
  // The |camera| field carries the request id in this message. If an answer has already removed
  // the entry, TakeSnapshot fails and the timeout passes silently.
  if (id == MSG_SNAPSHOT_TIMEOUT) {
    SnapshotInfo info;
    if (TakeSnapshot(p->jid, p->camera, &info))
      NotifySnapshotFailed(info.jid, info.snapshotId, 0, "the robot did not answer");
    return;
  }
  // The order of the message ids matters: from MSG_PAN_UPDATED up they are robot reports on the
  // notification thread, below it requests on the XMPP thread. A new id must be placed on the
  // right side. Reports return before m_mutex is taken, so subscribers are not called under it.
  if (id >= MSG_PAN_UPDATED) {
    auto notify = [&](const std::function<void(UiPolicyCameraNotifications*)>& f) {
      subscribers.Notify(CAMERA_SITE, f);
    };
    // The active call is looked up only for the ids from MSG_CAMERAS_UPDATED up, the two camera
    // reports that act on its media. It may be null when the call has ended meanwhile; the
    // subscribers are notified all the same.
    CallPtr call = id >= MSG_CAMERAS_UPDATED && m_policy && m_policy->GetCallManager()
                       ? m_policy->GetCallManager()->GetActiveCall()
                       : nullptr;
    switch (id) {
      case MSG_PAN_UPDATED:
        notify([&](UiPolicyCameraNotifications* s) { s->CameraPanUpdated(p->jid, p->value); });
        break;
      case MSG_TILT_UPDATED:
        notify([&](UiPolicyCameraNotifications* s) { s->CameraTiltUpdated(p->jid, p->value); });
        break;
      case MSG_ZOOM_UPDATED:
        notify([&](UiPolicyCameraNotifications* s) { s->CameraZoomUpdated(p->jid, p->value); });
        break;
      case MSG_AUTO_CAMERA_UPDATED:
        notify([&](UiPolicyCameraNotifications* s) { s->CameraAutoModeUpdated(p->jid, p->flag); });
        break;
      case MSG_CAMERAS_UPDATED: {
        const std::string index = CameraIndex(p->cameras, p->camera);
        if (call) {
          // Ends the full pause set by MSG_CAMERA_SWITCHING, then sets the half pause for the
          // camera now shown. Index "1" stops the call's own video from sending; index "0" lets it
          // send again.
          call->PauseMedia(false);
          HalfPauseVideo(call, !index.empty() && index != "0");
        }
        notify([&](UiPolicyCameraNotifications* s) {
          s->CameraSelectionUpdated(p->jid, p->cameras, p->camera);
        });
        break;
      }
      case MSG_CAMERA_SWITCHING:
        if (call) call->PauseMedia(true);
        notify([&](UiPolicyCameraNotifications* s) {
          s->CameraSelectionInitiated(p->jid, p->camera);
        });
        break;
    }
    return;
  }
  if (id == MSG_TILT) {
    SetCameraTiltByResource(p->jid, p->value);
    return;
  }
  if (id == MSG_TILT_TIMER) {
    auto it = m_pendingTilt.find(p->jid);
    if (it == m_pendingTilt.end()) return;
    const float latest = it->second;
    // Removed before sending again: with the entry still there, SetCameraTiltByResource would only
    // store the value and send nothing. If the window opened with 0.1 and the latest is 0.3, then
    // 0.3 is sent now and opens a new window. If both are equal, nothing is sent and the limit
    // ends.
    m_pendingTilt.erase(it);
    if (latest != p->value) SetCameraTiltByResource(p->jid, latest);
    return;
  }
  // Held while the task is used, so StopMoxService cannot abort it halfway through a send.
  // Requests that arrive after the stop find no task and are dropped.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_task) return;
  switch (id) {
    case MSG_START_TASK:
      m_task->Start();
      break;
    case MSG_PAN:
      m_task->SendPan(p->jid, p->value);
      break;
    case MSG_TILT_UP:
      m_task->SendTiltUp(p->jid);
      break;
    case MSG_TILT_DOWN:
      m_task->SendTiltDown(p->jid);
      break;
    case MSG_ZOOM:
      m_task->SendZoom(p->jid, p->value);
      break;
    case MSG_AUTO_CAMERA:
      m_task->SendAutoCamera(p->jid, p->flag);
      break;
    case MSG_LIGHTS:
      m_task->SendLights(p->jid, p->level);
      break;
    case MSG_SELECT_CAMERA:
      m_task->SendSelectCamera(p->jid, p->camera);
      break;
  }
}

// Robot reports, relayed through the notification thread -----------------------------

void RemoteCameraControl::PostReport(int id, CallParam param) {
  // Reports are not merged as requests can be: each is posted and they are delivered in order.
  // When the session is gone there is no thread to post to and the report is dropped.
  if (netbase::Thread* notifier = NotifierThread())
    notifier->Post(this, id, new ParamData(std::move(param)));
}

void RemoteCameraControl::PostValue(int id, const std::string& jid, float value, bool flag) {
  CallParam p;
  p.jid = jid;
  p.value = value;
  p.flag = flag;
  PostReport(id, p);
}

void RemoteCameraControl::OnPan(const std::string& jid, float v) {
  PostValue(MSG_PAN_UPDATED, jid, v, false);
}
void RemoteCameraControl::OnTilt(const std::string& jid, float v) {
  PostValue(MSG_TILT_UPDATED, jid, v, false);
}
void RemoteCameraControl::OnZoom(const std::string& jid, float v) {
  PostValue(MSG_ZOOM_UPDATED, jid, v, false);
}
void RemoteCameraControl::OnAuto(const std::string& jid, bool on) {
  PostValue(MSG_AUTO_CAMERA_UPDATED, jid, 0, on);
}
void RemoteCameraControl::OnCameras(const std::string& jid,
                                    const std::vector<std::string>& cameras,
                                    const std::string& current) {
  CallParam p;
  p.jid = jid;
  // |camera| is the one now shown and |cameras| the list of device entries; HandleMessage finds
  // the first in the second through CameraIndex.
  p.camera = current;
  p.cameras = cameras;
  PostReport(MSG_CAMERAS_UPDATED, p);
}
void RemoteCameraControl::OnSwitching(const std::string& jid, const std::string& camera) {
  CallParam p;
  p.jid = jid;
  p.camera = camera;
  PostReport(MSG_CAMERA_SWITCHING, p);
}

// Snapshots ------------------------------------------------------------------------------

void RemoteCameraControl::RemoteSnapshot(const std::string& jid) {
  record.Add("RemoteSnapshot", jid);
  SnapshotInfo info;
  info.jid = jid;
  // This id is for the subscribers only. The robot's messages are matched by the request id that
  // SendSnapshot returns.
  info.snapshotId = std::to_string(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count()));
  // Announced before the checks, so that a refusal below reaches subscribers as the failure of a
  // snapshot id they already know.
  subscribers.Notify(CAMERA_SITE, [&](UiPolicyCameraNotifications* s) {
    s->RemoteSnapshotInitiated(info.jid, info.snapshotId);
  });
  // The reason is only noted under the lock; the subscribers are told after it is released.
  const char* refused = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // One snapshot at a time: an entry with no transfer id blocks a new request until an answer, a
    // failure or the timeout removes it.
    for (const SnapshotInfo& s : m_snapshots)
      if (s.transferId.empty()) refused = "a snapshot is currently pending";
    // Only the far end of the current call is asked.
    if (!refused && (!m_task || m_target.Resolve(m_policy, jid) != jid))
      refused = "unexpected condition";
    if (!refused) {
      // Sending and storing happen under one lock, so an answer handled on another thread waits
      // until the entry is in the list. The timer carries the JID and, in |camera|, the request
      // id, which together name this entry.
      info.requestId = m_task->SendSnapshot(jid);
      m_snapshots.push_back(info);
      CallParam p;
      p.jid = jid;
      p.camera = info.requestId;
      if (netbase::Thread* xmpp = XmppThread())
        xmpp->PostDelayed(kSnapshotTimeoutMs, this, MSG_SNAPSHOT_TIMEOUT,
                          new ParamData(std::move(p)));
    }
  }
  if (refused) NotifySnapshotFailed(jid, info.snapshotId, 0, refused);
}

bool RemoteCameraControl::TakeSnapshot(const std::string& from, const std::string& requestId,
                                       SnapshotInfo* out) {
  // Finding and removing are one step under the lock: when an answer and the timeout race, only
  // the first gets the entry. The robot's JID must match as well as the request id, so one robot
  // cannot close a snapshot asked of another.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (auto it = m_snapshots.begin(); it != m_snapshots.end(); ++it) {
    if (it->jid != from || it->requestId != requestId) continue;
    *out = *it;
    m_snapshots.erase(it);
    return true;
  }
  return false;
}

void RemoteCameraControl::NotifySnapshotFailed(const std::string& jid,
                                               const std::string& snapshotId, int code,
                                               const std::string& text) {
  subscribers.Notify(CAMERA_SITE, [&](UiPolicyCameraNotifications* s) {
    s->RemoteSnapshotFailed(jid, snapshotId, code, text);
  });
}

void RemoteCameraControl::OnSnapshotInitiated(const std::string& from, const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const SnapshotInfo& s : m_snapshots) {
    // The entry stays in the list, since the transfer is still to come; this step only asks the
    // robot to begin it. An empty id matches nothing.
    if (s.jid == from && s.requestId == id && !id.empty()) {
      if (m_task) m_task->RequestSnapshotTransfer(s.jid, s.requestId);
      return;
    }
  }
  CAMERALOG(4) << "Couldn't find related snapshot info";
}

void RemoteCameraControl::OnSnapshotTransfer(const std::string& from, const std::string& id,
                                             const std::string& transfer) {
  SnapshotInfo info;
  if (!TakeSnapshot(from, id, &info) || transfer.empty()) {
    CAMERALOG(4) << "Couldn't find related snapshot info";
    return;
  }
  // The entry was copied out and removed, so the subscribers are called without the lock. They get
  // the snapshot id announced at the start, not the robot's request id.
  subscribers.Notify(CAMERA_SITE, [&](UiPolicyCameraNotifications* s) {
    s->RemoteSnapshotTransfer(info.jid, info.snapshotId, transfer);
  });
}

void RemoteCameraControl::OnSnapshotFailed(const std::string& from, const std::string& id,
                                           int code, const std::string& text) {
  SnapshotInfo info;
  TakeSnapshot(from, id, &info);
  NotifySnapshotFailed(info.jid, info.snapshotId, code, text);
}

}  // namespace d
}  // namespace policy
}  // namespace mox
