// Driving with the arrow keys while the window it filters has the keyboard
// focus, with single keys for camera tilt (S, A), camera selection (C),
// docking (D) and the camera light (L). Its speeds are final (it bypasses
// the drive script and the ramp): the speed climbs in steps while Up is
// held, is capped by the limit the number keys, Space and T choose, drops
// while turning, and runs down along a deceleration time line when Up is
// released.
//
// UI thread only. Made with its window as parent, whose events it filters
// from construction to destruction. The camera proxy (not owned, may be
// null) tells it the robot's cameras; it must outlive the source.
#ifndef DESKTOP_DRIVE_KEYBOARDMOTIONCONTROL_H_
#define DESKTOP_DRIVE_KEYBOARDMOTIONCONTROL_H_

#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimeLine>
#include <QTimer>

#include "Desktop/drive/imotioncontrol.h"

class CameraControlProxy;
class QKeyEvent;

class KeyboardMotionControl : public QObject, public IMotionControl {
  Q_OBJECT
  Q_INTERFACES(IMotionControl)

 public:
  // The held keys, as bits of keyFlags().
  enum KeyBit : unsigned {
    kForward = 0x1,
    kBackward = 0x2,
    kLeft = 0x4,
    kRight = 0x8,
    kSlow = 0x80,
    kLimit1 = 0x100,
    kLimit2 = 0x200,
    kLimit3 = 0x400,
    kLimit4 = 0x800,
    kLimit5 = 0x1000,
    kTurbo = 0x2000,
  };

  explicit KeyboardMotionControl(QObject* parent, CameraControlProxy* camera = nullptr);
  ~KeyboardMotionControl() override;
  KeyboardMotionControl(const KeyboardMotionControl&) = delete;
  KeyboardMotionControl& operator=(const KeyboardMotionControl&) = delete;

  // Disabling while moving stops; either change forgets the light and
  // docking toggles.
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }
  bool bypassesFilter() const override { return true; }

  unsigned keyFlags() const { return keyFlags_; }
  float speed() const { return speed_; }
  float turnValue() const { return turn_; }
  QString nextCameraId() const { return nextCameraId_; }
  int decelerationDuration() const { return decelerationTimeLine_.duration(); }

  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  void turn(float speed);
  void move(float speed);  // Declared for the manager; never emitted.
  void drive(float speed, float angle, bool autoCamera);
  void activated(bool active);  // Only false, at a stop.
  void cameraUp();
  void cameraDown();
  void cameraLight(bool on, bool wickedBright);
  void dock(bool enabled);
  void setCamera(QString camera);

 public Q_SLOTS:
  // The robot's turbo report: a shorter run-down while it is active.
  void turboModeActive(std::string callId, bool active);

 private Q_SLOTS:
  void update();
  void decelerateValueChanged(qreal value);
  void cameraSelectUpdated(std::string callId, std::vector<std::string> cameras,
                           std::string currentCamera);

 private:
  bool handleKeyPress(QKeyEvent* event);
  bool handleKeyRelease(QKeyEvent* event);
  void stop();

  unsigned keyFlags_ = 0;
  bool enabled_ = true;
  bool lightOn_ = false;
  bool dockOn_ = false;
  float speed_ = 0.0f;
  float turn_ = 0.0f;
  bool turboActive_ = false;
  QString nextCameraId_;
  QTimer pollTimer_;
  QTimeLine decelerationTimeLine_;
  QElapsedTimer accelerationClock_;
  QElapsedTimer rotationClock_;
};

#endif  // DESKTOP_DRIVE_KEYBOARDMOTIONCONTROL_H_
