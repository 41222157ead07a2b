/*
 * Plays a gamepad on SDL's virtual driver into GameMotionControl and checks the signals it sends.
 * A test writes settings, switches the source on, makes the pad, then sets axes and buttons and
 * calls update() by hand, so that one call is one poll; out_ records what the source sends and is
 * cleared before the part under test. The order matters: enable() starts SDL, which the pad needs
 * at its construction, and an update() after that lets the source find the pad. The pad holds its
 * axes and buttons between polls until they are changed.
 */
#include "Desktop/drive/gamemotioncontrol.h"

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <memory>

#include <QSettings>
#include <QTemporaryDir>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/gamecontrollerwin32.h"
#include "Desktop/drive/testing/motionsources.h"
#include "Desktop/drive/testing/virtualgamepad.h"
#include "gtest/gtest.h"

namespace {

using tovo_test::Event;
using tovo_test::LogCapture;
using tovo_test::SignalRecorder;
using tovo_test::VirtualGamePad;

class GameMotionControlTest : public ::testing::Test {
 protected:
  // QSettings applies a path only to objects made after setPath(), so this comes before a test
  // writes any setting.
  void SetUp() override {
    tovo_test::QtApplication();
    ASSERT_TRUE(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }
  void setSetting(const char* key, const QVariant& value) {
    DriveSettings::userSettings()->setValue(QLatin1String(key), value);
  }
  // Switches gamepad driving on and the source with it.
  void enable() {
    setSetting("drive/gameController", true);
    source_->setEnabled(true);
  }

  QTemporaryDir config_;
  // Declared before out_, which takes its pointer at construction, and so destroyed after it. A
  // pad is a local of its test, so it is unplugged before the source goes.
  std::unique_ptr<GameMotionControl> source_ = std::make_unique<GameMotionControl>();
  SignalRecorder out_{source_.get()};
};

// First in the program: nothing else may have started SDL yet.
TEST_F(GameMotionControlTest, SdlStartsOnlyWhenTheSettingAllowsGamepads) {
  // The setting is not written yet, so switching on alone starts neither SDL nor the polling.
  // enable() then calls setEnabled(true) again with no setEnabled(false) between, so the source
  // has to look at the setting on a repeated call too.
  source_->setEnabled(true);
  EXPECT_FALSE(source_->isPolling());
  EXPECT_FALSE(xinput::XInputStarted());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
  EXPECT_EQ(source_->pollInterval(), 3000);

  enable();
  EXPECT_TRUE(source_->isPolling());
  EXPECT_TRUE(xinput::XInputStarted());
  EXPECT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
  EXPECT_EQ(source_->pollInterval(), 100);  // "drive/gameControllerPollRate" until the first poll.
  EXPECT_EQ(source_->controllerCount(), 4);
  // Ports run from 0 to 3; one past the end gives null.
  EXPECT_EQ(source_->controller(4), nullptr);

  // No pad: the next poll slows down to 3000 ms.
  source_->update();
  EXPECT_EQ(source_->pollInterval(), 3000);
  EXPECT_EQ(out_.events.size(), 0u);
}

TEST_F(GameMotionControlTest, APadIsSeenOnPortZeroAndDrivesAsItsTriggersAndSticksSay) {
  enable();
  VirtualGamePad pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  std::vector<int> inserted;
  QObject::connect(source_.get(), &GameMotionControl::controllerInserted,
                   [&](int port) { inserted.push_back(port); });
  source_->update();
  ASSERT_EQ(inserted, std::vector<int>{0});
  EXPECT_TRUE(source_->controller(0)->isConnected());
  EXPECT_FALSE(source_->controller(1)->isConnected());
  EXPECT_EQ(static_cast<GamePadWin32&>(source_->controller(0)->pad()).capabilities().name,
            "Tovo test pad");
  EXPECT_EQ(source_->pollInterval(), 100);

  // The last two fields are what one poll must send. Reverse speed stops at -0.5, so the left
  // trigger at 0.8 and D-pad down with 0.9 both give -0.5. The dead zone cuts but does not
  // rescale: a stick at 0.2 turns by 0, one at -0.3 by the full -0.3.
  struct Case {
    const char* name;
    float rightTrigger, leftTrigger, leftStickX;
    SDL_GameControllerButton dpad;  // SDL_CONTROLLER_BUTTON_INVALID for none
    bool drives;
    float speed, turn;
  } const kCases[] = {
      {"right trigger with the stick left", 0.6f, 0, -0.3f, SDL_CONTROLLER_BUTTON_INVALID, true, 0.6f, -0.3f},
      {"left trigger alone reverses at -0.5", 0, 0.8f, 0.4f, SDL_CONTROLLER_BUTTON_INVALID, true, -0.5f, 0.4f},
      {"a stick inside its dead zone", 0.6f, 0, 0.2f, SDL_CONTROLLER_BUTTON_INVALID, true, 0.6f, 0.0f},
      {"D-pad down with the right trigger", 0.9f, 0, 0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true, -0.5f, 0},
      {"D-pad left turns in place", 0.5f, 0, 0, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true, 0.5f, -1},
      {"D-pad up without a trigger", 0, 0, 0, SDL_CONTROLLER_BUTTON_DPAD_UP, false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Drops what the row before left on the pad; D-pad down still held would spoil the D-pad left
    // row.
    pad.releaseAll();
    pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, c.rightTrigger);
    pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.leftTrigger);
    pad.setStick(SDL_CONTROLLER_AXIS_LEFTX, c.leftStickX);
    if (c.dpad != SDL_CONTROLLER_BUTTON_INVALID) pad.setButton(c.dpad, true);
    out_.clear();
    source_->update();
    const auto drives = out_.named("drive");
    if (!c.drives) {
      EXPECT_TRUE(drives.empty());
      continue;
    }
    ASSERT_EQ(drives.size(), 1u);
    // The tolerance covers the trip through 16-bit axes: a trigger at 0.6 is sent as -32768 +
    // 39321 = 6553, a stick at -0.3 as -9830.
    EXPECT_NEAR(drives[0].a, c.speed, 0.002);
    EXPECT_NEAR(drives[0].b, c.turn, 0.002);
    EXPECT_FALSE(drives[0].flag);
  }

  // Letting go: one stop, however many polls follow.
  pad.releaseAll();
  out_.clear();
  // D-pad up alone sent no drive, yet a stop still comes after it, on one of these four polls, and
  // the others must not repeat it.
  for (int i = 0; i < 4; ++i) source_->update();
  ASSERT_EQ(out_.count("activated"), 1u);
  EXPECT_FALSE(out_.named("activated")[0].flag);
  EXPECT_EQ(out_.count("drive"), 0u);
}

TEST_F(GameMotionControlTest, TheRightStickTiltsTheCameraOncePerPoll) {
  enable();
  VirtualGamePad pad;
  ASSERT_TRUE(pad.attached());
  source_->update();
  pad.setStick(SDL_CONTROLLER_AXIS_RIGHTY, -0.5f);  // SDL's up.
  out_.clear();
  // The stick is not touched between the polls: a held stick tilts again at each one.
  for (int i = 0; i < 3; ++i) source_->update();
  EXPECT_EQ(out_.count("cameraUp"), 3u);
  pad.setStick(SDL_CONTROLLER_AXIS_RIGHTY, 0.5f);
  out_.clear();
  source_->update();
  EXPECT_EQ(out_.count("cameraDown"), 1u);
  EXPECT_EQ(out_.count("cameraUp"), 0u);

  // On the poll timer: every 100 ms while the pad is there.
  pad.setStick(SDL_CONTROLLER_AXIS_RIGHTY, -0.5f);
  out_.clear();
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return out_.count("cameraUp") >= 4; },
                                            std::chrono::seconds(10)));
  const auto ups = out_.named("cameraUp");
  // Four signals give three gaps. Here the source's own timer calls the polls, so the bounds
  // around 100 ms allow for a coarse timer and a busy machine.
  for (size_t i = 1; i < ups.size(); ++i) {
    EXPECT_GE(ups[i].at - ups[i - 1].at, 80);
    EXPECT_LE(ups[i].at - ups[i - 1].at, 250);
  }
}

TEST_F(GameMotionControlTest, APadPulledOutMidDriveStopsTheRobotOnce) {
  enable();
  auto pad = std::make_unique<VirtualGamePad>();
  ASSERT_TRUE(pad->attached());
  source_->update();
  pad->setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.7f);
  source_->update();
  ASSERT_EQ(out_.count("drive"), 1u);
  std::vector<int> removed;
  QObject::connect(source_.get(), &GameMotionControl::controllerRemoved,
                   [&](int port) { removed.push_back(port); });
  // Destroying the pad detaches it from SDL. The source learns of it only at the next update(), so
  // clearing out_ after this loses nothing.
  pad.reset();
  out_.clear();
  for (int i = 0; i < 3; ++i) source_->update();
  EXPECT_EQ(removed, std::vector<int>{0});
  ASSERT_EQ(out_.count("activated"), 1u);
  // The stop is also the first thing sent after the pad has gone.
  EXPECT_FALSE(out_.events.front().flag);
  EXPECT_EQ(out_.count("drive"), 0u);
  EXPECT_FALSE(source_->controller(0)->isConnected());
  EXPECT_EQ(source_->pollInterval(), 3000);
}

TEST_F(GameMotionControlTest, SwitchingTheSourceOffMidDriveStopsTheRobotOnce) {
  enable();
  VirtualGamePad pad;
  ASSERT_TRUE(pad.attached());
  source_->update();
  pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.3f);
  source_->update();
  ASSERT_EQ(out_.count("drive"), 1u);
  // Ten seconds is far longer than the test runs, so the (0, 0) seen below comes from switching
  // off and not from the rumble's own end. 0.5 x 65535 = 32767.5 is cut to 32767.
  source_->controller(0)->rumble(0.5f, 0.5f, 10000);
  ASSERT_EQ(pad.rumbles().back(), (std::pair<uint16_t, uint16_t>(32767, 32767)));
  out_.clear();
  source_->setEnabled(false);
  EXPECT_FALSE(source_->isPolling());
  ASSERT_EQ(out_.count("activated"), 1u);
  EXPECT_EQ(pad.rumbles().back(), (std::pair<uint16_t, uint16_t>(0, 0)));  // The motors stop too.
  // Switching off twice must not send a second stop.
  source_->setEnabled(false);
  EXPECT_EQ(out_.count("activated"), 1u);
  source_->setEnabled(true);  // And the pad is read again.
  pad.releaseAll();
}

TEST_F(GameMotionControlTest, ARumbleReachesTheMotorsAndEndsAfterItsTime) {
  enable();
  VirtualGamePad pad;
  ASSERT_TRUE(pad.attached());
  source_->update();
  GameController* first = source_->controller(0);
  ASSERT_TRUE(first->isConnected());
  QElapsedTimer clock;
  clock.start();
  first->rumble(0.8f, 0.0f, 200);
  ASSERT_FALSE(pad.rumbles().empty());
  EXPECT_EQ(pad.rumbles().back(), (std::pair<uint16_t, uint16_t>(52428, 0)));
  // The first entry is the rumble itself, the second its end, which comes from a timer and so
  // needs the event loop to run.
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return pad.rumbles().size() >= 2; },
                                            std::chrono::seconds(5)));
  // 5 % of 200 ms is 10, so the end may come at 190 ms; 185 leaves a little more.
  EXPECT_GE(clock.elapsed(), 185);  // A coarse timer: 5 % early at most.
  EXPECT_EQ(pad.rumbles().back(), (std::pair<uint16_t, uint16_t>(0, 0)));

  struct Case {
    const char* name;
    float left, right;
    std::pair<uint16_t, uint16_t> motors;
  } const kCases[] = {
      {"both full", 1.0f, 1.0f, {65535, 65535}},
      {"above full is full", 2.0f, 0.5f, {65535, 32767}},
      {"below nothing is nothing", -1.0f, 0.25f, {0, 16383}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Strengths are held to 0..1 before they are scaled, then cut to whole numbers: 2.0 gives
    // 65535, -1.0 gives 0, and 0.25 x 65535 = 16383.75 gives 16383.
    first->setVibration(c.left, c.right);
    EXPECT_EQ(pad.rumbles().back(), c.motors);
  }
  first->stopRumble();
  EXPECT_EQ(pad.rumbles().back(), (std::pair<uint16_t, uint16_t>(0, 0)));
}

TEST_F(GameMotionControlTest, APollRateOutsideItsRangeTakesTheDefaultWithOneLogLine) {
  struct Case {
    const char* name;
    QVariant stored;
    int interval;
    size_t logLines;
  } const kCases[] = {
      {"50 ms", 50, 50, 0},
      {"zero would spin", 0, 100, 1},
      {"below 10 ms", 5, 100, 1},
      {"above 10 s", 20000, 100, 1},
      {"no number", QStringLiteral("fast"), 100, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setSetting("drive/gameController", true);
    setSetting("drive/gameControllerPollRate", c.stored);
    // Made anew for each row, so the count covers a single switching on.
    LogCapture log;
    source_->setEnabled(true);
    // Read before any poll: with no pad, the first one would move the interval to 3000.
    EXPECT_EQ(source_->pollInterval(), c.interval);
    EXPECT_EQ(log.lines("drive/gameControllerPollRate"), c.logLines);
    // Switched off so that the next row's setEnabled(true) starts afresh with the newly stored
    // rate.
    source_->setEnabled(false);
  }
}

}  // namespace
