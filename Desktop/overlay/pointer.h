// Moving the system mouse pointer. Some platforms refuse it (Wayland lets
// no client move the pointer); the caller then goes on as if it had moved.
#ifndef DESKTOP_OVERLAY_POINTER_H_
#define DESKTOP_OVERLAY_POINTER_H_

#include <QPoint>

namespace pointer {

// Moves the pointer by |delta| screen pixels; false where the platform
// does not let the program move it.
bool moveBy(const QPoint& delta);

}  // namespace pointer

#endif  // DESKTOP_OVERLAY_POINTER_H_
