// Small stateless helpers of the contact list, the address book and the
// contact details: a presence's icon and name, cutting an image strip into
// frames, and a grey copy of a picture. UI thread (pixmaps).
#ifndef COMMON_APPLICATION_PRESENTATIONHELPERS_H_
#define COMMON_APPLICATION_PRESENTATIONHELPERS_H_

#include <QList>
#include <QPixmap>
#include <QString>

class Contact;

// The resource path of the icon of |contact|'s presence; the offline icon
// for a null contact and for presences without an icon of their own.
QString presenceIconPath(const Contact* contact);

// "Available" … "Offline" for Resource::Presence 0 to 5; empty otherwise.
QString presenceName(int presence);

// The frames of |strip|, first to last: stacked top to bottom with
// Qt::Horizontal, side by side otherwise; a remainder is ignored. Empty for
// a null strip or a frame size that is not positive.
QList<QPixmap> splitPixmap(const QPixmap& strip, int frameWidth, int frameHeight,
                           Qt::Orientation orientation);

// grey = trunc(0.3 R + 0.59 G + 0.11 B) for each pixel, alpha kept; null
// for a null source.
QPixmap grayscalePixmap(const QPixmap& source);

#endif  // COMMON_APPLICATION_PRESENTATIONHELPERS_H_
