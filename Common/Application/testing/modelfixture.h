// Test support: a UI model over the stand-in policy (ModelPolicy), reached
// only through the real proxies, with the roster filled as the policy's news
// would fill it. The account is alice@tovo.test.
#ifndef COMMON_APPLICATION_TESTING_MODELFIXTURE_H_
#define COMMON_APPLICATION_TESTING_MODELFIXTURE_H_

#include <string>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "gtest/gtest.h"
#include "net/xmpp/moxconstants.h"

namespace tovo_test {

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplication();
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    policy_.ClearCalls();
  }

  // A roster entry.
  void AddContact(const std::string& bare) {
    root_.buddyManager()->BuddyUpdate(bare, bare, "", {}, mox::UiPolicyBuddyNotifications::Subscription(3));
  }
  void RemoveContact(const std::string& bare) { root_.buddyManager()->BuddyRemoved(bare, bare); }
  // A resource that came online, able to move when |motion|.
  void Online(const std::string& full, bool motion = false, int priority = 0) {
    root_.buddyManager()->ReceivedPresence(full, priority, mox::UiPolicyBuddyManager::PresenceType(5),
                                           "");
    if (motion) {
      root_.buddyManager()->ReceivedCapabilities(full, {jabber::NS_MOX_MOTION.str()});
    }
  }
  void Offline(const std::string& full) {
    root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(1), "");
  }
  Contact* Find(const char* jid) {
    return session_.buddyManager()->find(Jid(QString::fromUtf8(jid)));
  }

  ModelPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
};

}  // namespace tovo_test

#endif  // COMMON_APPLICATION_TESTING_MODELFIXTURE_H_
