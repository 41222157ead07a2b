// Chats, calls and service messages of the user interface's model over the
// desktop policy (calls from the scripted call manager of the test code),
// its proxies and the test bed's Prosody and ejabberd. una signs in for the chats: her
// own robot mirla-u1 is the robot peer, vic a person of her roster, carol
// no contact of hers, and the server's admin announces to everyone online.
// alice signs in for the calls. The model runs on this (the UI) thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/textcontrol.h"
#include "Common/PolicyProxy/desktoppolicyproxy.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/policy/robotcontrol.h"
#include "net/base/openssltls.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

// OpenSSL's per-thread state freed from thread exit handlers is sometimes
// made again after it was freed, on a stack that cannot be unwound; and
// fontconfig keeps what Qt's font database made it allocate.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\n";
}

namespace {

using tovo_test::ProcessEventsUntil;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

std::string OwnResource(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

class UiChatE2eTest : public tovo_test::DesktopSessionTest,
                      public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (!StartSignedIn(Account(), GetParam())) return;
  }
  void TearDown() override {
    if (!policy_) return;
    if (QMessageBox* box = chats()->serviceMessageBox()) delete box;
    StopSession();
  }
  // The key prefix of the account that signs in.
  virtual std::string Account() const { return "UNA"; }
  ChatManager* chats() { return session_->chatManager(); }
  std::unique_ptr<tovo_test::XmppPeer> Peer(const char* who, const char* resource) {
    const std::string prefix(who);
    auto peer = std::make_unique<tovo_test::XmppPeer>(env_[prefix + "_JID"], env_[prefix + "_PASSWORD"],
                                                      port_, OwnResource(resource));
    EXPECT_TRUE(peer->WaitOpen());
    return peer;
  }
  void Send(tovo_test::XmppPeer* from, const std::string& type, const std::string& inner) {
    from->SendRaw("<message xmlns='jabber:client' type='" + type + "' to='" + env_[Account() + "_JID"] +
                  "'>" + inner + "</message>");
  }
};

// The robot peer advertises chat states, echoes each chat text with the
// state "active" and answers "state:<state>" with that state alone.
TEST_P(UiChatE2eTest, TextAndActivityOfTheRobotReachItsChatWhichIgnoresVic) {
  const std::string robotJid = env_["MIRLA_U1_JID"];
  tovo_test::ScriptPeer robot;
  const std::string ready = robot.Start(
      {std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
       tovo_test::ServerEnvPath(server_), "MIRLA_U1", "--resource",
       OwnResource("robot"), "--caps-node", "http://tovo.test/robot", "--feature",
       "http://jabber.org/protocol/chatstates"});
  ASSERT_EQ(0u, ready.find("READY")) << ready;
  auto vic = Peer("VIC", "desk");

  // Text from the robot opens its chat; the chat's control has the text.
  std::vector<std::string> texts;
  std::vector<int> activities;
  TextControl* text = nullptr;
  QObject::connect(chats(), &ChatManager::chatStarted, [&](QString jid) {
    if (jid.toStdString() != robotJid || text) return;
    text = chats()->findChat(jid)->textControl();
    QObject::connect(text, &TextControl::incomingChat,
                     [&](QString t) { texts.push_back(t.toStdString()); });
    QObject::connect(text, QOverload<TextControl::ChatActivity>::of(&TextControl::incomingActivity),
                     [&](TextControl::ChatActivity a) { activities.push_back(a); });
  });
  Contact* contact = nullptr;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    contact = session_->buddyManager()->find(Jid(QString::fromStdString(robotJid)));
    // Chat states are sent to a resource known to take them.
    return contact && contact->activeResource() &&
           contact->activeResource()->capabilities().contains(
               QStringLiteral("http://jabber.org/protocol/chatstates"));
  }));
  // una speaks first; the robot's echo is its first text to her.
  root_->messageManager()->SendChat(robotJid, "hello", false, "");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !texts.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"echo: hello"}, texts);
  ASSERT_NE(nullptr, text);
  EXPECT_TRUE(text->activityEnabled()) << "the robot is online";

  // vic's text opens his own chat; the robot's control ignores it.
  Send(vic.get(), "chat", "<body>from vic</body>");
  ASSERT_TRUE(ProcessEventsUntil([&] { return chats()->chats().size() == 2; }));

  // The robot's paused (the policy's 2) arrives as 3. (What goes out is
  // shown by the unit tests: the IM library sends chat states only to a
  // resource it knows to take them, which the robot peer's discovery
  // answer does not make it know.)
  text->sendChat(QStringLiteral("state:paused"), false, QString());
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return std::find(activities.begin(), activities.end(), int(TextControl::ChatPaused)) !=
           activities.end();
  }));
  EXPECT_EQ(std::vector<std::string>{"echo: hello"}, texts) << "vic's text stayed out";
  EXPECT_EQ(Contact::OwnRobot, contact->type());
}

TEST_P(UiChatE2eTest, AnUpdateAnnouncedByTheServerIsShownOnlyToOlderPrograms) {
  auto admin = Peer("ADMIN", "console");
  auto carol = Peer("CAROL", "desk");
  const std::string domain = domain_;
  const auto announce = [&](const std::string& body) {
    admin->SendRaw("<message xmlns='jabber:client' to='" + domain +
                   "/announce/online'><subject>Update</subject><body>" + body +
                   "</body></message>");
    // The server answers the ping after it handed the announcement on.
    ASSERT_TRUE(admin->Sync(domain));
  };
  const auto waitForBox = [&] {
    return ProcessEventsUntil([&] { return chats()->serviceMessageBox() != nullptr; });
  };

  // Not newer than this program, then carol's message (she is not the
  // server), then a plain announcement: only the last opens a box, and
  // each went out after the one before had reached una.
  chats()->setProgramVersion(QStringLiteral("3.0.10.1"));
  announce("Get it [VersionUpdate=3.0.10.1]");
  Send(carol.get(), "normal",
       "<subject>Hi</subject><body>&lt;b&gt;[VersionUpdate=9.0.0.0]&lt;/b&gt;</body>");
  ASSERT_TRUE(carol->Sync(domain));
  announce("maintenance at noon");
  ASSERT_TRUE(waitForBox());
  EXPECT_TRUE(chats()->serviceMessageBox()->text().endsWith(QStringLiteral("<br>maintenance at noon")))
      << chats()->serviceMessageBox()->text().toStdString();
  EXPECT_EQ(0, chats()->queuedServiceMessages());
  delete chats()->serviceMessageBox();

  chats()->setProgramVersion(QStringLiteral("3.0.9.0"));
  announce("Get it [VersionUpdate=3.0.10.1]");
  ASSERT_TRUE(waitForBox()) << "newer than 3.0.9.0";
  QMessageBox* box = chats()->serviceMessageBox();
  EXPECT_EQ(QString::fromStdString("Message from " + domain), box->windowTitle());
  EXPECT_TRUE(box->text().contains(QStringLiteral("<strong>Subject:</strong> Update<br>")));
  EXPECT_TRUE(box->text().endsWith(QStringLiteral("<br>Get it "))) << box->text().toStdString();
}

// Calls of the model with alice signed in: hana, a person of her roster,
// and her own robot mirla-r1 (the robot peer, advertising motion) are
// online; the calls come from the scripted call manager in place of the
// call library, which plays the far end.
class UiCallE2eTest : public UiChatE2eTest {
 protected:
  std::string Account() const override { return "ALICE"; }
  Contact* Find(const std::string& jid) {
    return session_->buddyManager()->find(Jid(QString::fromStdString(jid)));
  }
  // Waits until |full| is a resource of its contact in the model and in
  // the policy's roster.
  bool WaitForResource(const std::string& full, bool motion = false) {
    const Jid jid(QString::fromStdString(full));
    return ProcessEventsUntil([&] {
      Contact* contact = Find(jid.bare().toStdString());
      Resource* resource = contact ? contact->findResource(jid) : nullptr;
      return resource && (!motion || resource->hasMotion()) &&
             policy_->GetSession()->GetRoster()->GetResource(full) != nullptr;
    });
  }
  // Records the states and the disposition |call| reports.
  void Watch(CallControl* call) {
    states_.clear();
    dispositions_.clear();
    QObject::connect(call, &CallControl::stateChanged,
                     [this](CallControl::CallState s) { states_.push_back(s); });
    QObject::connect(call, &CallControl::dispositionChanged,
                     [this](mox::CallDisposition::Enum d) { dispositions_.push_back(d); });
  }

  std::vector<int> states_;
  std::vector<int> dispositions_;
};

TEST_P(UiCallE2eTest, AnIncomingCallOpensOneChatWithItsControlUntilTheCallEnds) {
  const std::string hana = env_["HANA_JID"];
  const std::string hanaFull = hana + "/" + OwnResource("desk");
  tovo_test::PresenceWatcher watcher(hana, env_["HANA_PASSWORD"], port_, OwnResource("desk"));
  ASSERT_TRUE(watcher.WaitOpen());
  ASSERT_TRUE(WaitForResource(hanaFull));
  int starting = 0, started = 0;
  QObject::connect(chats(), &ChatManager::chatStarting, [&] { ++starting; });
  QObject::connect(chats(), &ChatManager::chatStarted, [&] { ++started; });

  auto call = policy_->calls()->Incoming(policy_->GetSession()->GetRoster()->GetResource(hanaFull),
                                         true);
  const QString id = QString::fromStdString(call->GetId());
  Chat* chat = nullptr;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    chat = chats()->findChatByCallId(id);
    return chat && chat->callControl()->state() == CallControl::Incoming;
  })) << "the policy's Incoming (1) arrives as 2";
  EXPECT_EQ(1, starting);
  EXPECT_EQ(1, started);
  EXPECT_EQ(1, chats()->chats().size());
  EXPECT_EQ(QString::fromStdString(hanaFull), chat->callControl()->remoteJid());
  EXPECT_FALSE(chat->callControl()->initiator());
  Watch(chat->callControl());
  policy_->calls()->RemoteHangUp(call);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !chat->inCall(); }));
  ASSERT_EQ(1u, dispositions_.size());
  EXPECT_NE(mox::CallDisposition::Unknown, dispositions_[0]) << "the policy's disposition";
  ASSERT_FALSE(states_.empty());
  EXPECT_EQ(CallControl::Terminated, states_.back()) << "the policy's Terminated (7) arrives as 8";
  EXPECT_EQ(1, chats()->chats().size()) << "the chat stays";

  // A second call; closing the chat hangs it up, with disposition -1.
  auto second = policy_->calls()->Incoming(
      policy_->GetSession()->GetRoster()->GetResource(hanaFull), true);
  const QString secondId = QString::fromStdString(second->GetId());
  ASSERT_TRUE(ProcessEventsUntil([&] { return chat->callId() == secondId; }));
  Watch(chat->callControl());
  chats()->endChat(QString::fromStdString(hana));
  EXPECT_EQ(std::vector<int>{mox::CallDisposition::Unknown}, dispositions_);
  EXPECT_TRUE(chats()->chats().isEmpty());
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return second->ops.Count("HangUp") + second->ops.Count("Reject") > 0; }))
      << second->ops.Dump();
}

TEST_P(UiCallE2eTest, AVideoCallToTheRobotGetsAMotionControlThatNeedsAccess) {
  tovo_test::ScriptPeer robot;
  const std::string ready = robot.Start(
      {std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
       tovo_test::ServerEnvPath(server_), "MIRLA_R1", "--resource",
       OwnResource("robot"), "--caps-node", "http://tovo.test/robot", "--feature",
       jabber::NS_MOX_MOTION.str()});
  ASSERT_EQ(0u, ready.find("READY ")) << ready;
  const std::string robotFull = ready.substr(6);
  ASSERT_TRUE(WaitForResource(robotFull, /*motion=*/true));

  chats()->startChat(QString::fromStdString(env_["MIRLA_R1_JID"]), true, true);
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return policy_->calls()->ops.Count("CreateCall " + robotFull + " 1 1") == 1; }))
      << policy_->calls()->ops.Dump();
  Chat* chat = nullptr;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    chat = chats()->findChat(QString::fromStdString(env_["MIRLA_R1_JID"]));
    return chat && chat->hasMotionControl();
  }));
  EXPECT_EQ(QString::fromStdString(robotFull), chat->callControl()->remoteJid());
  EXPECT_TRUE(chat->callControl()->initiator());

  // Without access nothing reaches the motion component; the request does.
  auto component = policy_->GetMotionControl();
  const size_t before = component->record.Count();
  chat->motionControl()->move(0.5f);
  chat->motionControl()->stop();
  EXPECT_EQ(before, component->record.Count());
  chat->motionControl()->requestMotionControl();
  ASSERT_EQ(before + 1, component->record.Count());
  EXPECT_EQ("RequestMotionControl " + chat->callId().toStdString() + " true",
            component->record.Operations().back());
}

INSTANTIATE_TEST_SUITE_P(Servers, UiChatE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Servers, UiCallE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
