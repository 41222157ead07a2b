// The on-screen joystick: a knob dragged inside a round pad. Pushing up
// drives forward, sideways turns, past the rim the knob stays on it. Its
// drives want the drive script; it is not added to a motion manager (the
// diagnostics dialog filters and sends them itself).
//
// UI thread only; an ordinary child widget.
#ifndef DESKTOP_DRIVE_JOYSTICK_H_
#define DESKTOP_DRIVE_JOYSTICK_H_

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "Desktop/drive/imotioncontrol.h"

class Joystick : public QWidget, public IMotionControl {
  Q_OBJECT
  Q_INTERFACES(IMotionControl)

 public:
  explicit Joystick(QWidget* parent = nullptr);

  // What a knob at |pos| (widget coordinates) means; the knob point stays
  // inside the pad.
  struct Mapping {
    float speed;
    float angle;
    float xValue;
    float yValue;
    QPointF knob;
  };
  Mapping map(const QPointF& pos) const;
  bool isPressed() const { return pressed_; }
  QRect knob() const { return knob_; }

 Q_SIGNALS:
  void turn(float speed);
  void move(float speed);
  void drive(float speed, float angle, bool autoCamera);
  void pointerMoved(float x, float y);
  void activated(bool active);
  void cameraUp();
  void cameraDown();
  void cameraLight(bool on, bool wickedBright);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void centreKnob();

  bool pressed_ = false;
  QPoint pointerPos_;
  QRect knob_{0, 0, 20, 20};
  const int margin_ = 10;
  float xValue_ = 0;
  float yValue_ = 0;
  QPixmap picture_;
};

#endif  // DESKTOP_DRIVE_JOYSTICK_H_
