// Driving with up to four gamepads: polls its controllers and turns the
// triggers, the D-pad and the left stick into drives and the right stick
// into camera tilt. Its drives go through the drive script and the ramp.
// It polls only while enabled with "drive/gameController" true, every
// 100 ms while a pad is connected and every 3000 ms while none is.
//
// UI thread only. It owns its four controllers (ports 0 to 3).
#ifndef DESKTOP_DRIVE_GAMEMOTIONCONTROL_H_
#define DESKTOP_DRIVE_GAMEMOTIONCONTROL_H_

#include <QList>
#include <QObject>
#include <QTimer>

#include "Desktop/drive/imotioncontrol.h"

class GameController;
class GamePad;

class GameMotionControl : public QObject, public IMotionControl {
  Q_OBJECT
  Q_INTERFACES(IMotionControl)

 public:
  explicit GameMotionControl(QObject* parent = nullptr);
  ~GameMotionControl() override;
  GameMotionControl(const GameMotionControl&) = delete;
  GameMotionControl& operator=(const GameMotionControl&) = delete;

  // Does nothing while "drive/gameController" is false. Switching off a
  // source that is driving stops the robot.
  void setEnabled(bool enabled);
  void setPollInterval(int milliseconds);
  int pollInterval() const { return pollInterval_; }
  bool isPolling() const { return pollTimer_.isActive(); }
  // Null when |port| is out of range.
  GameController* controller(int port) const;
  int controllerCount() const { return controllers_.size(); }

 Q_SIGNALS:
  void turn(float speed);
  void move(float speed);
  void drive(float speed, float angle, bool autoCamera);
  void activated(bool active);  // Only false: the pads are at rest again.
  void cameraUp();
  void cameraDown();
  void cameraLight(bool on, bool wickedBright);
  void dock(bool enabled);
  void controllerUpdated(int port);
  void controllerInserted(int port);
  void controllerRemoved(int port);

 public Q_SLOTS:
  void update();
  void handleGamePad(GamePad& pad);

 private:
  void endDrive();

  QTimer pollTimer_;
  int pollInterval_ = 3000;
  QList<GameController*> controllers_;  // Owned as Qt children.
  // Remembers, for the whole process, that the stop for pads at rest has
  // been sent.
  static bool neutral_;
};

#endif  // DESKTOP_DRIVE_GAMEMOTIONCONTROL_H_
