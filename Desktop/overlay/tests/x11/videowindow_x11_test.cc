// The remote video window on a real X server without a compositing
// manager, with the media library's own compositor in it as the engine
// puts it there: the test-pattern camera's pictures as the far end, a flat
// colour as the own camera, and the overlay bitmap and layouts the window
// asks for handed to that compositor. The pointer, buttons, wheel and keys
// come from xdotool through XTest, the gamepad is SDL's virtual pad, and
// what reaches the robot is what the window hands the policy's motion and
// camera interfaces (the stand-in policy's record). Screenshots are the X
// server's pixels, kept in the build tree.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "Common/Application/chatmanager.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/gamecontroller.h"
#include "Desktop/drive/gamemotioncontrol.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/drive/testing/virtualgamepad.h"
#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/overlay/testing/overlayhost.h"
#include "Desktop/overlay/testing/windowpolicy.h"
#include "Desktop/overlay/testing/x11tools.h"
#include "gtest/gtest.h"
#include "mediacore/testing/compositorinwindow.h"
#include "mediacore/videocapture.h"
#include "mediacore/videoformat.h"
#include "mediacore/videomixer.h"
#include "mediacore/win32engines.h"
#include "net/xmpp/moxconstants.h"

namespace {

using tovo_test::WindowPolicy;

const char kRobot[] = "mirla-r1@tovo.test/robot";
constexpr int kW = 640, kH = 480;
// The own camera's flat colour, YUY2: a green the pattern does not have.
constexpr uint8_t kOwnY = 150, kOwnU = 44, kOwnV = 21;

QString xdotool(const QStringList& args) { return tovo_test::Xdotool(args); }

// The time since the window last saw the pointer move.
class MoveClock : public QObject {
 public:
  explicit MoveClock(QWidget* window) {
    clock_.start();
    window->installEventFilter(this);
  }
  qint64 sinceLastMove() const { return clock_.elapsed(); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) clock_.restart();
    return false;
  }

 private:
  QElapsedTimer clock_;
};

void Events(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The engine in the window: the media library's compositor over all of
// it, fed by the test, shown as the window's requests say.
class EngineInWindow {
 public:
  EngineInWindow(QWidget* window, WindowPolicy* policy)
      : policy_(policy), compositor_(window, kW, kH), own_(kW * kH * 2) {
    for (size_t i = 0; i < own_.size(); i += 4) {
      own_[i] = kOwnY;
      own_[i + 1] = kOwnU;
      own_[i + 2] = kOwnY;
      own_[i + 3] = kOwnV;
    }
    policy->engine.position = [this](bool remote, float x, float y, float w, float h) {
      mixer()->SetOutputRect(remote ? VideoMixer::kRemoteStream : VideoMixer::kLocalStream,
                             QRectF(x, y, w, h));
    };
    policy->engine.show = [this](bool remote, bool show) {
      shown_[remote ? 0 : 1] = show;
      apply();
    };
    policy->engine.opacity = [this](float opacity) {
      opacity_ = opacity;
      apply();
    };
    policy->engine.overlay = [this](const QImage* image) {
      mixer()->SetOverlay(image ? std::make_unique<QImage>(*image) : nullptr, 0, 1.0f);
      widget()->update();
    };
  }
  ~EngineInWindow() { policy_->engine = tovo_test::EngineRequests(); }
  bool ok() const { return compositor_.ok(); }
  // One picture of each camera.
  bool push() {
    return compositor_.push() && mixer()->PushYuy2(VideoMixer::kLocalStream, own_.data(), kW, kH);
  }
  VideoCompositorWidget* widget() const { return compositor_.widget(); }
  VideoMixer* mixer() const { return compositor_.mixer(); }

 private:
  void apply() {
    mixer()->SetAlpha(VideoMixer::kRemoteStream, shown_[0] ? 1.0f : 0.0f);
    mixer()->SetAlpha(VideoMixer::kLocalStream, shown_[1] ? opacity_ : 0.0f);
    widget()->update();
  }
  WindowPolicy* policy_;  // Not owned; its requests reach this engine.
  tovo_test::CompositorInWindow compositor_;
  std::vector<uint8_t> own_;
  bool shown_[2] = {true, true};
  float opacity_ = 1.0f;
};

class VideoWindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::X11App();
    ASSERT_TRUE(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    DriveSettings::userSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 0);
    DriveSettings::userSettings()->setValue(QStringLiteral("drive/gameController"), true);
    using Sub = mox::UiPolicyBuddyNotifications::Subscription;
    root_.buddyManager()->BuddyUpdate("mirla-r1@tovo.test", "mirla-r1@tovo.test", "Robot One", {}, Sub(3));
    root_.buddyManager()->ReceivedPresence(kRobot, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    root_.buddyManager()->ReceivedCapabilities(
        kRobot, {jabber::NS_MOX_MIRLA.str(), jabber::NS_MOX_MOTION.str(), jabber::NS_MOX_CAMERA.str()});
    root_.callManager()->CallCreated("c1", kRobot, true, true, true);
    chat_ = session_.chatManager()->findChatByCallId(QStringLiteral("c1"));
    ASSERT_NE(nullptr, chat_);
    Open();
  }
  void TearDown() override {
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    engine_.reset();
    window_.reset();
    session_.chatManager()->reset();
  }
  // The window as the call view binds it, 640 x 480 at (100, 100), video
  // active, the far end shown with the own camera at the top right, and
  // driving enabled; the pointer outside it.
  void Open() {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    window_ = std::make_unique<RemoteVideoWindow>();
    window_->setGeometry(100, 100, kW, kH);
    engine_ = std::make_unique<EngineInWindow>(window_.get(), &policy_);
    ASSERT_TRUE(engine_->ok());
    window_->setSession(&session_);
    window_->setCallId(QStringLiteral("c1"));
    window_->setChat(chat_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->setVideoActive(true);
    window_->setLocalVideoMode(RemoteVideoWindow::kRemoteWithLocal);
    window_->setDrivingEnabled(true);
    window_->activateWindow();
    window_->setFocus();
    ASSERT_TRUE(engine_->push());
    Events(100);
    policy_.ClearCalls();
  }
  QPoint Global(int x, int y) const { return window_->mapToGlobal(QPoint(x, y)); }
  void PointerTo(const QPoint& at) {
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
  }
  // The X server's pixels of the window.
  QImage Shot(const char* name) {
    Events(150);
    const QPoint at = Global(0, 0);
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), kW, kH).toImage();
    shot = shot.convertToFormat(QImage::Format_RGB32);
    if (name) tovo_test::saveImage(shot, QString::fromLatin1(name));
    return shot;
  }
  std::vector<std::string> Sent(const std::string& prefix) const { return policy_.Recorded(prefix); }
  // Presses in the half-disc above its centre and drags up and left.
  void DragStart(int steps) {
    const QRect area = window_->driveOverlay()->driveArea();
    const QPoint start(area.center().x(), area.bottom() - area.height() / 3);
    PointerTo(Global(start.x(), start.y()));
    Events(50);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int i = 1; i <= steps; ++i) {
      PointerTo(Global(start.x() - 4 * i, start.y() - 10 * i));
      Events(30);
    }
  }

  QTemporaryDir config_;
  WindowPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  Chat* chat_ = nullptr;
  std::unique_ptr<RemoteVideoWindow> window_;
  std::unique_ptr<EngineInWindow> engine_;
};

TEST_F(VideoWindowX11Test, TheEnginesWidgetTakesNoFocusAndLetsInputThrough) {
  EXPECT_EQ(Qt::NoFocus, engine_->widget()->focusPolicy());
  EXPECT_TRUE(engine_->widget()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(window_->hasFocus());
  EXPECT_EQ(window_.get(), QApplication::widgetAt(Global(320, 240)));
}

// The robot's pattern with the drive controls over it: where the overlay
// bitmap covers the picture the screen differs from the same picture with
// the controls hidden, elsewhere it is the same; the pattern's frame code
// reads from the screen.
TEST_F(VideoWindowX11Test, TheRobotsPatternShowsWithTheDriveOverlayBlendedOverIt) {
  window_->setLocalVideoMode(RemoteVideoWindow::kRemoteOnly);
  PointerTo(Global(320, 200));
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return window_->driveOverlay()->isVisible(); }));
  ASSERT_NE(nullptr, policy_.last_overlay);
  const QImage overlay = policy_.last_overlay->copy();
  const QImage with = Shot("videowindow_drive_overlay.png");
  window_->showControls(false, false);
  const QImage without = Shot("videowindow_pattern.png");
  FrameCode code{};
  const QImage grey = without.convertToFormat(QImage::Format_Grayscale8);
  EXPECT_TRUE(ReadFrameCode(grey.constBits(), grey.width(), grey.height(), 1, grey.bytesPerLine(), &code))
      << "the pattern's code on the screen";
  const QRect area = window_->driveOverlay()->driveArea();
  // On the screen each covered pixel is the overlay's premultiplied colour
  // over the picture: o + p (1 - a).
  int covered = 0, blended = 0, clear = 0, same = 0;
  for (int y = 0; y < kH; y += 2) {
    for (int x = 0; x < kW; x += 2) {
      const QRgb o = overlay.pixel(x, y), p = with.pixel(x, y), q = without.pixel(x, y);
      const int a = qAlpha(o);
      const auto near = [](int u, int v) { return std::abs(u - v) <= 10; };
      const auto over = [a](int oc, int pc) { return oc + pc * (255 - a) / 255; };
      if (a > 0) {
        ++covered;
        blended += near(qRed(p), over(qRed(o), qRed(q))) && near(qGreen(p), over(qGreen(o), qGreen(q))) &&
                   near(qBlue(p), over(qBlue(o), qBlue(q)));
      } else {
        ++clear;
        same += near(qRed(p), qRed(q)) && near(qGreen(p), qGreen(q)) && near(qBlue(p), qBlue(q));
      }
    }
  }
  printf("overlay: %d probes covered (%d blended as expected), %d clear (%d unchanged)\n", covered,
         blended, clear, same);
  EXPECT_GT(covered, 1000) << "the half-disc and its buttons";
  EXPECT_GE(blended, covered * 95 / 100);
  EXPECT_GE(same, clear * 99 / 100);
  // The half-disc's rim and the arrows' row below it carry the overlay.
  const auto rowCovered = [&](int y) {
    int n = 0;
    for (int x = area.left(); x <= area.right(); ++x) n += qAlpha(overlay.pixel(x, y)) > 0;
    return n;
  };
  EXPECT_GT(rowCovered(area.bottom() - 2), area.width() / 2) << "the half-disc";
  EXPECT_GT(rowCovered(kH - 22), area.width() / 2) << "the three buttons";
}

TEST_F(VideoWindowX11Test, TheControlsHideThreeSecondsAfterTheLastMoveAndHalfASecondAfterLeaving) {
  DriveOverlay* controls = window_->driveOverlay();
  window_->showControls(false, false);
  // Watching before the pointer moves: a clock started after them would
  // start late whenever the moves were already delivered.
  MoveClock moved(window_.get());
  PointerTo(Global(300, 200));
  PointerTo(Global(310, 210));
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return controls->isVisible(); })) << "shown on entry";
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !controls->isVisible(); }, std::chrono::milliseconds(6000)));
  const qint64 idle = moved.sinceLastMove();
  printf("hidden %lld ms after the last movement\n", static_cast<long long>(idle));
  // The window's 3 s timer is a coarse one, which Qt may fire up to 5 %
  // early to batch wake-ups.
  EXPECT_GE(idle, 2850);
  EXPECT_LE(idle, 3600);
  PointerTo(Global(320, 240));
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return controls->isVisible(); })) << "shown again";
  PointerTo(Global(-60, -60));
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !controls->isVisible(); }, std::chrono::milliseconds(3000)));
  printf("hidden %lld ms after leaving\n", static_cast<long long>(since.elapsed()));
  EXPECT_GE(since.elapsed(), 400);
  EXPECT_LE(since.elapsed(), 1000);
}

// An XTest drag drives with the drive overlay's values (exact with no
// acceleration); its release is one stop.
TEST_F(VideoWindowX11Test, AnXTestDragDrivesWithTheOverlaysValuesAndItsReleaseStopsOnce) {
  DragStart(6);
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return Sent("Drive").size() >= 5; }));
  float speed = window_->driveOverlay()->speed(), angle = window_->driveOverlay()->angle();
  MotionManager::filterDrive(speed, angle);
  std::ostringstream last;
  last << "Drive c1 " << speed << " " << angle << " 0 1";
  EXPECT_EQ(last.str(), Sent("Drive").back());
  EXPECT_GT(speed, 0.0f);
  EXPECT_TRUE(Sent("Stop").empty());
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !Sent("Stop").empty(); }));
  Events(200);
  EXPECT_EQ((std::vector<std::string>{"Stop c1"}), Sent("Stop"));
}

// With a 9000 ms acceleration the drag's drives ramp up toward the
// overlay's value.
TEST_F(VideoWindowX11Test, WithAccelerationTheDragsDrivesRamp) {
  DriveSettings::userSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 9000);
  DragStart(3);
  Events(1500);
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !Sent("Stop").empty(); }));
  std::vector<float> speeds;
  for (const std::string& d : Sent("Drive")) {
    std::istringstream in(d);
    std::string word, id;
    float s = 0;
    in >> word >> id >> s;
    speeds.push_back(s);
  }
  ASSERT_GE(speeds.size(), 5u);
  float target = window_->driveOverlay()->speed(), angle = window_->driveOverlay()->angle();
  MotionManager::filterDrive(target, angle);
  std::string list;
  for (float v : speeds) list += " " + std::to_string(v);
  printf("drives' speeds:%s (the overlay's %f)\n", list.c_str(), target);
  // The ramp holds every drive below the overlay's value; the first one
  // far below it.
  EXPECT_LT(speeds.front(), target / 2) << list;
  for (float v : speeds) EXPECT_LE(v, target + 1e-6f) << list;
  EXPECT_EQ(1u, Sent("Stop").size());
}

TEST_F(VideoWindowX11Test, KeysTheWheelAndThePadReachTheCallsRobot) {
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return window_->hasFocus(); }));
  PointerTo(Global(320, 100));
  xdotool({QStringLiteral("keydown"), QStringLiteral("Up")});
  Events(1000);  // The first speed step comes 400 ms into the press.
  xdotool({QStringLiteral("keyup"), QStringLiteral("Up")});
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !Sent("Stop").empty(); }, std::chrono::milliseconds(5000)));
  ASSERT_FALSE(Sent("Drive").empty()) << ::testing::PrintToString(policy_.Sent());
  for (const std::string& d : Sent("Drive")) EXPECT_EQ(0u, d.find("Drive c1 ")) << d;
  // The run-down's end; the pads' source may add its own stop for pads
  // at rest. Every one is the call's.
  for (const std::string& stop : Sent("Stop")) EXPECT_EQ("Stop c1", stop);

  QSignalSpy lights(window_.get(), &RemoteVideoWindow::cameraLightsChanged);
  xdotool({QStringLiteral("key"), QStringLiteral("l")});
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !Sent("SetLights").empty(); }));
  EXPECT_EQ((std::vector<std::string>{"SetLights c1 2"}), Sent("SetLights")) << "High";
  EXPECT_EQ(1, lights.size());

  // Button 5, the wheel turned toward the user: the camera tilts up.
  xdotool({QStringLiteral("click"), QStringLiteral("5")});
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !Sent("Camera").empty(); }));
  EXPECT_EQ((std::vector<std::string>{"CameraUp c1"}), Sent("Camera"));

  tovo_test::VirtualGamePad pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  GameMotionControl* pads = window_->gameControl();
  pads->update();
  ASSERT_TRUE(pads->controller(0)->isConnected());
  const size_t before = Sent("Drive").size();
  pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.8f);
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return Sent("Drive").size() > before + 2; }, std::chrono::milliseconds(3000)));
  const std::string drive = Sent("Drive").back();
  EXPECT_EQ(0u, drive.find("Drive c1 "));
  std::istringstream in(drive);
  std::string word, id;
  float speed = 0;
  in >> word >> id >> speed;
  ASSERT_FALSE(pad.rumbles().empty());
  EXPECT_NEAR(speed * 0.15 * 65535, pad.rumbles().back().second, 40) << drive;
  EXPECT_EQ(0, pad.rumbles().back().first);
  pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.0f);
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return Sent("Stop").size() >= 2; }, std::chrono::milliseconds(3000)));
}

// Layout 1: the own camera fills the window; layout 3: it sits at
// (0.79, 0.01, 0.2, 0.2) over the far end's picture.
TEST_F(VideoWindowX11Test, TheSelfViewLayoutsPlaceTheOwnPicture) {
  window_->showControls(false, false);
  // The own camera's colour as the compositor converted it.
  const QRgb colour = engine_->mixer()->picture(VideoMixer::kLocalStream).pixel(10, 10);
  const auto own = [colour](QRgb p) {
    return std::abs(qRed(p) - qRed(colour)) <= 12 && std::abs(qGreen(p) - qGreen(colour)) <= 12 &&
           std::abs(qBlue(p) - qBlue(colour)) <= 12;
  };
  window_->setLocalVideoMode(RemoteVideoWindow::kLocalOnly);
  QImage shot = Shot("videowindow_layout1.png");
  int ownPixels = 0, probes = 0;
  for (int y = 8; y < kH; y += 16)
    for (int x = 8; x < kW; x += 16, ++probes) ownPixels += own(shot.pixel(x, y));
  EXPECT_GE(ownPixels, probes * 98 / 100) << "layout 1 fills the window";
  window_->setLocalVideoMode(RemoteVideoWindow::kRemoteOnly);
  const QImage remote = Shot("videowindow_layout2.png");
  window_->setLocalVideoMode(RemoteVideoWindow::kRemoteWithLocal);
  shot = Shot("videowindow_layout3.png");
  const QRect inset(qRound(0.79 * kW), qRound(0.01 * kH), qRound(0.2 * kW), qRound(0.2 * kH));
  int inside = 0, insideProbes = 0, outside = 0, outsideProbes = 0;
  for (int y = 1; y < kH; y += 3) {
    for (int x = 1; x < kW; x += 3) {
      if (inset.adjusted(2, 2, -2, -2).contains(x, y)) {
        ++insideProbes;
        inside += own(shot.pixel(x, y));
      } else if (!inset.adjusted(-2, -2, 2, 2).contains(x, y)) {
        ++outsideProbes;
        outside += shot.pixel(x, y) == remote.pixel(x, y);
      }
    }
  }
  EXPECT_GE(inside, insideProbes * 98 / 100) << "the own picture at (0.79, 0.01, 0.2, 0.2)";
  EXPECT_GE(outside, outsideProbes * 99 / 100) << "the far end's picture elsewhere";
}

TEST_F(VideoWindowX11Test, TheWindowDestroyedDuringADragStopsTheRobotOnce) {
  DragStart(4);
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return Sent("Drive").size() >= 3; }));
  engine_.reset();
  window_.reset();
  EXPECT_EQ((std::vector<std::string>{"Stop c1"}), Sent("Stop"));
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  Events(200);
  EXPECT_EQ(1u, Sent("Stop").size());
}

}  // namespace
