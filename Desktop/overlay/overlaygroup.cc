/*
 * Redraws the whole composite whenever a layer reports a change, then reports one itself. A
 * layer's signal runs overlayChangedHandler(), which gathers the shown layers and paints them into
 * image_; the receiver of overlayChanged() fetches the result through overlay(). Mouse events go
 * the other way, from the window to the layers.
 */
#include "Desktop/overlay/overlaygroup.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "Desktop/overlay/videooverlay.h"

OverlayGroup::OverlayGroup(QObject* parent)
    : QObject(parent), image_(640, 480, QImage::Format_ARGB32_Premultiplied) {
  image_.fill(0);
}

// Names are not checked for duplicates: a lookup or a removal takes the first match. Adding does
// not redraw.
void OverlayGroup::addOverlay(const QString& name, VideoOverlay* overlay) {
  if (!overlay) return;
  connect(overlay, &VideoOverlay::overlayChanged, this, &OverlayGroup::overlayChangedHandler);
  overlays_.append(qMakePair(name, overlay));
}

VideoOverlay* OverlayGroup::removeOverlay(const QString& name) {
  for (int i = 0; i < overlays_.size(); ++i) {
    if (overlays_[i].first != name) continue;
    VideoOverlay* overlay = overlays_[i].second;
    disconnect(overlay, nullptr, this, nullptr);
    overlays_.removeAt(i);
    return overlay;
  }
  return nullptr;
}

VideoOverlay* OverlayGroup::findOverlay(const QString& name) const {
  for (const auto& entry : overlays_) {
    if (entry.first == name) return entry.second;
  }
  return nullptr;
}

void OverlayGroup::reset() { image_.fill(0); }

void OverlayGroup::overlayChangedHandler() {
  // Without a widget as parent the image keeps its 640 x 480. A new image holds undefined pixels
  // until the clear or the copy below.
  if (auto* window = qobject_cast<QWidget*>(parent())) {
    if (image_.size() != window->size()) image_ = QImage(window->size(), QImage::Format_ARGB32_Premultiplied);
  }
  QList<const QImage*> shown;
  for (const auto& entry : overlays_) {
    VideoOverlay* overlay = entry.second;
    if (overlay->isEnabled() && overlay->isVisible()) shown.append(overlay->overlayImage());
  }
  // Drawn over transparent pixels, the lowest layer is a plain copy when
  // it covers the whole composite: the clear is left out then.
  const bool copyFirst = !shown.isEmpty() && shown.first()->size() == image_.size();
  // A first layer of 640 x 480 in a composite of that size skips the clear; one of 320 x 240 would
  // leave old pixels around it.
  if (!copyFirst) image_.fill(0);
  QPainter painter(&image_);
  for (int i = 0; i < shown.size(); ++i) {
    painter.setCompositionMode(i == 0 && copyFirst ? QPainter::CompositionMode_Source
                                                   : QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, *shown[i]);
  }
  // The painter ends before the signal, as receivers read the image at once.
  painter.end();
  emit overlayChanged();
}

void OverlayGroup::mousePressEvent(QMouseEvent* event) {
  // The loop runs over a copy of the list, so a slot that adds or removes a layer does not upset
  // it.
  for (const auto& entry : QList<QPair<QString, VideoOverlay*>>(overlays_)) entry.second->mousePressed(event->pos(), true);
}

void OverlayGroup::mouseReleaseEvent(QMouseEvent* event) {
  for (const auto& entry : QList<QPair<QString, VideoOverlay*>>(overlays_)) entry.second->mouseReleased(event->pos(), true);
}

void OverlayGroup::mouseMoveEvent(QMouseEvent* event) {
  const bool leftDown = event->buttons() & Qt::LeftButton;
  for (const auto& entry : QList<QPair<QString, VideoOverlay*>>(overlays_))
    entry.second->mouseMoved(event->pos(), leftDown, true);
}
