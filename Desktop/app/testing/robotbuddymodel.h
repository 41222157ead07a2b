// Test support for the call dialogs' benchmarks: the model signed in as
// alice over |Policy|, with the robot online among her buddies, announcing
// one feature. The GUI application is made first, so that it exists before
// any widget of the benchmark.
#ifndef DESKTOP_APP_TESTING_ROBOTBUDDYMODEL_H_
#define DESKTOP_APP_TESTING_ROBOTBUDDYMODEL_H_

#include <string>

#include "Common/Application/accountdetails.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"

namespace tovo_test {

constexpr char kModelRobot[] = "mirla-r1@tovo.test";
constexpr char kModelRobotFull[] = "mirla-r1@tovo.test/robot";

struct GuiFirst {
  GuiFirst() { GuiApplication(); }
};

template <typename Policy>
struct RobotBuddyModel : GuiFirst {
  explicit RobotBuddyModel(const std::string& feature) {
    session.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                         Resource::Available);
    root.buddyManager()->BuddyUpdate(kModelRobot, kModelRobot, "", {},
                                     mox::UiPolicyBuddyNotifications::Subscription(3));
    root.buddyManager()->ReceivedPresence(kModelRobotFull, 0,
                                          mox::UiPolicyBuddyManager::PresenceType(5), "");
    root.buddyManager()->ReceivedCapabilities(kModelRobotFull, {feature});
  }

  Policy policy;
  PolicyProxy root{&policy};
  MoxSession session{&root};
};

}  // namespace tovo_test

#endif  // DESKTOP_APP_TESTING_ROBOTBUDDYMODEL_H_
