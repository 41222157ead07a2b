// The video windows over the stand-in policy, reached only through the
// real proxies and the model (offscreen): what each window hands the media
// side and the robot's motion and camera components, with the arguments.
#include <SDL.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "Common/Application/chatmanager.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/gamecontroller.h"
#include "Desktop/drive/gamemotioncontrol.h"
#include "Desktop/drive/keyboardmotioncontrol.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/drive/testing/motionsources.h"
#include "Desktop/drive/testing/virtualgamepad.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/drivestatusoverlay.h"
#include "Desktop/overlay/localvideowindow.h"
#include "Desktop/overlay/overlaygroup.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/overlay/testing/overlayhost.h"
#include "Desktop/overlay/testing/windowpolicy.h"
#include "gtest/gtest.h"
#include "net/xmpp/moxconstants.h"

namespace {

// The call runs while globals are initialised, before main starts the tests, so the application
// environment is registered by the time the first test runs. Googletest owns the object; the
// pointer exists to make the call happen and must not be deleted.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// Full addresses: the part before the slash is the bare address that SetUp adds as a contact, the
// rest names one client of it. The camera test relies on the difference.
const char kRobot[] = "mirla-r1@tovo.test/robot";
const char kHana[] = "hana@tovo.test/pc";
const char kCarol[] = "carol@tovo.test/desk";

using tovo_test::Text;
using tovo_test::WindowPolicy;

// Drives the window from one end and reads the result at the other: calls and events go into
// window_, pass through session_ and root_, and end as text lines in policy_'s record. Tests clear
// the record just before the step they check, so what follows can be compared as a whole and in
// order.
class VideoWindowTest : public ::testing::Test {
 protected:
  // The settings path is redirected to the temporary directory first, because QSettings::setPath
  // does not affect QSettings objects that already exist. The contacts come next, then their
  // presence and the robot's capabilities, and the window last.
  void SetUp() override {
    tovo_test::GuiApplication();
    ASSERT_TRUE(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    using Sub = mox::UiPolicyBuddyNotifications::Subscription;
    for (const char* bare : {"hana@tovo.test", "mirla-r1@tovo.test", "carol@tovo.test"})
      root_.buddyManager()->BuddyUpdate(bare, bare, bare, {}, Sub(3));
    for (const char* full : {kHana, kRobot, kCarol})
      root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    // The robot alone gets capabilities. That is what separates it from Hana in the video start
    // and lights tests, where the same steps send nothing to her client.
    root_.buddyManager()->ReceivedCapabilities(
        kRobot, {jabber::NS_MOX_MIRLA.str(), jabber::NS_MOX_MOTION.str(), jabber::NS_MOX_CAMERA.str()});
    window_ = std::make_unique<RemoteVideoWindow>();
    window_->resize(640, 480);
    window_->show();
    // Drops what the set-up itself recorded, so a test without a call starts from an empty record.
    policy_.ClearCalls();
  }
  // The window goes before the chats are reset, because Call gave it a plain Chat pointer and its
  // destructor may still send a stop through the session.
  void TearDown() override {
    window_.reset();
    session_.chatManager()->reset();
  }
  // A video call with |full| bound to the window as the call view binds it.
  Chat* Call(const char* id, const char* full, bool active = true) {
    root_.callManager()->CallCreated(id, full, true, true, true);
    Chat* chat = session_.chatManager()->findChatByCallId(QString::fromLatin1(id));
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. After a failure the binding goes on with a null chat.
    EXPECT_NE(nullptr, chat);
    window_->setSession(&session_);
    window_->setCallId(QString::fromLatin1(id));
    window_->setChat(chat);
    // Passing false leaves the video start to the test, which can then clear the record first and
    // see that step alone.
    if (active) window_->setVideoActive(true);
    return chat;
  }
  // Matches by prefix, so a short name gathers a family: "sw_SetVideoWindow" also takes in
  // "sw_SetVideoWindowPosition".
  std::vector<std::string> Sent(const std::string& prefix) const { return policy_.Recorded(prefix); }
  // |button| is the one that changed and |buttons| those held after the change, so a press names
  // the left button in both, while a release has it in |button| alone. sendEvent delivers at once,
  // and the effect can be checked on the next line.
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::NoButton) {
    QMouseEvent e(type, at, window_->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &e);
  }
  // Presses in the half-disc above its centre, moves |steps| times and
  // stays pressed.
  void Drag(int steps) {
    // The start lies a third of the area's height above its bottom edge. Step i is 4i pixels left
    // and 10i up from there, so Drag(3) ends 12 left and 30 up.
    const QRect area = window_->driveOverlay()->driveArea();
    const QPoint start(area.center().x(), area.bottom() - area.height() / 3);
    // A move without a button comes before the press, as with a real pointer. With driving enabled
    // it is also what shows the controls.
    Mouse(QEvent::MouseMove, start, Qt::NoButton);
    Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i)
      Mouse(QEvent::MouseMove, start - QPoint(i * 4, i * 10), Qt::LeftButton);
  }
  void Release() {
    // The release is sent at the centre of the area, wherever the drag ended, so it tests the
    // button and not the position.
    const QRect area = window_->driveOverlay()->driveArea();
    Mouse(QEvent::MouseButtonRelease, area.center(), Qt::NoButton, Qt::LeftButton);
  }

  // The order of these members matters: root_ keeps the address of policy_ and session_ that of
  // root_, and destruction runs backwards from the window to the directory. Moving one up would
  // leave a pointer to an object not yet built or already gone.
  QTemporaryDir config_;
  WindowPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  std::unique_ptr<RemoteVideoWindow> window_;
};

TEST_F(VideoWindowTest, ItIsMadeWithItsLayersAndSourcesInOrderAndDrivingOff) {
  EXPECT_TRUE(window_->testAttribute(Qt::WA_NativeWindow)) << "native from construction";
  EXPECT_EQ(reinterpret_cast<mox::NativeHandle>(window_->winId()), window_->windowHandle());
  // Without a paint engine QPainter cannot draw on the window itself.
  EXPECT_EQ(nullptr, window_->paintEngine());
  OverlayGroup* group = window_->overlays();
  EXPECT_EQ(window_->driveOverlay(), group->findOverlay(QStringLiteral("Drive")));
  EXPECT_EQ(window_->driveStatusOverlay(), group->findOverlay(QStringLiteral("DriveStatus")));
  EXPECT_EQ(window_->callStatusOverlay(), group->findOverlay(QStringLiteral("CallStatus")));
  const QList<QObject*>& sources = window_->motionManager()->sources();
  // Fatal, because the next lines index the list. The first three places are fixed; further
  // sources may follow them.
  ASSERT_GE(sources.size(), 3);
  EXPECT_EQ(window_->driveOverlay(), sources[0]);
  EXPECT_EQ(window_->keyboardControl(), sources[1]);
  EXPECT_EQ(window_->gameControl(), sources[2]);
  EXPECT_FALSE(window_->drivingEnabled());
  EXPECT_FALSE(window_->driveOverlay()->isEnabled());
  EXPECT_FALSE(window_->driveStatusOverlay()->isEnabled());
  EXPECT_FALSE(window_->keyboardControl()->isEnabled());
  EXPECT_EQ(Qt::StrongFocus, window_->focusPolicy());
  EXPECT_TRUE(window_->hasMouseTracking());
  EXPECT_EQ(0, window_->localVideoMode());
  window_->setDrivingEnabled(true);
  EXPECT_TRUE(window_->driveOverlay()->isEnabled());
  EXPECT_TRUE(window_->driveStatusOverlay()->isEnabled());
  EXPECT_TRUE(window_->keyboardControl()->isEnabled());
  EXPECT_TRUE(policy_.Sent().empty()) << "no session: nothing sent";
}

// Without a session everything stays local: nothing goes to the policy,
// and the log says so once.
TEST_F(VideoWindowTest, WithoutASessionNothingIsSentAndTheLogSaysSoOnce) {
  // Capturing starts before the new window exists, so the count of one covers its construction.
  // The assignment destroys the fixture's window after the new one is built, so that destructor
  // runs under the capture too.
  tovo_test::LogCapture log;
  window_ = std::make_unique<RemoteVideoWindow>();
  window_->resize(640, 480);
  window_->show();
  // The call id is set on purpose: what keeps the window silent is the missing session, not a
  // missing call.
  window_->setCallId(QStringLiteral("c1"));
  window_->setDrivingEnabled(true);
  window_->setVideoActive(true);
  MotionManager* motion = window_->motionManager();
  // The signals are emitted on the manager directly, in place of a motion source, so the test
  // exercises the window's connections and no input handling.
  emit motion->drive(0.5f, 0.1f, false);
  emit motion->activated(false);
  emit motion->cameraLight(true, true);
  window_->setLocalVideoMode(3);
  window_->repaint();
  QWheelEvent wheel(QPointF(10, 10), QPointF(window_->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(window_.get(), &wheel);
  // The streamed message is evaluated on failure only, so front() is not called on the empty
  // vector of a passing run.
  EXPECT_TRUE(policy_.Sent().empty()) << policy_.Sent().front();
  EXPECT_EQ(1u, log.lines("The video window has no session: nothing is sent"));
  EXPECT_TRUE(window_->isVideoActive()) << "the local state is kept";
  EXPECT_EQ(3, window_->localVideoMode());
}

TEST_F(VideoWindowTest, VideoStartForARobotSwitchesItsLightsOffAndObstacleAvoidanceOn) {
  struct Case {
    const char* name;
    const char* full;
    std::vector<std::string> sent;
  };
  const std::string handle = Text(window_->windowHandle());
  const Case kCases[] = {
      {"the robot", kRobot,
       {"SetLights c1 0", "EnableIr c1 1", "sw_SetVideoWindow " + handle, "sw_ShowCaptureVideo 1"}},
      {"hana, a person", kHana, {"sw_SetVideoWindow " + handle, "sw_ShowCaptureVideo 1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The call is bound with video off and the record cleared, so the expected list holds the
    // start's own requests and nothing from the binding.
    Call("c1", c.full, false);
    policy_.ClearCalls();
    window_->setVideoActive(true);
    // Overlay pushes are filtered out, as their number is not the point here. The rest is compared
    // in order, which for the robot puts lights and obstacle avoidance ahead of the video window.
    std::vector<std::string> sent;
    for (const std::string& s : policy_.Sent())
      if (s.rfind("sw_SetVideoBitmapOverlay", 0) != 0) sent.push_back(s);
    EXPECT_EQ(c.sent, sent);
    EXPECT_TRUE(window_->isVideoActive());
    EXPECT_TRUE(window_->testAttribute(Qt::WA_OpaquePaintEvent));
    policy_.ClearCalls();
    window_->setVideoActive(true);
    EXPECT_TRUE(Sent("sw_SetVideoWindow").empty()) << "already active";
    window_->setVideoActive(false);
    // Since the match is by prefix, this also shows that stopping sends no window position.
    EXPECT_EQ((std::vector<std::string>{"sw_SetVideoWindow null"}), Sent("sw_SetVideoWindow"));
    EXPECT_FALSE(window_->testAttribute(Qt::WA_OpaquePaintEvent));
    // Clears the chats so that the next case can create its own call under the same id.
    session_.chatManager()->reset();
  }
}

TEST_F(VideoWindowTest, TheSelfViewLayoutsGoAsTheirTableSaysAndOnlyOnChange) {
  Call("c1", kRobot);
  struct Case {
    int mode;
    std::vector<std::string> sent;
  };
  // The rows form one sequence on one window, so their order matters: the second 1 and the second
  // 3 send nothing because the mode is already set. Mode 7 has no layout of its own and gets that
  // of 3, yet is reported back as 7. The inset ends at 0.79 + 0.2 = 0.99, which leaves the same
  // 0.01 margin at the right as at the top.
  const Case kCases[] = {
      {1, {"sw_SetCaptureWindowOpacity 1", "sw_SetCaptureWindowPosition 0 0 1 1", "sw_ShowCaptureVideo 1",
           "sw_ShowVideo c1 0", "sw_SetVideoWindowPosition c1 0 0 0 0"}},
      {1, {}},
      {3, {"sw_ShowCaptureVideo 1", "sw_SetCaptureWindowPosition 0.79 0.01 0.2 0.2", "sw_ShowVideo c1 1",
           "sw_SetVideoWindowPosition c1 0 0 1 1"}},
      {3, {}},
      {2, {"sw_ShowCaptureVideo 0", "sw_SetCaptureWindowPosition 0 0 0 0", "sw_ShowVideo c1 1",
           "sw_SetVideoWindowPosition c1 0 0 1 1"}},
      {7, {"sw_ShowCaptureVideo 1", "sw_SetCaptureWindowPosition 0.79 0.01 0.2 0.2", "sw_ShowVideo c1 1",
           "sw_SetVideoWindowPosition c1 0 0 1 1"}},
      {0, {"sw_ShowCaptureVideo 0", "sw_ShowVideo c1 0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    policy_.ClearCalls();
    window_->setLocalVideoMode(c.mode);
    // The whole record is compared, so an extra request or another order fails as well as a
    // missing one.
    EXPECT_EQ(c.sent, policy_.Sent());
    EXPECT_EQ(c.mode, window_->localVideoMode());
  }
}

TEST_F(VideoWindowTest, TheSelfViewFadesToOpacityZeroAndBack) {
  Call("c1", kRobot);
  policy_.ClearCalls();
  window_->setLocalVideoVisible(false, true);
  EXPECT_EQ(RemoteVideoWindow::kFadeMs, window_->localVideoFade().duration());
  // Waiting this way keeps the event loop running, which the time line needs to advance.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->localVideoFade().state() == QTimeLine::NotRunning; }, 2000));
  std::vector<std::string> steps = Sent("sw_SetCaptureWindowOpacity");
  // At least two opacity steps show that the view faded and did not jump straight to zero.
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ("sw_SetCaptureWindowOpacity 0", steps.back());
  EXPECT_FALSE(window_->isLocalVideoVisible());
  policy_.ClearCalls();
  window_->setLocalVideoVisible(true, false);
  // With the second argument false there is no fade: one request carries the final opacity.
  EXPECT_EQ((std::vector<std::string>{"sw_SetCaptureWindowOpacity 1"}), policy_.Sent());
}

TEST_F(VideoWindowTest, DrivesGoWithTheCallIdAndTheCurveBypassedAndAPadFeelsTheSpeed) {
  // The pad setting is switched on before update() looks for controllers below.
  DriveSettings::userSettings()->setValue(QStringLiteral("drive/gameController"), true);
  Call("c1", kRobot);
  window_->setDrivingEnabled(true);
  tovo_test::VirtualGamePad pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  window_->gameControl()->update();
  ASSERT_TRUE(window_->gameControl()->controller(0)->isConnected());
  policy_.ClearCalls();
  MotionManager* motion = window_->motionManager();
  emit motion->drive(0.6f, -0.25f, true);
  emit motion->turn(0.5f);
  emit motion->move(-0.3f);
  emit motion->dock(true);
  emit motion->cameraTilt(0.4f);
  emit motion->setCamera(QStringLiteral("1"));
  // After speed and angle come two flags: the automatic camera, off here and on in the later
  // drive, and the bypassed curve.
  EXPECT_EQ((std::vector<std::string>{"Drive c1 0.6 -0.25 0 1", "Turn c1 0.5", "Move c1 -0.3",
                                      "EnableAutoDocking c1 1", "SetCameraTilt c1 0.4", "SelectCamera c1 1"}),
            policy_.Sent());
  // Guards the size() - 3 below, which would wrap around on a shorter list. The third rumble from
  // the end is the drive's, with two more after it.
  ASSERT_GE(pad.rumbles().size(), 3u);
  const auto feel = pad.rumbles();
  EXPECT_EQ(0, feel[feel.size() - 3].first);
  // The second motor carries the speed: 0.6 x 0.15 = 0.09 of 65535 is about 5898, and the
  // tolerance of 2 absorbs rounding to an integer. The first motor stays at 0.
  EXPECT_NEAR(0.09 * 65535, feel[feel.size() - 3].second, 2) << "0.6 x 0.15";
  // The automatic camera needs the setting too.
  window_->autoTiltChangedHandler(true);
  policy_.ClearCalls();
  emit motion->drive(0.2f, 0.0f, true);
  EXPECT_EQ((std::vector<std::string>{"Drive c1 0.2 0 1 1"}), policy_.Sent());
  emit motion->activated(false);
  EXPECT_EQ((std::vector<std::string>{"Stop c1"}), Sent("Stop"));
  EXPECT_EQ(std::make_pair(uint16_t(0), uint16_t(0)), pad.rumbles().back()) << "at rest with the stop";
}

// Each way the window ends a drag under way sends one stop, and the drag's
// later release sends no second one.
TEST_F(VideoWindowTest, ADragEndedByTheWindowEndsInOneStop) {
  struct Case {
    const char* name;
    // Takes the owning pointer by reference so that a case can destroy the window and leave it
    // null for the loop to notice.
    std::function<void(std::unique_ptr<RemoteVideoWindow>&)> end;
  };
  const Case kCases[] = {
      {"driving disabled", [](std::unique_ptr<RemoteVideoWindow>& w) { w->setDrivingEnabled(false); }},
      {"video stopped", [](std::unique_ptr<RemoteVideoWindow>& w) { w->setVideoActive(false); }},
      {"window destroyed", [](std::unique_ptr<RemoteVideoWindow>& w) { w.reset(); }},
  };
  // Without a ramp each pointer event gives its drive at once, which makes the count of drives
  // below exact.
  DriveSettings::userSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only the destroying case leaves no window. It stands last, so this serves a row added after
    // it.
    if (!window_) {
      window_ = std::make_unique<RemoteVideoWindow>();
      window_->resize(640, 480);
      window_->show();
    }
    Call("c1", kRobot);
    window_->setDrivingEnabled(true);
    policy_.ClearCalls();
    Drag(5);
    ASSERT_TRUE(window_->drivingActive());
    // One press and five moves make six drives.
    EXPECT_EQ(6u, Sent("Drive").size()) << "the press and each move";
    EXPECT_TRUE(Sent("Stop").empty());
    c.end(window_);
    EXPECT_EQ((std::vector<std::string>{"Stop c1"}), Sent("Stop"));
    // A destroyed window cannot receive the release, so the check for a second stop is for the
    // other cases.
    if (window_) {
      Release();
      EXPECT_EQ(1u, Sent("Stop").size()) << "the release after it";
      EXPECT_FALSE(window_->drivingActive());
    }
    session_.chatManager()->reset();
  }
}

// Losing the focus while the arrow key drives stops the call's robot once.
TEST_F(VideoWindowTest, LosingTheFocusWhileTheKeyDrivesStopsOnce) {
  Call("c1", kRobot);
  window_->setDrivingEnabled(true);
  QTest::qWait(450);  // The keyboard's first step comes 400 ms after it is switched on.
  policy_.ClearCalls();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &press);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent("Drive").empty(); }, 2000));
  // find() returning 0 means that the line starts with this text: the first step is a speed of
  // 0.1, straight ahead.
  EXPECT_EQ(0u, Sent("Drive").front().find("Drive c1 0.1 0 0 1")) << Sent("Drive").front();
  // No key release is sent, so the lost focus alone has to end the drive.
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(window_.get(), &out);
  // Leaves time for a second stop to turn up, which the comparison below would catch.
  QTest::qWait(200);
  EXPECT_EQ((std::vector<std::string>{"Stop c1"}), Sent("Stop"));
}

TEST_F(VideoWindowTest, ADragDrivesWithTheOverlaysValuesAndItsReleaseStopsOnce) {
  DriveSettings::userSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 0);
  Call("c1", kRobot);
  window_->setDrivingEnabled(true);
  EXPECT_EQ(640, window_->driveOverlay()->referenceWidth()) << "window pixels map one to one";
  policy_.ClearCalls();
  Drag(3);
  // The overlay's raw values go through filterDrive, which changes both in place, to get what the
  // manager is expected to send. The comparison is of text, so the stream's default number format
  // has to agree with the record's.
  float speed = window_->driveOverlay()->speed(), angle = window_->driveOverlay()->angle();
  MotionManager::filterDrive(speed, angle);
  std::ostringstream last;
  last << "Drive c1 " << speed << " " << angle << " 0 1";
  ASSERT_FALSE(Sent("Drive").empty());
  EXPECT_EQ(last.str(), Sent("Drive").back());
  EXPECT_FALSE(window_->controlsTimerActive()) << "held: the controls stay";
  Release();
  EXPECT_EQ((std::vector<std::string>{"Stop c1"}), Sent("Stop"));
  EXPECT_TRUE(window_->controlsTimerActive());
}

TEST_F(VideoWindowTest, TheControlsShowOnMovementAndHideWhenTheTimerRunsOut) {
  Call("c1", kRobot);
  // Calls the timer's slot by name, which spares the real wait and takes effect at once on this
  // thread. The name is looked up at run time: after a rename this would still compile but no
  // longer do anything.
  const auto expire = [&] { QMetaObject::invokeMethod(window_.get(), "overlayTimerExpired"); };
  DriveOverlay* controls = window_->driveOverlay();
  Mouse(QEvent::MouseMove, QPoint(20, 20), Qt::NoButton);
  EXPECT_FALSE(controls->isVisible()) << "driving disabled: a move leaves them hidden";
  window_->setDrivingEnabled(true);
  // Hides the controls explicitly, so that the move below is what shows them and not the enabling
  // above.
  window_->showControls(false, false);
  Mouse(QEvent::MouseMove, QPoint(20, 20), Qt::NoButton);
  EXPECT_TRUE(controls->isVisible()) << "shown on movement";
  EXPECT_TRUE(window_->isOverlayShown());
  EXPECT_TRUE(window_->controlsTimerActive());
  expire();
  EXPECT_FALSE(controls->isVisible()) << "hidden when the timer ran out";
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(window_.get(), &enter);
  EXPECT_TRUE(controls->isVisible()) << "shown on entry";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(window_.get(), &leave);
  EXPECT_TRUE(window_->controlsTimerActive());
  Drag(1);
  expire();
  EXPECT_TRUE(controls->isVisible()) << "a drive under way keeps them";
  Release();
  expire();
  EXPECT_FALSE(controls->isVisible());
}

TEST_F(VideoWindowTest, TheWheelTiltsTheCameraAsTheSettingSays) {
  Call("c1", kRobot);
  struct Case {
    const char* name;
    bool inverted;
    int delta;
    const char* sent;
  };
  // A negative delta is a turn toward the user. The setting swaps the direction, so -120 tilts up
  // when it is on and down when it is off. A delta of zero is accepted but sends nothing.
  const Case kCases[] = {
      {"toward the user, default", true, -120, "CameraUp c1"},
      {"away from the user, default", true, 120, "CameraDown c1"},
      {"toward the user, not inverted", false, -120, "CameraDown c1"},
      {"away from the user, not inverted", false, 120, "CameraUp c1"},
      {"no turn", true, 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The window is already built when the setting changes, so these cases also show that it is
    // read at the time of the wheel event.
    DriveSettings::userSettings()->setValue(QStringLiteral("driving/invetTiltAxis"), c.inverted);
    policy_.ClearCalls();
    QWheelEvent wheel(QPointF(10, 10), QPointF(window_->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, c.delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window_.get(), &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{}, policy_.Sent());
  }
}

TEST_F(VideoWindowTest, LightsGoOnlyToAContactWithACamera) {
  struct Case {
    const char* full;
    bool on, bright;
    std::vector<std::string> sent;
  };
  // The level sent is 2 for bright, 1 for on and 0 for off. The third row shows that |bright| does
  // not count when the light is off.
  const Case kCases[] = {
      {kRobot, true, true, {"SetLights c1 2"}},
      {kRobot, true, false, {"SetLights c1 1"}},
      {kRobot, false, true, {"SetLights c1 0"}},
      {kHana, true, true, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.full);
    Call("c1", c.full, false);
    // A new spy for each case starts its count at zero. The signal is expected once when a request
    // goes out and not at all for Hana.
    QSignalSpy changed(window_.get(), &RemoteVideoWindow::cameraLightsChanged);
    policy_.ClearCalls();
    emit window_->motionManager()->cameraLight(c.on, c.bright);
    EXPECT_EQ(c.sent, policy_.Sent());
    EXPECT_EQ(c.sent.empty() ? 0 : 1, changed.size());
    session_.chatManager()->reset();
  }
}

// The robot's camera list: only camera 0 drives. A report from anyone but
// the call's far end changes nothing.
TEST_F(VideoWindowTest, TheCurrentCameraDecidesDrivingForTheCallsRobotOnly) {
  Call("c1", kRobot);
  // Entries are split at the tildes, and a camera may be reported by any of its three parts: "1",
  // "Rear" and "B" are one camera. The last entry has no such parts and must do no harm.
  const std::vector<std::string> cameras = {"0~Front~A", "1~Rear~B", "bad"};
  struct Case {
    const char* from;
    std::vector<std::string> cameras;
    const char* current;
    bool before, after;
  };
  // For the robot |before| is the opposite of |after|, so the report has to cause the change.
  // "Side", which is not in the list, and an empty list both enable driving. In the last three
  // rows the sender is someone else or another client of the robot's address, and the state must
  // stay although the robot's own report would have flipped it.
  const Case kCases[] = {
      {kRobot, cameras, "Rear", true, false},
      {kRobot, cameras, "Front", false, true},
      {kRobot, cameras, "B", true, false},
      {kRobot, cameras, "A", false, true},
      {kRobot, cameras, "1", true, false},
      {kRobot, cameras, "Side", false, true},
      {kRobot, {}, "Rear", false, true},
      {kCarol, cameras, "Rear", true, true},
      {kCarol, cameras, "Front", false, false},
      {"mirla-r1@tovo.test/spare", cameras, "Rear", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.current);
    window_->setDrivingEnabled(c.before);
    root_.cameraControl()->CameraSelectionUpdated(c.from, c.cameras, c.current);
    // Lets a delivery that was queued reach the window before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(c.after, window_->drivingEnabled());
  }
}

TEST_F(VideoWindowTest, TheOverlayGoesAsTheGroupsImageAndIsClearedWithTheVideo) {
  Call("c1", kRobot);
  window_->setDrivingEnabled(true);
  policy_.ClearCalls();
  window_->callStatusOverlay()->showStatus(1);
  const std::vector<std::string> pushed = Sent("sw_SetVideoBitmapOverlay");
  ASSERT_FALSE(pushed.empty());
  // The stride is read from the image, 640 x 4 = 2560 bytes if the rows have no padding. qRgb(0,
  // 0, 0) carries a full alpha and so prints as 4278190080, not 0.
  const QImage* image = window_->overlays()->overlay();
  std::ostringstream want;
  want << "sw_SetVideoBitmapOverlay c1 " << Text(image) << " " << image->bytesPerLine() << " 640 480 "
       << qRgb(0, 0, 0) << " 32 1";
  EXPECT_EQ(want.str(), pushed.back());
  EXPECT_EQ(QImage::Format_ARGB32_Premultiplied, policy_.last_overlay->format());
  EXPECT_GT(tovo_test::alphaAt(*policy_.last_overlay, 320, 240), 0) << "the notice over the picture";
  policy_.ClearCalls();
  window_->setVideoActive(false);
  std::ostringstream cleared;
  cleared << "sw_ClearVideoBitmapOverlay c1 null 0 0 " << qRgb(0, 0, 0) << " 0 0";
  EXPECT_EQ((std::vector<std::string>{cleared.str()}), Sent("sw_ClearVideoBitmapOverlay"));
  // Stopping the video also disables driving and sets the layout back to 0, so both must be set
  // again after a restart.
  EXPECT_FALSE(window_->drivingEnabled());
  EXPECT_EQ(0, window_->localVideoMode());
}

TEST_F(VideoWindowTest, TheLocalWindowStartsLaterAndHandsItsFrameAsAnImage) {
  // Made on the stack, separate from the fixture's window, and so gone before TearDown resets the
  // chats.
  LocalVideoWindow local;
  local.resize(320, 240);
  local.show();
  local.setSession(&session_);
  policy_.ClearCalls();
  local.setVideoActive(true);
  EXPECT_TRUE(policy_.Sent().empty()) << "10 ms later";
  // The start is deferred, so the test polls the state; checking the record straight after the
  // call would find it empty.
  ASSERT_TRUE(QTest::qWaitFor([&] { return local.isVideoActive(); }, 2000));
  const std::vector<std::string> sent = policy_.Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ("SetCaptureWindow " + Text(local.windowHandle()) + " 0 0 320 240", sent[0]);
  EXPECT_EQ("SetCaptureWindowOverlay image 0 0 320 240 0 32 1", sent[1]);
  // Refers to the policy's latest image, so it is read before the overlay is switched off below.
  const QImage& frame = policy_.last_capture_overlay;
  EXPECT_EQ(QSize(320, 240), frame.size());
  EXPECT_EQ(QImage::Format_ARGB32_Premultiplied, frame.format());
  EXPECT_EQ(255, tovo_test::alphaAt(frame, 0, 120)) << "the white frame";
  // Setting the alpha bits on the read pixel makes this a check of colour alone; the line above
  // covers the alpha.
  EXPECT_EQ(qRgb(255, 255, 255), frame.pixel(0, 120) | 0xff000000u);
  EXPECT_EQ(0, tovo_test::alphaAt(frame, 160, 120)) << "clear over the picture";
  EXPECT_TRUE(local.isOverlayShown());
  policy_.ClearCalls();
  local.setOverlayEnabled(false);
  // Switching the overlay off takes effect at once and leaves the video running, while the stop
  // below is deferred like the start.
  EXPECT_EQ((std::vector<std::string>{"SetCaptureWindowOverlay null 0 0 0 0 0 32 1"}), policy_.Sent());
  policy_.ClearCalls();
  local.setVideoActive(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !local.isVideoActive(); }, 2000));
  EXPECT_EQ((std::vector<std::string>{"SetCaptureWindow null 0 0 0 0"}), policy_.Sent());
}

}  // namespace
