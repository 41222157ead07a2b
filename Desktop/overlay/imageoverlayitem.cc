/*
 * Loads three picture files, scales each to the item's size and answers state queries from the
 * stored results. Construction and every real resize go through load(), which reads the size held
 * by the base class, so that size has to be set first.
 */
#include "Desktop/overlay/imageoverlayitem.h"

namespace {

QPixmap loadScaled(const QString& path, const QSize& size) {
  QPixmap picture(path);
  // A size with a zero side, such as 0 x 40, leaves the picture at the file's own size.
  if (picture.isNull() || size.isEmpty()) return picture;
  return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

ImageOverlayItem::ImageOverlayItem(const QString& name, QObject* parent) : OverlayItem(name, QSize(), parent) {}

ImageOverlayItem::ImageOverlayItem(const QString& name, const QString& path, const QSize& size, QObject* parent)
    : ImageOverlayItem(name, path, path, path, size, parent) {}

ImageOverlayItem::ImageOverlayItem(const QString& name, const QString& normalPath, const QString& hoverPath,
                                   const QString& pressedPath, const QSize& size, QObject* parent)
    : OverlayItem(name, size, parent), normal_path_(normalPath), hover_path_(hoverPath), pressed_path_(pressedPath) {
  load();
  setMask(maskOf(normal_picture_));
}

void ImageOverlayItem::resize(const QSize& size) {
  // An unchanged size returns before load(), which would read all three files again.
  if (size == this->size()) return;
  OverlayItem::resize(size);
  load();
}

void ImageOverlayItem::load() {
  normal_picture_ = loadScaled(normal_path_, size());
  hover_picture_ = loadScaled(hover_path_, size());
  pressed_picture_ = loadScaled(pressed_path_, size());
}

QPixmap ImageOverlayItem::statePixmap(State state) {
  if (state == Hover) return hover_picture_;
  if (state == Pressed) return pressed_picture_;
  return normal_picture_;
}
