// Driving a robot during one call: remembers whether the user holds motion
// control of the robot, refuses drive commands without it, and re-emits the
// motion news of the motion-control proxy as plain signals (every control
// relays every call's news; the windows show only one call at a time).
//
// Lives on the UI thread. A Chat makes it for a video call to a robot that
// can move and deletes it when the call ends. The proxy (not owned)
// outlives it; its signals arrive here through queued connections.
#ifndef COMMON_APPLICATION_MOTIONCONTROL_H_
#define COMMON_APPLICATION_MOTIONCONTROL_H_

#include <string>

#include <QObject>
#include <QString>

#include "basepolicy/uipolicymotioncontrol.h"

class MotionControlProxy;

class MotionControl : public QObject {
  Q_OBJECT

 public:
  MotionControl(MotionControlProxy* proxy, const QString& callId, QObject* parent = nullptr);
  MotionControl(const MotionControl&) = delete;
  MotionControl& operator=(const MotionControl&) = delete;

  // Always sent: asking for and giving up the robot's motion.
  void requestMotionControl();
  void releaseMotionControl();
  // Sent only while the user holds motion control.
  void move(float distance);
  void stop();
  void enableAutoDocking(bool enable);
  void startTurnInPlace(float amount);
  bool hasAccess() const { return hasAccess_; }

 Q_SIGNALS:
  void accessChanged(bool hasAccess);
  void motionControlGranted(bool granted);  // Declared for the windows; not emitted here.
  void motionChange(float speed, float turn);
  void motionStateChanged(mox::UiPolicyMotionNotifications::MotionState state);
  void motorOverCurrent(bool left, bool right);
  void motorStuck(bool left, bool right);
  void emergencyStop(mox::UiPolicyMotionNotifications::EStopReason reason);
  void parked(bool parked);
  void northStarInRange(bool inRange, float angle, float distance);
  void foundDock(float angle, float distance);
  void autoDockStatusUpdate(bool enabled, bool dockDetected, bool docked);
  void turnInPlaceStatusUpdate(bool completed);

 private Q_SLOTS:
  void signalMotionControlGrantedHandler(std::string callId, bool granted);
  void signalMotionChangeHandler(std::string callId, float speed, float turn);
  void signalMotionStateChangedHandler(std::string callId,
                                       mox::UiPolicyMotionNotifications::MotionState state);
  void signalMotorOverCurrentHandler(std::string callId, bool left, bool right);
  void signalMotorStuckHandler(std::string callId, bool left, bool right);
  void signalEmergencyStopHandler(std::string callId,
                                  mox::UiPolicyMotionNotifications::EStopReason reason);
  void signalParkedHandler(std::string callId, bool parked);
  void signalNorthStarInRangeHandler(std::string callId, bool inRange, float angle,
                                     float distance);
  void signalFoundDockHandler(std::string callId, float angle, float distance);
  void signalAutoDockStatusUpdate(std::string callId, bool enabled, bool dockDetected,
                                  bool docked);
  void signalTurnInPlaceStatusUpdate(std::string callId, bool completed);

 private:
  MotionControlProxy* const proxy_;  // Not owned.
  const std::string callId_;
  bool hasAccess_ = false;
};

#endif  // COMMON_APPLICATION_MOTIONCONTROL_H_
