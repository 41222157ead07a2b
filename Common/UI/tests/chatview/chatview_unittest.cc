// The chat windows over the UI model and the stand-in policy, on the
// offscreen platform: the call modes and their buttons, the mute cycle, the
// automation server's commands, hang-up and "closeCallWindow", the wheel's
// camera tilt, the call's status lines, the call clock in the title, the
// network health from the call's statistics, the help window's links, and
// the manager's windows (raise, offline title, close all). Screenshots go
// to the build tree.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/Application/textcontrol.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/UI/callview.h"
#include "Common/UI/chatview.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "Common/UI/testing/transcript.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/deviceview.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/shell/notifications.h"
#include "gtest/gtest.h"
#include "net/xmpp/moxconstants.h"

// Drives real chat windows from both ends. A test reports policy events through the proxies under
// root_, which create a call, move its state and end it, then reads what the view did: its
// widgets, the window title, the lines given to the transcript and the requests recorded by the
// policy. Clicks and automation signals go the other way and end as recorded requests. Steps run
// without an event loop between them, so a deletion that Qt defers has to be delivered by hand
// before it can be checked. The function here only names libraries whose leaks the leak checker
// passes over.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt5WebEngineCore.so\nleak:libQt5Core.so\n"
         "leak:libglib-2.0.so\nleak:libdbus-1.so\n";
}

namespace {

using CallState = mox::UiPolicyCallNotifications::CallState;
using tovo_test::ProcessEventsUntil;

// Registered during static initialization, so the environment is set up before the first test
// builds its fixture. The test framework owns the object; the variable exists only to have a place
// for the call.
auto* const kWeb = ::testing::AddGlobalTestEnvironment(new tovo_test::WebApplicationEnvironment);

// Contacts and windows are looked up by the bare account; calls and presence name the full address
// with its resource after the slash. Mixing them up makes findWindow miss, so CallCreated strips
// the resource first.
const char kHana[] = "hana@tovo.test";
const char kHanaFull[] = "hana@tovo.test/pc";
const char kRobot[] = "mirla-r1@tovo.test";
const char kRobotFull[] = "mirla-r1@tovo.test/robot";
const char kEve[] = "eve@tovo.test";
const char kEveFull[] = "eve@tovo.test/pc";

// The stand-in policy with the call's two statistics queries answered from
// the test's maps, and the robot's account the only device.
class ChatViewPolicy : public tovo_test::ModelPolicy {
 public:
  // Only the robot's account is a device; the others are people.
  bool IsDeviceAccount(const std::string& bare) override { return bare == "mirla-r1@tovo.test"; }
  // Both camera requests begin with "Camera", so one Recorded("Camera") query returns them
  // together in the order they were sent.
  void CameraUp(const std::string& id) override { Record("CameraUp " + id); }
  void CameraDown(const std::string& id) override { Record("CameraDown " + id); }
  // The map is filled even when the read is reported as failed. A view that looked at the numbers
  // without checking the result would therefore act on them, and the health test would notice.
  bool GetVideoStatistics(const std::string&, mox::StatisticsMap& stats) override {
    stats = video;
    return videoRead;
  }
  bool GetAudioStatistics(const std::string&, mox::StatisticsMap& stats) override {
    stats = audio;
    return audioRead;
  }
  mox::StatisticsMap video, audio;
  bool videoRead = true, audioRead = true;
  // The engine writes the remote picture where the grab asks; its first
  // row carries the grab's number, as a burnt-in code.
  void GrabVideoImage(const std::string& id, std::string first, std::string second) override {
    // The base class records the request, which is how a test later learns the file names. The
    // picture follows in the same call, so it is already on disk when the grab returns.
    ModelPolicy::GrabVideoImage(id, first, second);
    QImage picture(160, 120, QImage::Format_RGB32);
    // The red part is 20 times the grab's number: 0 for the first grab, 20 for the second. A
    // colour part ends at 255, so this numbering holds for grabs 0 to 12.
    picture.fill(QColor(20 * grabs, 200, 40));
    // The format is named because the path is chosen by the view and may have no suffix to derive
    // it from.
    if (grabWrites) picture.save(QString::fromStdString(first), "PNG");
    // Counts requests, not pictures, so a grab that writes nothing also uses up a number.
    ++grabs;
  }
  void RemoteSnapshot(const std::string& id) override { Record("RemoteSnapshot " + id); }
  // Has to be set by a test before it takes a local snapshot, since finished pictures are looked
  // for in this folder.
  std::string GetDefaultTransferFolder() override { return downloads; }
  int grabs = 0;
  bool grabWrites = true;
  std::string downloads;
};

// Records the addresses handed to the desktop's browser.
class UrlSink : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
 public Q_SLOTS:
  // The URL handlers find this by the string "open", so it must remain a slot with that name and a
  // single QUrl parameter.
  void open(const QUrl& url) { urls << url; }
};

// Each test gets its own policy, model, session and window manager, with three contacts online and
// an empty settings folder. The settings path and URL handlers are process-wide, however, and do
// not reset with the fixture.
class ChatViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    // Redirects user settings in ini format to the temporary folder, so a test neither depends on
    // nor changes the settings of whoever runs it. The path applies to the whole process and is
    // set again for each test.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    using Sub = mox::UiPolicyBuddyNotifications::Subscription;
    root_.buddyManager()->BuddyUpdate(kHana, kHana, "Hana", {}, Sub(3));
    root_.buddyManager()->BuddyUpdate(kRobot, kRobot, "Mirla", {}, Sub(3));
    // This nickname contains markup and an ampersand on purpose: a transcript line must escape it,
    // while a window title must show it as it is.
    root_.buddyManager()->BuddyUpdate(kEve, kEve, "<b>Eve</b> & co", {}, Sub(3));
    // Presence makes the contacts reachable. Type 5 gives the title "Friend 0 - Available" in the
    // ten-window test, and type 1 gives "Friend 0 (Offline)".
    for (const char* full : {kHanaFull, kRobotFull, kEveFull}) {
      root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    }
    // Sent for the robot's resource only, after its presence has made that resource known.
    root_.buddyManager()->ReceivedCapabilities(
        kRobotFull, {jabber::NS_MOX_MIRLA.str(), jabber::NS_MOX_MOTION.str()});
    // Drops whatever the setup itself made the policy record, so a test's counts begin at zero.
    policy_.ClearCalls();
  }
  // Windows go first, while the chats they show still exist, then the chats. The deferred
  // deletions are delivered last, because no event loop runs here and widgets left over would
  // otherwise outlive the session they point to.
  void TearDown() override {
    windows_.CloseAllChatWindows();
    session_.chatManager()->reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The policy reports a call with |full|; its window is open afterwards.
  ChatWindow* CallCreated(const char* id, const char* full, bool initiator, bool video) {
    root_.callManager()->CallCreated(id, full, initiator, true, video);
    // The window is expected as soon as the report returns, without processing events. If there is
    // none, a failure is noted but null is still returned, so a caller that cannot go on needs its
    // own ASSERT.
    ChatWindow* w = windows_.findWindow(Jid(QString::fromLatin1(full)).bare());
    EXPECT_NE(nullptr, w);
    return w;
  }
  // The policy's call state |policyState| (the view sees it plus one).
  void State(const char* id, int policyState) {
    // The numbers used by the tests are the policy's: 0 while calling out, 1 for an incoming call,
    // 3 accepted, 5 in progress, 6 ended on this side. The view's own number for state 5 is thus
    // 6.
    root_.callManager()->CallStateChanged(id, CallState(policyState));
  }
  void Destroyed(const char* id, mox::CallDisposition::Enum d) {
    // Separate from the state change because only this report carries the reason, which selects
    // the closing line in the transcript.
    root_.callManager()->CallDestroyed(id, d);
  }
  // The status lines the view handed to the transcript, without the
  // text control's no-encode wrapping.
  static QString Line(const QList<QVariant>& args) {
    // Cuts the marker from the front and the three closing characters from the end without
    // checking that they are there. It is therefore only right for lines the view has wrapped; a
    // plain line would lose part of its text.
    QString s = args.value(0).toString();
    s.remove(0, int(qstrlen(TextControl::kNoEncodeMarker)));
    s.chop(3);
    return s;
  }
  void Screenshot(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    // grab() renders a widget even if it has never been shown, so most tests need no show(). The
    // result of save() is not checked: a picture that cannot be written does not fail the test.
    w->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/%1.png").arg(name));
  }
  // isVisible() would be false for every child of a window that is not on screen. isHidden()
  // reports the widget's own state, which is what the view sets when it changes the call mode.
  static bool Shown(QWidget* w) { return !w->isHidden(); }

  // The order matters: each object from root_ on takes a pointer to the one before it, and
  // destruction runs in reverse, so the windows go before the session, the session before the
  // proxy and the proxy before the policy.
  QTemporaryDir config_;
  ChatViewPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  ChatWindowManager windows_{&session_};
};

TEST_F(ChatViewTest, AnIncomingVideoCallRingsInModeTwoAndAnswerGivesModeOne) {
  ChatWindow* w = CallCreated("c1", kHanaFull, false, true);
  ASSERT_NE(nullptr, w);
  ChatView* view = w->chatView();
  // Attached before the state change, since the line is emitted during it. The signal is
  // overloaded, so the QString version has to be picked explicitly.
  QSignalSpy lines(view->chat()->textControl(),
                   qOverload<QString>(&TextControl::incomingActivity));
  State("c1", 1);  // Incoming.
  ASSERT_EQ(ChatView::kIncoming, view->callMode());
  const Ui_ChatView& u = view->ui();
  EXPECT_TRUE(Shown(u.answerBtn) && Shown(u.rejectBtn) && Shown(u.optionBtn));
  EXPECT_FALSE(Shown(u.hangupBtn) || Shown(u.muteBtn) || Shown(u.callBtn) || Shown(u.sendFilesBtn));
  EXPECT_TRUE(Shown(u.videoPane));
  EXPECT_EQ(QStringLiteral("Hana - Incoming call..."), w->windowTitle());
  ASSERT_EQ(1, lines.size());
  // Only the start is compared, because the current time follows.
  EXPECT_TRUE(Line(lines[0]).startsWith(QStringLiteral("Incoming call from Hana at ")))
      << Line(lines[0]).toStdString();
  Screenshot(w, QStringLiteral("incoming_video_hana"));

  // The click only sends the request to the policy. The view moves on when the policy reports the
  // new states, which the test plays by hand.
  QTest::mouseClick(const_cast<QPushButton*>(u.answerBtn), Qt::LeftButton);
  EXPECT_EQ(1u, policy_.Recorded("Answer c1").size());
  State("c1", 3);  // Accepted.
  State("c1", 5);  // In progress.
  EXPECT_EQ(ChatView::kInProgress, view->callMode());
  EXPECT_TRUE(Shown(u.hangupBtn) && Shown(u.muteBtn) && Shown(u.snapshotBtn) && Shown(u.textChatBtn));
  EXPECT_FALSE(Shown(u.answerBtn) || Shown(u.leaveBtn));
  EXPECT_FALSE(view->clockStarted()) << "a video call's clock waits for the first picture";
  // The first picture does two things at once: it starts the clock and writes the "Call started"
  // line.
  root_.callManager()->RemoteVideoAvailable("c1", 1, true);
  EXPECT_TRUE(view->clockStarted());
  EXPECT_EQ(QStringLiteral("Call started with Hana"), Line(lines.last()));
  Screenshot(w, QStringLiteral("in_progress_video_hana"));

  QTest::mouseClick(const_cast<QPushButton*>(u.hangupBtn), Qt::LeftButton);
  EXPECT_EQ(1u, policy_.Recorded("HangUp c1").size());
  State("c1", 6);  // Hung up here.
  Destroyed("c1", mox::CallDisposition::LocalEnded);
  EXPECT_EQ(ChatView::kNoCall, view->callMode());
  // Calls that end get a red line. The time at its end is left out of the comparison.
  EXPECT_TRUE(Line(lines.last()).startsWith(
      QStringLiteral("<font color='#770000'>You ended the call with Hana at ")));
  EXPECT_EQ(w, windows_.findWindow(kHana)) << "a person's window stays open";
}

TEST_F(ChatViewTest, AVoiceCallToAPersonShowsNoSnapshotAndShrinksToTheToolbar) {
  ChatWindow* w = CallCreated("v1", kHanaFull, true, false);
  ASSERT_NE(nullptr, w);
  ChatView* view = w->chatView();
  State("v1", 0);
  EXPECT_EQ(ChatView::kOutgoing, view->callMode());
  EXPECT_EQ(QStringLiteral("Hana - Calling..."), w->windowTitle());
  State("v1", 5);
  const Ui_ChatView& u = view->ui();
  EXPECT_EQ(ChatView::kInProgress, view->callMode());
  EXPECT_FALSE(Shown(u.snapshotBtn));
  EXPECT_FALSE(Shown(u.textChatBtn));
  EXPECT_TRUE(view->clockStarted()) << "a voice call's clock starts with the media";
  // Without video the call pane has nothing to show but its toolbar, so its maximum height is the
  // toolbar's preferred height and the rest of the window is left to the chat.
  EXPECT_EQ(u.callToolbarWrapper->sizeHint().height(), u.callPane->maximumHeight());
  Screenshot(w, QStringLiteral("voice_hana"));
}

TEST_F(ChatViewTest, TheMuteButtonsCycleAndTheAutomationCommandsMuteBoth) {
  ChatWindow* w = CallCreated("m1", kHanaFull, true, true);
  ChatView* view = w->chatView();
  State("m1", 5);
  struct Step {
    const char* what;
    std::function<void()> act;
    // The expected mute state as a sum: 1 for audio, 2 for video, so 3 means both and 0 neither.
    int state;
  };
  RemoteProcedureServer* server = RemoteProcedureServer::instance();
  const Ui_ChatView& u = view->ui();
  // The steps build on each other, so their order is part of the test: 0, 1, 3, 2, 3, 0, 3, 0. The
  // two small buttons flip one bit each. The main button completes a partial mute first, from 2 to
  // 3, and only clears when both are muted, from 3 to 0.
  const std::vector<Step> steps = {
      {"muteAudio(true)", [&] { Q_EMIT server->muteAudio(true); }, 1},
      {"video mute button", [&] { const_cast<QPushButton*>(u.videoMuteBtn)->click(); }, 3},
      {"audio mute button", [&] { const_cast<QPushButton*>(u.audioMuteBtn)->click(); }, 2},
      {"mute button", [&] { const_cast<QPushButton*>(u.muteBtn)->click(); }, 3},
      {"mute button again", [&] { const_cast<QPushButton*>(u.muteBtn)->click(); }, 0},
      {"muteVideo(true) mutes both", [&] { Q_EMIT server->muteVideo(true); }, 3},
      {"muteAudio(false) unmutes both", [&] { Q_EMIT server->muteAudio(false); }, 0},
  };
  for (const Step& s : steps) {
    policy_.ClearCalls();
    s.act();
    EXPECT_EQ(s.state, view->muteState()) << s.what;
    // State 2, for example, gives audio false and video true.
    const bool audio = s.state & 1, video = s.state & 2;
    // A step must send the audio and the video request exactly once each, even if one of them has
    // not changed: the second step repeats "MuteAudio m1 0 1" although audio was muted already.
    EXPECT_EQ(std::vector<std::string>{"MuteAudio m1 0 " + std::to_string(audio)},
              policy_.Recorded("MuteAudio")) << s.what;
    EXPECT_EQ(std::vector<std::string>{"MuteVideo m1 0 " + std::to_string(video)},
              policy_.Recorded("MuteVideo")) << s.what;
    // One muted half is enough for "Unmute", so states 1, 2 and 3 all show it.
    EXPECT_EQ(s.state ? QStringLiteral("Unmute") : QStringLiteral("Mute"), u.muteBtn->text()) << s.what;
    EXPECT_EQ(video, u.videoMuteBtn->isChecked()) << s.what;
    EXPECT_EQ(audio, u.audioMuteBtn->isChecked()) << s.what;
  }
}

TEST_F(ChatViewTest, ARobotsHangUpClosesTheWindowUnlessTheSettingSaysNo) {
  struct Case {
    const char* name;
    const char* full;
    // An invalid value removes the key, which tests the default rather than a stored false.
    QVariant setting;  // Invalid: absent.
    bool closes;
  };
  const Case cases[] = {
      {"robot, setting absent", kRobotFull, QVariant(), true},
      {"robot, setting false", kRobotFull, QVariant(false), false},
      {"person, setting true", kHanaFull, QVariant(true), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Tovo Zuzedaridevoro", "Tovo App");
    if (c.setting.isValid()) settings.setValue("closeCallWindow", c.setting);
    else settings.remove("closeCallWindow");
    // Writes the change out before the call begins, so that a settings object opened elsewhere
    // reads this case's value and not the previous one.
    settings.sync();
    // Each case gets its own call id, h0 to h2, so no report or record of one case can be taken
    // for another's.
    const std::string id = "h" + std::to_string(n++);
    // The pointer becomes null by itself when the window is deleted, which is how the test sees
    // that it closed.
    QPointer<ChatWindow> w = CallCreated(id.c_str(), c.full, true, true);
    ASSERT_TRUE(w);
    w->show();
    State(id.c_str(), 5);
    const Ui_ChatView& u = w->chatView()->ui();
    const bool robot = std::string(c.full) == kRobotFull;
    EXPECT_EQ(robot, Shown(u.leaveBtn)) << c.name;
    EXPECT_EQ(!robot, Shown(u.hangupBtn)) << c.name;
    if (robot) Screenshot(w, QStringLiteral("robot_visit"));
    // A robot call offers "leave" in place of "hang up", so the button to press depends on the
    // contact.
    QPushButton* end = const_cast<QPushButton*>(robot ? u.leaveBtn : u.hangupBtn);
    end->click();
    // The window is deleted through a deferred event. Without delivering it here, the pointer
    // would still be set for a window that has already closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(c.closes, w.isNull()) << c.name;
    EXPECT_EQ(c.closes, windows_.findWindow(Jid(QString::fromLatin1(c.full)).bare()) == nullptr)
        << c.name;
    // A case that leaves its window open must not hand it to the next one; the first two cases use
    // the same account.
    windows_.CloseAllChatWindows();
    session_.chatManager()->reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(ChatViewTest, TheWheelTiltsTheCameraByTheInvertSetting) {
  struct Case {
    // With the inversion on, which is also the default, a delta of -120 tilts up and 120 tilts
    // down. Turned off, the two swap.
    QVariant invert;  // Invalid: absent (on).
    int delta;
    int up, down;
  };
  const Case cases[] = {
      {QVariant(), -120, 1, 0}, {QVariant(), 120, 0, 1},    {QVariant(true), -120, 1, 0},
      {QVariant(false), -120, 0, 1}, {QVariant(false), 120, 1, 0}, {QVariant(), 0, 0, 0},
  };
  ChatWindow* w = CallCreated("t1", kRobotFull, true, true);
  ChatView* view = w->chatView();
  State("t1", 0);
  for (const Case& c : cases) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Tovo Zuzedaridevoro", "Tovo App");
    if (c.invert.isValid()) settings.setValue("driving/invetTiltAxis", c.invert);
    else settings.remove("driving/invetTiltAxis");
    settings.sync();
    // New spies for each case, so the counts start at zero. A delta of 0 must raise neither
    // signal, yet the event still has to be accepted.
    QSignalSpy up(view, &ChatView::cameraTiltUp), down(view, &ChatView::cameraTiltDown);
    // The pixel delta is left null, so the view can only go by the angle delta. Qt counts that in
    // eighths of a degree, and 120 is one notch of a common wheel.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(c.up, up.size()) << c.invert.toString().toStdString() << " " << c.delta;
    EXPECT_EQ(c.down, down.size()) << c.invert.toString().toStdString() << " " << c.delta;
  }
  // The tilt reaches the robot's camera through the call.
  policy_.ClearCalls();
  // Emitted directly to test the link from the view to the call by itself, without the wheel and
  // its setting.
  Q_EMIT view->cameraTiltUp();
  Q_EMIT view->cameraTiltDown();
  EXPECT_EQ((std::vector<std::string>{"CameraUp t1", "CameraDown t1"}), policy_.Recorded("Camera"));
}

TEST_F(ChatViewTest, TheClockTextAndTheStatusLines) {
  // Hours appear only once there is one, and they go on past two digits instead of wrapping. Parts
  // of a second are cut off, not rounded: 3599999 ms is 3599 whole seconds, so it gives "59:59"
  // and not an hour.
  const struct {
    qint64 ms;
    const char* text;
  } clocks[] = {{59000, "00:59"}, {(3 * 3600 + 2 * 60 + 5) * 1000LL, "03:02:05"},
                {100 * 3600000LL, "100:00:00"}, {0, "00:00"}, {3599999, "59:59"}};
  for (const auto& c : clocks) EXPECT_EQ(QString::fromLatin1(c.text), ChatView::clockText(c.ms)) << c.ms;

  // 21:07 on a Friday.
  const QDateTime friday(QDate(2027, 1, 1), QTime(21, 7));
  // The stamp begins with a space so that it can be appended straight to a line. The hour is in
  // twelve-hour form without a leading zero.
  EXPECT_EQ(QStringLiteral(" at 9:07 PM on Friday"), ChatView::timeStamp(friday));

  const QString stamp = QStringLiteral(" at 9:07 PM on Friday");
  // The function returns the bare sentence; the red font tag seen in the transcript is put around
  // it elsewhere. Both -1 and a number beyond the known reasons lead to the same "unknown reason"
  // line.
  const struct {
    int disposition;
    const char* text;
  } lines[] = {
      {-1, "Call with Hana ended (unknown reason) at 9:07 PM on Friday"},
      {0, "Hana rejected your call at 9:07 PM on Friday"},
      {1, "No answer from Hana at 9:07 PM on Friday"},
      {3, "You cancelled the call with Hana at 9:07 PM on Friday"},
      {6, "Hana ended the call at 9:07 PM on Friday"},
      {10, "Call ended with Hana (your connection to the server was lost) at 9:07 PM on Friday"},
      // A reason this program does not know gets the unknown line, not an
      // empty red one.
      {11, "Call with Hana ended (unknown reason) at 9:07 PM on Friday"},
  };
  for (const auto& l : lines) {
    EXPECT_EQ(QString::fromLatin1(l.text), ChatView::dispositionText(l.disposition, "Hana", stamp))
        << l.disposition;
  }
}

TEST_F(ChatViewTest, ANicknameWithMarkupIsShownAsTextInLinesAndTitle) {
  ChatWindow* w = CallCreated("e1", kEveFull, true, false);
  ChatView* view = w->chatView();
  // The view's lines travel in a section that the transcript does not encode, so the view has to
  // escape the nickname itself before building the line.
  QSignalSpy lines(view->chat()->textControl(), qOverload<QString>(&TextControl::incomingActivity));
  State("e1", 0);
  ASSERT_EQ(1, lines.size());
  EXPECT_TRUE(Line(lines[0]).startsWith(QStringLiteral("Calling &lt;b&gt;Eve&lt;/b&gt; &amp; co at ")))
      << Line(lines[0]).toStdString();
  EXPECT_EQ(QStringLiteral("<b>Eve</b> & co - Calling..."), w->windowTitle()) << "titles are plain text";
  // A reason outside the known ones, cast on purpose: the fallback line must escape the nickname
  // as well.
  Destroyed("e1", mox::CallDisposition::Enum(11));
  EXPECT_TRUE(Line(lines.last()).startsWith(QStringLiteral(
      "<font color='#770000'>Call with &lt;b&gt;Eve&lt;/b&gt; &amp; co ended (unknown reason) at ")))
      << Line(lines.last()).toStdString();
}

TEST_F(ChatViewTest, TheClockInTheTitleAndTheNetworkHealthEachSecond) {
  ChatWindow* w = CallCreated("n1", kRobotFull, true, true);
  ChatView* view = w->chatView();
  qint64 now = 0;
  // The test holds the time: the lambda refers to now, so assigning to it moves the view's clock.
  // It is installed before the call goes in progress, so that the call's start is taken as 0.
  view->setClock([&] { return now; });
  State("n1", 5);
  ASSERT_TRUE(view->callTimerActive());
  DeviceView* pane = view->ui().devicePane;
  CallStatusOverlay* overlay = view->callView()->remoteVideoWindow()->callStatusOverlay();
  struct Case {
    const char* name;
    qint64 at;
    // The worse of the two round trips decides. Up to 250 ms the health is 0, up to 2000 ms it is
    // 1 and above that 2, so the rows sit on both sides of each limit and use either stream.
    int videoTrip, audioTrip;
    bool connected;
    int health;
    bool optimizing;
  };
  // At 15 s bad numbers and a missing connection still count as healthy; the other rows are set at
  // 20 s, where they are judged. The last row has short round trips, so its health of 2 comes from
  // the connection alone.
  const Case cases[] = {
      {"first 15 s", 15000, 5000, 5000, false, 0, false},
      {"250 ms", 20000, 250, 10, true, 0, false},
      {"251 ms", 20000, 10, 251, true, 1, false},
      {"2000 ms", 20000, 2000, 0, true, 1, false},
      {"2001 ms", 20000, 2001, 0, true, 2, false},
      {"not connected", 20000, 10, 10, false, 2, true},
  };
  for (const Case& c : cases) {
    now = c.at;
    policy_.video = {{"Round-Trip Time (ms)", std::to_string(c.videoTrip)},
                     {"State", c.connected ? "Connected" : "Connecting"}};
    // Audio stays connected in every row, so the last one shows that a video stream without a
    // connection is enough for the worst health.
    policy_.audio = {{"Round-Trip Time (ms)", std::to_string(c.audioTrip)}, {"State", "Connected"}};
    // Presets a health other than the expected one, so a timer step that changes nothing cannot
    // pass by accident.
    pane->setNetworkHealth(c.health == 0 ? 2 : 0);
    // Runs the timer's slot by name instead of waiting a second for it, which keeps the step in
    // line with the time set by hand.
    QMetaObject::invokeMethod(view, "callTimerTimeout");
    EXPECT_EQ(c.health, pane->networkHealth()) << c.name;
    EXPECT_EQ(c.optimizing, overlay->currentStatus() == 4) << c.name;
  }
  // Statistics that cannot be read count as healthy.
  policy_.videoRead = policy_.audioRead = false;
  QMetaObject::invokeMethod(view, "callTimerTimeout");
  EXPECT_EQ(0, pane->networkHealth());
  EXPECT_EQ(QStringLiteral("Your connection is good."), pane->networkHealthToolTip());

  // The clock: from state 6, restarted by the first remote picture.
  now = 59000;
  QMetaObject::invokeMethod(view, "callTimerTimeout");
  EXPECT_EQ(QStringLiteral("Mirla - 00:59"), w->windowTitle());
  root_.callManager()->RemoteVideoAvailable("n1", 1, true);
  EXPECT_TRUE(view->clockStarted());
  // This is 10925 seconds. The expected 03:02:05 counts them from 0, when the call went in
  // progress, and not from the picture that came at 59 seconds.
  now = (3 * 3600 + 2 * 60 + 5) * 1000LL;
  QMetaObject::invokeMethod(view, "callTimerTimeout");
  EXPECT_EQ(QStringLiteral("Mirla - 03:02:05"), w->windowTitle());
  // A call that is over must stop its timer, or the title would go on counting.
  State("n1", 7);
  EXPECT_FALSE(view->callTimerActive());
}

TEST_F(ChatViewTest, TheHelpWindowOpensOnlyWebLinks) {
  UrlSink sink;
  // Handlers are set for the refused schemes too: a file or tovo link that was passed on would
  // turn up in the sink and fail the comparison, instead of starting a program on the machine.
  QDesktopServices::setUrlHandler("https", &sink, "open");
  QDesktopServices::setUrlHandler("http", &sink, "open");
  QDesktopServices::setUrlHandler("file", &sink, "open");
  QDesktopServices::setUrlHandler("tovo", &sink, "open");
  ChatWindow* w = CallCreated("p1", kRobotFull, true, true);
  const_cast<QPushButton*>(w->chatView()->ui().helpBtn)->click();
  QTextBrowser* browser = helpWindow();
  ASSERT_NE(nullptr, browser);
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Keyboard Controls")));
  // With this off the browser does not follow a link itself; it only emits anchorClicked, and the
  // code behind that signal decides what to open.
  EXPECT_FALSE(browser->openLinks());
  for (const char* url : {"https://www.tovo.example/guide", "http://x.example/a", "file:///etc/passwd",
                          "tovo://login?user=a", "javascript:alert(1)"}) {
    Q_EMIT browser->anchorClicked(QUrl(QString::fromLatin1(url)));
  }
  EXPECT_EQ((QList<QUrl>{QUrl("https://www.tovo.example/guide"), QUrl("http://x.example/a")}), sink.urls);
  browser->hide();
  // Handlers belong to the process while the sink is local to this test, so they must be removed
  // before it goes out of scope.
  for (const char* s : {"https", "http", "file", "tovo"}) QDesktopServices::unsetUrlHandler(s);
}

TEST_F(ChatViewTest, TenWindowsCloseTogetherAndASecondStartRaisesTheOpenOne) {
  std::vector<std::string> bares;
  using Sub = mox::UiPolicyBuddyNotifications::Subscription;
  for (int i = 0; i < 10; ++i) {
    const std::string bare = "friend" + std::to_string(i) + "@tovo.test";
    root_.buddyManager()->BuddyUpdate(bare, bare, "Friend " + std::to_string(i), {}, Sub(3));
    root_.buddyManager()->ReceivedPresence(bare + "/pc", 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    session_.chatManager()->startChat(QString::fromStdString(bare));
    bares.push_back(bare);
  }
  ASSERT_EQ(10, windows_.windows().size());
  ChatWindow* first = windows_.findWindow(QString::fromStdString(bares[0]));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(QStringLiteral("Friend 0 - Available"), first->windowTitle());
  first->showMinimized();
  // A second start for a contact whose chat is open has to bring back the existing window,
  // minimized here, and leave the count at ten.
  session_.chatManager()->startChat(QString::fromStdString(bares[0]));
  EXPECT_EQ(10, windows_.windows().size()) << "raised, not opened again";
  EXPECT_FALSE(first->isMinimized());

  // The contact signs out: "(Offline)"; back, the plain name.
  root_.buddyManager()->ReceivedPresence(bares[0] + "/pc", 0, mox::UiPolicyBuddyManager::PresenceType(1), "");
  EXPECT_EQ(QStringLiteral("Friend 0 (Offline)"), first->windowTitle());
  root_.buddyManager()->ReceivedPresence(bares[0] + "/pc", 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
  EXPECT_EQ(QStringLiteral("Friend 0 - Available"), first->windowTitle())
      << "the name with the view's status again";

  // Escape in a normal-size window does nothing.
  QTest::keyClick(first, Qt::Key_Escape);
  EXPECT_TRUE(first->isVisible());

  QSignalSpy started(&windows_, &ChatWindowManager::resetStarted);
  QSignalSpy finished(&windows_, &ChatWindowManager::resetFinished);
  // The two signals bracket the whole run once and are not repeated for each window. TearDown
  // calls this again with no windows left, so it has to cope with an empty list.
  windows_.CloseAllChatWindows();
  EXPECT_EQ(1, started.size());
  EXPECT_EQ(1, finished.size());
  EXPECT_TRUE(windows_.windows().isEmpty());
  EXPECT_TRUE(session_.chatManager()->chats().isEmpty()) << "closing ends each chat";
}

TEST_F(ChatViewTest, AChatEndedByTheModelClosesItsWindowOnce) {
  session_.chatManager()->startChat(QString::fromLatin1(kHana));
  QPointer<ChatWindow> w = windows_.findWindow(kHana);
  ASSERT_TRUE(w);
  // Closing a window ends its chat, and ending a chat closes its window. Starting from the model's
  // side checks that the two do not chase each other and leave both lists empty.
  session_.chatManager()->endChat(QString::fromLatin1(kHana));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  EXPECT_TRUE(windows_.windows().isEmpty());
  EXPECT_TRUE(session_.chatManager()->chats().isEmpty());
  // A removed contact's window goes as well.
  session_.chatManager()->startChat(QString::fromLatin1(kHana));
  ASSERT_NE(nullptr, windows_.findWindow(kHana));
  // The lookup gives null at once, with no deferred deletion delivered in between: the manager
  // forgets the window before it is deleted.
  root_.buddyManager()->BuddyRemoved(kHana, kHana);
  EXPECT_EQ(nullptr, windows_.findWindow(kHana));
}

// A local snapshot in a call with a person: the grab goes to a private
// temporary file and lands as the next free SnapshotN.jpg, created
// exclusively, with the remote picture.
TEST_F(ChatViewTest, LocalSnapshotsTakeTheNextFreeNameAndFollowNoLinks) {
  QTemporaryDir downloads;
  policy_.downloads = downloads.path().toStdString();
  ChatWindow* w = CallCreated("c1", kHanaFull, true, true);
  ASSERT_NE(nullptr, w);
  State("c1", 5);
  const Ui_ChatView& u = w->chatView()->ui();
  // A link planted at the guessable temporary name, and one at a snapshot
  // name, both pointing at a file that must stay as it is.
  QTemporaryDir elsewhere;
  const QString victim = elsewhere.filePath("victim.txt");
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::WriteOnly));
  v.write("precious");
  v.close();
  const QString guessable = QDir::tempPath() + QStringLiteral("/Snapshot");
  // The link is made only if nothing has that name yet, and planted remembers this, so the test
  // later removes only what it created itself.
  const bool planted = !QFileInfo::exists(guessable) && QFile::link(victim, guessable);
  // The link takes the name Snapshot1.jpg, so two snapshots have to become Snapshot0.jpg and
  // Snapshot2.jpg.
  ASSERT_TRUE(QFile::link(victim, downloads.filePath("Snapshot1.jpg")));

  QTest::mouseClick(const_cast<QPushButton*>(u.snapshotBtn), Qt::LeftButton);
  QTest::mouseClick(const_cast<QPushButton*>(u.snapshotBtn), Qt::LeftButton);
  ASSERT_EQ(2, policy_.grabs);
  const std::vector<std::string> grabs = policy_.Recorded("GrabVideoImage");
  ASSERT_EQ(2u, grabs.size());
  // The space after the name makes the match exact: a longer temporary name that merely starts the
  // same way is allowed.
  EXPECT_EQ(std::string::npos, grabs[0].find(guessable.toStdString() + " "))
      << "the grab never writes at the guessable name";
  for (const auto& [name, code] : {std::pair<const char*, int>{"Snapshot0.jpg", 0},
                                  std::pair<const char*, int>{"Snapshot2.jpg", 1}}) {
    const QImage saved(downloads.filePath(name));
    ASSERT_FALSE(saved.isNull()) << name;
    EXPECT_EQ(QSize(160, 120), saved.size());
    // JPEG changes colours slightly, so the middle pixel may be off by 6. That is far below the
    // step of 20 between two grabs, so the pictures cannot be confused.
    EXPECT_NEAR(20 * code, QColor(saved.pixel(80, 60)).red(), 6) << name;
  }
  // Read back through its real name: had a snapshot been written through either link, the text
  // would be gone.
  QFile check(victim);
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("precious"), check.readAll());
  if (planted) QFile::remove(guessable);

  // A grab that gives no picture saves nothing.
  policy_.grabWrites = false;
  QTest::mouseClick(const_cast<QPushButton*>(u.snapshotBtn), Qt::LeftButton);
  // Names 0 to 2 are taken by now, so 3 is where a picture would have gone.
  EXPECT_FALSE(QFileInfo::exists(downloads.filePath("Snapshot3.jpg")));
  EXPECT_TRUE(policy_.Recorded("RemoteSnapshot").empty());
}

TEST_F(ChatViewTest, ARobotTakesTheSnapshotAndNoCallTakesNone) {
  ChatWindow* w = CallCreated("r1", kRobotFull, true, true);
  ASSERT_NE(nullptr, w);
  State("r1", 5);
  QTest::mouseClick(const_cast<QPushButton*>(w->chatView()->ui().snapshotBtn), Qt::LeftButton);
  EXPECT_EQ(std::vector<std::string>{"RemoteSnapshot r1"}, policy_.Recorded("RemoteSnapshot"));
  // The robot takes the picture itself, so nothing is grabbed from the video on this side.
  EXPECT_EQ(0, policy_.grabs);
  Destroyed("r1", mox::CallDisposition::Enum(0));
  // Called by name, so the slot's own check for a call is reached whatever the state of the
  // button. The count stays at the one request made during the call.
  QMetaObject::invokeMethod(w->chatView(), "on_snapshotBtn_clicked");
  EXPECT_EQ(1u, policy_.Recorded("RemoteSnapshot").size()) << "without a call nothing happens";
}

TEST_F(ChatViewTest, SendFilesOffersTheChoiceAndRemembersItsFolder) {
  ChatWindow* w = CallCreated("c1", kHanaFull, true, true);
  ASSERT_NE(nullptr, w);
  State("c1", 5);
  ChatView* view = w->chatView();
  QStringList answer;
  QString caption, start;
  // Stands in for the file dialog. It notes the caption and folder it was given and returns answer
  // as it is at that moment; an empty list means the user cancelled.
  view->setFileChooser([&](QWidget*, const QString& c, const QString& folder) {
    caption = c;
    start = folder;
    return answer;
  });
  QMetaObject::invokeMethod(view, "on_sendFilesBtn_clicked");
  EXPECT_EQ(QStringLiteral("Send files to Hana"), caption);
  // The settings folder is new for this test, so no earlier choice is stored and the start is the
  // default.
  EXPECT_EQ(QDir::homePath() + QStringLiteral("/Desktop"), start);
  EXPECT_TRUE(policy_.Recorded("ShareFiles").empty()) << "a cancelled choice sends nothing";
  answer = QStringList{QStringLiteral("/data/a b.txt"), QStringLiteral("/data/c.png")};
  QMetaObject::invokeMethod(view, "on_sendFilesBtn_clicked");
  EXPECT_EQ(std::vector<std::string>{std::string("ShareFiles ") + kHanaFull +
                                     " /data/a b.txt /data/c.png"},
            policy_.Recorded("ShareFiles"));
  answer.clear();
  QMetaObject::invokeMethod(view, "on_sendFilesBtn_clicked");
  // Cancelling this third time does not matter; the call only shows where the dialog would start.
  EXPECT_EQ(QStringLiteral("/data/a b.txt"), start) << "the last choice's first file";
}

// The cliff warning: once per call on a change to disabled, in rich text
// (the program's own markup), never again once the box is ticked.
TEST_F(ChatViewTest, TheCliffWarningShowsOncePerCallUntilTicked) {
  ChatWindow* w = CallCreated("r1", kRobotFull, true, true);
  ASSERT_NE(nullptr, w);
  State("r1", 5);
  MotionControlProxy* motion = root_.motionControl();
  int shown = 0;
  bool tick = false;
  QString text;
  Qt::TextFormat format = Qt::PlainText;
  // The pending answers go with the test: a report that shows no box leaves
  // one waiting, which must not outlive what it refers to.
  QObject pending;
  // Each box is answered from inside its own loop.
  std::function<void()> answer = [&] {
    // The warning runs its own event loop inside the report, so it can only be answered by a timer
    // firing there. If no box is open yet, the timer tries again after 5 ms.
    auto* box = qobject_cast<NotificationDialog*>(QApplication::activeModalWidget());
    if (!box) {
      QTimer::singleShot(5, &pending, answer);
      return;
    }
    ++shown;
    auto* label = box->findChild<QLabel*>(QStringLiteral("label"));
    text = label->text();
    format = label->textFormat();
    EXPECT_EQ(QStringLiteral("Tovo App"), box->windowTitle());
    // The tick has to be set before accept(), which closes the box and lets the report return.
    box->checkBox()->setChecked(tick);
    box->accept();
  };
  const auto report = [&](const char* call, bool enabled) {
    // Queued before the report, because a report that opens the box does not return until the box
    // is answered. If none opens, processEvents() below runs the timer, which then keeps waiting
    // for a later box.
    QTimer::singleShot(0, &pending, answer);
    motion->IrObstacleAvoidanceUpdate(call, enabled);
    QCoreApplication::processEvents();
  };
  report("r1", false);
  EXPECT_EQ(1, shown);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Cliff detection is disabled. Tovo <b>will not</b>")));
  EXPECT_EQ(Qt::RichText, format);
  report("r1", false);
  EXPECT_EQ(1, shown) << "the same call";
  report("r2", false);
  EXPECT_EQ(1, shown) << "detection was already off";
  // Turning detection on again makes the next "off" a change: r4 then warns a second time, where
  // r2 did not.
  report("r3", true);
  tick = true;
  report("r4", false);
  EXPECT_EQ(2, shown);
  // A stored true means that the box was ticked, so the warning stays away from then on.
  EXPECT_TRUE(openUiSettings()->value(QStringLiteral("warnings/showCliffDisabled")).toBool());
  report("r5", true);
  report("r6", false);
  EXPECT_EQ(2, shown) << "ticked: not again";
}

TEST_F(ChatViewTest, ARobotSnapshotHoldsTheDevicePaneUntilItsAnswer) {
  ChatWindow* w = CallCreated("r1", kRobotFull, true, true);
  ASSERT_NE(nullptr, w);
  State("r1", 5);
  QWidget* pane = w->chatView()->ui().devicePane;
  CameraControlProxy* camera = root_.cameraControl();
  camera->RemoteSnapshotInitiated("r1", "s1");
  EXPECT_FALSE(pane->isEnabled());
  camera->RemoteSnapshotTransfer("r1", "s1", "x1");
  EXPECT_TRUE(pane->isEnabled());
  camera->RemoteSnapshotInitiated("r1", "s2");
  // A failure has to release the pane just as a transfer does, or the robot could no longer be
  // controlled after one missed picture.
  camera->RemoteSnapshotFailed("r1", "s2", 3, "<b>no camera</b>");
  EXPECT_TRUE(pane->isEnabled());
}

}  // namespace

#include "chatview_unittest.moc"
