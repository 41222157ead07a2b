// A frameless tool window that sits exactly over another widget (its
// parent) and shows its own child widgets over it with per-pixel alpha;
// input passes through it to what lies below. The children are rendered
// into a canvas at every paint. Where the screen composites, the window
// is translucent and the constant alpha is its opacity; where it does not
// (a plain X server such as Xvfb), the window is masked to the canvas's
// opaque pixels. Follows the parent's moves and resizes and those of the
// parent's top-level window. UI thread only; a Qt child of its parent.
#ifndef DESKTOP_OVERLAY_OVERLAYWIDGET_H_
#define DESKTOP_OVERLAY_OVERLAYWIDGET_H_

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class OverlayWidget : public QWidget {
  Q_OBJECT

 public:
  explicit OverlayWidget(QWidget* parent);

  // 255 is opaque; a change repaints.
  virtual void setAlpha(quint8 alpha);
  quint8 alpha() const { return alpha_; }
  // Covers the parent's rectangle on screen, then repaints.
  virtual void updatePosition();
  // |w| rendered into a transparent picture of its size; null for null.
  virtual QPixmap renderChild(QWidget* w);
  QSize sizeHint() const override { return canvas_.size(); }
  const QPixmap& canvas() const { return canvas_; }
  bool usesTranslucency() const { return translucent_; }

 public Q_SLOTS:
  void updateAlpha();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyShape();

  QPixmap canvas_;
  quint8 alpha_ = 255;
  QPointer<QWidget> top_level_;  // The parent's top-level ancestor, watched for moves.
  bool translucent_ = false;     // Per-pixel alpha by the compositor.
  bool masked_ = false;          // The window mask from the canvas.
};

#endif  // DESKTOP_OVERLAY_OVERLAYWIDGET_H_
