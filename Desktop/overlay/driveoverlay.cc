/*
 * Turns presses and drags in a half-disc into speed and angle signals, and clicks on five picture
 * buttons into turn, back-up and camera signals. The mouse handlers let pointToDrive() compute
 * speed_ and angle_, emit, and then pass the event on to VideoOverlay. layout() works out the
 * geometry afresh from the parent's size at each call, so hit testing, driving and item placement
 * use the same numbers. pressed_ spans a drag from press to release; the button slots leave it
 * alone.
 */
#include "Desktop/overlay/driveoverlay.h"

#include <cmath>
#include <memory>

#include <QPainter>
#include <QSettings>
#include <QSvgRenderer>

#include "Desktop/drive/drivesettings.h"
#include "Desktop/overlay/pointer.h"
#include "Desktop/overlay/svgoverlaywidget.h"

namespace {

const char kSvg[] = ":/MoxDesktop/Resources/DriveOverlay.svg";
constexpr double kPi = 3.14159265358979323846;

struct ButtonItem {
  const char* name;
  const char* normal;
  const char* pressed;
  int w, h;  // the reference layout's size
};
// In the order they are added; the first, the area, is drawn and takes no input.
const ButtonItem kItems[] = {
    {"DriveOverlayWidget", "DriveOverlay", "DriveOverlay", 620, 310},
    {"LeftArrowWidget", "LeftArrowButton", "LeftArrowButtonDown", 206, 26},
    {"RightArrowWidget", "RightArrowButton", "RightArrowButtonDown", 206, 26},
    {"DownArrowWidget", "DownArrowButton", "DownArrowButtonDown", 206, 26},
    {"CameraUpWidget", "CameraUp", "CameraUpPressed", 50, 24},
    {"CameraDownWidget", "CameraDown", "CameraDownPressed", 50, 24},
};

int scaled(int size, double fraction) { return static_cast<int>(size * fraction); }

// Read at each press, so a changed setting counts from the next one; a missing entry means true.
bool snapToNeutral() { return DriveSettings::userSettings()->value(QStringLiteral("driving/snapToNeutral"), true).toBool(); }

}  // namespace

DriveOverlay::DriveOverlay(QObject* parent) : VideoOverlay(parent) { buildItems(); }

DriveOverlay::DriveOverlay(int referenceWidth, int referenceHeight, QObject* parent)
    : VideoOverlay(referenceWidth, referenceHeight, parent) {
  buildItems();
}

// Defined here, where QSvgRenderer is a complete type: the unique_ptr members need that to delete
// it, and the header only forward-declares it.
DriveOverlay::~DriveOverlay() = default;

void DriveOverlay::buildItems() {
  drive_cursor_ = std::make_unique<QSvgRenderer>(QStringLiteral(":/MoxDesktop/Resources/DriveCursor.svg"));
  turbo_cursor_ = std::make_unique<QSvgRenderer>(QStringLiteral(":/MoxDesktop/Resources/TurboCursor.svg"));
  const QString svg = QLatin1String(kSvg);
  for (const ButtonItem& button : kItems) {
    addItem(new SvgOverlayWidget(QLatin1String(button.name), svg, QLatin1String(button.normal),
                                 QLatin1String(button.normal), QLatin1String(button.pressed), QSize(button.w, button.h)));
  }
  item(QStringLiteral("DriveOverlayWidget"))->setEnabled(false);
  auto wire = [this](const char* name, void (DriveOverlay::*onPress)(), void (DriveOverlay::*onRelease)()) {
    OverlayItem* i = item(QLatin1String(name));
    connect(i, &OverlayItem::pressed, this, onPress);
    connect(i, &OverlayItem::released, this, onRelease);
  };
  wire("LeftArrowWidget", &DriveOverlay::leftPressed, &DriveOverlay::leftReleased);
  wire("RightArrowWidget", &DriveOverlay::rightPressed, &DriveOverlay::rightReleased);
  wire("DownArrowWidget", &DriveOverlay::downPressed, &DriveOverlay::downReleased);
  wire("CameraUpWidget", &DriveOverlay::cameraUpPressed, &DriveOverlay::cameraUpReleased);
  wire("CameraDownWidget", &DriveOverlay::cameraDownPressed, &DriveOverlay::cameraDownReleased);
  layoutItems();
  resetDriveMode();
}

// In a 1280 x 720 parent the margin is 20 and the width 1240, so the area is 1240 x 620 with its
// top at 720 - 620 - 52 = 48. The centre is (640, 668), one pixel below the area's last row,
// because the rectangle covers rows 48 to 667.
DriveOverlay::Layout DriveOverlay::layout() {
  const int w = parentWidth(), h = parentHeight();
  const int margin = scaled(w, 0.015625);
  const int width = w - 2 * margin;
  const int height = width / 2;
  const int top = h - height - scaled(h, 0.07291666666666667);
  Layout l;
  l.area = QRect(margin, top, width, height);
  l.radius = width / 2;
  l.centre = QPoint(margin + width / 2, top + height);
  l.dead_x = scaled(w, 0.021875);
  l.dead_y = scaled(h, 0.029166666666666667);
  return l;
}

QRect DriveOverlay::driveArea() { return layout().area; }

bool DriveOverlay::isInDriveArea(const QPoint& p) {
  const Layout l = layout();
  if (!l.area.contains(p)) return false;
  const double dx = p.x() - l.centre.x(), dy = l.centre.y() - p.y();
  // The distance loses its fraction first, so with radius 620 a point 620.9 away is still inside.
  return static_cast<int>(std::sqrt(dx * dx + dy * dy)) <= l.radius;
}

// Works in offsets from the centre with y pointing up. With radius 620, a point 300 right and 300
// up gives theta pi/4, angle 0.5 and speed 300 / 620, about 0.48: speed is the upward part, not
// the distance.
void DriveOverlay::pointToDrive(const QPoint& p, float& speed, float& angle, QPoint* clamped) {
  const Layout l = layout();
  const double r = l.radius;
  double dx = p.x() - l.centre.x();
  double dy = l.centre.y() - p.y();
  // dead_x is the full width of its band and is halved for each side, while dead_y is the whole
  // height above the bottom edge. A pointer below that edge counts as on it, so dragging downward
  // never gives a reverse speed.
  if (std::fabs(dx) < l.dead_x / 2) dx = 0;
  if (std::fabs(dy) < l.dead_y || dy < 0) dy = 0;
  if (dy > r) dy = r;
  if (dx > r) dx = r;
  if (dx < -r) dx = -r;
  double theta;
  if (dx == 0)
    theta = kPi / 2;
  else if (dy == 0)
    theta = dx < 0 ? kPi : 0;
  else
    theta = std::atan2(dy, dx);
  // Limiting the axes one by one still leaves the corners outside the rim: (620, 620) is about 877
  // away and is pulled back along its angle to about (438, 438).
  if (std::sqrt(dx * dx + dy * dy) > r) {
    dx = r * std::cos(theta);
    dy = r * std::sin(theta);
  }
  // An offset from the centre with y up, not a window position.
  if (clamped) *clamped = QPoint(static_cast<int>(dx), static_cast<int>(dy));
  // Exact comparison works since the branches above assign these very constants. The ends come out
  // as -1 for left and 1 for right, with 0 straight ahead.
  if (theta == kPi)
    angle = -1;
  else if (theta == 0)
    angle = 1;
  else if (theta == kPi / 2)
    angle = 0;
  else
    angle = static_cast<float>((kPi / 2 - std::fabs(theta)) / (kPi / 2));
  // Zero radius (a window too small for an area) drives nothing.
  if (r <= 0)
    speed = 0;
  else if (angle == 1 || angle == -1)
    speed = static_cast<float>(std::fabs(dx) / r);
  else
    speed = static_cast<float>(dy / r);
}

void DriveOverlay::setVisible(bool visible, bool update) {
  VideoOverlay::setVisible(visible, update);
  if (!visible) emit setCursor(QCursor(Qt::ArrowCursor));
}

void DriveOverlay::mousePressed(const QPoint& mousePos, bool) {
  if (isEnabled() && isVisible()) {
    QPoint p = parentToLocal(mousePos);
    if (isInDriveArea(p)) {
      if (snapToNeutral()) {
        const Layout l = layout();
        // On the centre line, so the angle starts at 0. p is replaced along with the real pointer,
        // so this press already drives from here instead of waiting for a move event.
        const QPoint neutral(l.centre.x(), l.centre.y() - l.dead_y / 2 - 10);
        pointer::moveBy(neutral - p);
        p = neutral;
      }
      pointToDrive(p, speed_, angle_);
      updateCursor(speed_, angle_);
      pressed_ = true;
      emit activated(true);
      emit drive(speed_, angle_, true);
    }
  }
  VideoOverlay::mousePressed(mousePos, true);
}

void DriveOverlay::mouseMoved(const QPoint& mousePos, bool mouseDown, bool) {
  if (isEnabled() && isVisible()) {
    const QPoint p = parentToLocal(mousePos);
    QPoint clamped;
    // Also runs while hovering, to turn the pointer; drive() goes out during a drag alone, inside
    // the area or not.
    pointToDrive(p, speed_, angle_, &clamped);
    if (pressed_) emit drive(speed_, angle_, true);
    if (pressed_ || isInDriveArea(p))
      updateCursor(speed_, angle_);
    else
      emit setCursor(QCursor(Qt::ArrowCursor));
  }
  VideoOverlay::mouseMoved(mousePos, mouseDown, true);
}

void DriveOverlay::mouseReleased(const QPoint& mousePos, bool) {
  // Tested before the visibility check, so a drag that ends after the layer was hidden or disabled
  // is still reported ended.
  if (pressed_) {
    pressed_ = false;
    emit activated(false);
  }
  if (isEnabled() && isVisible()) {
    if (isInDriveArea(parentToLocal(mousePos)))
      updateCursor(speed_, angle_);
    else
      emit setCursor(QCursor(Qt::ArrowCursor));
  }
  VideoOverlay::mouseReleased(mousePos, true);
}

void DriveOverlay::repaint(bool force) {
  layoutItems();
  VideoOverlay::repaint(force);
}

void DriveOverlay::layoutItems() {
  // Items are made after the base constructor has painted once.
  OverlayItem* area = item(QStringLiteral("DriveOverlayWidget"));
  if (!area) return;
  const int w = parentWidth(), h = parentHeight();
  const Layout l = layout();
  area->move(l.area.topLeft());
  area->resize(l.area.size());

  const QSize cameraSize(scaled(w, 0.078125), scaled(h, 0.05));
  const int cameraX = scaled(w, 0.0546875);
  const int line = scaled(h, 0.11458333333333333);
  const int gap = scaled(h, 0.0020833333333333333);
  // Sized before they are placed, so that the first layout after the
  // window changes size already centres them and keeps them apart.
  OverlayItem* up = item(QStringLiteral("CameraUpWidget"));
  up->resize(cameraSize);
  up->move(cameraX - up->size().width() / 2, line - up->size().height() - gap);
  OverlayItem* down = item(QStringLiteral("CameraDownWidget"));
  down->resize(cameraSize);
  down->move(cameraX - up->size().width() / 2, line);

  // The arrows sit in the strip that layout() leaves below the area. The second and third are
  // placed from their left neighbour's right edge, so a neighbour has to be resized before the
  // next one is moved.
  const int rowTop = l.area.bottom() + gap;
  const QSize arrowSize(l.area.width() / 3, scaled(h, 0.05416666666666667));
  const int step = scaled(w, 0.0015625);
  OverlayItem* left = item(QStringLiteral("LeftArrowWidget"));
  left->move(l.area.left(), rowTop);
  left->resize(arrowSize);
  OverlayItem* back = item(QStringLiteral("DownArrowWidget"));
  back->move(left->geometry().right() + step, rowTop);
  back->resize(arrowSize);
  OverlayItem* right = item(QStringLiteral("RightArrowWidget"));
  right->move(back->geometry().right() + step, rowTop);
  right->resize(arrowSize);
}

// Angle -1 to 1 becomes -90 to 90 degrees, clockwise for right. The two translations turn the
// picture about its middle, which is also the hot spot. The speed is not used.
void DriveOverlay::updateCursor(float, float angle) {
  QSvgRenderer& renderer = turbo_active_ ? *turbo_cursor_ : *drive_cursor_;
  const QSize size = renderer.defaultSize().isValid() ? renderer.defaultSize() : QSize(48, 48);
  QPixmap picture(size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  painter.translate(size.width() / 2.0, size.height() / 2.0);
  painter.rotate(angle * 90.0);
  painter.translate(-size.width() / 2.0, -size.height() / 2.0);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  painter.end();
  emit setCursor(QCursor(picture, size.width() / 2, size.height() / 2));
}

void DriveOverlay::resetDriveMode() {
  emit setCursor(QCursor(Qt::ArrowCursor));
  if (pressed_) emit activated(false);
}

void DriveOverlay::turboModeActive(std::string, bool active) {
  turbo_active_ = active;
  updateCursor(speed_, angle_);
}

// A button sends its speed once per press, negative for left, and stores it so that speed()
// agrees. The release sends activated(false) and no zero speed.
void DriveOverlay::leftPressed() {
  speed_ = -0.3f;
  emit activated(true);
  emit turn(-0.3f);
}

void DriveOverlay::leftReleased() { emit activated(false); }

void DriveOverlay::rightPressed() {
  speed_ = 0.3f;
  emit activated(true);
  emit turn(0.3f);
}

void DriveOverlay::rightReleased() { emit activated(false); }

void DriveOverlay::downPressed() {
  speed_ = -0.1f;
  emit activated(true);
  emit move(-0.1f);
}

void DriveOverlay::downReleased() { emit activated(false); }

void DriveOverlay::cameraUpPressed() { emit cameraUp(); }

// Nothing to end, since a camera press emits no activated(). The slot exists because wire()
// connects both signals of a button.
void DriveOverlay::cameraUpReleased() {}

void DriveOverlay::cameraDownPressed() { emit cameraDown(); }

void DriveOverlay::cameraDownReleased() {}
