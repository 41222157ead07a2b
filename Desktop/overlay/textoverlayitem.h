// An overlay item whose pictures are a rounded box (radius 25) with the
// text word-wrapped and centred in it, one text and box colour per state.
// The text is drawn as plain text. No mask: the whole rectangle hits.
// Neither resize nor setText asks for a repaint; the owner repaints.
#ifndef DESKTOP_OVERLAY_TEXTOVERLAYITEM_H_
#define DESKTOP_OVERLAY_TEXTOVERLAYITEM_H_

#include <QColor>
#include <QFont>

#include "Desktop/overlay/overlayitem.h"

class TextOverlayItem : public OverlayItem {
  Q_OBJECT

 public:
  explicit TextOverlayItem(const QString& name, QObject* parent = nullptr);
  TextOverlayItem(const QString& name, const QString& text, const QSize& size, const QColor& textColor,
                  const QColor& backgroundColor, const QFont& font, QObject* parent = nullptr);
  // Colours in the order normal, pressed, hover; entries at or beyond
  // |count| are white text on a transparent box.
  TextOverlayItem(const QString& name, const QString& text, const QSize& size, const QColor* textColors,
                  const QColor* backgroundColors, int count, const QFont& font, QObject* parent = nullptr);

  QString text() const { return text_; }
  QFont font() const { return font_; }
  using OverlayItem::resize;
  void resize(const QSize& size) override;
  void setText(const QString& text) override;
  QPixmap statePixmap(State state) override;

 private:
  void updatePixmaps();

  QPixmap pictures_[3];  // 0 normal, 1 pressed, 2 hover.
  QString text_;
  QColor text_colors_[3];
  QColor background_colors_[3];
  QFont font_;
};

#endif  // DESKTOP_OVERLAY_TEXTOVERLAYITEM_H_
