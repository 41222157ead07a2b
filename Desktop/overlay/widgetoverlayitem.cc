/*
 * Keeps the item in step with a widget by two paths: stateChanged() copies visibility and enabled
 * state and requests a repaint, while statePixmap() renders the picture and sets the item's size
 * and position as it goes.
 */
#include "Desktop/overlay/widgetoverlayitem.h"

#include <QMetaMethod>

namespace {

// |w|'s rectangle in global coordinates.
QRect globalRect(const QWidget* w) {
  // A top-level widget's pos() includes the window frame, so its own origin is mapped instead.
  const QPoint origin = w->parentWidget() ? w->parentWidget()->mapToGlobal(w->pos()) : w->mapToGlobal(QPoint(0, 0));
  return QRect(origin, w->size());
}

}  // namespace

WidgetOverlayItem::WidgetOverlayItem(const QString& name, QObject* parent) : OverlayItem(name, QSize(), parent) {}

void WidgetOverlayItem::setWidget(QWidget* widget) {
  if (widget_) disconnect(widget_, nullptr, this, nullptr);
  widget_ = widget;
  if (!widget_) return;
  connect(widget_, &QObject::destroyed, this, &WidgetOverlayItem::widgetDeletedHandler);
  // QWidget has no stateChanged(), hence the lookup by name; without it, other widgets would cause
  // a failed connect.
  if (widget_->metaObject()->indexOfSignal("stateChanged()") >= 0)
    connect(widget_, SIGNAL(stateChanged()), this, SLOT(widgetStateChanged()));
}

void WidgetOverlayItem::widgetDeletedHandler() { widget_ = nullptr; }

void WidgetOverlayItem::widgetStateChanged() {
  if (widget_) {
    setVisible(widget_->isVisible());
    setEnabled(widget_->isEnabled());
  }
  emit requestRepaint();
}

QPixmap WidgetOverlayItem::statePixmap(State) {
  picture_.fill(Qt::transparent);
  if (!widget_ || !reference_) return picture_;
  // With the reference at (100,100) sized 640x480 and the widget at (90,120) sized 50x20, global
  // is (100,120) 40x20, local starts at (10,0) and the item moves to (0,20).
  const QRect global = globalRect(widget_) & globalRect(reference_);
  if (global.isEmpty() || !widget_->isVisible()) return picture_;
  const QRect local(widget_->mapFromGlobal(global.topLeft()), global.size());
  if (picture_.size() != local.size()) picture_ = QPixmap(local.size());
  picture_.fill(Qt::transparent);
  widget_->render(&picture_, QPoint(0, 0), QRegion(local),
                  QWidget::RenderFlags(QWidget::DrawWindowBackground | QWidget::DrawChildren));
  if (picture_.size() != size()) resize(picture_.size());
  move(reference_->mapFromGlobal(widget_->mapToGlobal(local.topLeft())));
  return picture_;
}
