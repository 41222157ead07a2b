/*
 * Moves one item between its three states as mouse positions come in, and marks it dirty when its
 * picture has to change. contains() decides what counts as a hit, and paint() draws the current
 * state's picture and clears the mark.
 */
#include "Desktop/overlay/overlayitem.h"

#include <QBitmap>
#include <QPainter>

OverlayItem::OverlayItem(const QString& name, const QSize& size, QObject* parent)
    : QObject(parent), name_(name), geometry_(QPoint(0, 0), size.isValid() ? size : QSize(0, 0)) {}

void OverlayItem::setOpacity(float opacity) {
  if (opacity != opacity_) opacity_ = opacity;
}

bool OverlayItem::contains(const QPoint& p) const {
  if (!geometry_.contains(p)) return false;
  if (mask_.isNull()) return true;
  // The mask has the picture's own coordinates: with the item at (10, 20), the point (15, 22)
  // reads mask pixel (5, 2). A point beyond a smaller mask is a miss.
  const QPoint local = p - pos();
  if (!mask_.valid(local)) return false;
  return mask_.pixel(local) != 0xffffffffu;
}

void OverlayItem::paint(QPainter* painter) {
  const QPixmap picture = currentPixmap();
  if (painter && !picture.isNull()) painter->drawPixmap(pos(), picture);
  dirty_ = false;
}

void OverlayItem::mouseMoved(const QPoint& p, bool) {
  if (!enabled_) return;
  // While a press is in progress neither branch applies, so dragging off the item leaves it
  // Pressed.
  if (contains(p) && !pressed_) {
    if (state_ != Hover) {
      state_ = Hover;
      dirty_ = true;
      emit hovered();
    }
  } else if (!pressed_ && state_ != Normal) {
    state_ = Normal;
    dirty_ = true;
  }
}

void OverlayItem::mousePressed(const QPoint& p) {
  if (!enabled_) return;
  if (contains(p)) {
    if (state_ == Pressed) return;
    state_ = Pressed;
    pressed_ = true;
    dirty_ = true;
    emit pressed();
  } else if (state_ != Normal) {
    state_ = Normal;
    dirty_ = true;
  }
}

void OverlayItem::mouseReleased(const QPoint&) {
  if (!enabled_ || state_ == Normal) return;
  state_ = Normal;
  if (pressed_) {
    pressed_ = false;
    dirty_ = true;
    emit released();
  }
}

QPixmap OverlayItem::pixmap(State state) {
  // A value outside the enum falls back to Normal.
  if (state != Hover && state != Pressed) state = Normal;
  return statePixmap(state);
}

QImage OverlayItem::maskOf(const QPixmap& picture) {
  if (picture.isNull()) return QImage();
  return picture.mask().toImage();
}
