/*
 * Maps presences to icons and names, and reworks pixmaps pixel by pixel. Both picture functions
 * convert to a QImage with 32-bit pixels, work on its scan lines and convert back, so the caller's
 * pixmap is never changed.
 */
#include "Common/Application/presentationhelpers.h"

#include <algorithm>

#include <QImage>

#include "Common/Application/contact.h"

QString presenceIconPath(const Contact* contact) {
  const int presence = contact ? contact->presence() : Resource::Offline;
  switch (presence) {
    case Resource::Available:
      return QStringLiteral(":/MoxDesktop/Resources/AvailableIcon.png");
    case Resource::Away:
      return QStringLiteral(":/MoxDesktop/Resources/AwayIcon.png");
    case Resource::ExtendedAway:
      return QStringLiteral(":/MoxDesktop/Resources/XaIcon.png");
    case Resource::Busy:
      return QStringLiteral(":/MoxDesktop/Resources/BusyIcon.png");
    // Takes in Offline as well as any value without a case above, such as Chatting.
    default:
      return QStringLiteral(":/MoxDesktop/Resources/OfflineIcon.png");
  }
}

QString presenceName(int presence) {
  switch (presence) {
    case Resource::Available:
      return QStringLiteral("Available");
    case Resource::Chatting:
      return QStringLiteral("Chatting");
    case Resource::Away:
      return QStringLiteral("Away");
    case Resource::ExtendedAway:
      return QStringLiteral("Extended Away");
    case Resource::Busy:
      return QStringLiteral("Busy");
    case Resource::Offline:
      return QStringLiteral("Offline");
    default:
      return QString();
  }
}

QList<QPixmap> splitPixmap(const QPixmap& strip, int frameWidth, int frameHeight,
                           Qt::Orientation orientation) {
  QList<QPixmap> frames;
  // Also guards the divisions below against a zero frame size.
  if (strip.isNull() || frameWidth <= 0 || frameHeight <= 0) return frames;
  const bool stacked = orientation == Qt::Horizontal;
  // A strip 250 high with frames 80 high gives 3 frames, at 0, 80 and 160; the last 10 rows are
  // left out.
  const int count = stacked ? strip.height() / frameHeight : strip.width() / frameWidth;
  // Pixels are copied rather than painted: a painter would load the font
  // configuration for nothing.
  const QImage source = strip.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int i = 0; i < count; ++i) {
    // Clipped to the strip so that the copy never reads past a row: if the strip is 30 wide and
    // the frame 40, only 30 pixels are copied per row.
    const QRect from =
        QRect(stacked ? 0 : i * frameWidth, stacked ? i * frameHeight : 0, frameWidth,
              frameHeight)
            .intersected(source.rect());
    QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage is uninitialized, so whatever the strip does not cover has to be cleared here.
    frame.fill(Qt::transparent);
    for (int y = 0; y < from.height(); ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(from.y() + y)) + from.x();
      std::copy(in, in + from.width(), reinterpret_cast<QRgb*>(frame.scanLine(y)));
    }
    frames.append(QPixmap::fromImage(frame));
  }
  return frames;
}

QPixmap grayscalePixmap(const QPixmap& source) {
  if (source.isNull()) return QPixmap();
  // Not premultiplied, so the weights apply to the real colour values and a translucent pixel is
  // not darkened by its alpha.
  QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      // For example, R 200, G 100, B 50 gives 60 + 59 + 5.5 = 124.5, cut to 124.
      const int grey = static_cast<int>(0.3f * qRed(p) + 0.59f * qGreen(p) + 0.11f * qBlue(p));
      line[x] = qRgba(grey, grey, grey, qAlpha(p));
    }
  }
  return QPixmap::fromImage(image);
}
