// The motion component's speed curve and the motion states of the
// robot's texts. Driving, reports and calls are the end-to-end tests'
// (tests/policy_motion_e2e_test.cc), against real servers.
#include "Desktop/policy/desktopmotioncontrol.h"

#include <gtest/gtest.h>

#include <string>

#include "logger/testing/logcapture.h"

namespace {

using mox::logger::testing::LogCapture;

TEST(SpeedCurve, TheComponentsCurve) {
  struct Case {
    float in, out;
    int assertions;
  };
  // With transition 0.5 and slope 0.3 the lower part is a plain product: 0.4 gives 0.12. Above it
  // a steeper line runs from 0.15 to 1, so -0.8 gives -(0.15 + 0.3 * 1.7) = -0.66. An input of 1.5
  // is logged but not clamped: 0.15 + 1.0 * 1.7 = 1.85.
  const Case cases[] = {
      {1.0f, 1.0f, 0},   {0.5f, 0.15f, 0},   {-0.5f, -0.15f, 0}, {0.4f, 0.12f, 0},
      {0.25f, 0.075f, 0}, {-0.8f, -0.66f, 0}, {0.0f, 0.0f, 0},    {1.5f, 1.85f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // A fresh capture per row, so that the counts start at zero.
    LogCapture log;
    EXPECT_NEAR(c.out, motion_curve::GetSpeed(c.in, 0.5f, 0.3f), 1e-6);
    EXPECT_EQ(c.assertions, log.Count("ASSERTION FAILED!: (fabs(speed) <= 1.0f)", 4));
    // Counting any assertion as well shows that no other precondition fired.
    EXPECT_EQ(c.assertions, log.Count("ASSERTION FAILED!"));
  }
  // The two lines name the two functions.
  LogCapture log;
  motion_curve::GetSpeed(1.5f, 0.5f, 0.3f);
  const std::vector<std::string> functions = log.functions();
  ASSERT_EQ(2u, functions.size());
  EXPECT_NE(std::string::npos, functions[0].find("GetSpeed"));
  EXPECT_NE(std::string::npos, functions[1].find("GetSpeedHigh"));
}

TEST(SpeedCurve, EachPreconditionHasItsLine) {
  LogCapture log;
  // Both arguments break their rule in one call, so two lines appear only if the first failed
  // check does not end the function.
  motion_curve::GetSpeedLow(0.7f, 0.5f, 1.5f);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (fabs(speed) <= transition)"));
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (slope <= 1.0f)"));
  motion_curve::GetSpeedHigh(0.2f, 0.5f, 0.0f);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (fabs(speed) >= transition)"));
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (lowSlope > 0.0f)"));
}

TEST(MotionStateText, TheFourStatesAndTheRest) {
  EXPECT_EQ(mox::UiPolicyMotionNotifications::Stopped, DesktopMotionControl::StateFromText("Stopped"));
  EXPECT_EQ(mox::UiPolicyMotionNotifications::Moving, DesktopMotionControl::StateFromText("Moving"));
  EXPECT_EQ(mox::UiPolicyMotionNotifications::Halted, DesktopMotionControl::StateFromText("Halted"));
  EXPECT_EQ(mox::UiPolicyMotionNotifications::Docking, DesktopMotionControl::StateFromText("Docking"));
  // The match is exact: lower case or a trailing space is enough to give UnknownMotionState.
  for (const char* other : {"", "docking", "Parked", "Stopped "})
    EXPECT_EQ(mox::UiPolicyMotionNotifications::UnknownMotionState,
              DesktopMotionControl::StateFromText(other)) << other;
}

}  // namespace
