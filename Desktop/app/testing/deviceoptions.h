// Test support: an entry of the device pane's option menu (the one the
// "deviceCtrlBtn" tool button opens), found by its text as a user finds
// it; null when the pane has no menu yet or no such entry.
#ifndef DESKTOP_APP_TESTING_DEVICEOPTIONS_H_
#define DESKTOP_APP_TESTING_DEVICEOPTIONS_H_

#include <QAction>
#include <QMenu>
#include <QString>
#include <QToolButton>

#include "Desktop/app/deviceview.h"

namespace tovo_test {

inline QAction* DeviceOption(DeviceView* pane, const QString& text) {
  auto* button = pane ? pane->findChild<QToolButton*>(QStringLiteral("deviceCtrlBtn")) : nullptr;
  if (!button || !button->menu()) return nullptr;
  for (QAction* action : button->menu()->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

}  // namespace tovo_test

#endif  // DESKTOP_APP_TESTING_DEVICEOPTIONS_H_
