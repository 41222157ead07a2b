// The chat windows over the desktop policy, its proxies and the model,
// with alice signed in at the test bed's Prosody and ejabberd: hana (a
// person of her roster) is a plain client, the robot mirla-r1 the
// robot-call peer. The calls come from the scripted call manager of the
// test code, which stands where the call library will be and plays the
// far end. The call's lines are read from the transcript page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QDateTime>
#include <QImage>
#include <QTemporaryDir>
#include <QDir>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "Common/Application/avatar.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/UI/callview.h"
#include "Common/UI/chatview.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "Common/UI/testing/transcript.h"
#include "Common/UI/textchatview.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "libmoxxmpp/callmgrimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/session/phone/phonesessionclient.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/xmpppeer.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\nleak:libQt5WebEngineCore.so\n"
         "leak:libQt5Core.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\n";
}

namespace {

using tovo_test::ProcessEventsUntil;
using tovo_test::TranscriptLines;
using S = mox::CallNotifications;

auto* const kWeb = ::testing::AddGlobalTestEnvironment(new tovo_test::WebApplicationEnvironment);

std::string OwnResource(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

class UiChatWindowsE2eTest : public tovo_test::DesktopSessionTest,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    StartSession("ALICE", GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    windows_ = std::make_unique<ChatWindowManager>(session_.get());
    SignIn("ALICE");
  }
  void TearDown() override {
    if (!policy_) return;
    windows_->CloseAllChatWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StopSession();
    windows_.reset();
  }
  ChatManager* chats() { return session_->chatManager(); }
  Contact* Find(const std::string& jid) {
    return session_->buddyManager()->find(Jid(QString::fromStdString(jid)));
  }
  bool WaitForResource(const std::string& full) {
    const Jid jid(QString::fromStdString(full));
    return ProcessEventsUntil([&] {
      Contact* contact = Find(jid.bare().toStdString());
      return contact && contact->findResource(jid) &&
             policy_->GetSession()->GetRoster()->GetResource(full) != nullptr;
    });
  }
  ChatWindow* WaitForWindow(const std::string& bare) {
    ChatWindow* w = nullptr;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      w = windows_->findWindow(QString::fromStdString(bare));
      return w && w->isVisible() && w->chatView()->ui().textChatView->messageView()->pageLoaded();
    }));
    return w;
  }
  // Waits for a transcript line that starts with |start|.
  QString WaitForLine(ChatWindow* w, const QString& start) {
    QString found;
    QStringList lines;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      lines = TranscriptLines(w->chatView()->ui().textChatView->messageView());
      for (const QString& l : lines) {
        if (l.startsWith(QStringLiteral("status|") + start)) found = l.mid(7);
      }
      return !found.isEmpty();
    })) << start.toStdString() << " in\n" << lines.join('\n').toStdString();
    return found;
  }
  bool WaitForMode(ChatWindow* w, int mode) {
    return ProcessEventsUntil([&] { return w->chatView()->callMode() == mode; });
  }
  mox::testing::ScriptedCallPtr CallOf(Chat* chat) {
    return policy_->calls()->Find(chat->callId().toStdString());
  }
  void Screenshot(QWidget* w, const std::string& name) {
    const QString dir = QStringLiteral(TOVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + QString::fromStdString(name + "_" + server_) + ".png");
  }
  // Alice places a call to |bare|; the window, dialling. The policy takes
  // a new call only once the last one has been reset (its reset time after
  // the close): until then the chat manager reports the call not placed,
  // and the request is made again.
  ChatWindow* Dial(const std::string& bare, const std::string& full, bool video) {
    const std::string op = "CreateCall " + full + " 1 " + (video ? "1" : "0");
    const int before = policy_->calls()->ops.Count(op);
    bool refused = true;
    QMetaObject::Connection c = QObject::connect(chats(), &ChatManager::callNotPlaced,
                                                 [&](const QString&) { refused = true; });
    EXPECT_TRUE(ProcessEventsUntil([&] {
      if (policy_->calls()->ops.Count(op) > before) return true;
      if (refused) {
        refused = false;
        QTimer::singleShot(100, [&, this] { chats()->startChat(QString::fromStdString(bare), true, video); });
      }
      return false;
    })) << policy_->calls()->ops.Dump();
    QObject::disconnect(c);
    ChatWindow* w = WaitForWindow(bare);
    if (w) {
      EXPECT_TRUE(WaitForMode(w, ChatView::kOutgoing));
    }
    return w;
  }
  // The stamp's pattern: " at h:mm AP on <weekday>".
  static bool Stamped(const QString& line) {
    const int at = line.lastIndexOf(QStringLiteral(" at "));
    if (at < 0) return false;
    const QString stamp = line.mid(at);
    const QString today = QLocale::c().toString(QDate::currentDate(), QStringLiteral("dddd"));
    return stamp.endsWith(QStringLiteral(" on ") + today) &&
           QRegularExpression(QStringLiteral("^ at \\d{1,2}:\\d\\d (AM|PM) on ")).match(stamp).hasMatch();
  }

  // hana signed in at her own resource, known to the model and the
  // policy; the watcher keeps her there. Null after a failure.
  std::unique_ptr<tovo_test::PresenceWatcher> HanaOnline(std::string* full) {
    *full = env_["HANA_JID"] + "/" + OwnResource("desk");
    auto watcher = std::make_unique<tovo_test::PresenceWatcher>(
        env_["HANA_JID"], env_["HANA_PASSWORD"], port_, OwnResource("desk"));
    EXPECT_TRUE(watcher->WaitOpen());
    EXPECT_TRUE(WaitForResource(*full));
    return HasFailure() ? nullptr : std::move(watcher);
  }
  // The robot-call peer signed in as mirla-r1; its full JID, empty after a
  // failure.
  std::string RobotOnline(tovo_test::ScriptPeer* robot) {
    const std::string ready = robot->Start(
        {tovo_test::ServerEnvPath(server_), "MIRLA_R1", "--resource", OwnResource("robot")},
        TOVO_ROBOT_CALL_PEER);
    EXPECT_EQ(0u, ready.find("READY ")) << ready;
    if (ready.find("READY ") != 0) return std::string();
    const std::string full = ready.substr(6);
    EXPECT_TRUE(WaitForResource(full));
    return HasFailure() ? std::string() : full;
  }

  std::unique_ptr<ChatWindowManager> windows_;
};

TEST_P(UiChatWindowsE2eTest, HanaCallsWithVideoThenAliceCallsHana) {
  const std::string hana = env_["HANA_JID"];
  std::string hanaFull;
  const auto watcher = HanaOnline(&hanaFull);
  ASSERT_TRUE(watcher);

  // hana calls with video: the window rings in mode 2.
  auto resource = policy_->GetSession()->GetRoster()->GetResource(hanaFull);
  auto incoming = policy_->calls()->Incoming(resource, true);
  ChatWindow* w = WaitForWindow(hana);
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(WaitForMode(w, ChatView::kIncoming));
  const QString ringing = WaitForLine(w, QStringLiteral("Incoming call from Hana at "));
  EXPECT_TRUE(Stamped(ringing)) << ringing.toStdString();
  EXPECT_EQ(QStringLiteral("Hana - Incoming call..."), w->windowTitle());
  Screenshot(w, "chatwindow_ringing");

  // Answer: mode 1 once media flow; the clock starts at the first picture.
  const_cast<QPushButton*>(w->chatView()->ui().answerBtn)->click();
  ASSERT_TRUE(ProcessEventsUntil([&] { return incoming->ops.Count("Accept 1 1") == 1; }))
      << incoming->ops.Dump();
  policy_->calls()->MediaUp(incoming);
  ASSERT_TRUE(WaitForMode(w, ChatView::kInProgress));
  EXPECT_FALSE(w->chatView()->clockStarted());
  auto video = incoming->channel(mox::CallMediaType::VIDEO);
  ASSERT_TRUE(video);
  policy_->calls()->Post([video] { video->RenderIframe(video); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return w->chatView()->clockStarted(); }));
  WaitForLine(w, QStringLiteral("Call started with Hana"));
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return w->windowTitle().startsWith(QStringLiteral("Hana - 00:0")); }))
      << w->windowTitle().toStdString();
  Screenshot(w, "chatwindow_in_call");

  // Alice hangs up.
  const_cast<QPushButton*>(w->chatView()->ui().hangupBtn)->click();
  EXPECT_TRUE(Stamped(WaitForLine(w, QStringLiteral("You ended the call with Hana at "))));
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
  EXPECT_EQ(w, windows_->findWindow(QString::fromStdString(hana))) << "a person's window stays";

  // Alice calls hana: mode 3, then 1 when she answers; her HANGUP ends it.
  ASSERT_EQ(w, Dial(hana, hanaFull, true));
  Screenshot(w, "chatwindow_calling");
  Chat* chat = w->chat();
  policy_->calls()->RemoteAccept(CallOf(chat));
  ASSERT_TRUE(WaitForMode(w, ChatView::kInProgress));
  policy_->calls()->RemoteHangUp(CallOf(chat));
  WaitForLine(w, QStringLiteral("Hana ended the call at "));
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
  Screenshot(w, "chatwindow_ended");
}

TEST_P(UiChatWindowsE2eTest, AVoiceCallAndHanasRejectAndAlicesCancelWriteTheirLines) {
  const std::string hana = env_["HANA_JID"];
  std::string hanaFull;
  const auto watcher = HanaOnline(&hanaFull);
  ASSERT_TRUE(watcher);
  // The window is open before the calls, as after a chat.
  chats()->startChat(QString::fromStdString(hana));
  ChatWindow* w = WaitForWindow(hana);
  ASSERT_NE(nullptr, w);

  ASSERT_EQ(w, Dial(hana, hanaFull, false));
  const Ui_ChatView& u = w->chatView()->ui();
  policy_->calls()->RemoteAccept(CallOf(w->chat()));
  ASSERT_TRUE(WaitForMode(w, ChatView::kInProgress));
  EXPECT_TRUE(u.snapshotBtn->isHidden()) << "no snapshot in a voice call";
  EXPECT_TRUE(u.textChatBtn->isHidden());
  EXPECT_EQ(u.callToolbarWrapper->sizeHint().height(), u.callPane->maximumHeight());
  Screenshot(w, "chatwindow_voice");
  const_cast<QPushButton*>(u.hangupBtn)->click();
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));

  // hana rejects.
  ASSERT_EQ(w, Dial(hana, hanaFull, false));
  policy_->calls()->RemoteReject(CallOf(w->chat()));
  WaitForLine(w, QStringLiteral("Hana rejected your call at "));
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));

  // alice cancels her own call.
  ASSERT_EQ(w, Dial(hana, hanaFull, false));
  const_cast<QPushButton*>(u.hangupBtn)->click();
  WaitForLine(w, QStringLiteral("You cancelled the call with Hana at "));
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
}

// The first call with a contact whose window is not open: the window is
// made while the call is dialled, and the call rings out until the peer
// answers (it used to end by itself). Hana with video and voice, and the
// robot peer's visit, whose window stays at its end here.
TEST_P(UiChatWindowsE2eTest, AFirstCallWithoutAnOpenWindowRingsOutUntilAnswered) {
  const std::string hana = env_["HANA_JID"];
  std::string hanaFull;
  const auto watcher = HanaOnline(&hanaFull);
  ASSERT_TRUE(watcher);
  tovo_test::ScriptPeer robot;
  const std::string robotFull = RobotOnline(&robot);
  ASSERT_FALSE(robotFull.empty());
  QSettings(QSettings::IniFormat, QSettings::UserScope, "Tovo Zuzedaridevoro", "Tovo App")
      .setValue("closeCallWindow", false);

  struct Case {
    const char* name;
    std::string bare, full;
    bool video;
  } const kCases[] = {
      {"hana_video", hana, hanaFull, true},
      {"hana_voice", hana, hanaFull, false},
      {"robot_visit", env_["MIRLA_R1_JID"], robotFull, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const QString bare = QString::fromStdString(c.bare);
    ASSERT_EQ(nullptr, windows_->findWindow(bare));
    ChatWindow* w = Dial(c.bare, c.full, c.video);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, windows_->windows().size());
    Chat* chat = w->chat();
    ASSERT_TRUE(chat && chat->inCall());
    mox::testing::ScriptedCallPtr call = CallOf(chat);
    ASSERT_TRUE(call);
    const QString name = w->chatView()->encodedName();
    WaitForLine(w, QStringLiteral("Calling ") + name + QStringLiteral(" at "));
    // Still dialled a while later: nothing hung it up.
    QTest::qWait(500);
    EXPECT_EQ(0, call->ops.Count("HangUp 0")) << call->ops.Dump();
    EXPECT_EQ(ChatView::kOutgoing, w->chatView()->callMode());
    EXPECT_EQ(w, windows_->findWindow(bare));
    policy_->calls()->RemoteAccept(call);
    ASSERT_TRUE(WaitForMode(w, ChatView::kInProgress));
    Screenshot(w, std::string("chatwindow_first_call_") + c.name);
    const Ui_ChatView& u = w->chatView()->ui();
    const_cast<QPushButton*>(u.hangupBtn->isHidden() ? u.leaveBtn : u.hangupBtn)->click();
    WaitForLine(w, QStringLiteral("You ended the call with ") + name + QStringLiteral(" at "));
    ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
    // Closed again, so that the next call's window is made during its dial.
    QPointer<ChatWindow> closing = w;
    w->close();
    ASSERT_TRUE(ProcessEventsUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return closing.isNull();
    }));
  }
}

TEST_P(UiChatWindowsE2eTest, ARobotVisitsEndClosesItsWindowUnlessTheSettingSaysNo) {
  tovo_test::ScriptPeer robot;
  const std::string robotFull = RobotOnline(&robot);
  ASSERT_FALSE(robotFull.empty());
  const std::string robotBare = env_["MIRLA_R1_JID"];

  for (const bool close : {false, true}) {
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Tovo Zuzedaridevoro", "Tovo App")
        .setValue("closeCallWindow", close);
    chats()->startChat(QString::fromStdString(robotBare));
    QPointer<ChatWindow> w = WaitForWindow(robotBare);
    ASSERT_TRUE(w);
    ASSERT_EQ(w.data(), Dial(robotBare, robotFull, true));
    policy_->calls()->RemoteAccept(CallOf(w->chat()));
    ASSERT_TRUE(WaitForMode(w, ChatView::kInProgress));
    const Ui_ChatView& u = w->chatView()->ui();
    EXPECT_FALSE(u.leaveBtn->isHidden()) << "a visit ends with End Visit";
    EXPECT_TRUE(u.hangupBtn->isHidden());
    Screenshot(w, close ? "chatwindow_robot_close" : "chatwindow_robot_keep");
    const_cast<QPushButton*>(u.leaveBtn)->click();
    if (close) {
      ASSERT_TRUE(ProcessEventsUntil([&] { return w.isNull(); })) << "closed with the visit";
      EXPECT_EQ(nullptr, windows_->findWindow(QString::fromStdString(robotBare)));
    } else {
      ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
      EXPECT_FALSE(w.isNull());
    }
  }
}

// A window per contact of alice's roster (seven on Prosody, fewer on
// ejabberd's test bed), as the contact list opens them; a second
// chatStarted raises the open window; hana signing out turns her title to
// "(Offline)"; closing them all, as sign-out does, emits both reset
// signals and leaves no window.
// hana keeps a red photo in her vCard, stored before alice signs in (the
// policy asks for its contacts' photos with the roster).
class UiChatWindowsPhotoE2eTest : public UiChatWindowsE2eTest {
 protected:
  void SetUp() override {
    const std::string env = tovo_test::ServerEnvPath(GetParam());
    if (env.empty() || tovo_test::ReadEnvFile(env).empty()) GTEST_SKIP() << GetParam() << " is not running";
    QImage photo(16, 16, QImage::Format_RGB32);
    photo.fill(qRgb(200, 30, 30));
    ASSERT_TRUE(photo_dir_.isValid());
    const QString path = photo_dir_.filePath(QStringLiteral("hana.png"));
    ASSERT_TRUE(photo.save(path, "png"));
    tovo_test::ScriptPeer peer;
    const std::string stored =
        peer.Start({std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py", env, "HANA",
                    "--resource", OwnResource("photo"), "--photo-file", path.toStdString(),
                    "--vcard-only"});
    ASSERT_EQ(0u, stored.find("STORED")) << stored;
    EXPECT_EQ(0, peer.Stop());
    UiChatWindowsE2eTest::SetUp();
  }
  // Whether the window's icon is grey (the avatar's second picture) or red.
  static bool GreyIcon(ChatWindow* w) {
    const QImage icon = w->windowIcon().pixmap(16, 16).toImage();
    const QRgb p = icon.pixel(icon.width() / 2, icon.height() / 2);
    return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
  }
  static bool RedIcon(ChatWindow* w) {
    const QImage icon = w->windowIcon().pixmap(16, 16).toImage();
    const QRgb p = icon.pixel(icon.width() / 2, icon.height() / 2);
    return qRed(p) > 150 && qGreen(p) < 80 && qBlue(p) < 80;
  }

  QTemporaryDir photo_dir_;
};

// Ten windows, one per contact of alice's roster (ten on both servers).
TEST_P(UiChatWindowsPhotoE2eTest, AWindowPerContactCloseTogetherAndHanaGoesOffline) {
  const std::string hana = env_["HANA_JID"];
  std::string hanaFull;
  auto watcher = HanaOnline(&hanaFull);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !Find(hana)->avatar()->image(1).isEmpty(); }))
      << "hana's photo";
  QStringList jids;
  for (Contact* c : session_->buddyManager()->buddies()) jids << c->jid().bare();
  ASSERT_EQ(10, jids.size()) << jids.join(' ').toStdString();
  for (const QString& jid : jids) {
    chats()->startChat(jid);
    ASSERT_TRUE(ProcessEventsUntil([&] { return windows_->findWindow(jid) != nullptr; }))
        << jid.toStdString();
  }
  ASSERT_EQ(jids.size(), windows_->windows().size());
  ChatWindow* w = WaitForWindow(hana);
  ASSERT_NE(nullptr, w);
  EXPECT_FALSE(w->windowTitle().contains(QStringLiteral("(Offline)"))) << w->windowTitle().toStdString();
  EXPECT_TRUE(RedIcon(w)) << "her photo";
  w->showMinimized();
  chats()->startChat(QString::fromStdString(hana));
  EXPECT_EQ(jids.size(), windows_->windows().size()) << "no second window";
  EXPECT_EQ(w, windows_->findWindow(QString::fromStdString(hana)));
  EXPECT_FALSE(w->isMinimized()) << "raised again";

  watcher.reset();  // hana signs out.
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return w->windowTitle() == QStringLiteral("Hana (Offline)"); }))
      << w->windowTitle().toStdString();
  EXPECT_TRUE(GreyIcon(w)) << "the photo's grey copy";
  Screenshot(w, "chatwindow_offline");

  QStringList signals;
  QObject listener;  // Its connections go with it, before |signals|.
  QObject::connect(windows_.get(), &ChatWindowManager::resetStarted, &listener, [&] {
    signals << QStringLiteral("started ") + QString::number(windows_->windows().size());
  });
  QObject::connect(windows_.get(), &ChatWindowManager::resetFinished, &listener, [&] {
    signals << QStringLiteral("finished ") + QString::number(windows_->windows().size());
  });
  windows_->CloseAllChatWindows();
  EXPECT_EQ(QStringList({QStringLiteral("started ") + QString::number(jids.size()),
                         QStringLiteral("finished 0")}),
            signals);
  EXPECT_TRUE(chats()->chats().isEmpty()) << "each close ended its chat";
}

// Alice's calls go through the real call stack (the call library, phone
// sessions, p2p transport; the loopback engines); hana is the policy call
// peer, which lets every call ring.
class UiChatWindowsRealCallsE2eTest : public UiChatWindowsE2eTest {
 protected:
  void SetUp() override {
    real_calls_ = true;
    UiChatWindowsE2eTest::SetUp();
  }
  // The call library's ring timer, 180 s in the program, shortened to 2 s.
  bool ShortenRingTimer() {
    auto session = std::dynamic_pointer_cast<mox::SessionImpl>(policy_->GetSession());
    auto calls = session ? std::dynamic_pointer_cast<mox::CallMgrImpl>(session->GetCallMgr()) : nullptr;
    bool timerSet = false;
    return calls && tovo_test::RunPosted(session->GetXmppThread(), [&] {
      if (p2p::PhoneSessionClient* phone = calls->phone_client()) {
        phone->set_call_timeout_ms(2000);
        timerSet = true;
      }
    }) && timerSet;
  }
  // Alice calls hana until her window has the call: it is placed once
  // hana's resource shows it takes calls (its features are read after her
  // presence) and the policy has reset after the last call; until then the
  // call is not placed. The window, or null.
  ChatWindow* DialHana(bool video) {
    const QString hana = QString::fromStdString(env_["HANA_JID"]);
    ChatWindow* w = nullptr;
    int asked = 0;
    const bool dialled = ProcessEventsUntil([&] {
      w = windows_->findWindow(hana);
      if (w && w->chat() && w->chat()->inCall() && w->chatView()->callMode() != ChatView::kNoCall)
        return true;
      if ((!w || !w->chat() || !w->chat()->inCall()) && asked++ % 20 == 0)
        chats()->startChat(hana, true, video);
      return false;
    });
    return dialled ? w : nullptr;
  }
};

// The peer's silence: the call library's ring timer (shortened to 2 s;
// 180 s in the program) ends alice's call, which writes the no-answer line.
TEST_P(UiChatWindowsRealCallsE2eTest, HanasSilenceEndsTheCallWithNoAnswer) {
  tovo_test::ScriptPeer peer;
  const std::string ready =
      peer.Start({tovo_test::ServerEnvPath(server_), "HANA", "--silent", "--lifetime", "60"},
                 TOVO_POLICY_CALL_PEER);
  ASSERT_EQ(0u, ready.find("READY ")) << ready;
  const std::string hanaFull = ready.substr(6);
  const std::string hana = env_["HANA_JID"];
  ASSERT_TRUE(WaitForResource(hanaFull));
  ASSERT_TRUE(ShortenRingTimer());

  ChatWindow* w = DialHana(false);
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(ChatView::kOutgoing, w->chatView()->callMode());
  const QTime placed = QTime::currentTime();
  WaitForLine(w, QStringLiteral("Calling Hana at "));
  Screenshot(w, "chatwindow_ringing_out");
  const QString line = WaitForLine(w, QStringLiteral("No answer from Hana at "));
  EXPECT_TRUE(Stamped(line)) << line.toStdString();
  EXPECT_GE(placed.msecsTo(QTime::currentTime()), 1500) << "ended by the ring timer";
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
  EXPECT_EQ(w, windows_->findWindow(QString::fromStdString(hana))) << "a person's window stays";
  Screenshot(w, "chatwindow_no_answer");
  // The call rang at hana's end: her call library reported its states.
  std::string seen;
  for (std::string l = peer.ReadLine(5000); !l.empty(); l = peer.ReadLine(500)) {
    if (l.rfind("STATE ", 0) == 0) seen = l;
  }
  EXPECT_FALSE(seen.empty()) << "hana's end never saw the call";
}

// The rig (tests/testbed/p2prig.sh): this process is alice in host A, on
// an X server in memory, with the real call stack; hana is the policy
// call peer in host B; both at the rig's Prosody, the call's media across
// the rig's router. Run by its own CTest row in host A; skipped elsewhere.
class UiChatWindowsRigE2eTest : public UiChatWindowsRealCallsE2eTest {
 protected:
  void SetUp() override {
    rig_ = tovo_test::ReadTestBedEnv("TOVO_RIG_ENV");
    if (rig_["RIG_PROSODY_ENV"].empty()) GTEST_SKIP() << "no rig (TOVO_RIG_ENV)";
    setenv("TOVO_PROSODY_ENV", rig_["RIG_PROSODY_ENV"].c_str(), 1);
    UiChatWindowsRealCallsE2eTest::SetUp();
  }
  // hana in host B, answering every call; her full JID, empty after a
  // failure.
  // |flag| (--reject, --silent) as the policy call peer takes it.
  std::string HanaInHostB(const std::string& flag = std::string()) {
    std::vector<std::string> args = {"exec", getenv("TOVO_RIG_DIR"), "b", TOVO_POLICY_CALL_PEER,
                                     rig_["RIG_PROSODY_ENV"], "HANA", "--lifetime", "150"};
    if (!flag.empty()) args.push_back(flag);
    hana_lines_.clear();
    hana_ = std::make_unique<tovo_test::ScriptPeer>();
    const std::string ready = hana_->Start(args, getenv("TOVO_RIG_SCRIPT"));
    EXPECT_EQ(0u, ready.find("READY ")) << ready;
    if (ready.find("READY ") != 0) return std::string();
    const std::string full = ready.substr(6);
    EXPECT_TRUE(WaitForResource(full));
    return HasFailure() ? std::string() : full;
  }
  // Reads hana's lines until one starts with |prefix| (at most |ms|),
  // serving the UI meanwhile.
  bool HanaSays(const std::string& prefix, int ms = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      for (std::string l = hana_->ReadLine(10); !l.empty(); l = hana_->ReadLine(0)) {
        hana_lines_.push_back(l);
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
      }
    }
    return false;
  }
  std::string HanaLines() const {
    std::string out;
    for (const std::string& l : hana_lines_) out += "  " + l.substr(0, 200) + "\n";
    return out;
  }

  std::map<std::string, std::string> rig_;
  std::unique_ptr<tovo_test::ScriptPeer> hana_;
  std::vector<std::string> hana_lines_;
};

// Hana calls alice with video across the rig: ringing in mode 2, Answer
// gives mode 1 with the call up at both ends, alice's hang-up writes her
// line; alice calls hana: mode 3, then 1 once hana's end answers; hana's
// HANGUP writes hers. Screenshots at each step (Xvfb).
TEST_P(UiChatWindowsRigE2eTest, HanaInHostBCallsAliceThenAliceCallsHana) {
  const std::string hana = env_["HANA_JID"];
  const std::string hanaFull = HanaInHostB();
  ASSERT_FALSE(hanaFull.empty());
  auto session = std::dynamic_pointer_cast<mox::SessionImpl>(policy_->GetSession());
  ASSERT_TRUE(session);
  const std::string aliceFull = session->GetBoundJid();
  // hana's call is placed once alice's resource shows her end takes calls,
  // and it carries video once hana has read alice's features (until then
  // her roster knows only the voice capability of alice's presence).
  HanaSays("-", 2000);
  ChatWindow* w = nullptr;
  for (int attempt = 0; attempt < 20 && !w; ++attempt) {
    ASSERT_TRUE(hana_->WriteLine("CALL " + aliceFull));
    ProcessEventsUntil([&] { return (w = windows_->findWindow(QString::fromStdString(hana))) != nullptr; },
                       std::chrono::milliseconds(1500));
  }
  ASSERT_NE(nullptr, w) << HanaLines();
  ASSERT_TRUE(WaitForMode(w, ChatView::kIncoming));
  const QString ringing = WaitForLine(w, QStringLiteral("Incoming call from Hana at "));
  EXPECT_TRUE(Stamped(ringing)) << ringing.toStdString();
  EXPECT_EQ(QStringLiteral("Hana - Incoming call..."), w->windowTitle());
  EXPECT_TRUE(w->chat()->hasVideoCall()) << HanaLines();
  Screenshot(w, "chatwindow_rig_ringing");

  const_cast<QPushButton*>(w->chatView()->ui().answerBtn)->click();
  ASSERT_TRUE(WaitForMode(w, ChatView::kInProgress));
  ASSERT_TRUE(HanaSays("SIGNAL Up ")) << HanaLines();
  Screenshot(w, "chatwindow_rig_in_call");

  const_cast<QPushButton*>(w->chatView()->ui().hangupBtn)->click();
  EXPECT_TRUE(Stamped(WaitForLine(w, QStringLiteral("You ended the call with Hana at "))));
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
  ASSERT_TRUE(HanaSays("SIGNAL Closed ")) << HanaLines();
  EXPECT_EQ(w, windows_->findWindow(QString::fromStdString(hana))) << "a person's window stays";

  // Alice calls once both policies have reset after the last call (their
  // reset time after the close).
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(1000));
  int asked = 0;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    if (w->chatView()->callMode() != ChatView::kNoCall) return true;
    if (asked++ % 20 == 0) chats()->startChat(QString::fromStdString(hana), true, true);
    return false;
  }));
  WaitForLine(w, QStringLiteral("Calling Hana at "));
  Screenshot(w, "chatwindow_rig_calling");
  ASSERT_TRUE(WaitForMode(w, ChatView::kInProgress)) << HanaLines();
  ASSERT_TRUE(HanaSays("SIGNAL Up ")) << HanaLines();
  ASSERT_TRUE(hana_->WriteLine("HANGUP"));
  EXPECT_TRUE(Stamped(WaitForLine(w, QStringLiteral("Hana ended the call at "))));
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(500));  // Painted.
  Screenshot(w, "chatwindow_rig_ended");
}

// A voice call across the rig shows no snapshot button and a pane shrunk
// to the toolbar; hana's reject, alice's cancel and hana's silence (the
// ring timer shortened to 2 s) write their lines. hana signs in again in
// host B for each way of answering.
TEST_P(UiChatWindowsRigE2eTest, AVoiceCallThenHanasRejectAlicesCancelAndHanasSilence) {
  ASSERT_FALSE(HanaInHostB().empty());
  ASSERT_TRUE(ShortenRingTimer());
  ChatWindow* w = DialHana(false);
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(WaitForMode(w, ChatView::kInProgress)) << HanaLines();
  ASSERT_TRUE(HanaSays("SIGNAL Up ")) << HanaLines();
  const Ui_ChatView& u = w->chatView()->ui();
  EXPECT_FALSE(w->chat()->hasVideoCall());
  EXPECT_TRUE(u.snapshotBtn->isHidden()) << "no snapshot in a voice call";
  EXPECT_TRUE(u.textChatBtn->isHidden());
  EXPECT_EQ(u.callToolbarWrapper->sizeHint().height(), u.callPane->maximumHeight());
  Screenshot(w, "chatwindow_rig_voice");
  const_cast<QPushButton*>(u.hangupBtn)->click();
  EXPECT_TRUE(Stamped(WaitForLine(w, QStringLiteral("You ended the call with Hana at "))));
  ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
  EXPECT_EQ(0, hana_->Stop());

  const struct {
    const char* flag;
    const char* line;
    bool cancel;
  } kCases[] = {{"--reject", "Hana rejected your call at ", false},
                {"--silent", "You cancelled the call with Hana at ", true},
                {"--silent", "No answer from Hana at ", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    ASSERT_FALSE(HanaInHostB(c.flag).empty());
    ASSERT_EQ(w, DialHana(false));
    WaitForLine(w, QStringLiteral("Calling Hana at "));
    if (c.cancel) {
      ASSERT_EQ(ChatView::kOutgoing, w->chatView()->callMode());
      const_cast<QPushButton*>(u.hangupBtn)->click();
    }
    EXPECT_TRUE(Stamped(WaitForLine(w, QString::fromLatin1(c.line)))) << HanaLines();
    ASSERT_TRUE(WaitForMode(w, ChatView::kNoCall));
    ASSERT_TRUE(HanaSays("STATE ")) << "hana's end saw the call\n" << HanaLines();
    EXPECT_EQ(0, hana_->Stop());
  }
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(500));  // Painted.
  Screenshot(w, "chatwindow_rig_no_answer");
}

INSTANTIATE_TEST_SUITE_P(Rig, UiChatWindowsRigE2eTest, ::testing::Values("prosody"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Servers, UiChatWindowsRealCallsE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Servers, UiChatWindowsPhotoE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Servers, UiChatWindowsE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
