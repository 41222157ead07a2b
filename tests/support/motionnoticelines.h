// Test support: the motion notifications of the policy's subscribers as
// lines of text ("MotionStateChanged <call> 3", "AutoDockStatusUpdate
// <call> 100", ...), each handed to OnNotice; the notifications no test
// reads yet give none.
#ifndef TESTS_SUPPORT_MOTIONNOTICELINES_H_
#define TESTS_SUPPORT_MOTIONNOTICELINES_H_

#include <string>

#include "Desktop/policy/desktopmotiontask.h"
#include "basepolicy/uipolicymotioncontrol.h"

namespace tovo_test {

// Turns motion callbacks into single lines of text, so that a subclass needs to supply only
// OnNotice. Each reporting override builds its line from the notification's name, the call id and
// the values, then calls OnNotice before it returns, on the thread that delivered the
// notification. The class keeps no state and takes no lock. Overrides with empty bodies drop their
// notification.
class MotionNoticeLines : public mox::UiPolicyMotionNotifications {
 public:
  // Gets the line without a newline at its end.
  virtual void OnNotice(const std::string& line) = 0;

  void MotionControlGranted(const std::string& id, bool granted) override {
    Flag("MotionControlGranted ", id, granted);
  }
  void MotionChange(const std::string& id, float speed, float turn) override {
    OnNotice("MotionChange " + id + " " + MotionNumberText(speed) + " " + MotionNumberText(turn));
  }
  // The state goes out as its enum number, so renumbering MotionState changes the text.
  void MotionStateChanged(const std::string& id, MotionState state) override {
    OnNotice("MotionStateChanged " + id + " " + std::to_string(state));
  }
  void MotorOverCurrent(const std::string&, bool, bool) override {}
  void MotorStuck(const std::string&, bool, bool) override {}
  void EmergencyStop(const std::string&, EStopReason) override {}
  void Parked(const std::string&, bool) override {}
  void NorthStarInRange(const std::string&, bool, float, float) override {}
  void FoundDock(const std::string&, float, float) override {}
  void IrObstacleAvoidanceUpdate(const std::string& id, bool on) override {
    Flag("IrObstacleAvoidanceUpdate ", id, on);
  }
  void AutoDockStatusUpdate(const std::string& id, bool enabled, bool detected,
                            bool docked) override {
    // The three flags form one word without spaces, in parameter order: enabled and detected but
    // not docked ends the line in "110".
    OnNotice("AutoDockStatusUpdate " + id + " " + std::to_string(enabled) +
             std::to_string(detected) + std::to_string(docked));
  }
  void TurboModeActive(const std::string& id, bool active) override {
    Flag("TurboModeActive ", id, active);
  }
  void TurnInPlaceStatus(const std::string&, bool) override {}
  void TurboModeEnabled(const std::string& id, bool on) override {
    Flag("TurboModeEnabled ", id, on);
  }

 private:
  // The caller's name must end in a space, since nothing is put between it and the id.
  void Flag(const char* what, const std::string& id, bool on) {
    OnNotice(what + id + (on ? " 1" : " 0"));
  }
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_MOTIONNOTICELINES_H_
