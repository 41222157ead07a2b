/*
 * Carries the UI's drive commands to the current call's robot and the robot's reports back to the
 * subscribers. A command resolves its call id to a JID, leaves its values in a shared cell and
 * posts messages to the XMPP thread, where HandleMessage calls the DesktopMotionTask and posts
 * drive messages again so that they repeat. Reports come in as signals of the task and leave
 * through the relaying methods at the end. m_mutex guards the session, the task, the devices and
 * the current drive; m_cellMutex guards the cell pointer and is taken after m_mutex where both are
 * held.
 */
#include "Desktop/policy/desktopmotioncontrol.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/motioncontrolchannel.h"
#include "basepolicy/callmanager.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/logmessage.h"
#include "net/base/thread.h"
#include "tovo/propmgr/properties.h"

namespace {

const char kCategory[] = "DesktopPolicy";
#define MOTIONLOG(level) MOX_LOG(kCategory, (level))
#define MOTION_SITE POLICY_CALL_SITE(kCategory)

using mox::policy::LogAssertion;

// Logs |text| as a failed assertion of the caller when |holds| is false.
#define CURVE_CHECK(holds, text) \
  if (!(holds)) LogAssertion(MOTION_SITE, text)

// Brings 1.7 to 1 and -3 to -1. NaN would come out as 1, full speed, because std::min keeps its
// first argument when the comparison fails; Drive, Move and Turn therefore drop such values before
// they get here.
float Clamp(float value) { return std::max(-1.0f, std::min(1.0f, value)); }

// A missing call, remote or JID gives an empty string.
std::string CallJid(const mox::CallPtr& call) {
  mox::ResourcePtr remote = call ? call->Remote() : nullptr;
  mox::JidPtr jid = remote ? remote->jid() : nullptr;
  return jid ? jid->Str() : std::string();
}

}  // namespace

namespace motion_curve {

// The gentle part of the curve, a straight line through zero: speed 0.4 with slope 0.3 gives 0.12.
// A failed check is logged and the result still computed.
float GetSpeedLow(float speed, float transition, float slope) {
  CURVE_CHECK(std::fabs(speed) <= 1.0f, "fabs(speed) <= 1.0f");
  CURVE_CHECK(transition > 0.0f, "transition > 0.0f");
  CURVE_CHECK(std::fabs(speed) <= transition, "fabs(speed) <= transition");
  CURVE_CHECK(transition <= 1.0f, "transition <= 1.0f");
  CURVE_CHECK(slope > 0.0f, "slope > 0.0f");
  CURVE_CHECK(slope <= 1.0f, "slope <= 1.0f");
  return speed * slope;
}

// The steep part, a straight line from the end of the low part up to full speed. With transition
// 0.5 and lowSlope 0.3, speed 0.75 gives low = 0.15 and rise = 0.85 * 0.25 / 0.5 = 0.425, together
// 0.575; speed 1 gives 0.15 + 0.85 = 1. Negative speeds mirror this. The transition must lie below
// 1, as the rise is divided by 1 - transition.
float GetSpeedHigh(float speed, float transition, float lowSlope) {
  CURVE_CHECK(std::fabs(speed) <= 1.0f, "fabs(speed) <= 1.0f");
  CURVE_CHECK(transition > 0.0f, "transition > 0.0f");
  CURVE_CHECK(std::fabs(speed) >= transition, "fabs(speed) >= transition");
  CURVE_CHECK(lowSlope > 0.0f, "lowSlope > 0.0f");
  CURVE_CHECK(lowSlope <= 1.0f, "lowSlope <= 1.0f");
  // The low part's value at the transition itself, with the sign of |speed|, so both parts meet
  // there.
  const float low = GetSpeedLow(speed < 0 ? -transition : transition, transition, lowSlope);
  float rise = (1 - std::fabs(low)) * (std::fabs(speed) - transition) / (1 - transition);
  if (speed < 0) rise = -rise;
  return low + rise;
}

float GetSpeed(float speed, float transition, float lowSlope) {
  CURVE_CHECK(std::fabs(speed) <= 1.0f, "fabs(speed) <= 1.0f");
  CURVE_CHECK(transition > 0.0f, "transition > 0.0f");
  CURVE_CHECK(lowSlope > 0.0f, "lowSlope > 0.0f");
  CURVE_CHECK(lowSlope <= 1.0f, "lowSlope <= 1.0f");
  // A speed right at the transition takes the high branch, where the rise is zero: 0.5 gives 0.15,
  // the same as the low line, so the output does not jump.
  if (std::fabs(speed) < transition) return GetSpeedLow(speed, transition, lowSlope);
  return GetSpeedHigh(speed, transition, lowSlope);
}

}  // namespace motion_curve

namespace {
// The first half of the input covers outputs up to 0.15 and the second half the rest, which leaves
// fine control at low speed.
float DefaultCurve(float v) { return motion_curve::GetSpeed(v, 0.5f, 0.3f); }
}  // namespace

// The cell exists from the start and is later replaced but not reset, so PostDriveData can use it
// without a null test.
DesktopMotionControl::DesktopMotionControl() : m_driveCell(std::make_shared<DriveCell>()) {}

// Shutdown dropped the pending messages and the session.
DesktopMotionControl::~DesktopMotionControl() = default;

// Null without a session, so callers test the result before posting or clearing.
netbase::Thread* DesktopMotionControl::XmppThread() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_session ? m_session->GetXmppThread() : nullptr;
}

// The notifier thread is reached through SessionImpl; any other kind of session gives null here.
netbase::Thread* DesktopMotionControl::NotifierThread() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(m_session);
  return impl ? impl->GetNotifierThread() : nullptr;
}

DesktopMotionTask* DesktopMotionControl::task() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_task;
}

// Lifecycle -----------------------------------------------------------------

void DesktopMotionControl::Init() {
  record.Add("Init");
  mox::SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  // Null without a session or for another kind of session. m_registered then stays false and
  // Shutdown has no service to remove.
  auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(session);
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_session = session;
    m_speedCurve = DefaultCurve;
    m_angleCurve = DefaultCurve;
    m_registered = impl != nullptr;
  }
  // Not under the lock: the session starts its services under its own.
  if (impl) impl->AddService(this);
}

// The order matters. The service stops first, so the task and its signals are gone before the
// queued messages, which point at this object, are cleared from both threads. The session is let
// go last, since XmppThread and NotifierThread find their threads through it.
void DesktopMotionControl::Shutdown() {
  record.Add("Shutdown");
  StopMoxService();
  disconnect_all();
  if (netbase::Thread* xmpp = XmppThread()) xmpp->Clear(this);
  if (netbase::Thread* notifier = NotifierThread()) notifier->Clear(this);
  std::shared_ptr<mox::SessionImpl> impl;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_registered) impl = std::dynamic_pointer_cast<mox::SessionImpl>(m_session);
    m_registered = false;
    m_session.reset();
  }
  // Called with m_mutex released, as AddService is in Init.
  if (impl) impl->RemoveService(this);
}

void DesktopMotionControl::StartMoxService() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(m_session);
  if (!impl || !m_policy) return;
  if (std::shared_ptr<mox::policy::CallManager> calls = m_policy->GetCallManager()) {
    calls->SignalChannelCreated.connect(this, &DesktopMotionControl::OnChannelCreated);
    calls->SignalCallUp.connect(this, &DesktopMotionControl::OnCallUp);
    calls->SignalCallClosed.connect(this, &DesktopMotionControl::OnCallClosed);
  }
  auto* task = new DesktopMotionTask(impl.get());
  // The check captures this object, so it must not be called after the object is gone;
  // StopMoxService aborts the task. It is set before the task starts, so the first stanza is
  // checked too.
  task->SetSenderCheck([this](const std::string& jid) { return IsDrivenRobot(jid); });
  task->SignalTaskInvalid.connect(this, &DesktopMotionControl::OnTaskDone);
  task->SignalRtpEnabled.connect(this, &DesktopMotionControl::OnRtpEnabledChanged);
  task->SignalIrEnabled.connect(this, &DesktopMotionControl::OnIrEnabled);
  task->SignalAutoDockEnabled.connect(this, &DesktopMotionControl::OnAutoDockEnabledReport);
  task->SignalDockDetected.connect(this, &DesktopMotionControl::OnDockDetectedReport);
  task->SignalDocked.connect(this, &DesktopMotionControl::OnDockedReport);
  task->SignalMotionChange.connect(this, &DesktopMotionControl::OnMotionReport);
  task->SignalMotionState.connect(this, &DesktopMotionControl::OnMotionStateReport);
  task->SignalTurboActive.connect(this, &DesktopMotionControl::OnTurboActiveReport);
  task->SignalTurboEnabled.connect(this, &DesktopMotionControl::OnTurboModeEnabled);
  task->SignalControlGranted.connect(this, &DesktopMotionControl::OnControlGranted);
  // A plain pointer that owns nothing. OnTaskDone clears it when the task reports its end, and
  // StopMoxService before it aborts the task, so each use must test it under m_mutex.
  m_task = task;
  // Each session begins at the stream's rate; OnRtpEnabledChanged switches it once the channel is
  // in use.
  m_repeatInterval = kXmppRepeatMs;
  // Posted so that Start runs on the XMPP thread, after all the slots above are connected.
  if (netbase::Thread* xmpp = impl->GetXmppThread()) xmpp->Post(this, MSG_START_TASK);
}

void DesktopMotionControl::StopMoxService() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The session's calls end with it, and so does whatever drove them: the
  // next session starts from a stop, with no record and no repetition.
  if (netbase::Thread* xmpp = m_session ? m_session->GetXmppThread() : nullptr) {
    for (int id : {MSG_DRIVE_DATA, MSG_DRIVE, MSG_MOVE, MSG_TURN, MSG_STOP, MSG_HALT,
                   MSG_TURBO_REFRESH})
      xmpp->Clear(this, id);
  }
  {
    std::lock_guard<std::mutex> cells(m_cellMutex);
    // The old cell may still be marked queued although its message was just cleared. Values merged
    // into it would wait for a message that no longer comes, so a fresh cell takes its place.
    m_driveCell = std::make_shared<DriveCell>();
  }
  m_currentDrive = DriveData();
  // No drive command equals MSG_STOP, so the next Drive, Move or Turn counts as new and posts its
  // message.
  m_lastCommand = MSG_STOP;
  m_devices.clear();
  if (m_policy) {
    if (std::shared_ptr<mox::policy::CallManager> calls = m_policy->GetCallManager()) {
      calls->SignalChannelCreated.disconnect(this);
      calls->SignalCallUp.disconnect(this);
      calls->SignalCallClosed.disconnect(this);
    }
  }
  if (m_task) {
    DesktopMotionTask* task = m_task;
    // Cleared and disconnected before Abort, so the ending task cannot call back into this object
    // while it is being stopped.
    m_task = nullptr;
    task->SignalTaskInvalid.disconnect(this);
    task->SignalRtpEnabled.disconnect(this);
    task->SignalIrEnabled.disconnect(this);
    task->SignalAutoDockEnabled.disconnect(this);
    task->SignalDockDetected.disconnect(this);
    task->SignalDocked.disconnect(this);
    task->SignalMotionChange.disconnect(this);
    task->SignalMotionState.disconnect(this);
    task->SignalTurboActive.disconnect(this);
    task->SignalTurboEnabled.disconnect(this);
    task->SignalControlGranted.disconnect(this);
    task->Abort();
  }
}

void DesktopMotionControl::OnTaskDone(MoxXmppTask* task) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A late signal from an earlier task must not clear the pointer to its successor.
  if (task == m_task) m_task = nullptr;
}

// Look-ups ------------------------------------------------------------------

bool DesktopMotionControl::IsDrivenRobot(const std::string& jid) {
  if (jid.empty() || !m_policy) return false;
  return !m_policy->FindCallIdByRemoteJid(jid).empty();
}

// Copies the first match, so the caller can use the state after the lock is released. |out| may be
// null when just the search and its log line are wanted.
bool DesktopMotionControl::FindDeviceState(const std::string& jid, DeviceState* out) {
  if (jid.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const DeviceState& state : m_devices) {
    if (state.jid != jid) continue;
    if (out) *out = state;
    return true;
  }
  MOTIONLOG(3) << "No device state found for jid: " << LoggablePeerText(jid, 512);
  return false;
}

// Gives a JID when three things agree: the policy knows the call's remote JID, the call is the
// active one, and OnCallUp has recorded the same id and JID. Otherwise it returns an empty string,
// and the drive commands drop the request.
std::string DesktopMotionControl::ResolveTarget(const std::string& callId) {
  const std::string jid = m_policy ? m_policy->GetCallRemoteJid(callId) : std::string();
  mox::CallPtr current;
  if (m_policy) {
    if (std::shared_ptr<mox::policy::CallManager> calls = m_policy->GetCallManager())
      current = calls->GetActiveCall();
  }
  bool up = false;
  // m_mutex is taken after the look-ups in the policy and the call manager, which may take locks
  // of their own.
  if (!jid.empty() && current && current->GetId() == callId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const DeviceState& state : m_devices)
      if (state.callId == callId && state.jid == jid) up = true;
  }
  if (!up) {
    MOTIONLOG(3) << "Could not find a resource for callid: " << LoggablePeerText(callId, 512);
    return std::string();
  }
  return jid;
}

// Drive commands --------------------------------------------------------------

void DesktopMotionControl::PostDriveData(const DriveData& data) {
  // Fetched before m_cellMutex is taken. XmppThread locks m_mutex, and StopDriving takes m_mutex
  // first and m_cellMutex second, so the opposite order here could deadlock.
  netbase::Thread* xmpp = XmppThread();
  if (!xmpp) return;
  // Held until the message is posted, so StopDriving cannot swap the cell in between. These values
  // go either ahead of its clearing message or into the new cell behind it.
  std::lock_guard<std::mutex> lock(m_cellMutex);
  std::shared_ptr<DriveCell> cell = m_driveCell;
  std::lock_guard<std::mutex> cell_lock(cell->mutex);
  // The newest values win. If Drive is called ten times while the XMPP thread is busy, one message
  // waits and delivers the tenth set.
  cell->data = data;
  if (cell->queued) return;  // The waiting message delivers these values.
  cell->queued = true;
  xmpp->Post(this, MSG_DRIVE_DATA, new DriveCellData(cell));
}

void DesktopMotionControl::StopDriving(const std::string& jid) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Does nothing unless this JID is the one being driven, so closing one call leaves another
  // robot's motion alone.
  if (m_currentDrive.jid != jid || !m_session) return;
  netbase::Thread* xmpp = m_session->GetXmppThread();
  if (!xmpp) return;
  // A cell of its own, posted and never merged into; later values wait in
  // a fresh cell behind it.
  std::lock_guard<std::mutex> cells(m_cellMutex);
  // This cell keeps its default DriveData, whose empty jid makes HandleMessage end the repetition.
  auto clearing = std::make_shared<DriveCell>();
  clearing->queued = true;
  xmpp->Post(this, MSG_DRIVE_DATA, new DriveCellData(clearing));
  // The old cell's message may still wait ahead of the clearing one. Values merged into it would
  // be delivered first and then wiped, hence a new cell for what follows.
  m_driveCell = std::make_shared<DriveCell>();
}

void DesktopMotionControl::ClearMessages(std::initializer_list<int> ids) {
  netbase::Thread* xmpp = XmppThread();
  if (!xmpp) return;
  for (int id : ids) xmpp->Clear(this, id);
}

// Posts when the kind of command changes; a repeated call of the same kind merely renews the
// values in the cell. Three Drives in a row post one MSG_DRIVE, and a Move after them clears it
// and posts MSG_MOVE. Call PostDriveData first: a drive message that arrives before its values may
// find an empty jid and end the repetition at once.
void DesktopMotionControl::StartRepeating(int command, std::initializer_list<int> others,
                                          const std::string& jid) {
  if (m_lastCommand.load() != command) {
    ClearMessages(others);
    if (netbase::Thread* xmpp = XmppThread()) xmpp->Post(this, command);
    m_lastCommand = command;
  }
  // Raised on each call, not just when a message is posted.
  SignalDriveCommand(jid, true);
}

// Posts even if the same command was the last one, so a second Stop reaches the robot too. The JID
// travels in the message, as m_currentDrive may be cleared or belong to another robot by the time
// it is handled.
void DesktopMotionControl::EndRepeating(int command, std::initializer_list<int> dropped,
                                        const std::string& jid) {
  ClearMessages(dropped);
  if (netbase::Thread* xmpp = XmppThread()) xmpp->Post(this, command, new JidData(jid));
  m_lastCommand = command;
  SignalDriveCommand(jid, false);
}

void DesktopMotionControl::Drive(const std::string& callId, float speed, float angle,
                                 bool autoCamera, bool bypassCurve) {
  record.Add("Drive", callId, speed, angle, autoCamera, bypassCurve);
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) return;
  if (!std::isfinite(speed) || !std::isfinite(angle)) {
    MOTIONLOG(3) << "Drive with a value that is not a number dropped: call " << callId;
    return;
  }
  if (!bypassCurve) {
    std::function<float(float)> speed_curve, angle_curve;
    {
      // The curves are copied under the lock and called outside it, so a curve set from elsewhere
      // does not run while m_mutex is held.
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      speed_curve = m_speedCurve;
      angle_curve = m_angleCurve;
    }
    speed = speed_curve ? speed_curve(speed) : DefaultCurve(speed);
    angle = angle_curve ? angle_curve(angle) : DefaultCurve(angle);
  }
  // Clamped after the curve, which may return more than 1. An input of 0.5 goes out as 0.15 with
  // the default curve and as 0.5 with bypassCurve.
  PostDriveData({jid, Clamp(speed), Clamp(angle), autoCamera});
  StartRepeating(MSG_DRIVE, {MSG_MOVE, MSG_TURN}, jid);
}

void DesktopMotionControl::Move(const std::string& callId, float speed) {
  record.Add("Move", callId, speed);
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) return;
  if (!std::isfinite(speed)) {
    MOTIONLOG(3) << "Move with a value that is not a number dropped: call " << callId;
    return;
  }
  // The curves are not applied to Move or Turn: the speed goes out as given, within -1 and 1.
  PostDriveData({jid, Clamp(speed), 0, false});
  StartRepeating(MSG_MOVE, {MSG_TURN, MSG_DRIVE}, jid);
}

void DesktopMotionControl::Turn(const std::string& callId, float speed) {
  record.Add("Turn", callId, speed);
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) return;
  if (!std::isfinite(speed)) {
    MOTIONLOG(3) << "Turn with a value that is not a number dropped: call " << callId;
    return;
  }
  // The turn speed goes in the angle field, which is the one the MSG_TURN handler sends.
  PostDriveData({jid, 0, Clamp(speed), false});
  StartRepeating(MSG_TURN, {MSG_MOVE, MSG_DRIVE}, jid);
}

void DesktopMotionControl::Stop(const std::string& callId) {
  record.Add("Stop", callId);
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) return;
  // The zeros replace the values still waiting in the cell, so no old speed is left in
  // m_currentDrive afterwards.
  PostDriveData({jid, 0, 0, false});
  EndRepeating(MSG_STOP, {MSG_DRIVE, MSG_MOVE, MSG_TURN}, jid);
}

void DesktopMotionControl::Halt(const std::string& callId) {
  record.Add("Halt", callId);
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) return;
  PostDriveData({jid, 0, 0, false});
  // A waiting MSG_STOP is dropped as well, since the halt replaces it. Stop does not drop a
  // waiting MSG_HALT, so the halt still goes out.
  EndRepeating(MSG_HALT, {MSG_DRIVE, MSG_MOVE, MSG_TURN, MSG_STOP}, jid);
}

void DesktopMotionControl::RequestMotionControl(const std::string& callId, bool acquire) {
  record.Add("RequestMotionControl", callId, acquire);
  // Resolved before the lock: the look-ups take the call manager's locks.
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) {
    MOTIONLOG(3) << "Couldn't find resource for callid: " << LoggablePeerText(callId, 512);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_task) return;
  // Giving up control also ends the repetition, or drive messages would go on after the release.
  if (!acquire) StopDriving(jid);
  m_task->RequestControl(jid, acquire);
}

void DesktopMotionControl::EnableIrObstacleAvoidance(const std::string& callId, bool enable) {
  record.Add("EnableIrObstacleAvoidance", callId, enable);
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Between sessions there is no task, and the request is dropped, not kept for later.
  if (m_task) m_task->EnableIr(jid, enable);
}

void DesktopMotionControl::EnableAutoDocking(const std::string& callId, bool enable) {
  record.Add("EnableAutoDocking", callId, enable);
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_task) m_task->EnableAutoDock(jid, enable);
}

void DesktopMotionControl::StartTurnInPlace(const std::string& callId, float amount) {
  record.Add("StartTurnInPlace", callId, amount);
  if (!std::isfinite(amount)) {
    MOTIONLOG(3) << "Turn in place by a value that is not a number dropped: call " << callId;
    return;
  }
  const std::string jid = ResolveTarget(callId);
  if (jid.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_task) m_task->StartTurnInPlace(jid, amount);
}

void DesktopMotionControl::Subscribe(mox::UiPolicyMotionNotifications* subscriber) {
  record.Add("Subscribe");
  subscribers.Add(subscriber);
}

void DesktopMotionControl::Unsubscribe(mox::UiPolicyMotionNotifications* subscriber) {
  record.Add("Unsubscribe");
  subscribers.Remove(subscriber);
}

// Messages ------------------------------------------------------------------

void DesktopMotionControl::OnMessage(netbase::Message* msg) {
  // The payload is freed in every case, after the handling.
  std::unique_ptr<netbase::MessageData> owned(msg->pdata);
  mox::policy::GuardedCall(MOTION_SITE, [&] { HandleMessage(msg); });
  // |owned| frees the payload on return, so the message must not keep a pointer to it.
  msg->pdata = nullptr;
}

void DesktopMotionControl::HandleMessage(netbase::Message* msg) {
  switch (msg->message_id) {
    case MSG_START_TASK: {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      // The service may have stopped between the post and this message, leaving no task to start.
      if (m_task) m_task->Start();
      break;
    }
    case MSG_DRIVE_DATA: {
      // The message shares ownership of its cell, which therefore outlives its replacement in
      // m_driveCell.
      std::shared_ptr<DriveCell> cell = static_cast<DriveCellData*>(msg->pdata)->data();
      DriveData data;
      {
        std::lock_guard<std::mutex> cell_lock(cell->mutex);
        data = cell->data;
        // Reset under the same lock as the read. A value written before it is in |data|, and one
        // written after it posts a new message, so none is lost.
        cell->queued = false;
      }
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      m_currentDrive = data;
      // An empty jid is the mark StopDriving posts. The repetitions and any waiting stop or halt
      // are dropped.
      if (data.jid.empty()) {
        if (netbase::Thread* xmpp = m_session ? m_session->GetXmppThread() : nullptr) {
          for (int id : {MSG_DRIVE, MSG_MOVE, MSG_TURN, MSG_STOP, MSG_HALT}) xmpp->Clear(this, id);
        }
        // The next gesture of any kind starts a repetition again.
        m_lastCommand = MSG_STOP;
      }
      break;
    }
    case MSG_DRIVE:
    case MSG_MOVE:
    case MSG_TURN: {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      // Leaving before the new post below is what ends the repetition when there is no task or
      // nothing to drive.
      if (!m_task || m_currentDrive.jid.empty()) break;
      // Each drive message posts its successor, and that keeps the command repeating without
      // further calls. The interval is read anew each time, so a change of route takes effect from
      // the next round.
      if (netbase::Thread* xmpp = m_session ? m_session->GetXmppThread() : nullptr)
        xmpp->PostDelayed(m_repeatInterval, this, msg->message_id);
      const DriveData& d = m_currentDrive;
      if (msg->message_id == MSG_DRIVE) {
        m_task->Drive(d.jid, d.speed, d.angle, d.autoCamera);
      } else if (msg->message_id == MSG_MOVE) {
        m_task->Move(d.jid, d.speed);
      } else {
        m_task->Turn(d.jid, d.angle);
      }
      break;
    }
    case MSG_STOP:
    case MSG_HALT: {
      // Refers into the payload, which OnMessage keeps until the handling is over.
      const std::string& jid = static_cast<JidData*>(msg->pdata)->data();
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (!m_task) break;
      if (msg->message_id == MSG_STOP) {
        m_task->Stop(jid);
      } else {
        m_task->Halt(jid);
      }
      break;
    }
    case MSG_CONTROL_GRANTED:
    case MSG_CONTROL_DENIED:
      MotionControlGranted(static_cast<JidData*>(msg->pdata)->data(),
                           msg->message_id == MSG_CONTROL_GRANTED);
      break;
    case MSG_TURBO_REFRESH: {
      const std::string jid = static_cast<JidData*>(msg->pdata)->data();
      // Stays false when the manager, the group or the exact text "true" is missing.
      bool turbo = false;
      if (std::shared_ptr<tovo::propmgr::PropertiesManager> manager =
              tovo::propmgr::GetPropertiesManager()) {
        if (std::shared_ptr<tovo::propmgr::Properties> group =
                manager->GetProperties("MotionControl"))
          turbo = group->GetProperty("TurboMode") == "true";
      }
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (m_task) m_task->EnableTurbo(jid, turbo);
      if (netbase::Thread* xmpp = m_session ? m_session->GetXmppThread() : nullptr) {
        // Clears any refresh already waiting, for instance one posted by a further OnCallUp, so a
        // single timer runs. It then goes on until a call closes or the service stops.
        xmpp->Clear(this, MSG_TURBO_REFRESH);
        xmpp->PostDelayed(kTurboRefreshMs, this, MSG_TURBO_REFRESH, new JidData(jid));
      }
      break;
    }
    default:
      break;
  }
}

// Calls ---------------------------------------------------------------------

void DesktopMotionControl::OnCallUp(mox::CallPtr call) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const std::string callId = call ? call->GetId() : std::string();
  const std::string jid = CallJid(call);
  if (callId.empty()) LogAssertion(MOTION_SITE, "!callId.empty()");
  if (jid.empty()) LogAssertion(MOTION_SITE, "!fullJid.empty()");
  MOTIONLOG(2) << "Call ID: " << callId << ", jid: " << jid;
  // Logged and nothing more: the older entry stays and the new call is added beside it.
  if (!m_devices.empty()) {
    MOTIONLOG(3)
        << "Device list contains more than one active state! Missing a CallDestroyed notification?";
  }
  DeviceState state;
  state.callId = callId;
  state.jid = jid;
  // From here on ResolveTarget can accept this call; commands that came earlier were dropped.
  m_devices.push_back(state);
  if (netbase::Thread* xmpp = m_session ? m_session->GetXmppThread() : nullptr)
    xmpp->Post(this, MSG_TURBO_REFRESH, new JidData(jid));
}

void DesktopMotionControl::OnCallClosed(mox::CallPtr call) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const std::string callId = call ? call->GetId() : std::string();
  const std::string jid = CallJid(call);
  if (m_task) m_task->RemoveRtpChannel(jid);
  StopDriving(jid);
  if (netbase::Thread* xmpp = m_session ? m_session->GetXmppThread() : nullptr)
    xmpp->Clear(this, MSG_TURBO_REFRESH);
  // Both the id and the JID must match, so another call with the same robot keeps its own entry. A
  // call that was not recorded removes nothing.
  auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const DeviceState& state) {
    return state.callId == callId && state.jid == jid;
  });
  if (it != m_devices.end()) m_devices.erase(it);
}

void DesktopMotionControl::OnChannelCreated(const mox::CallPtr& call,
                                            const mox::CallMediaChannelPtr& channel) {
  // Other kinds of channel give null here and are ignored.
  auto motion = std::dynamic_pointer_cast<MotionControlChannel>(channel);
  if (!motion) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_task) m_task->AddRtpChannel(CallJid(call), motion);
}

// Reports -------------------------------------------------------------------

DesktopMotionControl::MotionState DesktopMotionControl::StateFromText(const std::string& text) {
  // The comparison is exact: "stopped" in lower case gives UnknownMotionState, which
  // MotionStateChanged counts as moving.
  if (text == "Stopped") return Stopped;
  if (text == "Moving") return Moving;
  if (text == "Halted") return Halted;
  if (text == "Docking") return Docking;
  return UnknownMotionState;
}

void DesktopMotionControl::OnControlGranted(const std::string& jid, bool granted) {
  // Posted, not sent: the XMPP thread never waits on another thread.
  if (netbase::Thread* notifier = NotifierThread())
    notifier->Post(this, granted ? MSG_CONTROL_GRANTED : MSG_CONTROL_DENIED, new JidData(jid));
}

void DesktopMotionControl::OnRtpEnabledChanged(bool enabled) {
  m_repeatInterval = enabled ? kRtpRepeatMs : kXmppRepeatMs;
}

void DesktopMotionControl::OnMotionReport(const std::string& jid, float speed, float angle) {
  MotionChange(jid, speed, angle);
}

void DesktopMotionControl::OnMotionStateReport(const std::string& jid, const std::string& text) {
  const MotionState state = StateFromText(text);
  // The signal names the robot by JID while the subscribers get the call id. The id is empty when
  // no call matches, and the relay goes out all the same.
  SignalMotionStateChanged(jid, state);
  const std::string callId = m_policy ? m_policy->FindCallIdByRemoteJid(jid) : std::string();
  MotionStateChanged(callId, state);
}

void DesktopMotionControl::OnTurboActiveReport(const std::string& jid, bool active) {
  // As with the motion state, an unknown JID still leads to a relay, with an empty id. OnIrEnabled
  // and OnTurboModeEnabled need a device record and relay nothing without one.
  const std::string callId = m_policy ? m_policy->FindCallIdByRemoteJid(jid) : std::string();
  TurboModeActive(callId, active);
}

void DesktopMotionControl::OnIrEnabled(const std::string& jid, bool enabled) {
  SignalIrEnabledChanged(jid, enabled);
  DeviceState state;
  if (FindDeviceState(jid, &state)) IrObstacleAvoidanceUpdate(state.callId, enabled);
}

void DesktopMotionControl::OnTurboModeEnabled(const std::string& jid, bool enabled) {
  DeviceState state;
  if (FindDeviceState(jid, &state)) TurboModeEnabled(state.callId, enabled);
}

// The three dock reports share this code, and |field| picks the flag that changes.
void DesktopMotionControl::OnDockFlag(const std::string& jid, bool flag,
                                      boost::logic::tribool DeviceState::*field) {
  DeviceState changed;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [&](const DeviceState& state) { return state.jid == jid; });
    if (it == m_devices.end()) {
      FindDeviceState(jid, nullptr);  // Logs the miss.
      return;
    }
    const boost::logic::tribool old = (*it).*field;
    (*it).*field = flag;
    // An indeterminate flag has had no report yet, so the first one goes out even when it is
    // false. From indeterminate, the reports false, false, true cause two updates: for the first
    // and the third.
    if (!boost::logic::indeterminate(old) && bool(old) == flag) return;
    // Copied so that the subscribers are called after the lock is released, with the three flags
    // as they stood together.
    changed = *it;
  }
  // Comparing an indeterminate flag with true is itself indeterminate and converts to false, so a
  // flag with no report yet goes out as false.
  AutoDockStatusUpdate(changed.callId, bool(changed.autoDockEnabled == true),
                       bool(changed.dockDetected == true), bool(changed.docked == true));
}

void DesktopMotionControl::OnAutoDockEnabledReport(const std::string& jid, bool flag) {
  OnDockFlag(jid, flag, &DeviceState::autoDockEnabled);
}
void DesktopMotionControl::OnDockDetectedReport(const std::string& jid, bool flag) {
  OnDockFlag(jid, flag, &DeviceState::dockDetected);
}
void DesktopMotionControl::OnDockedReport(const std::string& jid, bool flag) {
  OnDockFlag(jid, flag, &DeviceState::docked);
}

// Relaying ------------------------------------------------------------------

#define RELAY(call) subscribers.Notify(MOTION_SITE, [&](mox::UiPolicyMotionNotifications* s) { s->call; })

void DesktopMotionControl::MotionControlGranted(const std::string& callId, bool granted) {
  RELAY(MotionControlGranted(callId, granted));
}
void DesktopMotionControl::MotionChange(const std::string& callId, float speed, float turn) {
  RELAY(MotionChange(callId, speed, turn));
}
void DesktopMotionControl::MotionStateChanged(const std::string& callId, MotionState state) {
  // Docking and UnknownMotionState count as moving too.
  const bool moving = state != Stopped && state != Halted;
  // The early return leaves just this lambda, so the relay below runs even when the call is not
  // the current one.
  mox::policy::GuardedCall(MOTION_SITE, [&] {
    mox::CallPtr call = m_policy ? m_policy->FindCall(callId) : nullptr;
    mox::CallPtr current = m_policy ? m_policy->GetCurrentCall() : nullptr;
    // The null test comes first because two null calls would compare equal.
    if (!call || call != current) return;
    for (const mox::CallMediaChannelPtr& channel : call->GetChannels()) {
      if (!channel || channel->GetMediaType() != mox::CallMediaType::VIDEO) continue;
      // The cast gives null for a video channel without this interface, and such a channel is
      // passed over.
      if (auto* video = dynamic_cast<mox::VideoChannelControl*>(channel.get()))
        video->SetAllowVideoErrors(moving);
    }
  });
  RELAY(MotionStateChanged(callId, state));
}
void DesktopMotionControl::MotorOverCurrent(const std::string& callId, bool left, bool right) {
  RELAY(MotorOverCurrent(callId, left, right));
}
void DesktopMotionControl::MotorStuck(const std::string& callId, bool left, bool right) {
  RELAY(MotorStuck(callId, left, right));
}
void DesktopMotionControl::EmergencyStop(const std::string& callId, EStopReason reason) {
  RELAY(EmergencyStop(callId, reason));
}
void DesktopMotionControl::IrObstacleAvoidanceUpdate(const std::string& callId, bool enabled) {
  RELAY(IrObstacleAvoidanceUpdate(callId, enabled));
}
void DesktopMotionControl::AutoDockStatusUpdate(const std::string& callId, bool enabled,
                                                bool dockDetected, bool docked) {
  RELAY(AutoDockStatusUpdate(callId, enabled, dockDetected, docked));
}
void DesktopMotionControl::TurboModeActive(const std::string& callId, bool active) {
  RELAY(TurboModeActive(callId, active));
}
void DesktopMotionControl::TurnInPlaceStatus(const std::string& callId, bool completed) {
  RELAY(TurnInPlaceStatus(callId, completed));
}
void DesktopMotionControl::TurboModeEnabled(const std::string& callId, bool enabled) {
  RELAY(TurboModeEnabled(callId, enabled));
}
