/*
 * Turns key events into drive commands in two stages: the event filter records held driving keys
 * as bits in keyFlags_, and update() works out speed_ and turn_ from them on each poll tick. While
 * enabled, each update() ends in one signal: turn, drive, or the activated(false) of stop(). Once
 * the last key is up polling ends, and the ticks of the deceleration time line call update()
 * instead until the speed reaches 0.
 */
#include "Desktop/drive/keyboardmotioncontrol.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStringList>

#include "Common/PolicyProxy/cameracontrolproxy.h"

namespace {

// The tuning, fixed: the keyboard source takes no settings.
constexpr int kPollInterval = 50;
constexpr qint64 kAccelInterval = 400;  // ms between two speed steps
constexpr qint64 kRotationInterval = 250;  // ms between two turn steps
// In ms, for a run-down from 1.0 to 0. A lower speed joins part-way: 0.5 starts at 265 and has 265
// left.
constexpr int kDecelDuration = 530;
constexpr float kAccelStep = 0.1f;
constexpr float kRotationStep = 0.02f;
constexpr float kFirstTurn = 0.1f;
constexpr float kMinTurn = -0.8f;
constexpr float kMaxTurn = 0.8f;
constexpr float kMaxSpeed = 0.775f;
constexpr float kSlowSpeed = 0.35f;
constexpr float kMaxReverseSpeed = -0.5f;
constexpr float kSlowReverseSpeed = -0.2f;

// The bit of a driving key, 0 for any other.
unsigned bitOfKey(int key) {
  switch (key) {
    case Qt::Key_Up: return KeyboardMotionControl::kForward;
    case Qt::Key_Down: return KeyboardMotionControl::kBackward;
    case Qt::Key_Left: return KeyboardMotionControl::kLeft;
    case Qt::Key_Right: return KeyboardMotionControl::kRight;
    case Qt::Key_Space: return KeyboardMotionControl::kSlow;
    case Qt::Key_1: return KeyboardMotionControl::kLimit1;
    case Qt::Key_2: return KeyboardMotionControl::kLimit2;
    case Qt::Key_3: return KeyboardMotionControl::kLimit3;
    case Qt::Key_4: return KeyboardMotionControl::kLimit4;
    case Qt::Key_5: return KeyboardMotionControl::kLimit5;
    case Qt::Key_T: return KeyboardMotionControl::kTurbo;
    default: return 0;
  }
}

// The forward limit the held keys choose: the first that applies.
float forwardLimit(unsigned flags) {
  using K = KeyboardMotionControl;
  // The order decides between held keys: Space beats the numbers and a lower number beats a higher
  // one, so 1 with 4 gives 0.15. T comes last and needs Up, so 5 with T stays at 0.775.
  if (flags & K::kSlow) return kSlowSpeed;
  if (flags & K::kLimit1) return 0.15f;
  if (flags & K::kLimit2) return 0.3f;
  if (flags & K::kLimit3) return 0.5f;
  if (flags & K::kLimit4) return 0.7f;
  if (flags & K::kLimit5) return 0.775f;
  if ((flags & K::kTurbo) && (flags & K::kForward)) return 1.0f;
  return kMaxSpeed;
}

}  // namespace

KeyboardMotionControl::KeyboardMotionControl(QObject* parent, CameraControlProxy* camera)
    : QObject(parent), decelerationTimeLine_(kDecelDuration) {
  if (parent) parent->installEventFilter(this);
  pollTimer_.setInterval(kPollInterval);
  decelerationTimeLine_.setEasingCurve(QEasingCurve::InCurve);
  connect(&pollTimer_, &QTimer::timeout, this, &KeyboardMotionControl::update);
  connect(&decelerationTimeLine_, &QTimeLine::valueChanged, this,
          &KeyboardMotionControl::decelerateValueChanged);
  if (camera) {
    connect(camera, &CameraControlProxy::SignalCameraSelectionUpdated, this,
            &KeyboardMotionControl::cameraSelectUpdated);
  }
  accelerationClock_.start();
  rotationClock_.start();
}

KeyboardMotionControl::~KeyboardMotionControl() {
  pollTimer_.stop();
  decelerationTimeLine_.stop();
  if (parent()) parent()->removeEventFilter(this);
}

bool KeyboardMotionControl::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      return handleKeyPress(static_cast<QKeyEvent*>(event));
    case QEvent::KeyRelease:
      return handleKeyRelease(static_cast<QKeyEvent*>(event));
    case QEvent::FocusOut:
      // Releases after the focus has gone are delivered elsewhere, so keys still held would keep
      // their bits; stop() clears them along with the motion.
      if (speed_ != 0.0f || turn_ != 0.0f) stop();
      return true;
    default:
      return QObject::eventFilter(watched, event);
  }
}

bool KeyboardMotionControl::handleKeyPress(QKeyEvent* event) {
  const int key = event->key();
  if (const unsigned bit = bitOfKey(key)) {
    keyFlags_ |= bit;
    // A held key repeats its press event; starting a running timer again would rewind its 50 ms
    // and put off the tick.
    if (!pollTimer_.isActive()) pollTimer_.start();
    return true;
  }
  switch (key) {
    case Qt::Key_S:
      Q_EMIT cameraUp();
      return true;
    case Qt::Key_A:
      Q_EMIT cameraDown();
      return true;
    case Qt::Key_C:
      Q_EMIT setCamera(nextCameraId_);
      return true;
    case Qt::Key_D:
      dockOn_ = !dockOn_;
      Q_EMIT dock(dockOn_);
      return true;
    case Qt::Key_L:
      lightOn_ = !lightOn_;
      Q_EMIT cameraLight(lightOn_, true);
      return true;
    default:
      return false;
  }
}

bool KeyboardMotionControl::handleKeyRelease(QKeyEvent* event) {
  // A held key can report release and press pairs; acting on such a release would drop the bit and
  // start the run-down.
  if (event->isAutoRepeat()) return false;
  bool consumed = false;
  if (const unsigned bit = bitOfKey(event->key())) {
    keyFlags_ &= ~bit;
    consumed = true;
  }
  if (keyFlags_ == 0 && pollTimer_.isActive()) {
    pollTimer_.stop();
    // One last update() settles the release: a forward speed starts its run-down, a reverse speed
    // or a turn on the spot ends in stop().
    update();
  }
  return consumed;
}

void KeyboardMotionControl::update() {
  if (!enabled_) return;
  const float limit = forwardLimit(keyFlags_);
  const float reverseLimit = (keyFlags_ & kSlow) ? kSlowReverseSpeed : kMaxReverseSpeed;
  bool stopRequested = false;

  if (!(keyFlags_ & kForward) && speed_ != 0.0f) {
    if (speed_ > 0.0f && decelerationTimeLine_.state() != QTimeLine::Running) {
      // Run down from where the speed is now: a time line of 1 - speed.
      decelerationTimeLine_.setDirection(QTimeLine::Forward);
      {
        // Moving the time would emit valueChanged, and decelerateValueChanged would then overwrite
        // speed_ and, with polling stopped, call update() from inside itself.
        const QSignalBlocker quiet(&decelerationTimeLine_);
        decelerationTimeLine_.setCurrentTime(
            static_cast<int>(decelerationTimeLine_.duration() * (1.0f - speed_)));
      }
      decelerationTimeLine_.resume();
    } else if (speed_ < 0.0f && !(keyFlags_ & kBackward)) {
      stopRequested = true;
    }
  }
  if ((keyFlags_ & kForward) && speed_ >= 0.0f && speed_ < limit &&
      accelerationClock_.elapsed() > kAccelInterval) {
    // Up pressed again during a run-down climbs on from the speed reached, say 0.4 to 0.5; a time
    // line left running would overwrite the step.
    decelerationTimeLine_.stop();
    accelerationClock_.restart();
    speed_ = std::min(speed_ + kAccelStep, limit);
  }
  if ((keyFlags_ & kBackward) && reverseLimit < speed_ && speed_ <= 0.0f &&
      accelerationClock_.elapsed() > kAccelInterval) {
    decelerationTimeLine_.stop();
    accelerationClock_.restart();
    speed_ = std::max(speed_ - kAccelStep, kMaxReverseSpeed);
  } else if ((keyFlags_ & kBackward) && speed_ > 0.0f) {
    decelerationTimeLine_.stop();
    stopRequested = true;  // The backward key brakes at once.
  }
  if ((keyFlags_ & kLeft) && rotationClock_.elapsed() > kRotationInterval) {
    // Held Left gives -0.1, then -0.12, -0.14 and so on to -0.8. The restarted clock also keeps
    // the Right branch from stepping in the same tick, so Left wins when both are held.
    rotationClock_.restart();
    turn_ = turn_ == 0.0f ? -kFirstTurn : turn_ - kRotationStep;
    turn_ = std::max(turn_, kMinTurn);
  } else if (!(keyFlags_ & kLeft) && turn_ < 0.0f) {
    turn_ = 0.0f;
  }
  if ((keyFlags_ & kRight) && rotationClock_.elapsed() > kRotationInterval) {
    rotationClock_.restart();
    turn_ = turn_ == 0.0f ? kFirstTurn : turn_ + kRotationStep;
    turn_ = std::min(turn_, kMaxTurn);
  } else if (!(keyFlags_ & kRight) && turn_ > 0.0f) {
    turn_ = 0.0f;
  }

  float output = speed_;
  // Forward speed gives way to turning: 0.5 with a turn of 0.6 goes out as 0.4. speed_ itself is
  // not changed here or by the caps below, so pressing 1 at 0.775 sends 0.15 and letting go
  // returns to 0.775.
  if (speed_ > 0.0f && turn_ != 0.0f) output = speed_ * std::sqrt(1.0f - turn_ * turn_);
  if (output > 0.0f) output = std::min(output, limit);
  if (output < 0.0f) output = std::max(output, reverseLimit);

  if (turn_ != 0.0f && speed_ == 0.0f) {
    Q_EMIT turn(turn_);
  } else if (speed_ == 0.0f || stopRequested) {
    stop();
  } else {
    Q_EMIT drive(output, turn_, false);
  }
}

void KeyboardMotionControl::decelerateValueChanged(qreal value) {
  speed_ = static_cast<float>(1.0 - value);
  // While a key is still held, the poll timer reports the new speed at its next tick.
  if (!pollTimer_.isActive()) update();
}

void KeyboardMotionControl::stop() {
  pollTimer_.stop();
  decelerationTimeLine_.stop();
  // With the bits gone, a key still held down drives again only after its next press event,
  // auto-repeat included.
  keyFlags_ = 0;
  speed_ = 0.0f;
  turn_ = 0.0f;
  Q_EMIT activated(false);
}

void KeyboardMotionControl::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  lightOn_ = false;
  dockOn_ = false;
  if (!enabled && (speed_ != 0.0f || turn_ != 0.0f)) stop();
  // The first step after a change waits a full interval, however long the clocks had run.
  accelerationClock_.restart();
  rotationClock_.restart();
}

void KeyboardMotionControl::turboModeActive(std::string, bool active) {
  turboActive_ = active;
  decelerationTimeLine_.setDuration(active ? kDecelDuration * 3 / 4 : kDecelDuration);
}

void KeyboardMotionControl::cameraSelectUpdated(std::string, std::vector<std::string> cameras,
                                                std::string currentCamera) {
  // Entries are "number~identifier[~name]"; selection sends the number,
  // and the current camera may be reported by any of the fields.
  const QString current = QString::fromStdString(currentCamera);
  bool takeNext = false;
  QString first;
  for (size_t i = 0; i < cameras.size(); ++i) {
    const QStringList fields = QString::fromStdString(cameras[i]).split(QLatin1Char('~'));
    if (i == 0) first = fields.first();
    // Tested before the match below, so an entry does not pick itself: with "1~front" and
    // "2~back", current "front" gives "2".
    if (takeNext) {
      nextCameraId_ = fields.first();
      takeNext = false;
    }
    if (fields.contains(current)) takeNext = true;
  }
  // A match in the last entry wraps to the first, so a lone camera follows itself. With no match
  // the former choice stays.
  if (cameras.empty()) {
    nextCameraId_.clear();
  } else if (takeNext) {
    nextCameraId_ = first;
  }
}
