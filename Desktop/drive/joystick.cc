/*
 * Mouse events move a knob, and map() turns its position into a speed and an angle that go out as
 * drive() while the knob is held. Press, move and release share pressed_, which a press sets only
 * when it lands on the knob. Painting reads the stored state, so the handlers end by asking for a
 * repaint.
 */
#include "Desktop/drive/joystick.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Joystick::Joystick(QWidget* parent)
    : QWidget(parent), picture_(QStringLiteral(":/MoxDesktop/Resources/joystick.png")) {
  setMouseTracking(true);
  centreKnob();
}

Joystick::Mapping Joystick::map(const QPointF& pos) const {
  const QRectF area = QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_);
  const double r = area.width() / 2.0;
  const QPointF centre = area.center();
  double dx = pos.x() - centre.x();
  double dy = pos.y() - centre.y();  // Downwards positive.
  if (std::fabs(dx) < 5) dx = 0;
  if (std::fabs(dy) < 10) dy = 0;
  dx = std::max(-r, std::min(r, dx));
  dy = std::max(-r, std::min(r, dy));
  double theta;
  if (dx == 0) {
    // Stands for both straight up and straight down. The clamp above already keeps such a point
    // within r, so the projection below, which would need the sign, is not reached.
    theta = kPi / 2;
  } else if (dy == 0 && dx < 0) {
    theta = kPi;
  } else if (dy == 0 && dx > 0) {
    theta = 0;
  } else {
    theta = std::atan2(dy, dx);
  }
  if (std::hypot(dx, dy) > r) {
    dx = r * std::cos(theta);
    dy = r * std::sin(theta);
  }
  Mapping m;
  m.xValue = r > 0 ? static_cast<float>(dx / r) : 0.0f;
  m.yValue = r > 0 ? static_cast<float>(-dy / r) : 0.0f;
  m.knob = centre + QPointF(dx, dy);
  if (theta == kPi) {
    m.angle = -1;
  } else if (theta == 0) {
    m.angle = 1;
  } else if (theta == kPi / 2) {
    m.angle = 0;
  } else {
    // Taking the absolute value gives up and down the same turn. With r 100, a knob 50 right and
    // 50 up has theta -pi/4, so the angle is 0.5 and the speed 0.5.
    m.angle = static_cast<float>((kPi / 2 - std::fabs(theta)) / (kPi / 2));
  }
  // Purely sideways yValue is 0, so the sideways distance supplies the speed and the sign of the
  // angle the direction.
  m.speed = (m.angle == 1 || m.angle == -1) ? std::fabs(m.xValue) : m.yValue;
  return m;
}

void Joystick::centreKnob() {
  knob_.moveCenter(QRectF(rect()).center().toPoint());
}

void Joystick::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  centreKnob();
}

void Joystick::mousePressEvent(QMouseEvent* event) {
  pointerPos_ = event->pos();
  if (knob_.contains(pointerPos_)) {
    pressed_ = true;
    Q_EMIT activated(true);
  }
  update();
}

void Joystick::mouseReleaseEvent(QMouseEvent*) {
  Q_EMIT activated(false);
  pressed_ = false;
  centreKnob();
  xValue_ = yValue_ = 0;
  update();
}

void Joystick::mouseMoveEvent(QMouseEvent* event) {
  pointerPos_ = event->pos();
  // Mouse tracking delivers moves with no button down; this test keeps hovering from driving.
  if (pressed_) {
    const Mapping m = map(pointerPos_);
    xValue_ = m.xValue;
    yValue_ = m.yValue;
    Q_EMIT drive(m.speed, m.angle, false);
    knob_.moveCenter(m.knob.toPoint());
  }
  update();
}

void Joystick::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawPixmap(0, 0, picture_);
  painter.setBrush(pressed_ ? QColor(255, 128, 0) : QColor(255, 230, 0));
  painter.drawEllipse(knob_);
  painter.setPen(QColor(180, 0, 0));
  QFont font = painter.font();
  font.setPointSize(9);
  painter.setFont(font);
  painter.drawText(10, 10, QStringLiteral("x: %1  y: %2").arg(xValue_).arg(yValue_));
}
