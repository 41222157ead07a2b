/*
 * Keeps a separate window lined up with its parent and paints the child widgets into it through a
 * canvas. An event filter on the parent and its top-level window triggers updatePosition(). Each
 * paint fills canvas_ first, then applyShape() sets the opacity or cuts the window mask from it,
 * and the canvas is drawn last.
 */
#include "Desktop/overlay/overlaywidget.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>

#include "Desktop/overlay/screencompositing.h"

OverlayWidget::OverlayWidget(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput) {
  // The two modes exclude each other and are settled here once.
  translucent_ = screencompositing::available();
  masked_ = !translucent_;
  if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  canvas_ = QPixmap(0, 0);
  if (parent) {
    QWidget* top = parent;
    while (top->parentWidget()) top = top->parentWidget();
    top_level_ = top;
    // A child widget gets no move event when its top-level window moves, so both are watched.
    top->installEventFilter(this);
    if (top != parent) parent->installEventFilter(this);
  }
}

bool OverlayWidget::eventFilter(QObject* watched, QEvent* event) {
  const bool parentChanged =
      watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Move);
  const bool topMoved = watched == top_level_ && event->type() == QEvent::Move;
  if (parentChanged || topMoved) updatePosition();
  // The event still reaches the watched widget.
  return false;
}

void OverlayWidget::updatePosition() {
  QWidget* parent = parentWidget();
  if (!parent) return;
  const QPoint topLeft = parent->mapToGlobal(parent->rect().topLeft());
  const QPoint bottomRight = parent->mapToGlobal(parent->rect().bottomRight());
  // QRect's bottom right corner is the last pixel inside: a parent 100 wide at x = 200 has corners
  // 200 and 299, and 299 - 200 + 1 gives 100.
  setGeometry(topLeft.x(), topLeft.y(), bottomRight.x() - topLeft.x() + 1, bottomRight.y() - topLeft.y() + 1);
  update();
}

QPixmap OverlayWidget::renderChild(QWidget* w) {
  if (!w) return QPixmap();
  const QRect r = w->rect();
  QPixmap picture(r.size());
  picture.fill(Qt::transparent);
  w->render(&picture, r.topLeft(), QRegion(r),
            QWidget::RenderFlags(QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask));
  return picture;
}

void OverlayWidget::paintEvent(QPaintEvent*) {
  if (canvas_.size() != size()) canvas_ = QPixmap(size());
  canvas_.fill(Qt::transparent);
  {
    // The braces end this painter before applyShape() reads the canvas's mask.
    QPainter painter(&canvas_);
    for (QObject* child : children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w && !w->isWindow() && w->isVisible()) painter.drawPixmap(w->geometry().topLeft(), renderChild(w));
    }
  }
  applyShape();
  // The children paint themselves over this; the canvas clears what lies
  // between them where the compositor blends.
  QPainter self(this);
  self.setCompositionMode(QPainter::CompositionMode_Source);
  self.drawPixmap(0, 0, canvas_);
}

void OverlayWidget::applyShape() {
  if (translucent_) updateAlpha();
  if (!masked_) return;
  QRegion shape = canvas_.isNull() ? QRegion() : QRegion(canvas_.mask());
  // An empty region would lift the mask and show the whole window: keep
  // one pixel outside it instead.
  if (shape.isEmpty()) shape = QRegion(-1, -1, 1, 1);
  // Setting a mask can cause another paint, so an unchanged one is left alone.
  if (shape != mask()) setMask(shape);
}

void OverlayWidget::updateAlpha() {
  // The divisor is a double: 51 gives 0.2, where whole numbers would give 0.
  if (translucent_) setWindowOpacity(alpha_ / 255.0);
}

void OverlayWidget::setAlpha(quint8 alpha) {
  if (alpha == alpha_) return;
  alpha_ = alpha;
  updateAlpha();
  update();
}

void OverlayWidget::hideEvent(QHideEvent* event) {
  // In the masked mode the emptied canvas shrinks the window to the one outside pixel, so the old
  // shape is gone before the next show.
  canvas_.fill(Qt::transparent);
  applyShape();
  QWidget::hideEvent(event);
}
