// Test support: pictures (QPixmap) need a QGuiApplication, and boxes and
// dialogs a QApplication (which is made here), and Qt allows one
// application object per process. A test program whose tests use pictures
// registers GuiApplicationEnvironment, so that the GUI application exists
// before any test asks tovo_test::QtApplication for the plain one (which
// then returns it):
//   static auto* const kGui = ::testing::AddGlobalTestEnvironment(
//       new tovo_test::GuiApplicationEnvironment);
// Without a display it runs on the offscreen platform.
#ifndef COMMON_APPLICATION_TESTING_GUIAPPLICATION_H_
#define COMMON_APPLICATION_TESTING_GUIAPPLICATION_H_

#include <QApplication>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "gtest/gtest.h"

namespace tovo_test {

inline QGuiApplication* GuiApplication() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return app;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static char name[] = "tovo_test";
  return NewApplication<QApplication>(name);
}

class GuiApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { GuiApplication(); }
};

}  // namespace tovo_test

#endif  // COMMON_APPLICATION_TESTING_GUIAPPLICATION_H_
