// Test support for code that talks to desktop services over D-Bus: a
// private bus (a dbus-daemon of the test's own, stopped by the test) and a
// screen saver service to put on it. Nothing here touches the machine's own
// buses.
#ifndef TESTS_SUPPORT_PRIVATE_DBUS_H_
#define TESTS_SUPPORT_PRIVATE_DBUS_H_

#include <sys/types.h>

#include <QObject>
#include <QString>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tovo_test {

// A private bus: a dbus-daemon of its own, stopped at Stop.
struct PrivateBus {
  pid_t pid = -1;
  std::string address;  // Set once Start has returned true.

  // Starts the daemon and waits for it to print its address.
  bool Start();
  void Stop();
};

}  // namespace tovo_test

// The desktop's screen saver: cookies handed out and not yet returned. It
// lives on the thread that registers it; the others read it through the
// accessors. Register it at "/org/freedesktop/ScreenSaver" with
// ExportAllSlots.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  // Taken from the slots' thread only, so it can be read without the lock
  // there; other threads use the accessors.
  std::set<uint> held;
  int inhibits = 0;
  int uninhibits = 0;
  std::vector<uint> returned;  // Cookies given back, in order.

 public Q_SLOTS:
  uint Inhibit(const QString& application, const QString& reason);
  void UnInhibit(uint cookie);

 private:
  uint next_ = 7;
};

#endif  // TESTS_SUPPORT_PRIVATE_DBUS_H_
