// A picture item of an overlay layer (VideoOverlay): three state pictures
// (normal, hover, pressed), a hit mask taken from a picture, and the mouse
// rules that move it between the states. The kinds say where the pictures
// come from. UI thread only; the layer it is added to owns and deletes it.
#ifndef DESKTOP_OVERLAY_OVERLAYITEM_H_
#define DESKTOP_OVERLAY_OVERLAYITEM_H_

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

class OverlayItem : public QObject {
  Q_OBJECT

 public:
  enum State { Normal = 0, Hover = 1, Pressed = 2 };

  // Placed at (0, 0) with exactly |size| (empty when none is given).
  explicit OverlayItem(const QString& name, const QSize& size = QSize(), QObject* parent = nullptr);

  QString name() const { return name_; }

  virtual bool isVisible() const { return visible_; }
  // Stores the flag; the owner repaints.
  virtual void setVisible(bool visible) { visible_ = visible; }
  virtual QPoint pos() const { return geometry_.topLeft(); }
  virtual QSize size() const { return geometry_.size(); }
  virtual QRect geometry() const { return geometry_; }
  virtual void move(int x, int y) { move(QPoint(x, y)); }
  virtual void move(const QPoint& pos) { geometry_.moveTopLeft(pos); }
  virtual void resize(int w, int h) { resize(QSize(w, h)); }
  // The kinds render their pictures afresh at the new size.
  virtual void resize(const QSize& size) { geometry_.setSize(size); }
  virtual State state() const { return state_; }
  virtual void setState(State state) { state_ = state; }
  // Stored and returned; painting does not apply it.
  virtual float opacity() const { return opacity_; }
  virtual void setOpacity(float opacity);
  virtual QImage mask() const { return mask_; }
  // A null mask makes the whole rectangle hit.
  virtual void setMask(const QImage& mask) { mask_ = mask; }
  // Inside the geometry (edges included) and, with a mask, on a pixel the
  // mask does not read as opaque white (a transparent picture pixel).
  virtual bool contains(const QPoint& p) const;
  // Draws the current picture at pos() and clears the dirty flag.
  virtual void paint(QPainter* painter);
  // Hover on a hit while no press is in progress; mouseDown is not used.
  virtual void mouseMoved(const QPoint& p, bool mouseDown);
  // Pressed on a hit (once: a second press while Pressed does nothing).
  virtual void mousePressed(const QPoint& p);
  // Back to Normal; emits released when a press was in progress, wherever
  // the release happens.
  virtual void mouseReleased(const QPoint& p);
  virtual QPixmap pixmap(State state);
  virtual QPixmap currentPixmap() { return pixmap(state_); }
  virtual void setDirty(bool dirty) { dirty_ = dirty; }
  virtual bool isDirty() const { return dirty_; }
  // A disabled item is drawn but takes no mouse input.
  virtual void setEnabled(bool enabled) { enabled_ = enabled; }
  virtual bool isEnabled() const { return enabled_; }
  virtual QPixmap statePixmap(State state) = 0;
  // Text items only.
  virtual void setText(const QString&) {}

  // The mask of |picture|: its transparent pixels read as opaque white.
  static QImage maskOf(const QPixmap& picture);

 Q_SIGNALS:
  void pressed();
  void released();
  void hovered();
  void requestRepaint();

 private:
  const QString name_;
  bool visible_ = true;
  QRect geometry_;
  float opacity_ = 1.0f;
  QImage mask_;
  State state_ = Normal;
  bool pressed_ = false;  // A press that started on the item is in progress.
  bool dirty_ = false;
  bool enabled_ = true;
};

#endif  // DESKTOP_OVERLAY_OVERLAYITEM_H_
