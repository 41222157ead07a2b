// The policy's motion component: drives the robot at the far end of the
// current call. Continuous drive, straight moves and turns in place are
// sent again every 600 ms (every 75 ms once the robot took the call's
// motion-control channel) with the newest values until a stop, a halt or
// the end of the call; stop and halt go once. It asks for and gives back
// motion control, switches the robot's infrared avoidance, automatic
// docking and turbo mode (the property "MotionControl"/"TurboMode", sent
// once a second through a call), and relays the robot's reports to the
// UI's subscribers and to the policy's other robot components.
//
// Commands go only to the far end of the call the UI names, while that
// call is up and current; reports come only from the robots driven (the
// motion task checks). Speeds and turns leave finite and within [-1, 1].
//
// Threads: the UI operations on the UI thread (through the policy); the
// call-manager slots on the call manager's; the task's slots and messages
// 0 to 6 and 10 on the session's XMPP thread, the grant on its notifier
// thread. At most one drive-data message waits on the XMPP thread: newer
// values replace the waiting ones. Owned by the desktop policy.
#ifndef DESKTOP_POLICY_DESKTOPMOTIONCONTROL_H_
#define DESKTOP_POLICY_DESKTOPMOTIONCONTROL_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/logic/tribool.hpp>

#include "Desktop/policy/desktopmotiontask.h"
#include "Desktop/policy/operationrecord.h"
#include "basepolicy/policycomponent.h"
#include "basepolicy/uipolicymotioncontrol.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/service.h"
#include "libmoxxmpp/session.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

class DesktopPolicy;

namespace motion_curve {
// The speed curve: |v| < transition gives v × slope, the rest rises
// linearly to ±1 at |v| = 1. A failed precondition is an assertion line;
// the value is computed anyway.
float GetSpeedLow(float speed, float transition, float slope);
float GetSpeedHigh(float speed, float transition, float lowSlope);
float GetSpeed(float speed, float transition, float lowSlope);
}  // namespace motion_curve

class DesktopMotionControl
    : public mox::Service,
      public netbase::MessageHandler,
      public sigs::has_slots<sigs::multi_threaded_local>,
      public mox::policy::PolicyComponent<DesktopMotionControl, DesktopPolicy>,
      public mox::UiPolicyMotionControl,
      public mox::UiPolicyMotionNotifications {
 public:
  enum {
    MSG_START_TASK = 0,
    MSG_DRIVE_DATA = 1,
    MSG_DRIVE = 2,
    MSG_MOVE = 3,
    MSG_TURN = 4,
    MSG_STOP = 5,
    MSG_HALT = 6,
    MSG_CONTROL_GRANTED = 7,
    MSG_CONTROL_DENIED = 8,
    MSG_TURBO_REFRESH = 10,
  };
  static constexpr int kXmppRepeatMs = 600;
  static constexpr int kRtpRepeatMs = 75;
  static constexpr int kTurboRefreshMs = 1000;

  struct DriveData {
    std::string jid;  // Empty: nothing is to be driven.
    float speed = 0;
    float angle = 0;
    bool autoCamera = false;
  };
  struct DeviceState {
    std::string callId;
    std::string jid;
    boost::logic::tribool docked = boost::logic::indeterminate;
    boost::logic::tribool autoDockEnabled = boost::logic::indeterminate;
    boost::logic::tribool dockDetected = boost::logic::indeterminate;
  };

  DesktopMotionControl();
  ~DesktopMotionControl() override;

  // mox::policy::PolicyComponent
  void Init() override;
  void Shutdown() override;

  // mox::Service (XMPP thread)
  std::string GetFeatureNamespace() override { return std::string(); }
  void StartMoxService() override;
  void StopMoxService() override;

  // mox::UiPolicyMotionControl
  void RequestMotionControl(const std::string& callId, bool acquire) override;
  void Drive(const std::string& callId, float speed, float angle, bool autoCamera,
             bool bypassCurve) override;
  void Move(const std::string& callId, float speed) override;
  void Turn(const std::string& callId, float speed) override;
  void Stop(const std::string& callId) override;
  void Halt(const std::string& callId) override;
  void EnableIrObstacleAvoidance(const std::string& callId, bool enable) override;
  void EnableAutoDocking(const std::string& callId, bool enable) override;
  void StartTurnInPlace(const std::string& callId, float amount) override;
  void Subscribe(mox::UiPolicyMotionNotifications* subscriber) override;
  void Unsubscribe(mox::UiPolicyMotionNotifications* subscriber) override;

  // mox::UiPolicyMotionNotifications: passed on to every subscriber.
  void MotionControlGranted(const std::string& callId, bool granted) override;
  void MotionChange(const std::string& callId, float speed, float turn) override;
  void MotionStateChanged(const std::string& callId, MotionState state) override;
  void MotorOverCurrent(const std::string& callId, bool left, bool right) override;
  void MotorStuck(const std::string& callId, bool left, bool right) override;
  void EmergencyStop(const std::string& callId, EStopReason reason) override;
  void Parked(const std::string&, bool) override {}
  void NorthStarInRange(const std::string&, bool, float, float) override {}
  void FoundDock(const std::string&, float, float) override {}
  void IrObstacleAvoidanceUpdate(const std::string& callId, bool enabled) override;
  void AutoDockStatusUpdate(const std::string& callId, bool enabled, bool dockDetected,
                            bool docked) override;
  void TurboModeActive(const std::string& callId, bool active) override;
  void TurnInPlaceStatus(const std::string& callId, bool completed) override;
  void TurboModeEnabled(const std::string& callId, bool enabled) override;

  void OnMessage(netbase::Message* msg) override;

  // The call manager's signals.
  void OnCallUp(mox::CallPtr call);
  void OnCallClosed(mox::CallPtr call);
  void OnChannelCreated(const mox::CallPtr& call, const mox::CallMediaChannelPtr& channel);

  // The motion state of a report's text; -1 for any other.
  static MotionState StateFromText(const std::string& text);

  // For the policy's other robot components.
  sigs::signal2<const std::string&, MotionState, sigs::multi_threaded_local>
      SignalMotionStateChanged;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalIrEnabledChanged;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalDriveCommand;

  // The current task (null while the session is closed); for tests.
  DesktopMotionTask* task();
  int repeat_interval() const { return m_repeatInterval; }
  // The UI operations that reached the component, as texts.
  OperationRecord record;
  // The UI's subscribers.
  SubscriberSet<mox::UiPolicyMotionNotifications> subscribers;

 private:
  // One waiting drive-data message and the values it will deliver.
  struct DriveCell {
    std::mutex mutex;  // Guards data and queued.
    DriveData data;
    bool queued = false;
  };
  typedef netbase::TypedMessageData<std::shared_ptr<DriveCell>> DriveCellData;
  typedef netbase::TypedMessageData<std::string> JidData;

  netbase::Thread* XmppThread();
  netbase::Thread* NotifierThread();
  // The far end of |callId| when it is up and current; empty (logged) else.
  std::string ResolveTarget(const std::string& callId);
  bool FindDeviceState(const std::string& jid, DeviceState* out);
  void PostDriveData(const DriveData& data);
  void StopDriving(const std::string& jid);
  void ClearMessages(std::initializer_list<int> ids);
  // The common end of Drive, Move and Turn.
  void StartRepeating(int command, std::initializer_list<int> others, const std::string& jid);
  void EndRepeating(int command, std::initializer_list<int> dropped, const std::string& jid);
  bool IsDrivenRobot(const std::string& jid);

  void OnTaskDone(MoxXmppTask* task);
  void OnControlGranted(const std::string& jid, bool granted);
  void OnRtpEnabledChanged(bool enabled);
  void OnIrEnabled(const std::string& jid, bool enabled);
  void OnAutoDockEnabledReport(const std::string& jid, bool flag);
  void OnDockDetectedReport(const std::string& jid, bool flag);
  void OnDockedReport(const std::string& jid, bool flag);
  void OnDockFlag(const std::string& jid, bool flag, boost::logic::tribool DeviceState::*field);
  void OnMotionReport(const std::string& jid, float speed, float angle);
  void OnMotionStateReport(const std::string& jid, const std::string& state);
  void OnTurboModeEnabled(const std::string& jid, bool enabled);
  void OnTurboActiveReport(const std::string& jid, bool active);
  void HandleMessage(netbase::Message* msg);

  std::recursive_mutex m_mutex;  // Guards m_session, m_task, m_currentDrive, m_devices.
  mox::SessionPtr m_session;
  DesktopMotionTask* m_task = nullptr;  // Not owned: the client's task tree has it.
  std::atomic<int> m_lastCommand{MSG_STOP};
  DriveData m_currentDrive;
  std::function<float(float)> m_speedCurve;
  std::function<float(float)> m_angleCurve;
  std::atomic<int> m_repeatInterval{kXmppRepeatMs};
  std::vector<DeviceState> m_devices;
  bool m_registered = false;

  std::mutex m_cellMutex;  // Guards m_driveCell.
  std::shared_ptr<DriveCell> m_driveCell;
};

#endif  // DESKTOP_POLICY_DESKTOPMOTIONCONTROL_H_
