// Test support: the one Qt application object of a test program, made on
// first use and kept to the end (Qt allows one per process). Widget-free
// tests need no more than a QCoreApplication; the platform is offscreen.
// When the program made another application object first (a
// QGuiApplication for pictures), that one is returned.
#ifndef COMMON_POLICYPROXY_TESTING_QTAPPLICATION_H_
#define COMMON_POLICYPROXY_TESTING_QTAPPLICATION_H_

#include <chrono>
#include <functional>

#include <QCoreApplication>

namespace tovo_test {

// A new application object of class |App| named |name| (text kept to the
// end, as Qt keeps its argv); made once, it stays to the end.
template <typename App>
App* NewApplication(char* name) {
  static int argc = 1;
  static char* argv[] = {name, nullptr};
  return new App(argc, argv);
}

inline QCoreApplication* QtApplication() {
  if (QCoreApplication::instance()) return QCoreApplication::instance();
  static char name[] = "tovo_test";
  return NewApplication<QCoreApplication>(name);
}

// Runs the UI thread's events until |done| or |timeout|; true when done.
inline bool ProcessEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  QtApplication();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace tovo_test

#endif  // COMMON_POLICYPROXY_TESTING_QTAPPLICATION_H_
