#include "Common/Application/buddymanager.h"

#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include "Common/Application/accountdetails.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Common/PolicyProxy/testing/standinpolicy.h"
#include "gtest/gtest.h"

namespace {

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

using Groups = mox::UiPolicyBuddyManager::Groups;
using mox::UiPolicyBuddyManager;
using mox::UiPolicyBuddyNotifications;

// The stand-in policy, with robot accounts named as the service names them
// and the presence the UI sends kept.
class RosterPolicy : public tovo_test::StandInPolicy {
 public:
  bool IsDeviceAccount(const std::string& bareJid) override {
    Record("IsDeviceAccount " + bareJid);
    return bareJid.compare(0, 6, "mirla-") == 0;
  }
  void SetPresence(UiPolicyBuddyManager::PresenceType presence, int priority,
                   std::string status) override {
    Record("SetPresence " + std::to_string(presence) + " " + std::to_string(priority) + " '" +
           status + "'");
  }
  void AddBuddy(const std::string& jid, const std::string& nick, const Groups& groups) override {
    std::string text = "AddBuddy " + jid + " " + nick;
    for (const std::string& g : groups) text += " " + g;
    Record(text);
  }
  std::vector<std::string> Recorded(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls()) {
      if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
  }
};

class BuddyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::GuiApplication();
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    policy_.ClearCalls();
  }
  BuddyManagerProxy* proxy() { return root_.buddyManager(); }
  BuddyManager* buddies() { return session_.buddyManager(); }
  // News from the policy, delivered on this thread (the proxy emits where
  // the policy calls it).
  void Update(const std::string& primary, const std::string& bare, const Groups& groups,
              const std::string& nick = std::string(), int sub = 3) {
    proxy()->BuddyUpdate(primary, bare, nick, groups,
                         static_cast<UiPolicyBuddyNotifications::Subscription>(sub));
  }
  void Presence(const std::string& full, int priority, UiPolicyBuddyManager::PresenceType p,
                const std::string& status = std::string()) {
    proxy()->ReceivedPresence(full, priority, p, status);
  }
  Contact* Find(const char* jid) { return buddies()->find(Jid(QString::fromUtf8(jid))); }

  RosterPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
};

TEST_F(BuddyManagerTest, ClassifiesAndCountsTopLevelEntries) {
  struct Case {
    const char* name;
    const char* jid;
    Groups groups;
    int type;
  };
  const Case kCases[] = {
      {"a person", "bob@tovo.test", {"Friends"}, Contact::Person},
      {"an own robot", "mirla-r1@tovo.test", {"<mydevices>"}, Contact::OwnRobot},
      {"a robot account elsewhere", "mirla-r2@tovo.test", {"Lab"}, Contact::SharedRobot},
      {"a meta-contacts entry", "frank@tovo.test", {"<metacontacts>"}, Contact::SharedRobot},
      {"own devices win over meta contacts", "mirla-r3@tovo.test",
       {"<metacontacts>", "<mydevices>"}, Contact::OwnRobot},
  };
  for (const Case& c : kCases) {
    Update(c.jid, c.jid, c.groups);
    Contact* contact = Find(c.jid);
    ASSERT_NE(nullptr, contact) << c.name;
    EXPECT_EQ(c.type, contact->type()) << c.name;
  }
  EXPECT_EQ(1, buddies()->count(Contact::Person));
  EXPECT_EQ(2, buddies()->count(Contact::SharedRobot));
  EXPECT_EQ(2, buddies()->count(Contact::OwnRobot));
  EXPECT_EQ(0, buddies()->count(Contact::Unknown));
  EXPECT_EQ(0, buddies()->count(42)) << "a type never seen";
  EXPECT_EQ(5, buddies()->buddies().size());

  // Out of "<mydevices>": recounted.
  Update("mirla-r1@tovo.test", "mirla-r1@tovo.test", {});
  EXPECT_EQ(Contact::SharedRobot, Find("mirla-r1@tovo.test")->type()) << "a device account";
  Update("mirla-r3@tovo.test", "mirla-r3@tovo.test", {"<metacontacts>"});
  EXPECT_EQ(1, buddies()->count(Contact::Person));
  EXPECT_EQ(4, buddies()->count(Contact::SharedRobot));
  EXPECT_EQ(0, buddies()->count(Contact::OwnRobot));
}

TEST_F(BuddyManagerTest, ANewContactIsUpdatedAddedAndUpdatedWithItsValues) {
  std::vector<std::string> order;
  QObject::connect(buddies(), &BuddyManager::buddyUpdated, [&] { order.push_back("updated"); });
  QObject::connect(buddies(), &BuddyManager::buddyAdded, [&] { order.push_back("added"); });
  Update(" bob@tovo.test ", "  bob@tovo.test ", {"Friends", "Work"}, "  Bob  ", 7);
  EXPECT_EQ((std::vector<std::string>{"updated", "added", "updated"}), order);
  Contact* bob = Find("bob@tovo.test");
  ASSERT_NE(nullptr, bob);
  EXPECT_EQ(QStringLiteral("bob@tovo.test"), bob->jid().full());
  EXPECT_EQ(QStringLiteral("Bob"), bob->nickname());
  ASSERT_EQ(2, bob->groups().size());
  EXPECT_EQ(QStringLiteral("Work"), *bob->groups().at(1));
  EXPECT_EQ(0, bob->subscription()) << "an unknown subscription value is 0";
  Update("bob@tovo.test", "BOB@tovo.test", {}, "Bob", 2);
  EXPECT_EQ(1, buddies()->buddies().size()) << "found again, whatever the case or blanks";
  EXPECT_EQ(2, bob->subscription());
}

TEST_F(BuddyManagerTest, TheUsersOwnEntryOnlyNamesTheUser) {
  QSignalSpy added(buddies(), &BuddyManager::buddyAdded);
  Update("alice@tovo.test/desk", "alice@tovo.test", {"x"}, "Alice");
  EXPECT_EQ(0, added.count());
  EXPECT_TRUE(buddies()->buddies().isEmpty());
  EXPECT_EQ(QStringLiteral("Alice"), session_.accountDetails()->nickname());
}

TEST_F(BuddyManagerTest, AnEntryListedUnderAnotherBecomesASharedRobotLinkedBothWays) {
  Update("frank@tovo.test", "frank@tovo.test", {"<metacontacts>"});
  Update("frank@tovo.test", "mirla-r9@tovo.test", {"Anything"});
  Contact* frank = Find("frank@tovo.test");
  Contact* robot = Find("mirla-r9@tovo.test");
  ASSERT_NE(nullptr, robot);
  EXPECT_EQ(Contact::SharedRobot, robot->type());
  EXPECT_EQ(robot, frank->findMetaContact(robot->jid()));
  EXPECT_EQ(frank, robot->findSharedContact(frank->jid()));
  // Listed under an entry that does not exist yet: still a shared robot.
  Update("nobody@tovo.test", "mirla-r8@tovo.test", {});
  EXPECT_EQ(Contact::SharedRobot, Find("mirla-r8@tovo.test")->type());
  EXPECT_TRUE(Find("mirla-r8@tovo.test")->sharedContacts().isEmpty());
  EXPECT_EQ(3, buddies()->count(Contact::SharedRobot));
}

TEST_F(BuddyManagerTest, RemovalsFollowTheEntryKind) {
  Update("bob@tovo.test", "bob@tovo.test", {});
  Update("frank@tovo.test", "frank@tovo.test", {"<metacontacts>"});
  Update("frank@tovo.test", "mirla-r9@tovo.test", {});
  QSignalSpy removed(buddies(), &BuddyManager::buddyRemoved);

  proxy()->BuddyRemoved("carol@tovo.test", "bob@tovo.test");
  EXPECT_NE(nullptr, Find("bob@tovo.test")) << "a person listed elsewhere is never deleted";
  proxy()->BuddyRemoved("frank@tovo.test", "mirla-r9@tovo.test");
  EXPECT_EQ(nullptr, Find("mirla-r9@tovo.test")) << "its last shared contact is gone";
  EXPECT_EQ(nullptr, Find("frank@tovo.test")->findMetaContact(Jid(QStringLiteral("mirla-r9@tovo.test"))));
  ASSERT_EQ(1, removed.count());
  EXPECT_EQ(QStringLiteral("mirla-r9@tovo.test"), removed.at(0).at(0).toString());
  proxy()->BuddyRemoved("bob@tovo.test", "bob@tovo.test");
  EXPECT_EQ(nullptr, Find("bob@tovo.test"));
  EXPECT_EQ(0, buddies()->count(Contact::Person));
  EXPECT_EQ(1, buddies()->count(Contact::SharedRobot));
  proxy()->BuddyRemoved("bob@tovo.test", "bob@tovo.test");
  EXPECT_EQ(2, removed.count()) << "an unknown contact is ignored";
}

TEST_F(BuddyManagerTest, PresenceMakesAndRemovesResources) {
  Update("bob@tovo.test", "bob@tovo.test", {});
  Contact* bob = Find("bob@tovo.test");
  QSignalSpy updated(buddies(), &BuddyManager::buddyUpdated);
  Presence("bob@tovo.test/desk", 0, UiPolicyBuddyManager::PresenceUnavailable);
  EXPECT_TRUE(bob->resources().isEmpty()) << "offline creates nothing";
  Presence("bob@tovo.test/desk", 1, UiPolicyBuddyManager::PresenceAvailable, "at desk");
  Presence("bob@tovo.test/phone", 5, UiPolicyBuddyManager::PresenceAway, "mobile");
  ASSERT_EQ(2, bob->resources().size());
  EXPECT_EQ(QStringLiteral("bob@tovo.test/phone"), bob->activeResource()->jid().full());
  EXPECT_EQ(Resource::Away, bob->presence());
  Presence("bob@tovo.test/phone", 5, UiPolicyBuddyManager::PresenceUnavailable);
  ASSERT_EQ(1, bob->resources().size());
  EXPECT_EQ(QStringLiteral("at desk"), bob->statusMessage());
  EXPECT_EQ(4, updated.count());
  Presence("carol@tovo.test/desk", 1, UiPolicyBuddyManager::PresenceAvailable);
  Presence("", 1, UiPolicyBuddyManager::PresenceAvailable);
  EXPECT_EQ(4, updated.count()) << "news for no contact are dropped";
}

TEST_F(BuddyManagerTest, PresenceValuesMapToTheUiOrder) {
  Update("bob@tovo.test", "bob@tovo.test", {});
  Contact* bob = Find("bob@tovo.test");
  struct Case {
    int policy;
    int ui;
  };
  const Case kCases[] = {{2, Resource::ExtendedAway}, {3, Resource::Away},
                         {4, Resource::Busy},         {5, Resource::Available},
                         {6, Resource::Chatting},     {0, Resource::Unknown},
                         {9, Resource::Unknown}};
  for (const Case& c : kCases) {
    Presence("bob@tovo.test/desk", 0, static_cast<UiPolicyBuddyManager::PresenceType>(c.policy));
    EXPECT_EQ(c.ui, bob->presence()) << "policy presence " << c.policy;
  }
}

TEST_F(BuddyManagerTest, CapabilitiesAndCallSupportKeepTheOtherValues) {
  Update("mirla-r1@tovo.test", "mirla-r1@tovo.test", {"<mydevices>"});
  Contact* robot = Find("mirla-r1@tovo.test");
  Presence("mirla-r1@tovo.test/mirla", 4, UiPolicyBuddyManager::PresenceAvailable, "docked");
  proxy()->ReceivedCapabilities("mirla-r1@tovo.test/mirla", {"a", "b"});
  proxy()->CallSupportUpdated("mirla-r1@tovo.test/mirla", UiPolicyBuddyNotifications::AudioAndVideo);
  EXPECT_TRUE(robot->canVideo());
  EXPECT_EQ((QStringList{QStringLiteral("a"), QStringLiteral("b")}), robot->capabilities());
  EXPECT_EQ(QStringLiteral("docked"), robot->statusMessage());
  EXPECT_EQ(4, robot->activeResource()->priority());
  proxy()->CallSupportUpdated("mirla-r1@tovo.test/mirla",
                              static_cast<UiPolicyBuddyNotifications::CallSupport>(17));
  EXPECT_EQ(Resource::NoCalls, robot->callSupport()) << "an unknown value is 0";
  EXPECT_EQ(2, robot->capabilities().size());
  QSignalSpy updated(buddies(), &BuddyManager::buddyUpdated);
  proxy()->ReceivedCapabilities("mirla-r1@tovo.test/other", {"c"});
  EXPECT_EQ(0, updated.count()) << "no such resource";
}

TEST_F(BuddyManagerTest, AvatarsGoToTheirContact) {
  Update("bob@tovo.test", "bob@tovo.test", {});
  QImage picture(20, 10, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "png");
  proxy()->ReceivedAvatar("bob@tovo.test", "image/png", png.toBase64().toStdString());
  Contact* bob = Find("bob@tovo.test");
  EXPECT_EQ(QStringLiteral("bob@tovo.test"), bob->avatar()->jid());
  EXPECT_EQ(QSize(64, 32), QImage::fromData(bob->avatar()->image(0)).size());
  EXPECT_TRUE(session_.accountDetails()->avatar()->image(0).isEmpty())
      << "a contact's picture is not the user's";
  proxy()->ReceivedAvatar("ALICE@Tovo.Test", "image/png", png.toBase64().toStdString());
  EXPECT_FALSE(session_.accountDetails()->avatar()->image(0).isEmpty())
      << "the user's own, in any letter case";
}

TEST_F(BuddyManagerTest, RequestsGoToThePolicy) {
  QSignalSpy requested(buddies(), &BuddyManager::buddyRequested);
  proxy()->ReceivedBuddyRequest("carol@tovo.test");
  ASSERT_EQ(1, requested.count());
  EXPECT_EQ(QStringLiteral("carol@tovo.test"), requested.at(0).at(0).toString());
  buddies()->addBuddy(QStringLiteral("carol"), QStringLiteral("Carol"),
                      {QStringLiteral("Friends"), QStringLiteral("Work")});
  buddies()->acceptBuddy(QStringLiteral("carol@tovo.test"), QString(), {});
  buddies()->rejectBuddy(QStringLiteral("dave@tovo.test"));
  buddies()->updateBuddy(QStringLiteral("carol@tovo.test"), QString(), {});
  buddies()->removeBuddy(QStringLiteral("carol@tovo.test"));
  const std::vector<std::string> expected = {"AddBuddy carol Carol Friends Work", "AcceptBuddy",
                                             "RejectBuddy", "UpdateBuddy", "RemoveBuddy"};
  EXPECT_EQ(expected, policy_.calls());
}

TEST_F(BuddyManagerTest, ResetEmptiesTheListAndLeavesNoDanglingLinks) {
  Update("frank@tovo.test", "frank@tovo.test", {"<metacontacts>"});
  Update("frank@tovo.test", "mirla-r9@tovo.test", {});
  Update("bob@tovo.test", "bob@tovo.test", {});
  std::vector<std::string> seen;
  QObject::connect(buddies(), &BuddyManager::resetStarted, [&] { seen.push_back("started"); });
  QObject::connect(buddies(), &BuddyManager::removingBuddy, [&](Contact* c) {
    // Whatever a view reads of the contact going must still be there.
    for (Contact* other : c->metaContacts()) seen.push_back("meta " + other->jid().full().toStdString());
    for (Contact* other : c->sharedContacts()) seen.push_back("shared " + other->jid().full().toStdString());
  });
  QObject::connect(buddies(), &BuddyManager::buddyRemoved,
                   [&](QString jid) { seen.push_back("removed " + jid.toStdString()); });
  QObject::connect(buddies(), &BuddyManager::resetFinished, [&] { seen.push_back("finished"); });
  buddies()->reset();
  const std::vector<std::string> expected = {
      "started", "meta frank@tovo.test",       "meta mirla-r9@tovo.test", "removed frank@tovo.test",
      "meta mirla-r9@tovo.test",              "removed mirla-r9@tovo.test",
      "meta bob@tovo.test",                   "removed bob@tovo.test",
      "finished"};
  EXPECT_EQ(expected, seen);
  EXPECT_TRUE(buddies()->buddies().isEmpty());
  for (int type : {Contact::Person, Contact::SharedRobot, Contact::OwnRobot}) {
    EXPECT_EQ(0, buddies()->count(type)) << type;
  }
}

TEST_F(BuddyManagerTest, NewsFromAPolicyThreadArriveOnTheUiThread) {
  policy_.ClearCalls();
  std::thread policyThread([this] {
    policy_.buddy.Notify(POLICY_CALL_SITE("BasePolicy"), [](UiPolicyBuddyNotifications* s) {
      s->BuddyUpdate("bob@tovo.test", "bob@tovo.test", "Bob", {"Friends"},
                     static_cast<UiPolicyBuddyNotifications::Subscription>(3));
      s->ReceivedPresence("bob@tovo.test/desk", 3, UiPolicyBuddyManager::PresenceBusy, "busy");
    });
  });
  policyThread.join();
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] {
    Contact* bob = Find("bob@tovo.test");
    return bob && bob->activeResource();
  }));
  EXPECT_EQ(Resource::Busy, Find("bob@tovo.test")->presence());
}

// The session model.

TEST_F(BuddyManagerTest, SessionOpensAndClosesAndIsTheCurrentOne) {
  EXPECT_EQ(&session_, MoxSession::instance());
  EXPECT_FALSE(session_.isLoggedIn());
  root_.sessionManager()->SessionOpen("alice@tovo.test/desk");
  EXPECT_TRUE(session_.isLoggedIn());
  Update("bob@tovo.test", "bob@tovo.test", {});
  root_.sessionManager()->SessionClosed(mox::UiPolicySessionNotifications::SessionCloseReason(0), 0);
  EXPECT_FALSE(session_.isLoggedIn());
  EXPECT_TRUE(buddies()->buddies().isEmpty());
  session_.logout();
  EXPECT_EQ(std::vector<std::string>{"Logout"}, policy_.Recorded("Logout"));
  {
    PolicyProxy other(nullptr);
    MoxSession second(&other);
    EXPECT_EQ(&second, MoxSession::instance());
  }
  EXPECT_EQ(nullptr, MoxSession::instance());
}

TEST_F(BuddyManagerTest, TheAccountsPresenceAndStatusGoToThePolicyWithPriority103) {
  AccountDetails* account = session_.accountDetails();
  account->setStatusMessage(QStringLiteral("in the lab"));
  account->setPresence(Resource::Busy);
  account->setPresence(Resource::Busy);
  account->setPresence(Resource::Offline);
  const std::vector<std::string> expected = {"SetPresence 5 103 'in the lab'",
                                             "SetPresence 4 103 'in the lab'",
                                             "SetPresence 0 103 'in the lab'"};
  EXPECT_EQ(expected, policy_.Recorded("SetPresence"));
}

}  // namespace
