// The keyboard source and the on-screen joystick on a real X server: keys
// typed and drags made by xdotool through XTest reach them as a user's
// would, through the X server, Qt's xcb platform and the window's focus.
#include <chrono>
#include <cmath>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/drive/joystick.h"
#include "Desktop/drive/keyboardmotioncontrol.h"
#include "Desktop/drive/testing/motionsources.h"
#include "gtest/gtest.h"

// Last: Xlib's macros (Bool, Status, None) clash with Qt's headers.
#include <X11/Xlib.h>

namespace {

using tovo_test::Event;
using tovo_test::ProcessEventsUntil;
using tovo_test::SignalRecorder;

// Reuses the running application, since Qt allows one per process. The name is static because Qt
// needs its argument strings for as long as the application lives.
QApplication* app() {
  if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return a;
  static char name[] = "desktopdrive_x11_tests";
  return tovo_test::NewApplication<QApplication>(name);
}

// Made before any test's widgets. The server's key auto-repeat is off: a
// held key then stays one press, where under load a repeat's release could
// come without the press Qt looks for behind it and read as a real one.
class X11Application : public ::testing::Environment {
 public:
  // The auto-repeat setting belongs to the server, not to this connection, so it holds after the
  // display is closed. Closing also sends the buffered request. Without a display the step is
  // skipped.
  void SetUp() override {
    app();
    if (Display* display = XOpenDisplay(nullptr)) {
      XAutoRepeatOff(display);
      XCloseDisplay(display);
    }
  }
};
static auto* const kApp = ::testing::AddGlobalTestEnvironment(new X11Application);

// Blocks until xdotool has exited, and no Qt events are handled meanwhile. Callers must run the
// event loop afterwards to see the effect. A program that cannot start or crashes gives a negative
// code and so false.
bool xdotool(const QStringList& args) {
  return QProcess::execute(QStringLiteral(TOVO_XDOTOOL), args) == 0;
}

// Waits with the event loop running; a plain sleep would also hold up the key timers and the X
// events under test.
void idle(int ms) {
  bool over = false;
  QTimer::singleShot(ms, [&] { over = true; });
  ProcessEventsUntil([&] { return over; });
}

// Has the widget draw itself into an image, so nothing else on the screen gets into it. A failed
// save is an EXPECT, which lets the test go on and release the mouse button.
void save(QWidget& widget, const char* name) {
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  EXPECT_TRUE(widget.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/") + QLatin1String(name)));
}

// The window a remote video window stands for: it counts the focus-out
// events that reach it past the source's filter.
class DriveWindow : public QWidget {
 public:
  int focusOuts = 0;

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    ++focusOuts;
    QWidget::focusOutEvent(event);
  }
};

// Holds a focused window with a keyboard source at rest. The recorder is declared last, so it is
// destroyed first, while the window still keeps the source alive.
class KeyboardX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    window_.setFocusPolicy(Qt::StrongFocus);
    window_.setGeometry(100, 100, 320, 240);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.setFocus();
    // The server delivers keys to whatever has the focus, so a key typed before this point could
    // be lost.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window_.hasFocus(); }, std::chrono::seconds(5)));
    // Driving from rest takes its first step 400 ms after being switched on.
    keys_->setEnabled(false);
    // Switching off and on restarts that wait at a known moment, and the 450 ms that follow
    // outlast it. A key pressed in a test then takes its first step without delay.
    keys_->setEnabled(true);
    idle(450);
  }
  // Held keys are state of the X server and outlive the window. A test that an ASSERT ends early
  // would otherwise leave its key down for the next one.
  void TearDown() override {
    for (const char* key : {"Up", "Down", "Left", "Right", "t", "space", "2"}) {
      xdotool({QStringLiteral("keyup"), QLatin1String(key)});
    }
  }
  // Zero until the first drive arrives, so it can serve as a wait condition from the start.
  float lastSpeed() const {
    const auto drives = out_.named("drive");
    return drives.empty() ? 0.0f : drives.back().a;
  }

  DriveWindow window_;
  KeyboardMotionControl* keys_ = new KeyboardMotionControl(&window_);  // Owned by the window.
  SignalRecorder out_{keys_};
};

TEST_F(KeyboardX11Test, UpHeldClimbsInStepsAndItsReleaseRunsDownToOneStop) {
  const qint64 pressed = out_.now();
  ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("Up")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return lastSpeed() >= 0.775f - 1e-5f; }));
  std::vector<Event> steps;
  // Drives that repeat a speed are folded into one step, stamped with the time that speed first
  // appeared.
  for (const Event& e : out_.named("drive")) {
    if (steps.empty() || e.a != steps.back().a) steps.push_back(e);
  }
  // Steps of 0.1, with the last cut to 0.075 because Up alone stops at 0.775.
  const float kSteps[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.775f};
  ASSERT_EQ(steps.size(), 8u);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(steps[i].a, kSteps[i], 1e-5);
    if (i > 0) {
      // A step may come late on a loaded machine but not before its 400 ms are over.
      EXPECT_GE(steps[i].at - steps[i - 1].at, 400);
      EXPECT_LE(steps[i].at - steps[i - 1].at, 650);
    }
  }
  // Measured from before xdotool was started, so the 250 ms include launching it.
  EXPECT_LE(steps[0].at - pressed, 250);
  EXPECT_EQ(out_.count("activated"), 0u);

  const qint64 released = out_.now();
  ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("Up")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count("activated") > 0; }));
  // From 0.775 the run-down takes (1 - 0.225) of 530 ms.
  const qint64 runDown = out_.named("activated")[0].at - released;
  // 530 x 0.775 is about 411 ms, so a stop between roughly 351 and 611 ms is accepted. The key's
  // release is timed from before xdotool starts, which accounts for the wider upper side.
  EXPECT_GE(runDown, 530 * 0.775 - 60);
  EXPECT_LE(runDown, 530 * 0.775 + 200);
  // Time for a second stop to show itself; one release must give exactly one.
  idle(200);
  EXPECT_EQ(out_.count("activated"), 1u);
}

// Without a limit key Up ends at 0.775. Here 2 lowers that to 0.3, Space with T gives 0.35, and T
// alone raises it to 1.0.
TEST_F(KeyboardX11Test, TheLimitKeysHeldWithUpCapTheSpeed) {
  struct Case {
    const char* name;
    QStringList keys;  // xdotool's names, pressed in order
    float limit;
  } const kCases[] = {
      {"Up with 2", {"2", "Up"}, 0.3f},
      {"Up with Space and T", {"space", "t", "Up"}, 0.35f},
      {"Up with T", {"t", "Up"}, 1.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The previous case has just stopped, and a start from rest needs its 400 ms again.
    idle(450);
    // Also resets lastSpeed(), which would otherwise meet the next wait with the previous case's
    // speed.
    out_.clear();
    for (const QString& key : c.keys) ASSERT_TRUE(xdotool({QStringLiteral("keydown"), key}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return lastSpeed() >= c.limit - 1e-5f; }));
    // Longer than the 400 ms between steps, so a speed that was not capped would have climbed once
    // more by now.
    idle(550);
    EXPECT_NEAR(lastSpeed(), c.limit, 1e-5);
    for (const QString& key : c.keys) ASSERT_TRUE(xdotool({QStringLiteral("keyup"), key}));
    // Lets the run-down finish, so its drives do not fall into the next case's record.
    ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count("activated") > 0; }));
  }
}

TEST_F(KeyboardX11Test, UpAndLeftFromRestDriveACurveAndLeftAloneTurnsInPlace) {
  // One xdotool call presses both keys, which keeps them close enough together for the first drive
  // to contain both.
  ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("Up"), QStringLiteral("Left")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count("drive") > 0; }));
  // The speed is scaled by the root of 1 - 0.1 x 0.1, so a step of 0.1 gives about 0.0995. Left is
  // negative.
  EXPECT_NEAR(out_.named("drive")[0].a, 0.1 * std::sqrt(0.99), 1e-5);
  EXPECT_NEAR(out_.named("drive")[0].b, -0.1, 1e-5);
  ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("Up"), QStringLiteral("Left")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count("activated") > 0; }));

  idle(450);
  out_.clear();
  ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("Left")}));
  // Waits past the first turn of -0.1 to see the turn grow. Turning in place uses its own signal,
  // so no drive may appear.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const auto turns = out_.named("turn");
    return !turns.empty() && turns.back().a <= -0.12f + 1e-5f;
  }));
  EXPECT_NEAR(out_.named("turn")[0].a, -0.1, 1e-5);
  EXPECT_EQ(out_.count("drive"), 0u);
}

TEST_F(KeyboardX11Test, AFocusChangeStopsAndTheFocusOutIsConsumed) {
  ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("Up")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return lastSpeed() > 0.0f; }));
  QWidget other;
  other.setGeometry(500, 100, 200, 200);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // Up is still held down, so this stop comes from the loss of focus and not from a key release.
  // TearDown releases the key.
  ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count("activated") > 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(out_.count("activated"), 1u);
  // Zero means that the source's filter kept the event from the window, although the window did
  // lose the focus.
  EXPECT_EQ(window_.focusOuts, 0);
  EXPECT_EQ(keys_->speed(), 0.0f);
}

// The order of the cases matters: the light key toggles, so the first l switches the light on and
// the second switches it off.
TEST_F(KeyboardX11Test, SingleKeysReachTheSourceFromTheKeyboard) {
  struct Case {
    const char* key;
    const char* signal;
    bool flag;
  } const kCases[] = {
      {"s", "cameraUp", false},  {"a", "cameraDown", false}, {"d", "dock", true},
      {"l", "cameraLight", true}, {"l", "cameraLight", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    out_.clear();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QLatin1String(c.key)}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count(c.signal) > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(out_.named(c.signal)[0].flag, c.flag);
  }
}

// In a stick of 300 x 300 the centre is (150, 150) and the knob can travel 140 pixels from it.
TEST(JoystickX11Test, ADragFromTheKnobDrivesStraightAheadAndTheReleaseStopsOnce) {
  app();
  Joystick stick;
  stick.setGeometry(100, 100, 300, 300);
  stick.show();
  stick.activateWindow();
  // Pointer events need the window on the screen but not the keyboard focus, so exposure is
  // enough.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&stick));
  SignalRecorder out(&stick);
  const QPoint centre = stick.mapToGlobal(QPoint(150, 150));
  auto moveTo = [](QPoint p) {
    return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
  };
  ASSERT_TRUE(moveTo(centre));
  ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return out.count("activated") > 0; }, std::chrono::seconds(5)));
  ASSERT_TRUE(moveTo(centre + QPoint(3, -50)));
  ASSERT_TRUE(ProcessEventsUntil([&] { return out.count("drive") > 0; }, std::chrono::seconds(5)));
  const Event drive = out.named("drive").back();
  // 50 of the 140 pixels give 0.357. The 3 pixels to the side are small enough to count as
  // straight ahead, so the angle is exactly zero.
  EXPECT_NEAR(drive.a, 50 / 140.0, 1e-4);
  EXPECT_EQ(drive.b, 0.0f);
  ASSERT_TRUE(moveTo(centre + QPoint(0, -400)));  // Past the rim.
  // The knob stops at the rim, 140 above the centre at y = 10, however far the pointer goes.
  ASSERT_TRUE(ProcessEventsUntil([&] { return stick.knob().center() == QPoint(150, 10); },
                                 std::chrono::seconds(5)));
  stick.repaint();
  save(stick, "joystick-x11-pressed.png");
  ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return out.count("activated") > 1; }, std::chrono::seconds(5)));
  // Leaves time for a surplus stop to arrive before the count is checked. The count must hold for
  // the two flags to be read by index.
  idle(100);
  ASSERT_EQ(out.count("activated"), 2u);
  EXPECT_TRUE(out.named("activated")[0].flag);
  EXPECT_FALSE(out.named("activated")[1].flag);
  stick.repaint();
  save(stick, "joystick-x11-released.png");
}

}  // namespace
