// An overlay item whose three pictures are elements of one SVG file,
// rendered at the item's size ahead of use (at construction and on resize,
// never during mouse handling). The hit mask follows the normal picture. A
// missing element gives a transparent picture.
#ifndef DESKTOP_OVERLAY_SVGOVERLAYWIDGET_H_
#define DESKTOP_OVERLAY_SVGOVERLAYWIDGET_H_

#include <memory>

#include "Desktop/overlay/overlayitem.h"

class QSvgRenderer;

class SvgOverlayWidget : public OverlayItem {
  Q_OBJECT

 public:
  explicit SvgOverlayWidget(const QString& name, QObject* parent = nullptr);
  SvgOverlayWidget(const QString& name, const QString& svgFile, const QString& normalId, const QString& hoverId,
                   const QString& pressedId, const QSize& size, QObject* parent = nullptr);
  ~SvgOverlayWidget() override;

  using OverlayItem::resize;
  void resize(const QSize& size) override;
  QPixmap statePixmap(State state) override;

 private:
  QPixmap renderElement(const QString& id, const QSize& size);
  void renderAll();

  std::unique_ptr<QSvgRenderer> renderer_;  // Owned; no Qt parent.
  QPixmap normal_picture_, hover_picture_, pressed_picture_;
  QString normal_id_, hover_id_, pressed_id_;
};

#endif  // DESKTOP_OVERLAY_SVGOVERLAYWIDGET_H_
