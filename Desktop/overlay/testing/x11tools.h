// Test support for the overlay tests on a real X server: the program's one
// QApplication (made before the first test) and xdotool, whose XTest
// events stand for the user's pointer, buttons, wheel and keys.
#ifndef DESKTOP_OVERLAY_TESTING_X11TOOLS_H_
#define DESKTOP_OVERLAY_TESTING_X11TOOLS_H_

#include <QApplication>
#include <QProcess>
#include <QStringList>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "gtest/gtest.h"

namespace tovo_test {

inline QApplication* X11App() {
  if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return a;
  static char name[] = "desktopoverlay_x11_tests";
  return NewApplication<QApplication>(name);
}

class X11Application : public ::testing::Environment {
 public:
  void SetUp() override { X11App(); }
};

// Runs xdotool with |args| and gives its output.
inline QString Xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(TOVO_XDOTOOL), args);
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

}  // namespace tovo_test

#endif  // DESKTOP_OVERLAY_TESTING_X11TOOLS_H_
