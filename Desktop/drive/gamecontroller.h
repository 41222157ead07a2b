// One game controller port, platform-neutral: the base has no pad (port 0,
// never connected, one shared empty pad) and does nothing;
// GameControllerWin32 reads a real pad. The rumble timer ends a rumble of
// a given length.
//
// UI thread only; owned by its motion source.
#ifndef DESKTOP_DRIVE_GAMECONTROLLER_H_
#define DESKTOP_DRIVE_GAMECONTROLLER_H_

#include <QObject>
#include <QTimer>

class GamePad;

class GameController : public QObject {
  Q_OBJECT

 public:
  explicit GameController(QObject* parent = nullptr);
  ~GameController() override;

  virtual int port() const { return 0; }
  virtual bool isConnected() const { return false; }
  virtual GamePad& pad();
  // Reads the pad's state; the flags choose the sticks' dead zones.
  virtual void update(bool squareDeadZone, bool perAxisDeadZone);
  // Vibrates for |milliseconds|, then stops.
  virtual void rumble(float left, float right, int milliseconds);
  // The call view's name for a rumble of a given length.
  void vibrate(float left, float right, int milliseconds) { rumble(left, right, milliseconds); }
  // Motor speeds 0 to 1: left the low-frequency motor, right the high.
  virtual void setVibration(float left, float right);
  virtual void stopRumble();

 protected:
  QTimer rumbleTimer_;  // Single shot.

 private Q_SLOTS:
  void rumbleTimeout();
};

#endif  // DESKTOP_DRIVE_GAMECONTROLLER_H_
