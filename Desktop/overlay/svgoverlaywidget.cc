/*
 * Keeps one rendered pixmap per mouse state, so a state lookup only hands out a finished picture.
 * Construction from a file and each change of size go through renderAll(), which replaces the
 * three pictures and the mask together.
 */
#include "Desktop/overlay/svgoverlaywidget.h"

#include <QPainter>
#include <QSvgRenderer>

SvgOverlayWidget::SvgOverlayWidget(const QString& name, QObject* parent)
    : OverlayItem(name, QSize(), parent), renderer_(new QSvgRenderer) {}

SvgOverlayWidget::SvgOverlayWidget(const QString& name, const QString& svgFile, const QString& normalId,
                                   const QString& hoverId, const QString& pressedId, const QSize& size,
                                   QObject* parent)
    : OverlayItem(name, size, parent),
      renderer_(new QSvgRenderer(svgFile)),
      normal_id_(normalId),
      hover_id_(hoverId),
      pressed_id_(pressedId) {
  renderAll();
}

SvgOverlayWidget::~SvgOverlayWidget() = default;

void SvgOverlayWidget::resize(const QSize& size) {
  if (size == this->size()) return;
  // The base takes the new size first because renderAll() reads it back through size().
  OverlayItem::resize(size);
  renderAll();
}

void SvgOverlayWidget::renderAll() {
  hover_picture_ = renderElement(hover_id_, size());
  normal_picture_ = renderElement(normal_id_, size());
  pressed_picture_ = renderElement(pressed_id_, size());
  setMask(maskOf(normal_picture_));
}

QPixmap SvgOverlayWidget::renderElement(const QString& id, const QSize& size) {
  if (size.isEmpty()) return QPixmap();
  QPixmap picture(size);
  // A new QPixmap holds undefined pixels, so without this fill the areas the element leaves
  // unpainted would show garbage.
  picture.fill(Qt::transparent);
  if (renderer_->isValid() && renderer_->elementExists(id)) {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    renderer_->render(&painter, id, QRectF(0, 0, size.width(), size.height()));
  }
  return picture;
}

QPixmap SvgOverlayWidget::statePixmap(State state) {
  if (state == Hover) return hover_picture_;
  if (state == Pressed) return pressed_picture_;
  // Any state other than Hover and Pressed gets the normal picture.
  return normal_picture_;
}
