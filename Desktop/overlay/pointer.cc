/*
 * Offsets the cursor's current global position, unless the platform name starts with wayland.
 */
#include "Desktop/overlay/pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace pointer {

bool moveBy(const QPoint& delta) {
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
  QCursor::setPos(QCursor::pos() + delta);
  return true;
}

}  // namespace pointer
