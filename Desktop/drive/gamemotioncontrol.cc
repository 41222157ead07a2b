/*
 * A timer drives update(), which refreshes each controller, announces pads that came or went, and
 * passes connected ones to handleGamePad() to become camera and drive signals. The shared neutral_
 * flag links the two ends of a drive: D-pad or trigger input clears it, and endDrive() emits
 * activated(false) only while it is clear, so pads that stay at rest do not repeat the stop.
 * Whether a pad is connected also decides how soon the next poll comes.
 */
#include "Desktop/drive/gamemotioncontrol.h"

#include <algorithm>
#include <memory>

#include <QSettings>

#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/gamecontrollerwin32.h"
#include "Desktop/drive/gamepad.h"
#include "logger/logmessage.h"

namespace {

// Both in milliseconds. With no pad connected, a new one can go unnoticed for about three seconds.
constexpr int kConnectedPoll = 100;
constexpr int kIdlePoll = 3000;
constexpr int kDefaultPollRate = 100;
// A rate of 0 would spin the UI thread.
constexpr int kMinPollRate = 10;
constexpr int kMaxPollRate = 10000;

// A missing key gives 100 silently. A value that does not convert to an int, or lies outside 10 to
// 10000, gives 100 with a warning: a stored 5 is logged and not used.
int pollRateSetting(QSettings& settings) {
  const QVariant stored = settings.value(QStringLiteral("drive/gameControllerPollRate"));
  if (!stored.isValid()) return kDefaultPollRate;
  bool ok = false;
  const int rate = stored.toInt(&ok);
  if (ok && rate >= kMinPollRate && rate <= kMaxPollRate) return rate;
  MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
      << "GameMotionControl: \"drive/gameControllerPollRate\" holds \""
      << stored.toString().toStdString() << "\"; polling every " << kDefaultPollRate << " ms";
  return kDefaultPollRate;
}

}  // namespace

bool GameMotionControl::neutral_ = true;

GameMotionControl::GameMotionControl(QObject* parent) : QObject(parent) {
  pollTimer_.setInterval(kIdlePoll);
  connect(&pollTimer_, &QTimer::timeout, this, &GameMotionControl::update);
  // Real pads, so that the gamepad drives once the setting is on.
  for (int port = 0; port < 4; ++port) controllers_.append(new GameControllerWin32(port, this));
}

GameMotionControl::~GameMotionControl() { setEnabled(false); }

void GameMotionControl::setEnabled(bool enabled) {
  const std::unique_ptr<QSettings> settings = DriveSettings::userSettings();
  if (!settings->value(QStringLiteral("drive/gameController"), false).toBool()) return;
  setPollInterval(pollRateSetting(*settings));
  xinput::XInputEnable(enabled);
  if (enabled) {
    pollTimer_.start();
  } else {
    pollTimer_.stop();
    // Pads held mid-drive would otherwise leave the last drive repeating
    // at the robot.
    endDrive();
  }
}

void GameMotionControl::setPollInterval(int milliseconds) {
  pollInterval_ = milliseconds;
  // Restarting only a running timer keeps an interval change from starting the polling of a
  // disabled source.
  const bool running = pollTimer_.isActive();
  pollTimer_.stop();
  pollTimer_.setInterval(milliseconds);
  if (running) pollTimer_.start();
}

GameController* GameMotionControl::controller(int port) const {
  if (port < 0 || port >= controllers_.size()) return nullptr;
  return controllers_[port];
}

void GameMotionControl::update() {
  int connected = 0;
  for (GameController* c : controllers_) {
    c->update(true, true);
    // The copy keeps this poll's readings steady for handleGamePad() even if a slot run by the
    // signals below updates the controller again.
    const std::unique_ptr<GamePad> pad = c->pad().snapshot();
    if (pad->inserted()) {
      Q_EMIT controllerInserted(c->port());
    } else if (pad->removed()) {
      Q_EMIT controllerRemoved(c->port());
      // A pad pulled out mid-drive must not leave the robot driving.
      endDrive();
    } else if (pad->isConnected()) {
      Q_EMIT controllerUpdated(c->port());
    }
    if (c->isConnected()) {
      ++connected;
      handleGamePad(*pad);
    }
  }
  if (connected > 0 && pollInterval_ != kConnectedPoll) setPollInterval(kConnectedPoll);
  if (connected == 0 && pollInterval_ != kIdlePoll) setPollInterval(kIdlePoll);
}

void GameMotionControl::endDrive() {
  if (neutral_) return;
  neutral_ = true;
  Q_EMIT activated(false);
}

void GameMotionControl::handleGamePad(GamePad& pad) {
  if (pad.rightThumbYRaw() > 0) {
    Q_EMIT cameraUp();
  } else if (pad.rightThumbYRaw() < 0) {
    Q_EMIT cameraDown();
  }
  if (pad.buttons() == 0 && pad.leftTriggerRaw() == 0 && pad.rightTriggerRaw() == 0 &&
      pad.rightThumbXRaw() == 0) {
    endDrive();
    return;
  }
  float speed = 0.0f;
  float turn = 0.0f;
  const float lt = pad.leftTrigger();
  const float rt = pad.rightTrigger();
  // Adds the four bools. Exactly one direction takes the D-pad branch; two held together, such as
  // up and left, leave steering to the left stick.
  const int directions = pad.dpadUp() + pad.dpadDown() + pad.dpadLeft() + pad.dpadRight();
  if (directions > 0) neutral_ = false;
  if (directions == 1) {
    if (pad.dpadUp()) {
      speed = rt;
    } else if (pad.dpadDown()) {
      // Reverse is capped at half speed: a right trigger at 0.3 gives -0.3, at 0.8 gives -0.5.
      speed = rt > 0.5f ? -0.5f : -rt;
    } else if (pad.dpadLeft()) {
      speed = rt;
      turn = -1.0f;
    } else {
      speed = rt;
      turn = 1.0f;
    }
  } else if (rt != 0.0f || lt != 0.0f) {
    // The right trigger wins when both are pulled. The left one alone reverses, so 0.8 becomes
    // -0.8 and the next line raises it to -0.5.
    speed = rt != 0.0f ? rt : -lt;
    speed = std::max(speed, -0.5f);
    turn = pad.leftThumbX();
    neutral_ = false;
    speed = std::max(-1.0f, std::min(1.0f, speed));
    turn = std::max(-1.0f, std::min(1.0f, turn));
  }
  if (speed != 0.0f) Q_EMIT drive(speed, turn, false);
}
