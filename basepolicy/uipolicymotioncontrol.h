// Driving a robot during a call. Optional (reached by a dynamic cast); the
// desktop policy hands it to its motion component. Speeds and turns run
// from -1 to 1.
#ifndef BASEPOLICY_UIPOLICYMOTIONCONTROL_H_
#define BASEPOLICY_UIPOLICYMOTIONCONTROL_H_

#include <cstdint>
#include <string>

namespace mox {

class UiPolicyMotionNotifications {
 public:
  enum MotionState : int32_t {
    UnknownMotionState = -1,
    Stopped = 0,
    Moving = 1,
    Halted = 2,
    Docking = 3,
  };

  // Why the robot stopped itself, as its control messages carry it; passed
  // on unchanged.
  enum EStopReason : int32_t {};

  virtual ~UiPolicyMotionNotifications() {}
  virtual void MotionControlGranted(const std::string& callId, bool granted) = 0;
  virtual void MotionChange(const std::string& callId, float speed, float turn) = 0;
  virtual void MotionStateChanged(const std::string& callId, MotionState state) = 0;
  virtual void MotorOverCurrent(const std::string& callId, bool left, bool right) = 0;
  virtual void MotorStuck(const std::string& callId, bool left, bool right) = 0;
  virtual void EmergencyStop(const std::string& callId, EStopReason reason) = 0;
  virtual void Parked(const std::string& callId, bool parked) = 0;
  virtual void NorthStarInRange(const std::string& callId, bool inRange, float angle,
                                float distance) = 0;
  virtual void FoundDock(const std::string& callId, float angle, float distance) = 0;
  virtual void IrObstacleAvoidanceUpdate(const std::string& callId, bool enabled) = 0;
  virtual void AutoDockStatusUpdate(const std::string& callId, bool enabled, bool dockDetected,
                                    bool docked) = 0;
  virtual void TurboModeActive(const std::string& callId, bool active) = 0;
  virtual void TurnInPlaceStatus(const std::string& callId, bool completed) = 0;
  virtual void TurboModeEnabled(const std::string& callId, bool enabled) = 0;
};

class UiPolicyMotionControl {
 public:
  virtual ~UiPolicyMotionControl() {}
  virtual void RequestMotionControl(const std::string& callId, bool request) = 0;
  // The two switches are the motion component's (automatic camera, and
  // whether speed and turn bypass its speed curve).
  virtual void Drive(const std::string& callId, float speed, float turn, bool first,
                     bool second) = 0;
  virtual void Move(const std::string& callId, float amount) = 0;
  virtual void Turn(const std::string& callId, float amount) = 0;
  virtual void Stop(const std::string& callId) = 0;
  virtual void Halt(const std::string& callId) = 0;
  virtual void EnableIrObstacleAvoidance(const std::string& callId, bool enable) = 0;
  virtual void EnableAutoDocking(const std::string& callId, bool enable) = 0;
  virtual void StartTurnInPlace(const std::string& callId, float amount) = 0;
  // Adds |subscriber| (not owned) to the subscriber list.
  virtual void Subscribe(UiPolicyMotionNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyMotionNotifications* subscriber) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYMOTIONCONTROL_H_
