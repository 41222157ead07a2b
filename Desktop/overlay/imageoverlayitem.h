// An overlay item whose three pictures are image files scaled to its size.
// The hit mask comes from the normal picture when the item is made. A file
// that does not load gives a null picture, which paints nothing.
#ifndef DESKTOP_OVERLAY_IMAGEOVERLAYITEM_H_
#define DESKTOP_OVERLAY_IMAGEOVERLAYITEM_H_

#include "Desktop/overlay/overlayitem.h"

class ImageOverlayItem : public OverlayItem {
  Q_OBJECT

 public:
  explicit ImageOverlayItem(const QString& name, QObject* parent = nullptr);
  ImageOverlayItem(const QString& name, const QString& path, const QSize& size, QObject* parent = nullptr);
  ImageOverlayItem(const QString& name, const QString& normalPath, const QString& hoverPath,
                   const QString& pressedPath, const QSize& size, QObject* parent = nullptr);

  using OverlayItem::resize;
  // Reloads and rescales the three pictures; the mask stays the one taken
  // at construction (the item of the system that uses it takes no input).
  void resize(const QSize& size) override;
  QPixmap statePixmap(State state) override;

 private:
  void load();
  QPixmap pressed_picture_, hover_picture_, normal_picture_;
  QString normal_path_, hover_path_, pressed_path_;
};

#endif  // DESKTOP_OVERLAY_IMAGEOVERLAYITEM_H_
