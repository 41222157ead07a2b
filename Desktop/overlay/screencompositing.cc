/*
 * Settles the question from Qt's platform name where it can, and on xcb asks the X server whether
 * a selection has an owner.
 */
#include "Desktop/overlay/screencompositing.h"

#include <string>

#include <QGuiApplication>
#include <X11/Xlib.h>

#include "logger/logmessage.h"

namespace screencompositing {

bool available() {
  const QString platform = QGuiApplication::platformName();
  if (platform.startsWith(QLatin1String("wayland"))) return true;
  if (platform != QLatin1String("xcb")) return false;
  // A connection of its own: asked once per overlay window, at its creation.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING) << "OverlayWidget: cannot open the X display";
    return false;
  }
  // Screen 0 gives _NET_WM_CM_S0. With False, XInternAtom creates a missing atom, which then has
  // no owner, so the answer is false.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), False);
  const bool owned = XGetSelectionOwner(display, selection) != None;
  XCloseDisplay(display);
  return owned;
}

}  // namespace screencompositing
