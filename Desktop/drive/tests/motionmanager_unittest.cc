/*
 * Feeds a MotionManager from scripted sources and compares what it emits with what a recorder on
 * its signals collects. The path under test runs from a source's signal through the optional drive
 * script and the acceleration ramp to the manager's own signal of the same name. The script is set
 * through static calls and the settings are cached outside the manager, so both outlive a single
 * manager and are reset around the tests. Without a ramp a drive comes out inside the emit itself;
 * with one it comes from later ticks, so those tests must run the event loop. The last test checks
 * the settings on their own.
 */
#include "Desktop/drive/motionmanager.h"

#include <chrono>
#include <cmath>

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/testing/motionsources.h"
#include "gtest/gtest.h"

namespace {

using tovo_test::Event;
using tovo_test::LogCapture;
using tovo_test::ScriptedSource;
using tovo_test::SignalRecorder;

// Registered during static initialisation, so googletest runs its SetUp before the first test.
// Googletest takes ownership of the environment and deletes it.
static auto* const kGui =
    ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// Members are destroyed in reverse order: the recorder goes before the manager it listens to, and
// the temporary directory goes last.
class MotionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::QtApplication();
    ASSERT_TRUE(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    // Must follow setPath: dropping the cache makes the next read come from the fresh directory,
    // so a duration of 0 stored by one test cannot switch off the ramp in another.
    DriveSettings::invalidate();
    MotionManager::setDriveScript(QString());
  }
  // Values read from this test's directory must not stay cached once the directory is gone.
  void TearDown() override { DriveSettings::invalidate(); }

  QTemporaryDir config_;
  MotionManager manager_;
  SignalRecorder out_{&manager_};
};

// A QObject without the motion interface: add() accepts the pointer at compile time, so the
// refusal has to happen at run time.
class NotASource : public QObject {};

TEST_F(MotionManagerTest, AddsEachSourceOnceAndPassesEverySignalOn) {
  LogCapture log;
  ScriptedSource source(true);
  manager_.add(&source);
  // The second add must neither list the source again nor connect it again. A doubled connection
  // would show below as twenty recorded events for the ten emitted.
  manager_.add(&source);
  ASSERT_EQ(manager_.sources().size(), 1);
  EXPECT_EQ(log.lines("Adding IMotionControl: tovo_test::ScriptedSource"), 1u);

  Q_EMIT source.turn(-0.3f);
  Q_EMIT source.move(0.4f);
  Q_EMIT source.drive(0.5f, 0.1f, true);
  Q_EMIT source.activated(true);
  Q_EMIT source.cameraUp();
  Q_EMIT source.cameraDown();
  Q_EMIT source.cameraTilt(0.2f);
  Q_EMIT source.cameraLight(true, false);
  Q_EMIT source.dock(true);
  Q_EMIT source.setCamera(QStringLiteral("2"));
  const std::vector<std::string> names{"turn",     "move",       "drive",      "activated",
                                       "cameraUp", "cameraDown", "cameraTilt", "cameraLight",
                                       "dock",     "setCamera"};
  // An ASSERT, because the loop and the checks after it index into events and would read past the
  // end of a shorter list.
  ASSERT_EQ(out_.events.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(out_.events[i].name, names[i]);
  // Indexes follow the order of emission: 0 is turn, 2 is drive, 9 is setCamera.
  EXPECT_FLOAT_EQ(out_.events[0].a, -0.3f);
  EXPECT_FLOAT_EQ(out_.events[2].a, 0.5f);
  EXPECT_FLOAT_EQ(out_.events[2].b, 0.1f);
  EXPECT_TRUE(out_.events[2].flag);
  EXPECT_EQ(out_.events[9].text, QStringLiteral("2"));
}

TEST_F(MotionManagerTest, RefusesAnObjectThatIsNoSourceAndRemovesOnlyItsOwn) {
  LogCapture log;
  NotASource other;
  manager_.add(&other);
  EXPECT_TRUE(manager_.sources().isEmpty());
  EXPECT_EQ(log.lines("is not an IMotionControl!"), 1u);

  ScriptedSource source(true);
  // Removing a source that was not added returns false and logs nothing, so a caller can tell the
  // two cases apart.
  EXPECT_FALSE(manager_.remove(&source));
  EXPECT_EQ(log.lines("Removing IMotionControl"), 0u);
  manager_.add(&source);
  EXPECT_TRUE(manager_.remove(&source));
  EXPECT_EQ(log.lines("Removing IMotionControl: tovo_test::ScriptedSource"), 1u);
  // The source still exists and still emits after its removal. An empty record shows that the
  // connection was cut, not just the list entry.
  Q_EMIT source.drive(0.5f, 0, false);
  EXPECT_TRUE(out_.events.empty());

  ScriptedSource second(false);
  // A removed source can be added again; clear() then has two sources to drop.
  manager_.add(&source);
  manager_.add(&second);
  manager_.clear();
  EXPECT_TRUE(manager_.sources().isEmpty());
  Q_EMIT second.cameraUp();
  EXPECT_TRUE(out_.events.empty());
}

TEST_F(MotionManagerTest, WithoutAScriptDrivesPassUnchanged) {
  float speed = 0.6f, angle = 0.5f;
  // filterDrive takes both values by reference and overwrites them when a script applies. False
  // means that they are as the caller passed them.
  EXPECT_FALSE(MotionManager::filterDrive(speed, angle));
  EXPECT_FLOAT_EQ(speed, 0.6f);
  EXPECT_FLOAT_EQ(angle, 0.5f);
}

TEST_F(MotionManagerTest, ShippedScriptMapsTheTunedPair) {
  const QString shipped = MotionManager::defaultDriveScript();
  // Makes sure that the shipped script was really found before its numbers are checked.
  ASSERT_TRUE(shipped.contains(QStringLiteral("GetLinearSpeed")));
  MotionManager::setDriveScript(shipped);
  struct Case {
    const char* name;
    // Inputs first, then the expected outputs. For half sideways, speed 0.5 gives 0.7 x 0.75 x 0.5
    // / sin(pi/4) = 0.371 and angle 0.5 gives 1 - sin(pi/4) = 0.293.
    float speed, angle, linear, angular;
  } const kCases[] = {
      {"straight ahead", 0.5f, 0.0f, 0.5f, 0.0f},
      {"turn in place", 0.8f, 1.0f, 0.4f, 1.0f},
      {"half sideways", 0.5f, 0.5f, 0.371f, 0.293f},
      {"fast and sideways keeps the speed", 0.9f, 0.5f, 0.9f, 0.293f},
      // The script's own answer is 2.81: it is clamped.
      {"almost a turn at low speed", 0.6f, 0.95f, 1.0f, 0.9215f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Copies, since the call writes its results over its arguments. The tolerance of 0.001 below
    // covers the rounding of the table's figures.
    float speed = c.speed, angle = c.angle;
    EXPECT_TRUE(MotionManager::filterDrive(speed, angle));
    EXPECT_NEAR(speed, c.linear, 0.001);
    EXPECT_NEAR(angle, c.angular, 0.001);
  }
}

TEST_F(MotionManagerTest, ShippedScriptStaysWithinTheUnitRangeOverAGridOfPadInputs) {
  MotionManager::setDriveScript(MotionManager::defaultDriveScript());
  int cells = 0;
  // Integer steps divided by 20 hit -1, 0 and 1 exactly, where adding up 0.05 would drift past
  // them. That matters because the edges, such as a full turn at angle 1, are special cases of the
  // script.
  for (int s = -20; s <= 20; ++s) {
    for (int a = -20; a <= 20; ++a) {
      float speed = s / 20.0f, angle = a / 20.0f;
      ASSERT_TRUE(MotionManager::filterDrive(speed, angle));
      ASSERT_TRUE(std::isfinite(speed) && std::isfinite(angle)) << s << " " << a;
      ASSERT_LE(std::fabs(speed), 1.0f) << s << " " << a;
      ASSERT_LE(std::fabs(angle), 1.0f) << s << " " << a;
      ++cells;
    }
  }
  // Fails if someone narrows the loops, which would otherwise pass with fewer inputs tried.
  EXPECT_EQ(cells, 41 * 41);
}

TEST_F(MotionManagerTest, ScriptsThatGiveNoTwoNumbersPassValuesThrough) {
  // A script counts only if both functions return finite numbers. In several cases one function is
  // fine and the other is not, and still both values must stay: with NaN for the angle, the valid
  // 0.1 for the speed must not be written either. Text and undefined are refused, not converted.
  struct Case {
    const char* name;
    const char* script;
  } const kCases[] = {
      {"syntax error", "function GetLinearSpeed(s, a) { return s; "
                       "function GetAngularSpeed(s, a) { return a; }"},
      {"no linear function", "function GetAngularSpeed(s, a) { return 0.1; }"},
      {"no angular function", "function GetLinearSpeed(s, a) { return 0.1; }"},
      {"a text", "function GetLinearSpeed(s, a) { return 'fast'; }\n"
                 "function GetAngularSpeed(s, a) { return 0.1; }"},
      {"not a number", "function GetLinearSpeed(s, a) { return 0.1; }\n"
                       "function GetAngularSpeed(s, a) { return NaN; }"},
      {"nothing returned", "function GetLinearSpeed(s, a) { }\n"
                           "function GetAngularSpeed(s, a) { return 0.1; }"},
      {"a throw", "function GetLinearSpeed(s, a) { throw new Error('no'); }\n"
                  "function GetAngularSpeed(s, a) { return 0.1; }"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each after a working one, whose functions must not stay behind.
    MotionManager::setDriveScript(QStringLiteral(
        "function GetLinearSpeed(s, a) { return 0.25; }\n"
        "function GetAngularSpeed(s, a) { return 0.75; }"));
    // If the old functions survived, the case without a linear function would find 0.25 from the
    // earlier script and 0.1 from the new one, and filterDrive would return true.
    MotionManager::setDriveScript(QString::fromUtf8(c.script));
    // Values that no script here returns, so even a partial write is noticed.
    float speed = 0.6f, angle = -0.4f;
    EXPECT_FALSE(MotionManager::filterDrive(speed, angle));
    EXPECT_FLOAT_EQ(speed, 0.6f);
    EXPECT_FLOAT_EQ(angle, -0.4f);
  }
}

TEST_F(MotionManagerTest, AScriptReplacedAtRunTimeTakesEffectAtTheNextDrive) {
  ScriptedSource pad(false);
  manager_.add(&pad);
  // With no ramp the filtered drive is emitted at once, so the two results can be compared without
  // running the event loop.
  DriveSettings::setAccelerationDuration(0);
  MotionManager::setDriveScript(QStringLiteral(
      "function GetLinearSpeed(s, a) { return s / 2; }\n"
      "function GetAngularSpeed(s, a) { return a / 2; }"));
  Q_EMIT pad.drive(0.8f, 0.4f, false);
  MotionManager::setDriveScript(QStringLiteral(
      "function GetLinearSpeed(s, a) { return -s; }\n"
      "function GetAngularSpeed(s, a) { return -a; }"));
  Q_EMIT pad.drive(0.8f, 0.4f, false);
  // The first drive was delivered before the script changed, so it keeps the halved values (0.4,
  // 0.2); the second is negated to (-0.8, -0.4).
  const auto drives = out_.named("drive");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_FLOAT_EQ(drives[0].a, 0.4f);
  EXPECT_FLOAT_EQ(drives[0].b, 0.2f);
  EXPECT_FLOAT_EQ(drives[1].a, -0.8f);
  EXPECT_FLOAT_EQ(drives[1].b, -0.4f);
}

// The script runs in the caller's thread, so an endless loop would freeze the window. Both
// functions are tried, because in the second case the linear result already exists and must still
// be thrown away.
TEST_F(MotionManagerTest, AScriptThatNeverReturnsIsInterruptedAndTheWindowRunsOn) {
  struct Case {
    const char* name;
    const char* script;
  } const kCases[] = {
      {"in the linear function", "function GetLinearSpeed(s, a) { while (true) {} }\n"
                                 "function GetAngularSpeed(s, a) { return a; }"},
      {"in the angular function", "function GetLinearSpeed(s, a) { return s; }\n"
                                  "function GetAngularSpeed(s, a) { for (;;) {} }"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MotionManager::setDriveScript(QString::fromUtf8(c.script));
    float speed = 0.6f, angle = 0.3f;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(MotionManager::filterDrive(speed, angle));
    // A wall-clock bound on the whole call, including the wait for the interruption.
    EXPECT_LT(clock.elapsed(), 60);
    EXPECT_FLOAT_EQ(speed, 0.6f);
    EXPECT_FLOAT_EQ(angle, 0.3f);
    bool answered = false;
    // A zero timer fires only from the event loop, so its answer shows that the loop still turns
    // after the interruption.
    QTimer::singleShot(0, [&] { answered = true; });
    EXPECT_TRUE(tovo_test::ProcessEventsUntil([&] { return answered; }, std::chrono::seconds(5)));
  }
  // A loop at the top level of the script ends the same way.
  QElapsedTimer clock;
  clock.start();
  MotionManager::setDriveScript(QStringLiteral("while (true) {}"));
  EXPECT_LT(clock.elapsed(), 200);  // Three evaluations, each bounded.
  // And the next call is not hit by the interruption.
  MotionManager::setDriveScript(MotionManager::defaultDriveScript());
  // The same input as half sideways in the table above; an interruption left pending would make
  // the call return false.
  float speed = 0.5f, angle = 0.5f;
  EXPECT_TRUE(MotionManager::filterDrive(speed, angle));
  EXPECT_NEAR(speed, 0.371, 0.001);
}

// The acceleration ramp.
TEST_F(MotionManagerTest, AFilteredDriveAfterAnActivationRampsUpLinearly) {
  MotionManager::setDriveScript(MotionManager::defaultDriveScript());
  ScriptedSource pad(false);
  manager_.add(&pad);
  Q_EMIT pad.activated(true);
  out_.clear();
  // Taken before the drive, so the time measured from here is never shorter than the ramp's own.
  // The upper bound on the factor below relies on that.
  const qint64 start = out_.now();
  Q_EMIT pad.drive(0.6f, 0.5f, false);
  EXPECT_TRUE(out_.events.empty());  // Only the ramp's ticks emit.
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return out_.count("drive") >= 10; }));
  // (0.6, 0.5) filters to 0.7 x 0.75 x 0.6 / sin(pi/4) and 1 - sin(pi/4).
  const float filtered = 0.75f * 0.7f * 0.6f / std::sin(3.14159265f / 4);
  float previous = 0;
  for (const Event& e : out_.named("drive")) {
    // The share of the full speed reached at this tick. At 540 ms it should be near 0.1, a speed
    // of about 0.045 out of 0.446. The angle is passed on unscaled.
    const float factor = e.a / filtered;
    EXPECT_GT(factor, previous);
    EXPECT_NEAR(e.b, 0.2929f, 0.001);
    // Linear over 0.6 x 9000 = 5400 ms: the factor is where the clock was.
    EXPECT_LE(factor * 5400, e.at - start + 5);
    // A tick may lag behind the clock by up to 250 ms on a busy machine, but the 5 ms above hardly
    // let it run ahead.
    EXPECT_GE(factor * 5400, e.at - start - 250);
    previous = factor;
  }
  // Ten ticks must arrive before the middle of the ramp, at 2700 ms, so the checks above ran on a
  // ramp still climbing.
  EXPECT_LT(previous, 0.5f);
}

TEST_F(MotionManagerTest, ATurnInPlaceIsNeverRamped) {
  MotionManager::setDriveScript(MotionManager::defaultDriveScript());
  ScriptedSource pad(false);
  manager_.add(&pad);
  Q_EMIT pad.activated(true);
  out_.clear();
  // Angle 1 is a turn in place. Although the source is activated and the ramp duration is not
  // zero, the drive appears inside the emit, with the script's halved speed.
  Q_EMIT pad.drive(0.8f, 1.0f, false);
  ASSERT_EQ(out_.count("drive"), 1u);
  EXPECT_FLOAT_EQ(out_.events[0].a, 0.4f);
  EXPECT_FLOAT_EQ(out_.events[0].b, 1.0f);
}

TEST_F(MotionManagerTest, WithNoRampDurationFilteredDrivesPassAtOnce) {
  DriveSettings::setAccelerationDuration(0);
  ScriptedSource pad(false);
  manager_.add(&pad);
  Q_EMIT pad.activated(true);
  Q_EMIT pad.drive(0.6f, 0.5f, false);
  Q_EMIT pad.drive(0.7f, 0.0f, false);
  const auto drives = out_.named("drive");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_FLOAT_EQ(drives[0].a, 0.6f);  // No script: unfiltered.
  EXPECT_FLOAT_EQ(drives[1].a, 0.7f);
}

// The pad's drive starts the ramp and emits nothing itself. The keyboard's drive goes straight
// through, yet it also replaces the values that the ramp's next ticks scale.
TEST_F(MotionManagerTest, AKeyboardDriveDuringARampPassesUnchangedAndTheRampScalesIt) {
  ScriptedSource pad(false);
  ScriptedSource keys(true);
  manager_.add(&pad);
  manager_.add(&keys);
  Q_EMIT pad.activated(true);
  Q_EMIT pad.drive(0.6f, 0.5f, false);
  ASSERT_TRUE(out_.named("drive").empty());
  Q_EMIT keys.drive(0.3f, 0.1f, false);
  ASSERT_EQ(out_.count("drive"), 1u);
  EXPECT_FLOAT_EQ(out_.events.back().a, 0.3f);
  EXPECT_FLOAT_EQ(out_.events.back().b, 0.1f);
  const size_t before = out_.events.size();
  // Waits for any new event, so the name is checked before the values.
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return out_.events.size() > before; }));
  // The tick scales the keyboard's speed now.
  EXPECT_EQ(out_.events.back().name, "drive");
  EXPECT_LT(out_.events.back().a, 0.3f);
  EXPECT_FLOAT_EQ(out_.events.back().b, 0.1f);
  // The end of the gesture stops the ramp where it is.
  Q_EMIT pad.activated(false);
  // Counted after the deactivation, which is itself passed on as an event. From here on the number
  // must not move.
  const size_t atEnd = out_.events.size();
  bool later = false;
  QTimer::singleShot(200, [&] { later = true; });
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return later; }));
  EXPECT_EQ(out_.events.size(), atEnd);
}

// Uses no fixture, so it redirects the settings and drops the cache itself, in the same order.
TEST(DriveSettingsTest, ReadsDefaultsAndRefusesValuesThatDoNotFit) {
  tovo_test::QtApplication();
  QTemporaryDir config;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  DriveSettings::invalidate();
  EXPECT_EQ(DriveSettings::accelerationShape(), 3);
  EXPECT_EQ(DriveSettings::accelerationDuration(), 9000);
  // Leaves values other than the defaults behind, so the cases below can tell a fallback to the
  // default from a return to the last good value.
  DriveSettings::setAccelerationDuration(5000);
  DriveSettings::setAccelerationShape(1);
  EXPECT_EQ(DriveSettings::accelerationDuration(), 5000);
  EXPECT_EQ(DriveSettings::accelerationShape(), 1);

  struct Case {
    const char* name;
    const char* key;
    QVariant stored;
    int expected;
  } const kCases[] = {
      {"a shape above 5", "driving/accelerationShape", 6, 3},
      {"a negative shape", "driving/accelerationShape", -1, 3},
      {"a shape that is no number", "driving/accelerationShape", QStringLiteral("smooth"), 3},
      {"a duration that is no number", "driving/accelerationDuration", QStringLiteral("long"), 9000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block destroys this object before the setting is read back, and its destructor
      // writes out pending changes.
      QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                         QStringLiteral("Tovo Zuzedaridevoro"), QStringLiteral("Tovo App"));
      settings.setValue(QLatin1String(c.key), c.stored);
    }
    // Without this the cached value would answer and the stored one would not be looked at.
    DriveSettings::invalidate();
    LogCapture log;
    const int value = QLatin1String(c.key) == QLatin1String("driving/accelerationShape")
                          ? DriveSettings::accelerationShape()
                          : DriveSettings::accelerationDuration();
    EXPECT_EQ(value, c.expected);
    // Counted by key, because the unusable shape left by the earlier cases is also read, and
    // logged under its own key, while the duration is tested.
    EXPECT_EQ(log.lines(c.key), 1u);
    // Cached: the next read logs nothing more.
    DriveSettings::accelerationShape();
    DriveSettings::accelerationDuration();
    EXPECT_EQ(log.lines(c.key), 1u);
  }
  DriveSettings::invalidate();
}

}  // namespace
