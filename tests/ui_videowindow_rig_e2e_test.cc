// The remote video window over a real video call between the two hosts of
// the rig (tests/testbed/p2prig.sh), both at its Prosody: this test process
// is alice in host A (the desktop policy with the real call stack and the
// loopback engines, her proxies and model, and a RemoteVideoWindow bound as
// the call view binds it, on the X server in memory of that host), and the
// robot-call peer (tests/support/robot_call_peer.cc --calls) in host B,
// signed in as mirla-r1, answers the call. The pointer, buttons, wheel and
// keys come from xdotool through XTest, the gamepad is SDL's virtual pad;
// what the robot received, by the XMPP stream or the call's motion channel,
// is read from its MOTION and COMMAND lines. carol, another account of the
// rig's Prosody, is a second peer in host B. Skipped outside the rig
// (TOVO_RIG_ENV) and without an X server.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtTest/QTest>

#include "Common/Application/chat.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/gamecontroller.h"
#include "Desktop/drive/gamemotioncontrol.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/drive/testing/virtualgamepad.h"
#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/overlay/testing/x11tools.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"

namespace {

using tovo_test::ProcessEventsUntil;

constexpr int kW = 640, kH = 480;

// One robot command at the robot: the element under the iq (a motion
// command, or the camera's "command"), when it came (B's monotonic ms; 0
// for a camera iq on the stream) and by which route.
struct AtRobot {
  long long ms = 0;
  std::string route;
  std::shared_ptr<jabber::XmlElement> element;
};

std::string Text(float v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << v;
  return out.str();
}

void Events(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class UiVideoWindowRigE2eTest : public tovo_test::DesktopSessionTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "no X server (the rig's case runs under xvfb-run)";
    SignInOnRig();
    if (IsSkipped() || HasFatalFailure()) return;
    DriveSettings::userSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 0);
    DriveSettings::userSettings()->setValue(QStringLiteral("drive/gameController"), true);
    const std::string robot = StartPeer(&robot_, "MIRLA_R1", {"--calls"});
    ASSERT_FALSE(robot.empty());
    ASSERT_TRUE(WaitForResource(robot, /*motion=*/true));
    chat_ = RealCallInProgress(env_["MIRLA_R1_JID"]);
    ASSERT_NE(nullptr, chat_) << seen_;
    Open();
  }
  void TearDown() override {
    if (window_) tovo_test::Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    window_.reset();
    if (policy_) {
      if (chat_ && chat_->callControl()) chat_->callControl()->hangUp();
      session_->chatManager()->reset();
      StopSession();
    }
    carol_.Stop();
    robot_.Stop();
    unsetenv("TOVO_PROSODY_ENV");
  }
  std::string StartPeer(tovo_test::ScriptPeer* peer, const std::string& account,
                        std::vector<std::string> flags) {
    flags.insert(flags.end(), {"--lifetime", "280"});
    return StartRigPeer(peer, TOVO_ROBOT_CALL_PEER, account, flags);
  }
  // The window as the call view binds it, 640 x 480 at (100, 100) on the
  // screen, video active and driving enabled, the pointer outside it; the
  // robot's answer to the video start (lights off, obstacle avoidance on)
  // read, which names alice's full JID.
  void Open() {
    tovo_test::Xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    window_ = std::make_unique<RemoteVideoWindow>();
    window_->setGeometry(100, 100, kW, kH);
    window_->setSession(session_.get());
    window_->setCallId(chat_->callId());
    window_->setChat(chat_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->setVideoActive(true);
    window_->setDrivingEnabled(true);
    window_->activateWindow();
    window_->setFocus();
    ASSERT_TRUE(Robot([&] { return !Commands("lights").empty() && !Commands("ir").empty(); })) << seen_;
    ASSERT_FALSE(alice_.empty());
    EXPECT_EQ(0u, alice_.find(env_["ALICE_JID"] + "/")) << alice_;
  }
  // Reads the robot's lines until |done| or |ms|.
  bool Robot(const std::function<bool()>& done, int ms = 10000) {
    return ReadPeerUntil(&robot_, done, ms, [&](const std::string& line) {
      if (!line.empty() && seen_.size() < 200000) seen_ += line + "\n";
      Read(line);
    });
  }
  // A MOTION line gives a motion iq by either route (a camera iq on the
  // motion channel too); a COMMAND line a camera iq on the stream, the
  // motion ones being said again as MOTION lines.
  void Read(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    AtRobot at;
    std::string rest;
    if (word == "MOTION") {
      std::string seq;
      in >> at.ms >> at.route >> seq;
      std::getline(in, rest);
      std::unique_ptr<jabber::XmlElement> iq(jabber::XmlElement::ForStr(rest));
      const jabber::XmlElement* command = iq ? iq->FirstElement() : nullptr;
      if (!command) return;
      at.element = std::make_shared<jabber::XmlElement>(*command);
    } else if (word == "COMMAND") {
      std::string from;
      in >> from;
      std::getline(in, rest);
      if (alice_.empty()) alice_ = from;
      if (from != alice_) others_.push_back(from);
      at.element.reset(jabber::XmlElement::ForStr(rest));
      if (!at.element || at.element->Name().Namespace() != jabber::NS_MOX_CAMERA.str()) return;
      at.route = "xmpp";
    } else {
      return;
    }
    commands_.push_back(at);
  }
  // The robot's commands named |name| (or holding a child so named), from
  // the |from|th command on.
  std::vector<AtRobot> Commands(const std::string& name, size_t from = 0) const {
    std::vector<AtRobot> out;
    for (size_t i = from; i < commands_.size(); ++i) {
      const jabber::XmlElement* e = commands_[i].element.get();
      bool named = e->Name().LocalPart() == name;
      for (const jabber::XmlElement* c = e->FirstElement(); c && !named; c = c->NextElement())
        named = c->Name().LocalPart() == name;
      if (named) out.push_back(commands_[i]);
    }
    return out;
  }
  static std::string Value(const AtRobot& drive, const char* child) {
    const jabber::XmlElement* v =
        drive.element->FirstNamed(jabber::QName(true, jabber::NS_MOX_MOTION.str(), child));
    return v ? v->Attr(jabber::QN_MOTION_VALUE) : std::string("(none)");
  }
  static float Speed(const AtRobot& drive) { return std::strtof(Value(drive, "speed").c_str(), nullptr); }
  std::string All(size_t from = 0) const {
    std::string all;
    for (size_t i = from; i < commands_.size(); ++i)
      all += std::to_string(commands_[i].ms) + " " + commands_[i].route + " " + commands_[i].element->Str() + "\n";
    return all;
  }

  QPoint Global(int x, int y) const { return window_->mapToGlobal(QPoint(x, y)); }
  void PointerTo(const QPoint& at) {
    tovo_test::Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
  }
  // Presses in the half-disc above its centre and drags up and left.
  void DragStart(int steps) {
    const QRect area = window_->driveOverlay()->driveArea();
    const QPoint start(area.center().x(), area.bottom() - area.height() / 3);
    PointerTo(Global(start.x(), start.y()));
    Events(50);
    tovo_test::Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int i = 1; i <= steps; ++i) {
      PointerTo(Global(start.x() - 4 * i, start.y() - 10 * i));
      Events(30);
    }
  }
  void Release() { tovo_test::Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}); }
  // The robot pushes its camera list, |current| the camera in use.
  void RobotCameras(const std::string& current) {
    const size_t before = Pushes();
    ASSERT_TRUE(robot_.WriteLine("CAMERAS " + current + " 0~Front~A 1~Rear~B"));
    ASSERT_TRUE(Robot([&] { return Pushes() > before; })) << seen_;
  }
  size_t Pushes() const {
    size_t n = 0;
    for (size_t at = seen_.find("PUSHED cameras"); at != std::string::npos; at = seen_.find("PUSHED cameras", at + 1))
      ++n;
    return n;
  }
  // A drag and its release: whether the robot got a drive for it, and
  // then its stop.
  bool DragReachesTheRobot() {
    const size_t before = commands_.size();
    DragStart(5);
    const bool drove = Robot([&] { return !Commands("drive", before).empty(); }, 2500);
    Release();
    if (drove) {
      EXPECT_TRUE(Robot([&] { return !Commands("stop", before).empty(); })) << All(before);
    }
    Events(300);
    return drove;
  }

  tovo_test::ScriptPeer robot_, carol_;
  Chat* chat_ = nullptr;  // The session's.
  std::unique_ptr<RemoteVideoWindow> window_;
  std::string seen_;                 // The robot's lines read.
  std::string alice_;                // The sender of the first command: alice's full JID.
  std::vector<std::string> others_;  // Senders of commands other than alice.
  std::vector<AtRobot> commands_;
};

// An XTest drag drives the robot with the drive overlay's values, exact
// with no acceleration; its release is one stop. With a 9000 ms
// acceleration the robot's drives, in the order and at the times they
// came, grow over the ramp to the overlay's value and never pass it.
TEST_F(UiVideoWindowRigE2eTest, AnXTestDragDrivesTheRobotWithTheOverlaysValuesAndItsReleaseStopsOnce) {
  float speed = 0, angle = 0;
  QObject::connect(window_->motionManager(), &MotionManager::drive, [&](float s, float a, bool) {
    speed = s;
    angle = a;
  });
  size_t from = commands_.size();
  DragStart(6);
  ASSERT_TRUE(Robot([&] {
    const std::vector<AtRobot> drives = Commands("drive", from);
    return drives.size() >= 3 && Value(drives.back(), "speed") == Text(speed) &&
           Value(drives.back(), "angle") == Text(angle);
  })) << "want " << Text(speed) << " " << Text(angle) << "; at the robot:\n" << All(from);
  float overlaySpeed = window_->driveOverlay()->speed(), overlayAngle = window_->driveOverlay()->angle();
  MotionManager::filterDrive(overlaySpeed, overlayAngle);
  EXPECT_EQ(Text(overlaySpeed), Value(Commands("drive", from).back(), "speed"));
  EXPECT_EQ(Text(overlayAngle), Value(Commands("drive", from).back(), "angle"));
  EXPECT_GT(speed, 0.0f);
  EXPECT_TRUE(Commands("stop", from).empty());
  printf("drag: %zu drives at the robot, the last %s %s by %s\n", Commands("drive", from).size(),
         Value(Commands("drive", from).back(), "speed").c_str(),
         Value(Commands("drive", from).back(), "angle").c_str(), Commands("drive", from).back().route.c_str());
  Release();
  ASSERT_TRUE(Robot([&] { return !Commands("stop", from).empty(); })) << All(from);
  size_t drives = Commands("drive", from).size();
  Robot([] { return false; }, 1500);
  EXPECT_EQ(1u, Commands("stop", from).size()) << All(from);
  EXPECT_EQ(drives, Commands("drive", from).size()) << "no drive after the stop:\n" << All(from);

  DriveSettings::userSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 9000);
  from = commands_.size();
  DragStart(3);
  Robot([] { return false; }, 2000);
  Release();
  ASSERT_TRUE(Robot([&] { return !Commands("stop", from).empty(); })) << All(from);
  Robot([] { return false; }, 1000);
  float target = window_->driveOverlay()->speed(), unused = window_->driveOverlay()->angle();
  MotionManager::filterDrive(target, unused);
  std::vector<AtRobot> ramp = Commands("drive", from);
  ASSERT_GE(ramp.size(), 5u) << All(from);
  std::string list;
  for (const AtRobot& d : ramp) list += " " + std::to_string(d.ms - ramp.front().ms) + ":" + Value(d, "speed");
  printf("ramp at the robot (ms:speed):%s; the overlay's %s\n", list.c_str(), Text(target).c_str());
  for (size_t i = 1; i < ramp.size(); ++i) {
    EXPECT_GE(Speed(ramp[i]), Speed(ramp[i - 1]) - 1e-6f) << list;
    EXPECT_GE(ramp[i].ms, ramp[i - 1].ms) << list;
  }
  // The robot samples the ramp at the call's send cadence, not at each of
  // the manager's steps: at least two of them below the overlay's value,
  // each higher than the one before.
  int steps = 1;
  for (size_t i = 1; i < ramp.size(); ++i) steps += Speed(ramp[i]) > Speed(ramp[i - 1]) + 1e-6f;
  EXPECT_GE(steps, 3) << list;
  EXPECT_LT(Speed(ramp.front()), target - 1e-3f) << list;
  EXPECT_EQ(Text(target), Value(ramp.back(), "speed")) << list;
  for (const AtRobot& d : ramp) EXPECT_LE(Speed(d), target + 1e-6f) << list;
  EXPECT_GT(ramp.back().ms - ramp.front().ms, 1000) << "sampled over the ramp:" << list;
  EXPECT_EQ(1u, Commands("stop", from).size()) << All(from);
  EXPECT_TRUE(others_.empty()) << others_.front();
}

// The held Up key drives the call's robot and its release stops it; the
// wheel turned toward the user tilts its camera up; L switches its lights
// to "High" (the robot has the camera feature); the virtual pad's trigger
// drives it, and the window sets the pad's vibration to (0, speed x 0.15).
TEST_F(UiVideoWindowRigE2eTest, KeysTheWheelAndThePadReachTheCallsRobot) {
  ASSERT_TRUE(ProcessEventsUntil([&] { return window_->hasFocus(); }));
  PointerTo(Global(320, 100));
  Events(600);  // The key source's first speed step is 400 ms after it was switched on.
  size_t from = commands_.size();
  tovo_test::Xdotool({QStringLiteral("keydown"), QStringLiteral("Up")});
  ASSERT_TRUE(Robot([&] { return !Commands("drive", from).empty(); }, 3000)) << All(from);
  tovo_test::Xdotool({QStringLiteral("keyup"), QStringLiteral("Up")});
  ASSERT_TRUE(Robot([&] { return !Commands("stop", from).empty(); }, 5000)) << All(from);
  EXPECT_GT(Speed(Commands("drive", from).front()), 0.0f) << All(from);

  from = commands_.size();
  tovo_test::Xdotool({QStringLiteral("click"), QStringLiteral("5")});
  ASSERT_TRUE(Robot([&] { return !Commands("ptz", from).empty(); })) << All(from);
  EXPECT_NE(std::string::npos, Commands("ptz", from).back().element->Str().find("tilt=\"up\""))
      << All(from);

  from = commands_.size();
  tovo_test::Xdotool({QStringLiteral("key"), QStringLiteral("l")});
  ASSERT_TRUE(Robot([&] { return !Commands("lights", from).empty(); })) << All(from);
  EXPECT_NE(std::string::npos, Commands("lights", from).back().element->Str().find("\"High\""))
      << All(from);

  tovo_test::VirtualGamePad pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  GameMotionControl* pads = window_->gameControl();
  pads->update();
  ASSERT_TRUE(pads->controller(0)->isConnected());
  float speed = 0;
  QObject::connect(window_->motionManager(), &MotionManager::drive, [&](float s, float, bool) { speed = s; });
  from = commands_.size();
  pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.6f);
  ASSERT_TRUE(Robot([&] {
    const std::vector<AtRobot> drives = Commands("drive", from);
    return drives.size() >= 3 && Value(drives.back(), "speed") == Text(speed);
  })) << "want " << Text(speed) << "; at the robot:\n" << All(from);
  EXPECT_NEAR(0.6f, speed, 0.01f);
  ASSERT_FALSE(pad.rumbles().empty());
  printf("pad: drive %s at the robot, vibration (%u, %u) of 65535\n",
         Value(Commands("drive", from).back(), "speed").c_str(), pad.rumbles().back().first,
         pad.rumbles().back().second);
  EXPECT_EQ(0, pad.rumbles().back().first);
  EXPECT_NEAR(0.09 * 65535, pad.rumbles().back().second, 0.01 * 0.15 * 65535 + 2);
  pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.0f);
  ASSERT_TRUE(Robot([&] { return !Commands("stop", from).empty(); }, 3000)) << All(from);
  EXPECT_TRUE(others_.empty()) << others_.front();
}

// The robot's camera list decides driving: its current camera "Rear" (or
// "B", the same camera by another field) disables it, and a drag sends
// nothing; "Front" enables it again. carol's push of the same list naming
// "Rear" reaches alice's program, is refused there and changes nothing.
TEST_F(UiVideoWindowRigE2eTest, TheRobotsCameraListDecidesDrivingAndCarolsChangesNothing) {
  std::vector<std::string> reporters;
  QObject::connect(session_->policyProxy()->cameraControl(), &CameraControlProxy::SignalCameraSelectionUpdated,
                   [&](std::string jid, std::vector<std::string>, std::string current) {
                     reporters.push_back(jid + " " + current);
                   });
  for (const char* current : {"Rear", "B"}) {
    SCOPED_TRACE(current);
    RobotCameras("Front");
    ASSERT_TRUE(ProcessEventsUntil([&] { return window_->drivingEnabled(); }));
    RobotCameras(current);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window_->drivingEnabled(); })) << seen_;
    const size_t from = commands_.size();
    EXPECT_FALSE(DragReachesTheRobot()) << All(from);
    EXPECT_TRUE(Commands("stop", from).empty()) << All(from);
  }
  RobotCameras("Front");
  ASSERT_TRUE(ProcessEventsUntil([&] { return window_->drivingEnabled(); }));
  EXPECT_TRUE(DragReachesTheRobot()) << All();

  const std::string carol = StartPeer(&carol_, "CAROL", {"--person"});
  ASSERT_FALSE(carol.empty());
  const size_t reports = reporters.size();
  ASSERT_TRUE(carol_.WriteLine("CAMERAS-TO " + alice_ + " Rear 0~Front~A 1~Rear~B"));
  // Alice's program got it: its camera component refuses a stranger's
  // camera iq before any report. The answer may be said before the push.
  const std::string one = carol_.ReadLine(10000), two = carol_.ReadLine(10000);
  const std::string& answer = one.rfind("ANSWERED ", 0) == 0 ? one : two;
  EXPECT_EQ("PUSHED cameras 1", &answer == &one ? two : one);
  EXPECT_EQ(0u, answer.find("ANSWERED cameras-to-")) << answer;
  EXPECT_NE(std::string::npos, answer.find(" error")) << answer;
  EXPECT_EQ(reports, reporters.size()) << reporters.back();
  Events(300);
  EXPECT_TRUE(window_->drivingEnabled());
  EXPECT_TRUE(DragReachesTheRobot()) << All();
}

}  // namespace
