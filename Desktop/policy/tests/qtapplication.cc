// The unit tests' Qt application, made before main on the main thread:
// the power component's D-Bus layer needs one. Both buses point nowhere,
// so the tests run as on a machine without logind or a screen saver.
#include <stdlib.h>

#include <QCoreApplication>

namespace {

QCoreApplication* MakeApplication() {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-system-bus", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-session-bus", 1);
  static int argc = 1;
  static char name[] = "desktoppolicy_unittests";
  static char* argv[] = {name, nullptr};
  return new QCoreApplication(argc, argv);
}

QCoreApplication* const application = MakeApplication();

}  // namespace
