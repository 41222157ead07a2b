// One overlay layer over a video window: an ordered list of items painted
// off screen into one transparent, premultiplied ARGB image the size of the
// layer's Qt parent (the video window). Mouse positions arrive in reference
// coordinates (640 x 480 unless given) and are scaled to the parent's
// pixels before the items see them; every visible item sees every event.
// The image is rendered afresh only on repaint. UI thread only; the layer
// owns its items and is a Qt child of the video window.
#ifndef DESKTOP_OVERLAY_VIDEOOVERLAY_H_
#define DESKTOP_OVERLAY_VIDEOOVERLAY_H_

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>

class OverlayItem;
class QPainter;
class QPaintDevice;

class VideoOverlay : public QObject {
  Q_OBJECT

 public:
  explicit VideoOverlay(QObject* parent = nullptr);
  VideoOverlay(int referenceWidth, int referenceHeight, QObject* parent = nullptr);
  ~VideoOverlay() override;

  virtual QImage* overlayImage() { return &image_; }
  // Enabling repaints; disabling while a mouse button is held first
  // delivers a release at the pointer's position in the parent window, so
  // a press in progress ends, then hides the layer.
  virtual void setEnabled(bool enabled);
  virtual bool isEnabled() const { return enabled_; }
  // With |update|, a change repaints (forced).
  virtual void setVisible(bool visible, bool update);
  virtual bool isVisible() const { return visible_; }
  virtual void render(QPainter* painter);
  virtual void render(QPaintDevice* device);
  // The first item named |name|, or null.
  virtual OverlayItem* item(const QString& name) const;
  // Takes ownership; null does nothing.
  virtual void addItem(OverlayItem* item);
  // Disconnects, unlists and deletes the item; null or unknown does nothing.
  virtual void removeItem(OverlayItem* item);
  virtual void removeItem(const QString& name);

  QList<OverlayItem*> items() const { return items_; }
  int referenceWidth() const { return reference_width_; }
  int referenceHeight() const { return reference_height_; }
  void setReferenceSize(int width, int height);
  // The Qt parent's size when it is a widget, else the last one known.
  int parentWidth();
  int parentHeight();

 public Q_SLOTS:
  virtual void mousePressed(const QPoint& mousePos, bool update);
  virtual void mouseReleased(const QPoint& mousePos, bool update);
  virtual void mouseMoved(const QPoint& mousePos, bool mouseDown, bool update);
  void mousePressed(const QPoint& mousePos) { mousePressed(mousePos, true); }
  void mouseReleased(const QPoint& mousePos) { mouseReleased(mousePos, true); }
  void mouseMoved(const QPoint& mousePos, bool mouseDown) { mouseMoved(mousePos, mouseDown, true); }
  virtual void repaint() { repaint(false); }
  // Nothing while disabled, or hidden unless forced; otherwise renders the
  // items into a cleared image and emits overlayChanged.
  virtual void repaint(bool force);
  // Paints the items (after a repaint request) or the cached image.
  virtual void paint(QPainter* painter);
  // A reference position in parent pixels (integer scaling, truncating).
  QPoint parentToLocal(const QPoint& parentPoint);

 Q_SIGNALS:
  void overlayChanged();

 private:
  void init();
  enum class Mouse { Press, Release, Move };
  void route(Mouse what, const QPoint& mousePos, bool mouseDown, bool update);

  int reference_width_ = 640;
  int reference_height_ = 480;
  int parent_width_ = 640;
  int parent_height_ = 480;
  bool visible_ = false;
  bool enabled_ = false;
  bool items_need_paint_ = true;
  QImage image_;
  QList<OverlayItem*> items_;  // Owned.
};

#endif  // DESKTOP_OVERLAY_VIDEOOVERLAY_H_
