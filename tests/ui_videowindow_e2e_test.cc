// The remote video window over the desktop policy, its proxies and the
// model, with alice signed in at the test bed's Prosody and ejabberd and
// the robot mirla-r1 played by the robot-call peer, which says every robot
// command that reaches it: a robot's video start switches its lights off
// and its obstacle avoidance on, a drag over the drive overlay drives the
// robot with the overlay's values, its release stops it once, and the
// window destroyed during a drag stops it once. The call comes from the
// scripted call manager of the test code; the commands go to the robot as
// the motion and camera components send them, over the XMPP stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/testing/guiapplication.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/policy/desktopmotioncontrol.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\n";
}

namespace {

using tovo_test::ProcessEventsUntil;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

class UiVideoWindowE2eTest : public tovo_test::DesktopSessionTest,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    StartSession("ALICE", GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    SignIn("ALICE");
    DriveSettings::userSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 0);
    if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("Person") ==
        std::string::npos)
      Bind("MIRLA_R1", {});
  }
  // The peer signed in as |account| answers alice's video call, and the
  // window is bound to it as the call view binds it.
  void Bind(const std::string& account, std::vector<std::string> flags) {
    std::vector<std::string> args = {tovo_test::ServerEnvPath(server_), account, "--resource",
                                     "peer-" + std::to_string(getpid())};
    args.insert(args.end(), flags.begin(), flags.end());
    const std::string ready = robot_.Start(args, TOVO_ROBOT_CALL_PEER);
    ASSERT_EQ(0u, ready.find("READY ")) << ready;
    robotFull_ = ready.substr(6);
    ASSERT_TRUE(WaitForResource(robotFull_, /*motion=*/flags.empty()));
    const std::string bare = env_[account + "_JID"];
    session_->chatManager()->startChat(QString::fromStdString(bare), true, true);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return policy_->calls()->ops.Count("CreateCall " + robotFull_ + " 1 1") == 1; }));
    chat_ = session_->chatManager()->findChat(QString::fromStdString(bare));
    ASSERT_NE(nullptr, chat_);
    ASSERT_TRUE(ProcessEventsUntil([&] {
      return chat_->callControl() && policy_->calls()->Find(chat_->callId().toStdString());
    }));
    policy_->calls()->RemoteAccept(policy_->calls()->Find(chat_->callId().toStdString()));
    ASSERT_TRUE(ProcessEventsUntil([&] {
      return chat_->callControl() && chat_->callControl()->state() == CallControl::InProgress;
    }));
    window_ = std::make_unique<RemoteVideoWindow>();
    window_->setSession(session_.get());
    window_->setCallId(chat_->callId());
    window_->setChat(chat_);
    window_->resize(640, 480);
    window_->show();
    window_->setVideoActive(true);
    window_->setDrivingEnabled(true);
  }
  void TearDown() override {
    if (!policy_) return;
    window_.reset();
    session_->chatManager()->reset();
    robot_.Stop();
    StopSession();
  }
  // Reads the robot's lines until |done| or 10 s; its robot commands.
  bool Robot(const std::function<bool()>& done, int ms = 10000) {
    return ReadPeerUntil(&robot_, done, ms, [&](const std::string& line) {
      if (line.rfind("COMMAND ", 0) != 0) return;
      const size_t space = line.find(' ', 8);
      commands_.emplace_back(line.substr(8, space - 8), line.substr(space + 1));
    });
  }
  // The robot commands named |name|, each as its element's text.
  std::vector<std::string> Commands(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& c : commands_) {
      std::unique_ptr<jabber::XmlElement> e(jabber::XmlElement::ForStr(c.second));
      if (!e) continue;
      if (e->Name().LocalPart() == name) out.push_back(c.second);
      for (const jabber::XmlElement* child = e->FirstElement(); child; child = child->NextElement())
        if (child->Name().LocalPart() == name) out.push_back(child->Str());
    }
    return out;
  }
  static std::string Value(const std::string& drive, const char* child) {
    std::unique_ptr<jabber::XmlElement> e(jabber::XmlElement::ForStr(drive));
    const jabber::XmlElement* v = e ? e->FirstNamed(jabber::QName(true, jabber::NS_MOX_MOTION.str(), child)) : nullptr;
    return v ? v->Attr(jabber::QN_MOTION_VALUE) : std::string("(none)");
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::NoButton) {
    QMouseEvent e(type, at, window_->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &e);
  }
  QPoint Drag(int steps) {
    const QRect area = window_->driveOverlay()->driveArea();
    const QPoint start(area.center().x(), area.bottom() - area.height() / 3);
    Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QPoint at = start;
    for (int i = 1; i <= steps; ++i) {
      at = start - QPoint(i * 6, i * 12);
      Mouse(QEvent::MouseMove, at, Qt::LeftButton);
    }
    return at;
  }

  tovo_test::ScriptPeer robot_;
  std::string robotFull_;
  Chat* chat_ = nullptr;
  std::unique_ptr<RemoteVideoWindow> window_;
  std::vector<std::pair<std::string, std::string>> commands_;  // (from, element)
};

TEST_P(UiVideoWindowE2eTest, VideoStartSwitchesTheRobotsLightsOffAndItsObstacleAvoidanceOn) {
  ASSERT_TRUE(Robot([&] { return !Commands("lights").empty() && !Commands("ir").empty(); }))
      << commands_.size() << " commands";
  EXPECT_NE(std::string::npos, Commands("lights").front().find("\"Off\""));
  EXPECT_NE(std::string::npos, Commands("ir").front().find("\"true\""));
  for (const auto& c : commands_) EXPECT_EQ(0u, c.first.find(env_["ALICE_JID"])) << c.first;
}

// hana, a person (the same peer without its robot mode): her video start
// sends neither the lights nor the obstacle avoidance.
TEST_P(UiVideoWindowE2eTest, APersonsVideoStartSendsNoRobotCommand) {
  Bind("HANA", {"--person"});
  if (HasFatalFailure()) return;
  Robot([] { return false; }, 2000);
  EXPECT_TRUE(commands_.empty()) << commands_.front().second;
  for (const std::string& op : policy_->GetMotionControl()->record.Operations())
    EXPECT_EQ(std::string::npos, op.find("EnableIrObstacleAvoidance")) << op;
}

TEST_P(UiVideoWindowE2eTest, ADragDrivesTheRobotWithTheOverlaysValuesAndItsReleaseStopsItOnce) {
  // What the window's motion manager gives it for the overlay's drag.
  float speed = 0, angle = 0;
  QObject::connect(window_->motionManager(), &MotionManager::drive, [&](float s, float a, bool) {
    speed = s;
    angle = a;
  });
  Drag(4);
  const auto text = [](float v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
  };
  // The robot's newest drive carries the newest values the window gave.
  ASSERT_TRUE(Robot([&] {
    const std::vector<std::string> drives = Commands("drive");
    return drives.size() >= 2 && Value(drives.back(), "speed") == text(speed) &&
           Value(drives.back(), "angle") == text(angle);
  })) << "want " << text(speed) << " " << text(angle) << "; the last drive: "
       << (Commands("drive").empty() ? std::string("none") : Commands("drive").back());
  EXPECT_GT(speed, 0.0f);
  EXPECT_TRUE(Commands("stop").empty());
  const QRect area = window_->driveOverlay()->driveArea();
  Mouse(QEvent::MouseButtonRelease, area.center(), Qt::NoButton, Qt::LeftButton);
  ASSERT_TRUE(Robot([&] { return !Commands("stop").empty(); }));
  const size_t drives = Commands("drive").size();
  Robot([] { return false; }, 2000);
  EXPECT_EQ(1u, Commands("stop").size());
  EXPECT_EQ(drives, Commands("drive").size()) << "no drive after the stop";
}

// The arrow key drives the call's robot until it is let go; the wheel
// turned toward the user tilts its camera up.
TEST_P(UiVideoWindowE2eTest, TheArrowKeyAndTheWheelReachTheCallsRobot) {
  window_->setFocus();
  // The source takes its first speed step 400 ms after it was switched on
  // or last stepped; a press before that would stop at its first poll.
  Robot([] { return false; }, 600);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &press);
  ASSERT_TRUE(Robot([&] { return !Commands("drive").empty(); }))
      << "sent: " << ::testing::PrintToString(policy_->GetMotionControl()->record.Operations());
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &release);
  ASSERT_TRUE(Robot([&] { return !Commands("stop").empty(); }));
  EXPECT_NE("(none)", Value(Commands("drive").front(), "speed"));
  QWheelEvent wheel(QPointF(320, 240), QPointF(window_->mapToGlobal(QPoint(320, 240))), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(window_.get(), &wheel);
  ASSERT_TRUE(Robot([&] { return !Commands("ptz").empty(); })) << [&] {
    std::string all;
    for (const auto& c : commands_) all += c.second + "\n";
    return all;
  }();
  EXPECT_NE(std::string::npos, Commands("ptz").back().find("tilt=\"up\"")) << Commands("ptz").back();
  for (const auto& c : commands_) EXPECT_EQ(0u, c.first.find(env_["ALICE_JID"])) << c.first;
}

TEST_P(UiVideoWindowE2eTest, TheWindowDestroyedDuringADragStopsTheRobotOnce) {
  Drag(3);
  ASSERT_TRUE(Robot([&] { return !Commands("drive").empty(); }));
  window_.reset();
  ASSERT_TRUE(Robot([&] { return !Commands("stop").empty(); }));
  const size_t drives = Commands("drive").size();
  Robot([] { return false; }, 2000);
  EXPECT_EQ(1u, Commands("stop").size());
  EXPECT_EQ(drives, Commands("drive").size()) << "no drive after the stop";
}

INSTANTIATE_TEST_SUITE_P(Servers, UiVideoWindowE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
