/*
 * Exercises a MotionControl from both ends: commands go in through its methods and are read back
 * as text lines from policy_, while notifications are fired by calling the proxy and caught as Qt
 * signals. Both directions use the proxy that root_ supplies. Access starts out missing and
 * follows the proxy's MotionControlGranted notice, which is why the command test runs its table
 * once before that notice and once after it.
 */
#include "Common/Application/motioncontrol.h"

#include <functional>
#include <string>
#include <vector>

#include <QSignalSpy>

#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "gtest/gtest.h"

namespace {

// GoogleTest takes ownership of the environment and sets it up before the first test. Initialising
// this pointer is what makes the registration happen before main runs the tests.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

class MotionControlTest : public tovo_test::ModelTest {
 protected:
  // Built after the base fixture, so root_ is ready here, and destroyed before it.
  MotionControl motion_{root_.motionControl(), QStringLiteral("c1")};
};

TEST_F(MotionControlTest, DriveCommandsNeedAccessRequestsDoNot) {
  struct Case {
    const char* name;
    std::function<void(MotionControl*)> command;
    const char* sent;  // With access; requests are also sent without.
    // True when the command may reach the policy only while access is held.
    bool gated;
  };
  const Case kCases[] = {
      {"request", [](MotionControl* m) { m->requestMotionControl(); }, "RequestMotionControl c1 1",
       false},
      {"release", [](MotionControl* m) { m->releaseMotionControl(); }, "RequestMotionControl c1 0",
       false},
      {"move", [](MotionControl* m) { m->move(0.25f); }, "Move c1 0.25", true},
      {"stop", [](MotionControl* m) { m->stop(); }, "Stop c1", true},
      {"auto docking", [](MotionControl* m) { m->enableAutoDocking(true); },
       "EnableAutoDocking c1 1", true},
      {"turn in place", [](MotionControl* m) { m->startTurnInPlace(-1.5f); },
       "StartTurnInPlace c1 -1.5", true},
  };
  for (const Case& c : kCases) {
    policy_.ClearCalls();
    c.command(&motion_);
    // The whole record is compared, so a gated command must leave it empty and an ungated one must
    // add its own line and no other.
    EXPECT_EQ(c.gated ? std::vector<std::string>{} : std::vector<std::string>{c.sent},
              policy_.calls())
        << c.name << " without access";
  }
  root_.motionControl()->MotionControlGranted("c1", true);
  ASSERT_TRUE(motion_.hasAccess());
  // Release comes before move in the table and move must still be sent: asking for release does
  // not end access by itself.
  for (const Case& c : kCases) {
    policy_.ClearCalls();
    c.command(&motion_);
    EXPECT_EQ(std::vector<std::string>{c.sent}, policy_.calls()) << c.name << " with access";
  }
}

// Access is false at the start, so the notices false, true, true, false hold two changes: to true
// at the second and back to false at the fourth.
TEST_F(MotionControlTest, AccessChangesAreReportedOnce) {
  QSignalSpy access(&motion_, &MotionControl::accessChanged);
  QSignalSpy granted(&motion_, &MotionControl::motionControlGranted);
  MotionControlProxy* proxy = root_.motionControl();
  proxy->MotionControlGranted("c1", false);
  proxy->MotionControlGranted("c1", true);
  proxy->MotionControlGranted("c1", true);
  proxy->MotionControlGranted("c1", false);
  ASSERT_EQ(2, access.size());
  EXPECT_TRUE(access.at(0).at(0).toBool());
  EXPECT_FALSE(access.at(1).at(0).toBool());
  EXPECT_EQ(0, granted.size()) << "declared for the windows only";
}

TEST_F(MotionControlTest, RelaysEveryNotificationOfTheProxy) {
  std::vector<std::string> seen;
  // Makes a slot without parameters, which Qt accepts for a signal that has some. The name is
  // copied into the slot, but seen is held by reference and has to outlive the emissions.
  const auto note = [&seen](const char* name) { return [&seen, name] { seen.push_back(name); }; };
  QObject::connect(&motion_, &MotionControl::motionChange, note("motionChange"));
  QObject::connect(&motion_, &MotionControl::motionStateChanged, note("motionStateChanged"));
  QObject::connect(&motion_, &MotionControl::motorOverCurrent, note("motorOverCurrent"));
  QObject::connect(&motion_, &MotionControl::motorStuck, note("motorStuck"));
  QObject::connect(&motion_, &MotionControl::emergencyStop, note("emergencyStop"));
  QObject::connect(&motion_, &MotionControl::parked, note("parked"));
  QObject::connect(&motion_, &MotionControl::northStarInRange, note("northStarInRange"));
  QObject::connect(&motion_, &MotionControl::foundDock, note("foundDock"));
  QObject::connect(&motion_, &MotionControl::autoDockStatusUpdate, note("autoDockStatusUpdate"));
  QObject::connect(&motion_, &MotionControl::turnInPlaceStatusUpdate,
                   note("turnInPlaceStatusUpdate"));
  QSignalSpy change(&motion_, &MotionControl::motionChange);
  MotionControlProxy* p = root_.motionControl();
  // Another call's news too: every control relays all of them.
  p->MotionChange("other", 0.5f, -0.25f);
  p->MotionStateChanged("c1", mox::UiPolicyMotionNotifications::MotionState(1));
  p->MotorOverCurrent("c1", true, false);
  p->MotorStuck("c1", false, true);
  p->EmergencyStop("c1", mox::UiPolicyMotionNotifications::EStopReason(2));
  p->Parked("c1", true);
  p->NorthStarInRange("c1", true, 1.f, 2.f);
  p->FoundDock("c1", 1.f, 2.f);
  p->AutoDockStatusUpdate("c1", true, true, false);
  p->TurnInPlaceStatus("c1", true);
  // This notice and the next must add nothing to seen, whose expected list ends with the
  // turn-in-place entry.
  p->TurboModeActive("c1", true);
  p->IrObstacleAvoidanceUpdate("c1", true);
  EXPECT_EQ((std::vector<std::string>{"motionChange", "motionStateChanged", "motorOverCurrent",
                                      "motorStuck", "emergencyStop", "parked", "northStarInRange",
                                      "foundDock", "autoDockStatusUpdate",
                                      "turnInPlaceStatusUpdate"}),
            seen);
  ASSERT_EQ(1, change.size());
  EXPECT_FLOAT_EQ(0.5f, change.at(0).at(0).toFloat());
  EXPECT_FLOAT_EQ(-0.25f, change.at(0).at(1).toFloat());
}

}  // namespace
