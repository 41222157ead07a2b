/*
 * Keeps a list of overlay items, paints them into a cached image and passes mouse events on to
 * them. A mouse event is scaled to the parent's pixels and offered to the items, and if one ends
 * up dirty the layer can repaint. Repainting marks the items as needing paint, draws them into the
 * image and then emits overlayChanged. Later render calls copy that image until the mark is set
 * again. Mouse events and repaints both depend on the enabled and visible flags, so the order in
 * which these change matters.
 */
#include "Desktop/overlay/videooverlay.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "Desktop/overlay/overlayitem.h"

VideoOverlay::VideoOverlay(QObject* parent) : QObject(parent) { init(); }

VideoOverlay::VideoOverlay(int referenceWidth, int referenceHeight, QObject* parent)
    : QObject(parent), reference_width_(referenceWidth), reference_height_(referenceHeight) {
  init();
}

void VideoOverlay::init() {
  image_ = QImage(parentWidth(), parentHeight(), QImage::Format_ARGB32_Premultiplied);
  image_.fill(0);
  setEnabled(true);
  setVisible(true, true);
  // The two setters above have already repainted, which cleared this flag with no items in the
  // list. Setting it again makes the next paint draw the items themselves instead of the blank
  // image.
  items_need_paint_ = true;
}

VideoOverlay::~VideoOverlay() {
  qDeleteAll(items_);
  items_.clear();
}

void VideoOverlay::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  if (!enabled && QApplication::mouseButtons() != Qt::NoButton) {
    // The release lands where the user sees the pointer: its position in
    // the parent window, given back in reference coordinates.
    QPoint at = QCursor::pos();
    if (auto* window = qobject_cast<QWidget*>(parent())) {
      const QPoint local = window->mapFromGlobal(at);
      const int w = parentWidth(), h = parentHeight();
      // This is the inverse of parentToLocal: in a window 1280 wide with reference width 640,
      // local x 320 becomes 160, which route later scales back to 320.
      at = QPoint(w > 0 ? local.x() * reference_width_ / w : local.x(),
                  h > 0 ? local.y() * reference_height_ / h : local.y());
    }
    mouseReleased(at, true);
  }
  // Cleared only after the release above, because route drops events once the layer is disabled.
  enabled_ = enabled;
  if (enabled_)
    repaint(true);
  else
    setVisible(false, true);
}

void VideoOverlay::setVisible(bool visible, bool update) {
  if (visible == visible_) return;
  visible_ = visible;
  // Forced because, when hiding, visible_ is already false and a plain repaint would return before
  // emitting overlayChanged.
  if (update) repaint(true);
}

void VideoOverlay::render(QPainter* painter) {
  if (painter) paint(painter);
}

void VideoOverlay::render(QPaintDevice* device) {
  if (!device) return;
  QPainter painter(device);
  paint(&painter);
}

OverlayItem* VideoOverlay::item(const QString& name) const {
  for (OverlayItem* i : items_) {
    if (i->name() == name) return i;
  }
  return nullptr;
}

void VideoOverlay::addItem(OverlayItem* item) {
  if (!item) return;
  items_.append(item);
  // Item requests go to the overload without arguments, which does not force, so they do nothing
  // while the layer is hidden.
  connect(item, &OverlayItem::requestRepaint, this, qOverload<>(&VideoOverlay::repaint));
}

void VideoOverlay::removeItem(OverlayItem* item) {
  if (!item || !items_.contains(item)) return;
  disconnect(item, nullptr, this, nullptr);
  items_.removeOne(item);
  delete item;
}

// An unknown name yields null, which is ignored; of several items with the same name only the
// first goes.
void VideoOverlay::removeItem(const QString& name) { removeItem(item(name)); }

// Affects only the mapping of mouse positions, so nothing is repainted.
void VideoOverlay::setReferenceSize(int width, int height) {
  if (width != reference_width_) reference_width_ = width;
  if (height != reference_height_) reference_height_ = height;
}

int VideoOverlay::parentWidth() {
  if (auto* w = qobject_cast<QWidget*>(parent())) parent_width_ = w->width();
  return parent_width_;
}

int VideoOverlay::parentHeight() {
  if (auto* w = qobject_cast<QWidget*>(parent())) parent_height_ = w->height();
  return parent_height_;
}

// Multiplies before dividing, since 101 / 480 alone would truncate to 0. With the default
// reference size and a 1280 x 720 parent, (320, 101) becomes (640, 151).
QPoint VideoOverlay::parentToLocal(const QPoint& parentPoint) {
  // A zero reference size leaves the point as it is rather than divide by it.
  const int x = reference_width_ ? parentPoint.x() * parentWidth() / reference_width_ : parentPoint.x();
  const int y = reference_height_ ? parentPoint.y() * parentHeight() / reference_height_ : parentPoint.y();
  return QPoint(x, y);
}

void VideoOverlay::mousePressed(const QPoint& mousePos, bool update) {
  route(Mouse::Press, mousePos, false, update);
}

void VideoOverlay::mouseReleased(const QPoint& mousePos, bool update) {
  route(Mouse::Release, mousePos, false, update);
}

void VideoOverlay::mouseMoved(const QPoint& mousePos, bool mouseDown, bool update) {
  route(Mouse::Move, mousePos, mouseDown, update);
}

void VideoOverlay::route(Mouse what, const QPoint& mousePos, bool mouseDown, bool update) {
  if (!enabled_ || !visible_) return;
  const QPoint p = parentToLocal(mousePos);
  bool dirty = false;
  // A copy: an item's signal may lead its owner to change the list.
  const QList<OverlayItem*> items = items_;
  for (OverlayItem* i : items) {
    // An earlier item's handler may have removed and deleted this one, so the pointer is looked up
    // in the live list before it is used. Items added during the loop do not see this event.
    if (!items_.contains(i) || !i->isVisible()) continue;
    switch (what) {
      case Mouse::Press: i->mousePressed(p); break;
      case Mouse::Release: i->mouseReleased(p); break;
      case Mouse::Move: i->mouseMoved(p, mouseDown); break;
    }
    if (items_.contains(i) && i->isDirty()) dirty = true;
  }
  if (update && dirty) repaint();
}

void VideoOverlay::repaint(bool force) {
  if (!enabled_) return;
  if (!visible_ && !force) return;
  // Must be set before paint is called, or paint would copy image_ onto itself instead of drawing
  // the items.
  items_need_paint_ = true;
  const QSize size(parentWidth(), parentHeight());
  if (image_.size() != size) image_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  // Clears the previous picture, or the uninitialised pixels of a newly allocated image.
  image_.fill(0);
  QPainter painter(&image_);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  paint(&painter);
  // Painting ends before the signal, so that receivers read a finished image.
  painter.end();
  emit overlayChanged();
}

void VideoOverlay::paint(QPainter* painter) {
  if (!painter) return;
  if (!items_need_paint_) {
    painter->drawImage(0, 0, image_);
    return;
  }
  // List order is paint order: items added later cover earlier ones.
  for (OverlayItem* i : items_) {
    if (i->isVisible()) i->paint(painter);
  }
  items_need_paint_ = false;
}
