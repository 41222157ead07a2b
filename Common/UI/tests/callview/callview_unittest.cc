/*
 * Runs a CallView over the real session and proxy objects, with a recording policy behind them. A
 * test plays the far side by calling the proxies' notification methods, then checks what came of
 * it in the view's widgets and overlays, or in the request strings the policy recorded. A call is
 * created first, its chat is then handed to the view, and state changes and robot reports follow.
 * The recorded list grows through a whole test, so it is cleared after set-up and before steps
 * whose requests are compared as a complete list. Effects that depend on timers or animations are
 * waited for by running the event loop up to a deadline.
 */
#include "Common/UI/callview.h"

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "Common/Application/chatmanager.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/devicestatusmanager.h"
#include "Desktop/app/statuswidget.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/gamecontroller.h"
#include "Desktop/drive/gamemotioncontrol.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/drive/testing/motionsources.h"
#include "Desktop/drive/testing/virtualgamepad.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/drivestatusoverlay.h"
#include "Desktop/overlay/overlayitem.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/overlay/textoverlayitem.h"
#include "gtest/gtest.h"
#include "mediacore/testing/compositorinwindow.h"
#include "mediacore/videocapture.h"
#include "mediacore/videomixer.h"
#include "mediacore/win32engines.h"
#include "net/xmpp/moxconstants.h"

namespace {

// Registered during static initialization, so it is in place before the tests run. GoogleTest owns
// the environment and deletes it. The fixture holds a QWidget by value, which is constructed
// before SetUp(), and Qt needs its application object before any widget.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

using CallState = mox::UiPolicyCallNotifications::CallState;
using Level = mox::UiPolicyRemoteStatusNotifications::Level;
using Type = mox::UiPolicyRemoteStatusNotifications::ConnectionType;

// Upper limit for each wait, in milliseconds. qWaitFor returns as soon as its condition holds, so
// a generous value costs time just when a test fails.
constexpr int kDeadlineMs = 3000;
// Full addresses. The two robot ones share the bare address and differ in the resource, so a test
// can report from the right robot but the wrong resource.
const char kRobot[] = "mirla-r1@tovo.test/robot";
const char kRobotElsewhere[] = "mirla-r1@tovo.test/spare";
const char kHana[] = "hana@tovo.test/pc";

// The stand-in policy, with the arguments of the requests this view sends.
class CallViewPolicy : public tovo_test::ModelPolicy {
 public:
  // The tests compare these strings verbatim, so a changed format here breaks their expectations;
  // a flag is written as 1 or 0.
  void SubscribeStatus(const std::string& jid, bool on) override {
    Record("SubscribeStatus " + jid + (on ? " 1" : " 0"));
  }
  void sw_SetCaptureWindowOpacity(float opacity) override {
    // QString::number keeps six significant digits, so 0.3f, which is slightly more than 0.3 once
    // widened to double, is recorded as "0.3", and 1 as "1". std::to_string would give "0.300000"
    // and "1.000000".
    Record("sw_SetCaptureWindowOpacity " + QString::number(opacity).toStdString());
  }
  void sw_ShowVideo(const std::string& id, bool show) override {
    Record("sw_ShowVideo " + id + (show ? " 1" : " 0"));
  }
  void sw_SetCaptureWindowPosition(float x, float y, float w, float h) override {
    Record(QStringLiteral("sw_SetCaptureWindowPosition %1 %2 %3 %4").arg(x).arg(y).arg(w).arg(h).toStdString());
  }
};

// The members are declared in order of dependence: the policy before the proxy that points to it,
// the proxy before the session, the widgets last. Destruction runs in reverse, so the view goes
// while the session it works with still exists, and the settings directory goes last.
class CallViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::GuiApplication();
    ASSERT_TRUE(config_.isValid());
    // Sends user-scope INI settings to a temporary directory, so a test neither reads nor changes
    // the user's own. setPath does not affect QSettings objects that already exist, hence its
    // place ahead of the session and view set-up.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    using Sub = mox::UiPolicyBuddyNotifications::Subscription;
    root_.buddyManager()->BuddyUpdate("hana@tovo.test", "hana@tovo.test", "Hana", {}, Sub(3));
    root_.buddyManager()->BuddyUpdate("mirla-r1@tovo.test", "mirla-r1@tovo.test", "Robot One", {},
                                        Sub(3));
    for (const char* full : {kHana, kRobot, kRobotElsewhere}) {
      root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    }
    // Both robot resources announce the same features. When reports from the second one change
    // nothing, the address is therefore what made the difference, not a missing capability.
    for (const char* full : {kRobot, kRobotElsewhere}) {
      root_.buddyManager()->ReceivedCapabilities(
          full, {jabber::NS_MOX_MIRLA.str(), jabber::NS_MOX_MOTION.str()});
    }
    chatView_.resize(800, 480);
    auto* layout = new QVBoxLayout(&chatView_);
    // Without margins the view gets the full 800 by 480, which the rectangles expected in the
    // tests are computed from.
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new CallView(&chatView_);
    layout->addWidget(view_);
    chatView_.show();
    // Drops what the set-up itself requested, so tests can compare complete lists.
    policy_.ClearCalls();
  }
  void TearDown() override {
    // The view lets go of its chat before the manager is reset.
    view_->detach();
    session_.chatManager()->reset();
  }

  // A video call with |full| placed by alice and ringing there.
  Chat* videoCall(const char* id, const char* full) {
    // The last flag makes this a video call; the voice call test passes false there.
    root_.callManager()->CallCreated(id, full, true, true, true);
    Chat* chat = session_.chatManager()->findChatByCallId(QString::fromLatin1(id));
    // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value. Tests that depend on the chat assert on the result.
    EXPECT_NE(nullptr, chat);
    // The view must have its chat before the state is reported, so that it is already following
    // the call when state 1 comes and shows the panel.
    view_->setChat(chat);
    root_.callManager()->CallStateChanged(id, CallState(0));  // Outgoing: state 1.
    return chat;
  }
  void remoteVideo(const char* id) { root_.callManager()->RemoteVideoAvailable(id, 1, true); }
  RemoteStatusControlProxy* status() { return root_.remoteStatusControl(); }
  DeviceStatusManager* manager() { return view_->statusManager(); }
  StatusWidget* bar() { return manager()->statusWidget(); }
  // Runs the event loop until the bar's slide has ended; false if it is still sliding at the
  // deadline.
  bool barAtRest() {
    return QTest::qWaitFor([this] { return !bar()->sliding(); }, kDeadlineMs);
  }
  // A report carries all seven flags, not a change to one of them: (true, true) followed by (true,
  // false) clears the table sensor and leaves the cliff sensor set.
  void proximity(const char* jid, bool lCliff, bool table) {
    status()->ProximitySensors(jid, false, false, lCliff, false, table, false, false);
  }
  void screenshot(const char* name) {
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    chatView_.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/%1.png").arg(name));
  }
  QWidget* wrapper() { return view_->ui().VideoWrapper; }
  // Whether the call notice |name| is up.
  bool notice(const char* name) {
    // A missing item counts as not up, so a misspelt name would pass an EXPECT_FALSE. Each name
    // used here is also expected to be up at some point.
    OverlayItem* item = view_->remoteVideoWindow()->callStatusOverlay()->item(QLatin1String(name));
    return item && item->isVisible();
  }

  QTemporaryDir config_;
  CallViewPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  QWidget chatView_;
  CallView* view_;  // Qt child of chatView_.
};

// The camera's code read from a painted picture.
bool ReadCode(const QImage& picture, FrameCode* code) {
  // One byte per pixel, as the 1 below says. The row length is passed separately because QImage
  // pads rows to a multiple of four bytes: a row 641 pixels wide takes 644. The converted image
  // must stay alive while its bits are read.
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  return ReadFrameCode(grey.constBits(), grey.width(), grey.height(), 1, grey.bytesPerLine(), code);
}

TEST_F(CallViewTest, AVideoCallShowsThePanelLaysOutAtFourThirdsAndHidesAtTheEnd) {
  ASSERT_TRUE(view_->ui().MediaPanel->isHidden()) << "hidden until a call rings";
  Chat* chat = videoCall("c1", kHana);
  ASSERT_NE(nullptr, chat);
  EXPECT_FALSE(view_->ui().MediaPanel->isHidden()) << "shown from state 1";
  RemoteVideoWindow* window = view_->remoteVideoWindow();
  EXPECT_EQ(QStringLiteral("c1"), window->callId());
  EXPECT_TRUE(window->isVideoActive());
  EXPECT_EQ(1, window->localVideoMode());
  EXPECT_NE(nullptr, window->driveStatusOverlay());
  // While the call starts the own camera fills the window: the far end's
  // video is hidden until it is available.
  EXPECT_EQ((std::vector<std::string>{"sw_ShowVideo c1 0"}), policy_.Recorded("sw_ShowVideo"));
  EXPECT_EQ((std::vector<std::string>{"SubscribeStatus hana@tovo.test/pc 1"}),
            policy_.Recorded("SubscribeStatus"));

  tovo_test::CompositorInWindow engine(window, 640, 480);
  ASSERT_TRUE(engine.ok());
  remoteVideo("c1");
  EXPECT_EQ(3, window->localVideoMode());
  // The own picture shrinks to the top right corner: 0.79 + 0.2 = 0.99 leaves 0.01 at the right,
  // the same as above it.
  EXPECT_EQ("sw_SetCaptureWindowPosition 0.79 0.01 0.2 0.2",
            policy_.Recorded("sw_SetCaptureWindowPosition").back());
  ASSERT_TRUE(QTest::qWaitFor([&] { return wrapper()->size() == QSize(800, 480); }, kDeadlineMs))
      << wrapper()->width() << "x" << wrapper()->height();
  view_->setVideoMode(3);
  // Height is the limit here: 480 * 4 / 3 = 640 wide, and (800 - 640) / 2 = 80 is left on each
  // side.
  EXPECT_EQ(QRect(80, 0, 640, 480), window->geometry());

  // The pattern fills the 4:3 area; black beside it.
  engine.widget()->setGeometry(window->rect());
  FrameCode first{}, later{};
  ASSERT_TRUE(engine.push());
  QImage shot = wrapper()->grab().toImage();
  ASSERT_TRUE(ReadCode(shot.copy(80, 0, 640, 480), &first));
  // The alpha bits are forced on because qRgb() yields an opaque colour, so the comparison is of
  // colour alone. The two samples lie in the middle of the side bars, 0 to 80 and 720 to 800.
  EXPECT_EQ(qRgb(0, 0, 0), (shot.pixel(40, 240) | 0xFF000000)) << "left of the video";
  EXPECT_EQ(qRgb(0, 0, 0), (shot.pixel(760, 240) | 0xFF000000)) << "right of the video";
  ASSERT_TRUE(engine.push());
  ASSERT_TRUE(ReadCode(wrapper()->grab().toImage().copy(80, 0, 640, 480), &later));
  // A higher frame number shows that the second picture was really painted anew and is not the
  // first one still standing.
  EXPECT_GT(later.number, first.number);
  screenshot("video_call_800x480");

  // A resize storm lays out once, 100 ms after the last resize.
  const int before = view_->layouts();
  // 21 resizes ending at 640 by 600. Now width is the limit: 640 * 3 / 4 = 480 high, with (600 -
  // 480) / 2 = 60 above, the rectangle expected below.
  for (int h = 500; h <= 600; h += 5) chatView_.resize(640, h);
  QCoreApplication::processEvents();
  EXPECT_EQ(before, view_->layouts()) << "nothing before the delay";
  ASSERT_TRUE(QTest::qWaitFor([&] { return view_->layouts() > before; }, kDeadlineMs));
  EXPECT_EQ(before + 1, view_->layouts());
  // The count alone could not rule out another layout that is due later.
  EXPECT_FALSE(view_->layoutPending()) << "no second layout waits";
  EXPECT_EQ(QRect(0, 60, 640, 480), window->geometry());

  // Alice's mute dims her picture; the far end's shows on the call notices.
  policy_.ClearCalls();
  // Muting either sound or picture asks for opacity 0.3, and unmuting for 1.
  root_.callManager()->LocalAudioMute("c1", 0, true);
  root_.callManager()->LocalAudioMute("c1", 0, false);
  root_.callManager()->LocalVideoMute("c1", 1, true);
  EXPECT_EQ((std::vector<std::string>{"sw_SetCaptureWindowOpacity 0.3", "sw_SetCaptureWindowOpacity 1",
                                      "sw_SetCaptureWindowOpacity 0.3"}),
            policy_.Recorded("sw_SetCaptureWindowOpacity"));
  root_.callManager()->RemoteAudioMute("c1", 0, true);
  CallStatusOverlay* notices = window->callStatusOverlay();
  EXPECT_TRUE(notice("RemoteMute"));
  auto* muted = qobject_cast<TextOverlayItem*>(notices->item(QStringLiteral("RemoteMute")));
  ASSERT_NE(nullptr, muted);
  // The notice uses the display name given to BuddyUpdate in SetUp, not the address.
  EXPECT_EQ(QStringLiteral("Hana has Muted"), muted->text());
  root_.callManager()->RemoteAudioMute("c1", 0, false);
  EXPECT_FALSE(notice("RemoteMute"));

  root_.callManager()->CallStateChanged("c1", CallState(7));  // Ended by the far end.
  EXPECT_TRUE(view_->ui().MediaPanel->isHidden());
  EXPECT_FALSE(window->isVideoActive());
  EXPECT_EQ("sw_ShowVideo c1 0", policy_.Recorded("sw_ShowVideo").back());
}

TEST_F(CallViewTest, RobotReportsDriveTheNoticeBar) {
  Chat* chat = videoCall("c2", kRobot);
  ASSERT_NE(nullptr, chat);
  root_.callManager()->CallStateChanged("c2", CallState(5));  // In progress.
  ASSERT_TRUE(manager()->isEnabled());
  int slides = 0;
  QObject::connect(bar()->timeLine(), &QTimeLine::stateChanged, [&](QTimeLine::State s) {
    // Counts the starts of a slide, so a text swapped in place leaves the number as it was.
    if (s == QTimeLine::Running) ++slides;
  });
  const QString orange = QStringLiteral("<font color='#f7a32b'>%1</font>");

  proximity(kRobot, /*lCliff=*/true, /*table=*/true);
  ASSERT_TRUE(barAtRest());
  // Both sensors are on and the table's notice wins. The cliff flag stays set, so the stair notice
  // comes up as soon as the table flag goes.
  EXPECT_EQ(orange.arg("Tall Object"), bar()->text());
  EXPECT_EQ(800, bar()->width());
  screenshot("robot_tall_object");
  proximity(kRobot, true, false);
  EXPECT_EQ(orange.arg("Stair Detected - You must reverse"), bar()->text());
  EXPECT_EQ(1, slides) << "swapped without a new slide";
  screenshot("robot_stair_reverse");

  // Another resource of the robot, or another robot: nothing changes.
  const uint32_t bits = manager()->statusBits();
  // These reports are as alarming as they can be made, so that accepting one would show in the
  // status bits or in a notice.
  status()->ProximitySensors(kRobotElsewhere, true, true, true, true, true, true, true);
  status()->PowerInfo(kRobotElsewhere, Level(4), 3, 11.f, false, 0.f, false, false);
  status()->WifiStrength(kRobotElsewhere, Level(5), Type(4), true);
  status()->BumperSensors(kRobotElsewhere, true, true);
  EXPECT_EQ(bits, manager()->statusBits());
  EXPECT_FALSE(notice("NetworkSwitch"));
  // 1 is the crash notice, which an accepted bumper report would raise.
  EXPECT_NE(1, view_->remoteVideoWindow()->driveStatusOverlay()->notification());

  struct PowerCase {
    const char* name;
    int level;
    bool charging, docked, extpower;
    bool critical;
  };
  const PowerCase kPower[] = {
      {"critical on battery", 4, false, false, false, true},
      {"critical while docked", 4, false, true, false, false},
      {"critical while charging", 4, true, false, false, false},
      {"critical on external power", 4, false, false, true, false},
      {"low", 3, false, false, false, false},
  };
  for (const PowerCase& c : kPower) {
    // Bit 10 stands for a critical battery: set at level 4 when the robot is neither charging,
    // docked nor on external power. The cases share one manager, so the second also shows that a
    // bit set by the first is cleared again.
    status()->PowerInfo(kRobot, Level(c.level), 5, 11.f, c.charging, 0.f, c.docked, c.extpower);
    EXPECT_EQ(c.critical, (manager()->statusBits() >> 10) & 1) << c.name;
  }

  struct WifiCase {
    const char* name;
    std::vector<int> levels;
    bool critical;  // After the last.
  };
  // Bit 11 needs two level 4 reports in a row. Each case opens with level 1 to end the run left by
  // the case before it. In the last one, 4 makes a run of one, 3 ends it, and the next 4 makes one
  // again, so the bit stays clear.
  const WifiCase kWifi[] = {
      {"one critical", {1, 4}, false},
      {"two critical in a row", {1, 4, 4}, true},
      {"three critical", {1, 4, 4, 4}, true},
      {"a low one between resets the run", {1, 4, 3, 4}, false},
  };
  for (const WifiCase& c : kWifi) {
    for (int level : c.levels) status()->WifiStrength(kRobot, Level(level), Type(4), false);
    EXPECT_EQ(c.critical, (manager()->statusBits() >> 11) & 1) << c.name;
  }
  status()->WifiStrength(kRobot, Level(5), Type(4), false);
  EXPECT_TRUE(notice("NetworkSwitch")) << "level 5: the network switch";
  status()->WifiStrength(kRobot, Level(2), Type(4), false);
  EXPECT_FALSE(notice("NetworkSwitch"));
}

TEST_F(CallViewTest, TheNetworkEdgeFollowsItsSetting) {
  videoCall("c3", kRobot);
  DriveStatusOverlay* drive = view_->remoteVideoWindow()->driveStatusOverlay();
  ASSERT_NE(nullptr, drive);
  status()->WifiStrength(kRobot, Level(2), Type(4), true);
  EXPECT_EQ(2, drive->notification()) << "on by default";
  status()->WifiStrength(kRobot, Level(2), Type(4), false);
  EXPECT_EQ(0, drive->notification());
  // Changed in the middle of the call, and the next report must already obey it, so the view may
  // not go on using the value it started with. The notice was back at 0 before this, so a 0
  // afterwards means that it was not raised.
  openUiSettings()->setValue(QStringLiteral("displayNetworkEdge"), false);
  status()->WifiStrength(kRobot, Level(2), Type(4), true);
  EXPECT_EQ(0, drive->notification()) << "switched off";
}

TEST_F(CallViewTest, ABumperRumblesAConnectedPadAndTheReleaseStopsIt) {
  DriveSettings::userSettings()->setValue(QStringLiteral("drive/gameController"), true);
  Chat* chat = videoCall("c4", kRobot);
  root_.motionControl()->MotionControlGranted("c4", true);  // Driving on: the pads are read.
  ASSERT_TRUE(view_->remoteVideoWindow()->drivingEnabled());
  tovo_test::VirtualGamePad pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  GameMotionControl* pads = view_->remoteVideoWindow()->gameControl();
  // Called directly so that the pad attached just above is picked up at this point.
  pads->update();
  ASSERT_TRUE(pads->controller(0)->isConnected());

  QElapsedTimer clock;
  // Started before the report, so the measured time can exceed the rumble's length but not fall
  // short of it.
  clock.start();
  status()->BumperSensors(kRobot, true, false);
  EXPECT_EQ(1, view_->remoteVideoWindow()->driveStatusOverlay()->notification()) << "crash";
  ASSERT_FALSE(pad.rumbles().empty());
  // Strengths are scaled to 16 bits: 0.8 * 65535 = 52428.
  EXPECT_EQ(std::make_pair(uint16_t(52428), uint16_t(0)), pad.rumbles().back()) << "0.8 and 0";
  EXPECT_TRUE(bar()->isHidden()) << "bumpers are silent on the bar";
  ASSERT_TRUE(QTest::qWaitFor([&] { return pad.rumbles().back().first == 0; }, kDeadlineMs));
  EXPECT_GE(clock.elapsed(), 200 * 95 / 100) << "a 200 ms rumble (coarse timers fire up to 5 % early)";

  status()->BumperSensors(kRobot, true, false);
  // Taken after the second press, so any growth must come from the release. No events are
  // processed in between, so the final zeros cannot be the work of the 200 ms timer.
  const size_t pressed = pad.rumbles().size();
  status()->BumperSensors(kRobot, false, false);
  ASSERT_GT(pad.rumbles().size(), pressed);
  EXPECT_EQ(std::make_pair(uint16_t(0), uint16_t(0)), pad.rumbles().back()) << "stopped at once";
  EXPECT_EQ(0, view_->remoteVideoWindow()->driveStatusOverlay()->notification());
  (void)chat;
}

// The window has its drive layers from construction: a bumper report
// before the call rings reaches the drive notices at once, with no trip
// through the event queue and nothing dropped.
TEST_F(CallViewTest, ABumperReportBeforeTheCallRingsReachesTheDriveLayersAtOnce) {
  // Done by hand instead of through videoCall(), which would also report a state and so make the
  // call ring.
  root_.callManager()->CallCreated("c5", kRobot, false, true, true);
  Chat* chat = session_.chatManager()->findChatByCallId(QStringLiteral("c5"));
  ASSERT_NE(nullptr, chat);
  view_->setChat(chat);
  ASSERT_NE(nullptr, view_->remoteVideoWindow()->driveStatusOverlay());
  tovo_test::LogCapture log;
  QSignalSpy requeued(view_, &CallView::requeueBumperEvent);
  status()->BumperSensors(kRobot, true, false);
  // Several turns of the loop, so that a report put back in the queue would have time to show up
  // in the spy or the log.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(1, view_->remoteVideoWindow()->driveStatusOverlay()->notification()) << "crash";
  EXPECT_EQ(0, requeued.size());
  EXPECT_EQ(0u, log.lines("dropped: no drive overlay"));
}

TEST_F(CallViewTest, DetachingLetsTheRobotGoAndLaterReportsChangeNothing) {
  videoCall("c6", kRobot);
  root_.motionControl()->MotionControlGranted("c6", true);
  EXPECT_TRUE(view_->remoteVideoWindow()->drivingEnabled()) << "driving follows motion access";
  view_->grabVideoImage(QStringLiteral("/tmp/robot snapshot.bmp"));
  EXPECT_EQ((std::vector<std::string>{"GrabVideoImage c6 /tmp/robot snapshot.bmp "}),
            policy_.Recorded("GrabVideoImage"));
  EXPECT_TRUE(view_->remoteVideoWindow()->isVisible()) << "shown again after the grab";
  policy_.ClearCalls();
  // TearDown() detaches once more, so detach() has to bear being called again with no chat left.
  view_->detach();
  EXPECT_EQ((std::vector<std::string>{"SubscribeStatus mirla-r1@tovo.test/robot 0"}),
            policy_.Recorded("SubscribeStatus"));
  EXPECT_TRUE(view_->remoteJid().isEmpty());
  // During a call this same report puts a notice on the bar.
  proximity(kRobot, true, true);
  EXPECT_EQ(0u, manager()->statusBits());
}

TEST_F(CallViewTest, CameraSwitchesOfTheCallShowUntilTheyComplete) {
  videoCall("c8", kRobot);
  CameraControlProxy* camera = root_.cameraControl();
  camera->CameraSelectionInitiated("other-call", "rear");
  EXPECT_FALSE(notice("CameraSwitch")) << "another call's switch";
  camera->CameraSelectionInitiated("c8", "rear");
  EXPECT_TRUE(notice("CameraSwitch"));
  // The other call's completion comes first, to show that it does not take down this call's
  // notice.
  camera->CameraSelectionUpdated("other-call", {"front", "rear"}, "rear");
  EXPECT_TRUE(notice("CameraSwitch"));
  camera->CameraSelectionUpdated("c8", {"front", "rear"}, "rear");
  EXPECT_FALSE(notice("CameraSwitch"));
}

TEST_F(CallViewTest, TheWindowsDrivesPassOnAndTheirEndStopsTheRobot) {
  videoCall("c9", kRobot);
  std::vector<std::string> drives;
  QObject::connect(view_, &CallView::drive, [&](float speed, float angle, bool autoCamera) {
    drives.push_back(QStringLiteral("%1 %2 %3").arg(speed).arg(angle).arg(autoCamera).toStdString());
  });
  MotionManager* motion = view_->remoteVideoWindow()->motionManager();
  // The signals are emitted directly, so no pad or key is needed. The drive passes through
  // unchanged, activated(true) adds nothing, and activated(false) becomes a drive of "0 0 0",
  // which makes two entries in all.
  emit motion->drive(0.5f, -0.25f, true);
  emit motion->activated(true);
  emit motion->activated(false);
  EXPECT_EQ((std::vector<std::string>{"0.5 -0.25 1", "0 0 0"}), drives);
}

TEST_F(CallViewTest, AVoiceCallDisablesTheBarAndShowsNoPanel) {
  root_.callManager()->CallCreated("c7", kHana, true, true, false);
  Chat* chat = session_.chatManager()->findChatByCallId(QStringLiteral("c7"));
  ASSERT_NE(nullptr, chat);
  view_->setChat(chat);
  root_.callManager()->CallStateChanged("c7", CallState(0));
  EXPECT_FALSE(manager()->isEnabled());
  EXPECT_TRUE(view_->ui().MediaPanel->isHidden());
  // The same report raises the notice in a video call.
  root_.callManager()->RemoteAudioMute("c7", 0, true);
  EXPECT_FALSE(notice("RemoteMute")) << "no mute notice without video";
}

}  // namespace
