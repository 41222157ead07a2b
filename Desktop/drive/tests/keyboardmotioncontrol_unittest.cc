/*
 * Sends key and focus events to a bare QObject that a KeyboardMotionControl was given as its
 * window, and checks the signals that follow and their times. The speed changes on the source's
 * own 50 ms poll timer, so tests must run the event loop, with until() or idle(), between pressing
 * a key and looking for its effect. Times are real, which is why the bounds are wide and why
 * driving from rest is preceded by settle(). The last test brings the camera list in from another
 * thread through the real proxy.
 */
#include "Desktop/drive/keyboardmotioncontrol.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>

#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/testing/standinpolicy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/drive/testing/motionsources.h"
#include "gtest/gtest.h"

namespace {

using tovo_test::Event;
using tovo_test::ProcessEventsUntil;
using tovo_test::SignalRecorder;

class KeyboardMotionControlTest : public ::testing::Test {
 protected:
  KeyboardMotionControlTest() { tovo_test::QtApplication(); }
  // A step is taken only when more than 400 ms have passed since the last
  // one or since driving was switched on; a key pressed from rest before
  // that stops at the first poll.
  void SetUp() override { settle(); }
  // 400 ms plus one poll of 50.
  void settle() { idle(450); }

  // True when the source consumed the event.
  bool press(int key, bool autoRepeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    // A bare QObject does not handle key events itself, so true can only come from the source.
    return QCoreApplication::sendEvent(&window_, &event);
  }
  bool release(int key, bool autoRepeat = false) {
    QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    return QCoreApplication::sendEvent(&window_, &event);
  }
  bool until(const std::function<bool()>& done, int ms = 15000) {
    return ProcessEventsUntil(done, std::chrono::milliseconds(ms));
  }
  // Runs events for |ms| however things go.
  void idle(int ms) {
    // The timer's lambda refers to this local, so |ms| has to stay below the default limit of
    // ProcessEventsUntil(), or it would fire after the return.
    bool over = false;
    QTimer::singleShot(ms, [&] { over = true; });
    ProcessEventsUntil([&] { return over; });
  }
  // The last speed sent, not the source's present one: 0 after out_.clear() until the next drive
  // signal, and unchanged by a stop.
  float lastSpeed() const {
    const auto drives = out_.named("drive");
    return drives.empty() ? 0.0f : drives.back().a;
  }

  // The order is needed: keys_ takes the addresses of window_ and camera_, and out_ that of keys_,
  // and destruction runs the other way.
  QObject window_;
  CameraControlProxy camera_{nullptr};
  KeyboardMotionControl keys_{&window_, &camera_};
  SignalRecorder out_{&keys_};
};

// The speed is sent at every poll but climbs only at some. Seven gaps of about nine polls make
// about 63 drive signals; asking for 56 leaves room for late ones.
TEST_F(KeyboardMotionControlTest, UpHeldFromRestClimbsInStepsAboutEvery450Milliseconds) {
  const qint64 pressed = out_.now();
  ASSERT_TRUE(press(Qt::Key_Up));
  ASSERT_TRUE(until([&] { return lastSpeed() >= 0.775f - 1e-5f; }));
  // The speed at each change, and when it changed.
  std::vector<Event> steps;
  for (const Event& e : out_.named("drive")) {
    // Repeats of a speed are dropped, which leaves the first signal at each new one.
    if (steps.empty() || e.a != steps.back().a) steps.push_back(e);
  }
  // Steps of 0.1, the last cut short by the top speed: 0.7 + 0.1 would be 0.8.
  const float kSteps[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.775f};
  ASSERT_EQ(steps.size(), 8u);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(steps[i].a, kSteps[i], 1e-5);
    EXPECT_FLOAT_EQ(steps[i].b, 0.0f);
    EXPECT_FALSE(steps[i].flag);  // No auto camera from the keyboard.
    if (i > 0) {
      // A step needs more than 400 ms and is taken at a poll, so about 450; the upper bound leaves
      // room for a busy machine.
      EXPECT_GE(steps[i].at - steps[i - 1].at, 400);
      EXPECT_LE(steps[i].at - steps[i - 1].at, 650);
    }
  }
  EXPECT_LE(steps[0].at - pressed, 150);  // The first poll takes the first step.
  // Every 50 ms in between: the robot hears the speed again.
  EXPECT_GE(out_.count("drive"), 8u * 7);
  // Longer than a step's interval, so a climb past the top speed would show.
  idle(600);
  EXPECT_NEAR(lastSpeed(), 0.775f, 1e-5);
  EXPECT_EQ(out_.count("move"), 0u);
}

TEST_F(KeyboardMotionControlTest, TheNumberSpaceAndTurboKeysLimitTheSpeed) {
  // Space wins over T when both are held. A limit between steps is still met exactly: 0.1, 0.2,
  // 0.3, then 0.35.
  struct Case {
    const char* name;
    std::vector<int> keys;
    float limit;
  } const kCases[] = {
      {"Up with 2", {Qt::Key_2, Qt::Key_Up}, 0.3f},
      {"Up with Space", {Qt::Key_Space, Qt::Key_Up}, 0.35f},
      {"Up with Space and T", {Qt::Key_Space, Qt::Key_T, Qt::Key_Up}, 0.35f},
      {"Up with T", {Qt::Key_T, Qt::Key_Up}, 1.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    settle();
    out_.clear();
    // The limiting keys go down before Up and no poll runs in between, so the first step is
    // already under the limit.
    for (int key : c.keys) ASSERT_TRUE(press(key));
    ASSERT_TRUE(until([&] { return lastSpeed() >= c.limit - 1e-5f; }));
    idle(550);  // More than a step's interval: it climbs no further.
    EXPECT_NEAR(lastSpeed(), c.limit, 1e-5);
    // The limiting key is let go before Up, but again with no poll in between, so the speed cannot
    // climb in that moment.
    for (int key : c.keys) release(key);
    // Waits out the run-down; the next row has to start from rest.
    ASSERT_TRUE(until([&] { return keys_.speed() == 0.0f && out_.count("activated") > 0; }));
  }
}

TEST_F(KeyboardMotionControlTest, UpAndLeftFromRestDriveATurningCurve) {
  ASSERT_TRUE(press(Qt::Key_Up));
  // Both keys are down before the event loop runs, so the first poll sees them together and the
  // first signal is already a curve.
  ASSERT_TRUE(press(Qt::Key_Left));
  ASSERT_TRUE(until([&] { return out_.count("drive") > 0; }));
  const Event first = out_.named("drive").front();
  // Each part takes a first step of 0.1, and the forward part is then scaled by the root of 1 -
  // turn squared: 0.1 x sqrt(0.99). The curve goes out as drive; turn is for turning in place.
  EXPECT_NEAR(first.a, 0.1 * std::sqrt(1 - 0.01), 1e-5);  // About 0.0995.
  EXPECT_NEAR(first.b, -0.1, 1e-5);
  EXPECT_FALSE(first.flag);
  EXPECT_EQ(out_.count("turn"), 0u);
}

TEST_F(KeyboardMotionControlTest, LeftAloneTurnsInPlaceInStepsAboutEvery300Milliseconds) {
  ASSERT_TRUE(press(Qt::Key_Left));
  ASSERT_TRUE(until([&] { return !out_.named("turn").empty() && out_.named("turn").back().a <= -0.16f + 1e-5f; }));
  std::vector<Event> steps;
  for (const Event& e : out_.named("turn")) {
    if (steps.empty() || e.a != steps.back().a) steps.push_back(e);
  }
  // The first step is 0.1, the later ones 0.02. Left is negative.
  const float kSteps[] = {-0.1f, -0.12f, -0.14f, -0.16f};
  ASSERT_EQ(steps.size(), 4u);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(steps[i].a, kSteps[i], 1e-5);
    if (i > 0) {
      // The rotation interval of 250 ms is checked at 50 ms polls, hence about 300.
      EXPECT_GE(steps[i].at - steps[i - 1].at, 250);
      EXPECT_LE(steps[i].at - steps[i - 1].at, 450);
    }
  }
  EXPECT_EQ(out_.count("drive"), 0u);
  // No events run between the release and the checks: turning has no run-down and stops inside the
  // release itself.
  ASSERT_TRUE(release(Qt::Key_Left));
  EXPECT_EQ(out_.count("activated"), 1u);
  EXPECT_FALSE(out_.named("activated").back().flag);
  EXPECT_EQ(keys_.turnValue(), 0.0f);
}

TEST_F(KeyboardMotionControlTest, ReleasingUpRunsTheSpeedDownThenStopsOnce) {
  // The run-down takes the speed's share of the full duration: 0.5 x 530 = 265 ms. Turbo mode
  // shortens the duration to three quarters, 397, and 0.5 x 397 is about 199.
  struct Case {
    const char* name;
    bool turbo;
    int runDown;  // ms
  } const kCases[] = {
      {"normal", false, 265},
      {"turbo mode active", true, 199},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    keys_.turboModeActive("call", c.turbo);
    settle();
    EXPECT_EQ(keys_.decelerationDuration(), c.turbo ? 397 : 530);
    out_.clear();
    // The 3 key holds the top speed at 0.5, which fixes where the run-down starts.
    ASSERT_TRUE(press(Qt::Key_3));
    ASSERT_TRUE(press(Qt::Key_Up));
    ASSERT_TRUE(until([&] { return lastSpeed() >= 0.5f - 1e-5f; }));
    ASSERT_TRUE(release(Qt::Key_Up));
    ASSERT_TRUE(release(Qt::Key_3));
    const qint64 released = out_.now();
    ASSERT_TRUE(until([&] { return out_.count("activated") > 0; }));
    const Event stop = out_.named("activated").front();
    EXPECT_FALSE(stop.flag);
    // The early side allows for a poll's length, the late side for a poll and a busy machine.
    EXPECT_GE(stop.at - released, c.runDown - 45);
    EXPECT_LE(stop.at - released, c.runDown + 120);
    // The speeds on the way down fall to 0.
    float previous = 0.5f + 1e-5f;
    for (const Event& e : out_.named("drive")) {
      // Drive signals from the climb are still in the record and would break the falling order.
      if (e.at < released) continue;
      EXPECT_LE(e.a, previous);
      previous = e.a;
    }
    // Several more polls at rest, which must not send the stop again.
    idle(200);
    EXPECT_EQ(out_.count("activated"), 1u);
  }
  keys_.turboModeActive("call", false);
}

TEST_F(KeyboardMotionControlTest, TheBackwardKeyBrakesAndReverses) {
  // Down while moving forward stops at once.
  ASSERT_TRUE(press(Qt::Key_Up));
  ASSERT_TRUE(until([&] { return lastSpeed() >= 0.2f - 1e-5f; }));
  ASSERT_TRUE(press(Qt::Key_Down));
  const qint64 braked = out_.now();
  // This stop is made at a poll, so the event loop has to run; the stops on a release further down
  // come within the release itself.
  ASSERT_TRUE(until([&] { return out_.count("activated") > 0; }));
  EXPECT_LE(out_.named("activated").front().at - braked, 120);
  EXPECT_EQ(keys_.speed(), 0.0f);
  release(Qt::Key_Up);
  release(Qt::Key_Down);

  // Reversing, then Up with Down released: the reverse speed holds until
  // every key is up, and releasing the last one stops at once.
  settle();
  out_.clear();
  ASSERT_TRUE(press(Qt::Key_Down));
  ASSERT_TRUE(until([&] { return lastSpeed() <= -0.2f + 1e-5f; }));
  ASSERT_TRUE(press(Qt::Key_Up));
  // Down goes up before a poll can see both keys, so the polls below find Up alone.
  ASSERT_TRUE(release(Qt::Key_Down));
  out_.clear();
  // Longer than a step's interval: if Up acted on the reverse speed, a change would show here.
  idle(600);
  ASSERT_FALSE(out_.named("drive").empty());
  for (const Event& e : out_.named("drive")) EXPECT_NEAR(e.a, -0.2f, 1e-5);
  EXPECT_EQ(out_.count("activated"), 0u);
  // Unlike a release while driving forward, this has no run-down.
  ASSERT_TRUE(release(Qt::Key_Up));
  ASSERT_EQ(out_.count("activated"), 1u);
  EXPECT_EQ(keys_.speed(), 0.0f);

  // Releasing Down while reversing stops at once.
  settle();
  out_.clear();
  ASSERT_TRUE(press(Qt::Key_Down));
  ASSERT_TRUE(until([&] { return lastSpeed() < 0.0f; }));
  ASSERT_TRUE(release(Qt::Key_Down));
  EXPECT_EQ(out_.count("activated"), 1u);
}

TEST_F(KeyboardMotionControlTest, LosingTheFocusStopsAndTheFocusEventIsConsumed) {
  // Consumed even at rest, so the return value does not tell whether anything was stopped.
  QFocusEvent still(QEvent::FocusOut);
  EXPECT_TRUE(QCoreApplication::sendEvent(&window_, &still));
  EXPECT_EQ(out_.count("activated"), 0u);  // At rest: nothing to stop.
  ASSERT_TRUE(press(Qt::Key_Up));
  ASSERT_TRUE(until([&] { return lastSpeed() > 0.0f; }));
  QFocusEvent away(QEvent::FocusOut);
  EXPECT_TRUE(QCoreApplication::sendEvent(&window_, &away));
  EXPECT_EQ(out_.count("activated"), 1u);
  EXPECT_EQ(keys_.keyFlags(), 0u);
  const size_t drives = out_.count("drive");
  // About four polls, and no key release was ever sent.
  idle(200);
  EXPECT_EQ(out_.count("drive"), drives);  // The held key is forgotten.
}

TEST_F(KeyboardMotionControlTest, SingleKeysTiltDockLightAndWalkTheCameras) {
  // The robot's entries have three fields; it may report the current
  // camera by any of them.
  const std::vector<std::string> cameras{"0~front~Front camera", "1~floor~Floor camera",
                                         "2~rear~Rear camera"};
  struct Case {
    // The current camera is looked for in the three fields, and the answer is the first field of
    // the entry after it: "front" is in entry 0, so "1"; "rear" is in entry 2, the last, so "0".
    const char* name;
    std::string current;
    QString next;
  } const kCases[] = {
      {"the first by identifier", "front", "1"},
      {"the second by number", "1", "2"},
      {"the last wraps to the first", "rear", "0"},
      {"the last by name", "Rear camera", "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Q_EMIT camera_.SignalCameraSelectionUpdated("call", cameras, c.current);
    out_.clear();
    EXPECT_TRUE(press(Qt::Key_C));
    ASSERT_EQ(out_.count("setCamera"), 1u);
    EXPECT_EQ(out_.events.back().text, c.next);
  }
  // With an empty list there is no next camera, whatever the current one is said to be.
  Q_EMIT camera_.SignalCameraSelectionUpdated("call", {}, "front");
  EXPECT_EQ(keys_.nextCameraId(), QString());

  // Acting whether or not driving is on.
  keys_.setEnabled(false);
  out_.clear();
  EXPECT_TRUE(press(Qt::Key_S));
  EXPECT_TRUE(press(Qt::Key_A));
  EXPECT_TRUE(press(Qt::Key_D));
  EXPECT_TRUE(press(Qt::Key_L));
  EXPECT_TRUE(press(Qt::Key_L, true));  // Auto-repeat toggles again.
  // Acting keys work on the press only: their release passes through, as does a key with no
  // meaning here. Neither adds to the five signals counted below.
  EXPECT_FALSE(release(Qt::Key_S));
  EXPECT_FALSE(press(Qt::Key_Q));
  ASSERT_EQ(out_.events.size(), 5u);
  EXPECT_EQ(out_.events[0].name, "cameraUp");
  EXPECT_EQ(out_.events[1].name, "cameraDown");
  EXPECT_EQ(out_.events[2].name, "dock");
  EXPECT_TRUE(out_.events[2].flag);
  EXPECT_EQ(out_.events[3].name, "cameraLight");
  EXPECT_TRUE(out_.events[3].flag);
  EXPECT_EQ(out_.events[3].text, QStringLiteral("bright"));
  EXPECT_FALSE(out_.events[4].flag);
  // Disabled, the arrow keys are consumed but drive nothing.
  EXPECT_TRUE(press(Qt::Key_Up));
  idle(150);
  EXPECT_EQ(out_.count("drive"), 0u);
  EXPECT_TRUE(release(Qt::Key_Up));
}

TEST_F(KeyboardMotionControlTest, AnAutoRepeatedReleaseIsNotAReleaseAndDisablingStops) {
  ASSERT_TRUE(press(Qt::Key_Up));
  ASSERT_TRUE(until([&] { return lastSpeed() > 0.0f; }));
  // Passed on, not consumed, and the key still counts as held; the repeated press is consumed but
  // changes no flag.
  EXPECT_FALSE(release(Qt::Key_Up, true));
  EXPECT_TRUE(press(Qt::Key_Up, true));
  EXPECT_EQ(keys_.keyFlags(), unsigned(KeyboardMotionControl::kForward));
  // Disabling stops at once, with Up still held and no run-down.
  keys_.setEnabled(false);
  EXPECT_EQ(out_.count("activated"), 1u);
  EXPECT_EQ(keys_.speed(), 0.0f);
}

// The camera list comes as the policy reports it: on a policy thread,
// through the real camera proxy, queued to the UI thread.
TEST(KeyboardCameraListTest, TheRobotsListFromAPolicyThreadChoosesTheNextCamera) {
  tovo_test::QtApplication();
  tovo_test::StandInPolicy policy;
  PolicyProxy root(&policy);
  QObject window;
  KeyboardMotionControl keys(&window, root.cameraControl());
  // Notify() runs on this thread, and the list reaches |keys| only when the UI thread runs its
  // events. Joining first is therefore fine: the queued call waits for the loop below.
  std::thread robot([&] {
    policy.camera.Notify(POLICY_CALL_SITE("DesktopPolicy"), [](mox::UiPolicyCameraNotifications* s) {
      s->CameraSelectionUpdated("call-1", {"0~front~Front", "1~floor~Floor", "2~rear~Rear"},
                                "floor");
    });
  });
  robot.join();
  // The identifier stays empty until the list has arrived, so it also tells when to stop waiting.
  // "floor" is the second entry, which makes the third one, "2", the next.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !keys.nextCameraId().isEmpty(); },
                                 std::chrono::seconds(10)));
  EXPECT_EQ(keys.nextCameraId(), QStringLiteral("2"));
}

}  // namespace
