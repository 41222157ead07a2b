/*
 * Drives a ChatManager from both sides and checks what it does in answer. Input comes in through
 * startChat and endChat, as from a user interface, or through the call, message and session
 * proxies, as from the policy. The results are read back in three places: the manager's signals,
 * listed in events_ in the order they arrive, the requests recorded by policy_, and the Chat
 * objects with their controls. Both lists grow through a test, so a test that compares a whole
 * list clears it just before the step of interest. Service messages end in real message boxes,
 * which go away only when Qt's events are processed.
 */
#include "Common/Application/chatmanager.h"

#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/Application/textcontrol.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "gtest/gtest.h"

namespace {

// The initializer runs before main, so the environment is registered before RUN_ALL_TESTS, as
// googletest requires. Googletest takes ownership of the object, so nothing here may delete kGui.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

using CallState = mox::UiPolicyCallNotifications::CallState;
using mox::CallDisposition;

// Gives each test two online contacts: bob, with one resource and no motion, and mirla-r1, a robot
// with motion. The tests rely on exactly these resources, for example when a bare JID has to turn
// into "/pc" or "/robot".
class ChatManagerTest : public tovo_test::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    AddContact("bob@tovo.test");
    Online("bob@tovo.test/pc");
    AddContact("mirla-r1@tovo.test");
    Online("mirla-r1@tovo.test/robot", /*motion=*/true);
    // Drops whatever was recorded while the contacts were added, so that tests can compare the
    // recorded calls with exact lists.
    policy_.ClearCalls();
    const auto note = [this](const char* name) {
      return [this, name](QString jid) { events_.push_back(std::string(name) + " " + jid.toStdString()); };
    };
    QObject::connect(chats(), &ChatManager::chatStarting, note("chatStarting"));
    QObject::connect(chats(), &ChatManager::chatStarted, note("chatStarted"));
    QObject::connect(chats(), &ChatManager::chatEnding, note("chatEnding"));
    QObject::connect(chats(), &ChatManager::chatEnded, note("chatEnded"));
    QObject::connect(chats(), &ChatManager::callNotPlaced, note("callNotPlaced"));
  }
  // The chats end while this fixture's members, which their signals reach,
  // are still there.
  void TearDown() override {
    CloseBoxes();
    // Cuts every connection from the manager before reset() ends the remaining chats. Tests
    // connect lambdas that hold references to their own locals, and those locals are already gone
    // when TearDown runs.
    QObject::disconnect(chats(), nullptr, nullptr, nullptr);
    chats()->reset();
  }
  ChatManager* chats() { return session_.chatManager(); }
  CallManagerProxy* calls() { return root_.callManager(); }
  // Delivers a message as the policy would. The type, the flag and the last text are fixed, so the
  // tests vary only the sender, the subject and the body.
  void Message(const std::string& from, const std::string& subject, const std::string& text) {
    root_.messageManager()->ReceivedMessage(mox::UiPolicyMessageNotifications::MessageType(0),
                                            from, subject, text, false, "");
  }
  // Closes the boxes one after the other, as a user would.
  void CloseBoxes() {
    // Closing one box can bring up the next queued one, so this runs until the manager reports
    // none. The inner loop waits until the reported box is another one or null; box is only
    // compared there, not used, as it may have been deleted meanwhile.
    while (QMessageBox* box = chats()->serviceMessageBox()) {
      box->close();
      QElapsedTimer deadline;
      deadline.start();
      while (chats()->serviceMessageBox() == box && deadline.elapsed() < 5000) {
        // A plain processEvents() leaves deferred deletions pending when called outside a running
        // event loop, so they are sent explicitly. Without this a box released by deleteLater
        // would stay until the deadline of five seconds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
      }
    }
  }

  // The dispositions |call| reports, kept while the test runs.
  std::vector<int>& Dispositions(CallControl* call) {
    // There is one list for the whole fixture: a second use in the same test empties what the
    // first had gathered. It is a member and not a local of the test because a call still open at
    // the end can report as late as the reset in TearDown.
    dispositions_.clear();
    QObject::connect(call, &CallControl::dispositionChanged,
                     [this](CallDisposition::Enum d) { dispositions_.push_back(d); });
    return dispositions_;
  }

  std::vector<std::string> events_;
  std::vector<int> dispositions_;
};

// Starting the same chat again repeats both signals but reuses the Chat, so a listener must not
// take chatStarted to mean that a new object exists.
TEST_F(ChatManagerTest, StartingAChatWithoutACallPlacesNone) {
  chats()->startChat(QStringLiteral("bob@tovo.test"));
  chats()->startChat(QStringLiteral("bob@tovo.test"));
  EXPECT_EQ((std::vector<std::string>{"chatStarting bob@tovo.test", "chatStarted bob@tovo.test",
                                      "chatStarting bob@tovo.test", "chatStarted bob@tovo.test"}),
            events_);
  ASSERT_EQ(1, chats()->chats().size()) << "one chat per contact";
  EXPECT_TRUE(policy_.Recorded("Call").empty());
  // The lookup ignores the case of the JID: BOB finds the chat started as bob.
  Chat* chat = chats()->findChat(QStringLiteral("BOB@tovo.test"));
  ASSERT_NE(nullptr, chat);
  EXPECT_TRUE(chat->hasTextControl());
  EXPECT_FALSE(chat->inCall());
  EXPECT_TRUE(chat->textControl()->activityEnabled()) << "bob is online";
}

TEST_F(ChatManagerTest, StartingACallAsksForTheResourcesFullJid) {
  chats()->startChat(QStringLiteral("mirla-r1@tovo.test"), true, true);
  EXPECT_EQ(std::vector<std::string>{"Call mirla-r1@tovo.test/robot 1"}, policy_.Recorded("Call"));
  EXPECT_EQ(2u, events_.size());
  EXPECT_FALSE(chats()->findChat(QStringLiteral("mirla-r1@tovo.test"))->inCall())
      << "the control comes with CallCreated";
}

// The policy places no call (refused, or the call library made none): the
// model says so instead of reporting the chat started, and no call control
// is waited for.
TEST_F(ChatManagerTest, ACallThatCannotBePlacedIsReportedNotStarted) {
  // Must be set before startChat, which learns the policy's answer and picks the signal within the
  // same call. The request is still recorded, which shows that the refusal came from the policy
  // and not from an earlier check.
  policy_.call_placed = false;
  chats()->startChat(QStringLiteral("mirla-r1@tovo.test"), true, true);
  EXPECT_EQ(std::vector<std::string>{"Call mirla-r1@tovo.test/robot 1"}, policy_.Recorded("Call"));
  EXPECT_EQ((std::vector<std::string>{"chatStarting mirla-r1@tovo.test",
                                      "callNotPlaced mirla-r1@tovo.test"}),
            events_);
  EXPECT_FALSE(chats()->findChat(QStringLiteral("mirla-r1@tovo.test"))->inCall());
}

// The two starts stop at different points. For nobody, who is no contact, there is neither a
// signal nor a chat. Dora is a contact, so chatStarting is sent and her chat is made, but without
// a resource to call chatStarted does not follow. That leaves one event and one chat.
TEST_F(ChatManagerTest, WhatStopsAStartLogsAndStartsNothing) {
  AddContact("dora@tovo.test");  // No resource.
  chats()->startChat(QStringLiteral("nobody@tovo.test"), true);
  chats()->startChat(QStringLiteral("dora@tovo.test"), true);
  EXPECT_EQ((std::vector<std::string>{"chatStarting dora@tovo.test"}), events_);
  EXPECT_TRUE(policy_.Recorded("Call").empty());
  EXPECT_EQ(1, chats()->chats().size());
}

TEST_F(ChatManagerTest, AnIncomingCallOpensOneChatWithItsControl) {
  policy_.set_cameras({"Test Pattern"});
  // The third argument tells an incoming call (false) from an outgoing one (true), and the last a
  // video call from an audio call. The camera has to be set before this, as the control is made
  // during the call and localVideo depends on a camera being there.
  calls()->CallCreated("c1", "bob@tovo.test/pc", false, true, true);
  EXPECT_EQ((std::vector<std::string>{"chatStarting bob@tovo.test", "chatStarted bob@tovo.test"}),
            events_);
  Chat* chat = chats()->findChatByCallId(QStringLiteral("c1"));
  ASSERT_NE(nullptr, chat);
  ASSERT_TRUE(chat->inCall());
  EXPECT_EQ(QStringLiteral("bob@tovo.test/pc"), chat->callControl()->remoteJid());
  EXPECT_TRUE(chat->callControl()->localVideo()) << "a camera exists";
  EXPECT_TRUE(chat->hasVideoCall());
  EXPECT_FALSE(chat->hasMotionControl()) << "bob cannot move";

  // Three states are sent and two arrive. The one for c2 is dropped because no chat holds a call
  // with that id; Terminated, 7 on the policy side, is passed on as 8, and 42, which is no known
  // state, becomes 0.
  QSignalSpy state(chat->callControl(), &CallControl::stateChanged);
  calls()->CallStateChanged("c1", CallState::Terminated);
  calls()->CallStateChanged("c2", CallState::Incoming);
  calls()->CallStateChanged("c1", CallState(42));
  ASSERT_EQ(2, state.size());
  EXPECT_EQ(8, state.at(0).at(0).toInt()) << "7 arrives as 8";
  EXPECT_EQ(0, state.at(1).at(0).toInt()) << "an unknown state is 0";

  // Has to be connected before CallDestroyed, since the disposition is reported while the control
  // is going away and the chat has no call afterwards.
  std::vector<int>& disposition = Dispositions(chat->callControl());
  calls()->CallDestroyed("c1", CallDisposition::RemoteEnded);
  EXPECT_EQ(std::vector<int>{CallDisposition::RemoteEnded}, disposition);
  EXPECT_FALSE(chat->inCall());
  EXPECT_TRUE(policy_.Recorded("HangUp").empty()) << "the far end ended it";
}

// There is no chatStarting here, because that signal belongs to startChat, which runs before the
// policy creates an outgoing call. An incoming call has no such earlier step and sends both
// signals.
TEST_F(ChatManagerTest, AnOutgoingCallsCreationOnlyReportsTheStart) {
  calls()->CallCreated("c1", "mirla-r1@tovo.test/robot", true, true, true);
  EXPECT_EQ(std::vector<std::string>{"chatStarted mirla-r1@tovo.test"}, events_);
  Chat* chat = chats()->findChatByCallId(QStringLiteral("c1"));
  ASSERT_NE(nullptr, chat);
  EXPECT_FALSE(chat->callControl()->localVideo()) << "no camera";
  EXPECT_TRUE(chat->callControl()->video());
  ASSERT_TRUE(chat->hasMotionControl()) << "a video call to a robot that moves";
  // A chat holds one call at a time, so c2 takes the place of c1 in the same chat. The only motion
  // request recorded names c1; c2 has no video and so gets no motion control.
  calls()->CallCreated("c2", "mirla-r1@tovo.test/robot", true, true, false);
  EXPECT_EQ((std::vector<std::string>{"HangUp c1"}), policy_.Recorded("HangUp"))
      << "a new call ends the old";
  EXPECT_EQ(std::vector<std::string>{"RequestMotionControl c1 0"},
            policy_.Recorded("RequestMotionControl"));
  EXPECT_FALSE(chat->hasMotionControl()) << "an audio call";
  EXPECT_EQ(QStringLiteral("c2"), chat->callId());
}

// Every call the policy reports gets its control, with the call's own peer:
// the contact's presence may not have reached the model yet, and the call
// may come from another resource than the first.
TEST_F(ChatManagerTest, EveryCallGetsItsControlWithItsOwnPeer) {
  AddContact("dora@tovo.test");  // Her presence has not arrived.
  // The priority of -5 ranks the phone below bob's pc. A control that took its peer from the
  // contact's active resource would show "/pc" and fail the second case.
  Online("bob@tovo.test/phone", false, /*priority=*/-5);
  struct Case {
    const char* name;
    const char* fullJid;
  };
  const Case kCases[] = {
      {"a contact without resources", "dora@tovo.test/pad"},
      {"the contact's second resource", "bob@tovo.test/phone"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string id = "in" + std::to_string(++n);
    calls()->CallCreated(id, c.fullJid, false, true, false);
    Chat* chat = chats()->findChatByCallId(QString::fromStdString(id));
    ASSERT_NE(nullptr, chat) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.fullJid), chat->callControl()->remoteJid()) << c.name;
    // Leaves only what endChat causes, so the list must hold this round's id alone: "HangUp in1",
    // then "HangUp in2".
    policy_.ClearCalls();
    chats()->endChat(chat);
    EXPECT_EQ(std::vector<std::string>{"HangUp " + id}, policy_.Recorded("HangUp")) << c.name;
  }
}

// With the chat closed from this side there is no reason from the far end to pass on, so the
// control reports Unknown. The whole call list is compared, which also fixes the order: the
// hang-up goes out before the chat activity.
TEST_F(ChatManagerTest, ClosingAChatInACallHangsUpWithUnknownDisposition) {
  calls()->CallCreated("c1", "bob@tovo.test/pc", false, true, false);
  Chat* chat = chats()->findChat(QStringLiteral("bob@tovo.test"));
  std::vector<int>& disposition = Dispositions(chat->callControl());
  events_.clear();
  policy_.ClearCalls();
  chats()->endChat(QStringLiteral("bob@tovo.test"));
  EXPECT_EQ(std::vector<int>{CallDisposition::Unknown}, disposition);
  EXPECT_EQ((std::vector<std::string>{"HangUp c1", "SendChatActivity bob@tovo.test 4"}),
            policy_.calls());
  EXPECT_EQ((std::vector<std::string>{"chatEnding bob@tovo.test", "chatEnded bob@tovo.test"}),
            events_);
  EXPECT_TRUE(chats()->chats().isEmpty());
}

TEST_F(ChatManagerTest, ChatTextOpensAChatAndReachesItsTextControl) {
  QSignalSpy created(chats(), &ChatManager::chatStarted);
  std::vector<std::string> texts;
  // The text control can be reached only once the chat exists, so the listener is attached from
  // chatStarted. "docked" is caught only because the manager sends chatStarted before it hands
  // over the first text. The second text starts no new chat, so the listener is attached once and
  // "undocked" is not counted twice.
  QObject::connect(chats(), &ChatManager::chatStarted, [&](QString jid) {
    QObject::connect(chats()->findChat(jid)->textControl(), &TextControl::incomingChat,
                     [&](QString text) { texts.push_back(text.toStdString()); });
  });
  root_.messageManager()->ReceivedChat("mirla-r1@tovo.test", "docked", false, "");
  root_.messageManager()->ReceivedChat("mirla-r1@tovo.test", "undocked", false, "");
  // The sender is not a contact: chatStarting is sent, but no chat is made and the text reaches
  // nobody.
  root_.messageManager()->ReceivedChat("stranger@tovo.test", "hi", false, "");
  EXPECT_EQ((std::vector<std::string>{"docked", "undocked"}), texts);
  EXPECT_EQ((std::vector<std::string>{"chatStarting mirla-r1@tovo.test",
                                      "chatStarted mirla-r1@tovo.test",
                                      "chatStarting stranger@tovo.test"}),
            events_);
  EXPECT_EQ(1, chats()->chats().size());
}

// Going offline does not end the chat. The same Chat object stays in use and its activity is
// enabled again when the resource returns.
TEST_F(ChatManagerTest, LosingTheResourceTellsThePartnerTheChatIsGone) {
  chats()->startChat(QStringLiteral("bob@tovo.test"));
  Chat* chat = chats()->findChat(QStringLiteral("bob@tovo.test"));
  Offline("bob@tovo.test/pc");
  EXPECT_EQ(std::vector<std::string>{"SendChatActivity bob@tovo.test 4"},
            policy_.Recorded("SendChatActivity"));
  EXPECT_FALSE(chat->textControl()->activityEnabled());
  Online("bob@tovo.test/pc");
  EXPECT_TRUE(chat->textControl()->activityEnabled());
}

// A chat outlives its contact when the roster drops it: lookups skip it and
// ending it uses the JID text it kept.
TEST_F(ChatManagerTest, ChatsOfADeletedContactAreSkippedAndEndWithoutIt) {
  calls()->CallCreated("c1", "bob@tovo.test/pc", false, true, false);
  Chat* chat = chats()->findChat(QStringLiteral("bob@tovo.test"));
  RemoveContact("bob@tovo.test");
  EXPECT_EQ(nullptr, chat->contact());
  // Lookup by JID goes through the contact, which is gone, while lookup by call id still finds the
  // chat. This is why adding bob again leads to a second chat beside the old one.
  EXPECT_EQ(nullptr, chats()->findChat(QStringLiteral("bob@tovo.test")));
  EXPECT_EQ(chat, chats()->findChatByCallId(QStringLiteral("c1")));
  AddContact("bob@tovo.test");
  Online("bob@tovo.test/pc");
  chats()->startChat(QStringLiteral("bob@tovo.test"));
  ASSERT_EQ(2, chats()->chats().size()) << "a new chat for the new contact";
  events_.clear();
  policy_.ClearCalls();
  chats()->reset();
  // Both chats report the same JID, the first from its kept text. Only the older one has a call,
  // hence the single HangUp.
  EXPECT_EQ((std::vector<std::string>{"chatEnding bob@tovo.test", "chatEnded bob@tovo.test",
                                      "chatEnding bob@tovo.test", "chatEnded bob@tovo.test"}),
            events_);
  EXPECT_EQ(std::vector<std::string>{"HangUp c1"}, policy_.Recorded("HangUp"));
}

// The session's end runs one reset for all chats, so resetStarted and resetFinished come once and
// not once per chat.
TEST_F(ChatManagerTest, ASessionsCloseEndsEveryChat) {
  chats()->startChat(QStringLiteral("bob@tovo.test"));
  calls()->CallCreated("c1", "mirla-r1@tovo.test/robot", true, true, true);
  QSignalSpy started(chats(), &ChatManager::resetStarted);
  QSignalSpy finished(chats(), &ChatManager::resetFinished);
  root_.sessionManager()->SessionClosed(
      mox::UiPolicySessionNotifications::SessionCloseReason(0), 0);
  EXPECT_EQ(1, started.size());
  EXPECT_EQ(1, finished.size());
  EXPECT_TRUE(chats()->chats().isEmpty());
  EXPECT_EQ(std::vector<std::string>{"HangUp c1"}, policy_.Recorded("HangUp"));
}

TEST_F(ChatManagerTest, AnnouncedUpdatesAreShownOnlyWhenNewer) {
  struct Case {
    const char* name;
    const char* program;
    const char* announced;
    bool shown;
  };
  const Case kCases[] = {
      {"the same version", "1.2.3.4", "1.2.3.4", false},
      {"an older announcement", "1.2.3.5", "1.2.3.4", false},
      {"a newer one", "3.0.9.0", "3.0.10.1", true},
      {"an older one that sorts after as text", "3.0.10.1", "3.0.9.0", false},
      {"no program version", "", "1.0.0.0", true},
  };
  for (const Case& c : kCases) {
    chats()->setProgramVersion(QString::fromUtf8(c.program));
    // In the case without a version, text that cannot be read as one must count as none too, so
    // the announcement is still shown.
    if (!*c.program) chats()->setProgramVersion(QStringLiteral("not a version"));
    Message("tovo.test", "Update", std::string("Get it [VersionUpdate=") + c.announced + "] now");
    QMessageBox* box = chats()->serviceMessageBox();
    EXPECT_EQ(c.shown, box != nullptr) << c.name;
    if (box) {
      // The bracketed mark is cut out and the blanks on both sides of it stay, which is why "Get
      // it  now" has two spaces.
      EXPECT_FALSE(box->text().contains(QStringLiteral("VersionUpdate"))) << c.name;
      EXPECT_TRUE(box->text().contains(QStringLiteral("Get it  now"))) << c.name;
      EXPECT_EQ(QStringLiteral("Message from tovo.test"), box->windowTitle());
      EXPECT_FALSE(box->isModal());
    }
    // A box left open would make the next case see it and would hold that case's own message in
    // the queue.
    CloseBoxes();
  }
}

// The sender has to be the server's bare domain, compared without regard to case. A node before it
// or a resource after it is enough for the message to be ignored, even with the right domain.
TEST_F(ChatManagerTest, ServiceMessagesComeOnlyFromTheAccountsServer) {
  struct Case {
    const char* name;
    const char* from;
    bool shown;
  };
  const Case kCases[] = {
      {"the server", "tovo.test", true},
      {"the server in capitals", "TOVO.TEST", true},
      {"a user", "carol@tovo.test", false},
      {"a user's resource", "carol@tovo.test/pc", false},
      {"a resource of the server", "tovo.test/announce", false},
      {"another server", "evil.test", false},
      {"nobody", "", false},
  };
  for (const Case& c : kCases) {
    Message(c.from, "Hello", "<b>hi</b>");
    EXPECT_EQ(c.shown, chats()->serviceMessageBox() != nullptr) << c.name;
    CloseBoxes();
  }
}

// The box shows rich text, so markup in the subject or body would be rendered if it were not
// escaped. The strong and br tags are the manager's own and must stay unescaped.
TEST_F(ChatManagerTest, ServiceMessagesAreEscaped) {
  Message("tovo.test", "<i>Sub</i>", "<img src=\"http://evil.test/x\">&");
  QMessageBox* box = chats()->serviceMessageBox();
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(box->text().contains(
      QStringLiteral("<strong>Subject:</strong> &lt;i&gt;Sub&lt;/i&gt;<br>")));
  EXPECT_TRUE(box->text().endsWith(
      QStringLiteral("<br>&lt;img src=&quot;http://evil.test/x&quot;&gt;&amp;")));
  EXPECT_EQ(Qt::RichText, box->textFormat());
}

// A flood from the server shows one box at a time and keeps a bounded queue.
TEST_F(ChatManagerTest, OneBoxAtATimeAndABoundedQueue) {
  for (int i = 0; i < 1000; ++i) Message("tovo.test", "", "news " + std::to_string(i));
  ASSERT_NE(nullptr, chats()->serviceMessageBox());
  EXPECT_TRUE(chats()->serviceMessageBox()->text().endsWith(QStringLiteral("news 0")));
  // The box on screen is not counted in the queue. Since "news 1" comes up after "news 0",
  // messages that find the queue full are turned away and the oldest waiting ones are kept.
  EXPECT_EQ(ChatManager::kMaxQueuedServiceMessages, chats()->queuedServiceMessages());
  int boxes = 0;
  // Counts the message boxes among all top-level widgets, so a second one the manager does not
  // report would be noticed as well.
  for (QWidget* w : QApplication::topLevelWidgets()) boxes += qobject_cast<QMessageBox*>(w) != nullptr;
  EXPECT_EQ(1, boxes);
  QMessageBox* first = chats()->serviceMessageBox();
  first->close();
  QElapsedTimer deadline;
  deadline.start();
  // After the close the manager may for a time report the old box or none at all, so both count as
  // not ready yet.
  while ((!chats()->serviceMessageBox() || chats()->serviceMessageBox() == first) &&
         deadline.elapsed() < 5000) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  ASSERT_NE(nullptr, chats()->serviceMessageBox());
  EXPECT_TRUE(chats()->serviceMessageBox()->text().endsWith(QStringLiteral("news 1")));
}

}  // namespace
