/*
 * Draws a text label's normal, pressed and hover pictures ahead of time, so that showing a state
 * only picks a finished pixmap. The full constructors, a changed text and a changed size all lead
 * to updatePixmaps, which rebuilds all three pictures from the stored text, font and colours. The
 * size comes from the base class, so it has to be up to date there before a rebuild.
 */
#include "Desktop/overlay/textoverlayitem.h"

#include <QImage>
#include <QPainter>

// The size is empty here, so no picture is built and the pixmaps stay null until a resize.
TextOverlayItem::TextOverlayItem(const QString& name, QObject* parent) : OverlayItem(name, QSize(), parent) {}

TextOverlayItem::TextOverlayItem(const QString& name, const QString& text, const QSize& size,
                                 const QColor& textColor, const QColor& backgroundColor, const QFont& font,
                                 QObject* parent)
    : OverlayItem(name, size, parent), text_(text), font_(font) {
  for (int i = 0; i < 3; ++i) {
    text_colors_[i] = textColor;
    background_colors_[i] = backgroundColor;
  }
  updatePixmaps();
}

TextOverlayItem::TextOverlayItem(const QString& name, const QString& text, const QSize& size,
                                 const QColor* textColors, const QColor* backgroundColors, int count,
                                 const QFont& font, QObject* parent)
    : OverlayItem(name, size, parent), text_(text), font_(font) {
  for (int i = 0; i < 3; ++i) {
    // With count 2, normal and pressed take the given colours and hover gets the defaults; if
    // either array is null, all three do.
    const bool given = i < count && textColors && backgroundColors;
    text_colors_[i] = given ? textColors[i] : QColor(255, 255, 255, 255);
    background_colors_[i] = given ? backgroundColors[i] : QColor(0, 0, 0, 0);
  }
  updatePixmaps();
}

void TextOverlayItem::resize(const QSize& size) {
  if (size == this->size()) return;
  OverlayItem::resize(size);
  updatePixmaps();
}

void TextOverlayItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updatePixmaps();
}

void TextOverlayItem::updatePixmaps() {
  const QSize box = size();
  for (int i = 0; i < 3; ++i) {
    // A zero or negative width or height counts as empty; storing a null pixmap also drops the
    // picture of the former size.
    if (box.isEmpty()) {
      pictures_[i] = QPixmap();
      continue;
    }
    QImage image(box, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show in the corners outside the rounded
    // box.
    image.fill(QColor(0, 0, 0, 0));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setFont(font_);
    painter.setBrush(QBrush(background_colors_[i]));
    painter.setPen(Qt::NoPen);
    const QRect rect(QPoint(0, 0), box);
    painter.drawRoundedRect(rect, 25.0, 25.0, Qt::AbsoluteSize);
    // The box is drawn without a pen to have no outline, but drawText needs one for its colour.
    painter.setPen(text_colors_[i]);
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, text_);
    painter.end();
    pictures_[i] = QPixmap::fromImage(image);
  }
}

QPixmap TextOverlayItem::statePixmap(State state) {
  if (state == Hover) return pictures_[2];
  if (state == Pressed) return pictures_[1];
  return pictures_[0];
}
