// The diagnostics window over the desktop policy, its proxies and the
// model, with alice signed in at the test bed's Prosody and ejabberd and
// the robot mirla-r1 as the robot-call peer. The call
// comes from the scripted call manager of the test code, which plays the
// far end. With "TOVO_DEBUG" the joystick's drives pass the drive script
// and the desktop policy's motion component and arrive at the robot
// shaped and clamped; a release stops it once; a script past its bound
// sends a stop; the tilt and the IR switch reach the policy's components.
// Without it a robot's call shows two tabs and still subscribes to the
// robot's status (a person's call is the unit test's).
// Offscreen; screenshots in the build tree. Built into the device pane's
// program, whose application and leak suppressions it shares.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/testing/guiapplication.h"
#include "Desktop/app/debugdialog.h"
#include "Desktop/drive/joystick.h"
#include "Desktop/policy/robotcontrol.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"

namespace {

using tovo_test::ProcessEventsUntil;

std::string OwnResource(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

bool Has(const OperationRecord& record, const std::string& op) {
  const std::vector<std::string> ops = record.Operations();
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

size_t Count(const OperationRecord& record, const std::string& op) {
  const std::vector<std::string> ops = record.Operations();
  return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
}

// The "value" attribute of the first element named |name| in |xml|; ""
// without one.
std::string ValueOf(const std::string& xml, const std::string& name) {
  const std::string start = "<" + name + " value=\"";
  const size_t at = xml.find(start);
  if (at == std::string::npos) return std::string();
  const size_t end = xml.find('"', at + start.size());
  return end == std::string::npos ? std::string() : xml.substr(at + start.size(), end - at - start.size());
}

// The speed and angle of a drive command the robot recorded; false for
// any other line.
bool DriveOf(const std::string& line, std::string* speed, std::string* angle) {
  if (line.find("<drive") == std::string::npos) return false;
  *speed = ValueOf(line, "speed");
  *angle = ValueOf(line, "angle");
  return !speed->empty() && !angle->empty();
}

class UiDebugDialogE2eTest : public tovo_test::DesktopSessionTest,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    StartSession("ALICE", GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    SignIn("ALICE");
  }
  void TearDown() override {
    qunsetenv("TOVO_DEBUG");
    dialog_.reset();
    if (!policy_) return;
    StopSession();
  }
  ChatManager* chats() { return session_->chatManager(); }
  // |account| as the robot-call peer (|extra| its options); its full JID.
  std::string SignInPeer(tovo_test::ScriptPeer* peer, const char* account,
                         std::vector<std::string> extra) {
    std::vector<std::string> args{tovo_test::ServerEnvPath(server_), account, "--resource",
                                  OwnResource("peer")};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string ready = peer->Start(args, TOVO_ROBOT_CALL_PEER);
    EXPECT_EQ(0u, ready.find("READY ")) << ready;
    return ready.rfind("READY ", 0) == 0 ? ready.substr(6) : std::string();
  }
  // Calls |full| (bare |bare|) and waits for the call to be in progress;
  // the chat, or null.
  Chat* CallInProgress(const std::string& full, const std::string& bare) {
    chats()->startChat(QString::fromStdString(bare), true, true);
    Chat* chat = nullptr;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      chat = chats()->findChat(QString::fromStdString(bare));
      return chat && chat->callControl() && chat->callControl()->remoteJid().toStdString() == full;
    })) << policy_->calls()->ops.Dump();
    if (!chat || !chat->callControl()) return nullptr;
    mox::testing::ScriptedCallPtr call;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      call = policy_->calls()->Find(chat->callId().toStdString());
      return call != nullptr;
    }));
    if (!call) return nullptr;
    policy_->calls()->RemoteAccept(call);
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return chat->callControl() && chat->callControl()->state() == CallControl::InProgress; }));
    return chat;
  }
  // mirla-r1 as the robot-call peer, called and in the call; the chat, or
  // null (a failure is reported).
  Chat* RobotInCall(tovo_test::ScriptPeer* robot, std::string* robotFull) {
    *robotFull = SignInPeer(robot, "MIRLA_R1", {});
    if (robotFull->empty()) return nullptr;
    EXPECT_TRUE(WaitForResource(*robotFull, /*motion=*/true));
    return CallInProgress(*robotFull, env_["MIRLA_R1_JID"]);
  }
  QStringList Tabs() const {
    QStringList names;
    for (int i = 0; i < dialog_->ui().tabWidget->count(); ++i) names << dialog_->ui().tabWidget->tabText(i);
    return names;
  }
  void Screenshot(const std::string& name) {
    const QString dir = QStringLiteral(TOVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(dialog_->grab().save(dir + "/" + QString::fromStdString(name + "_" + server_) + ".png"));
  }
  // Reads the robot's lines until a drive command; false when none came
  // within |ms|.
  bool NextDrive(tovo_test::ScriptPeer* robot, std::string* speed, std::string* angle, int ms = 5000) {
    return NextCommand(robot, "<drive", ms) && DriveOf(last_, speed, angle);
  }
  // Reads the robot's lines until one holds |part|, for at most |ms|.
  bool NextCommand(tovo_test::ScriptPeer* robot, const std::string& part, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      const std::string line = robot->ReadLine(static_cast<int>(ms - clock.elapsed()));
      if (line.empty()) return false;
      seen_ += line.substr(0, 300) + "\n";
      last_ = line;
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::string seen_;  // The robot's lines read, for failure messages.
  std::string last_;  // The last of them.
  std::unique_ptr<DebugDialog> dialog_;
};

TEST_P(UiDebugDialogE2eTest, ARobotsCallWithoutTovoDebugShowsTwoTabsAndSubscribes) {
  tovo_test::ScriptPeer robot;
  std::string robotFull;
  Chat* chat = RobotInCall(&robot, &robotFull);
  ASSERT_NE(nullptr, chat);
  dialog_.reset(new DebugDialog(chat));
  EXPECT_EQ((QStringList{"Video", "Audio"}), Tabs());
  // Robot control: the peer's answer to the subscription waits for the
  // status component; the desktop policy's component records it.
  auto status = policy_->GetRemoteStatusManager();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(status->record, "SubscribeStatus " + robotFull + " true"); }));
  Screenshot("debugdialog_robot_no_debug");
}

TEST_P(UiDebugDialogE2eTest, WithTovoDebugTheJoystickDrivesTheRobotThroughTheScript) {
  tovo_test::ScriptPeer robot;
  std::string robotFull;
  Chat* chat = RobotInCall(&robot, &robotFull);
  ASSERT_NE(nullptr, chat);
  const std::string id = chat->callId().toStdString();
  qputenv("TOVO_DEBUG", "1");
  dialog_.reset(new DebugDialog(chat));
  ASSERT_EQ((QStringList{"Video", "Audio", "Tovo Device"}), Tabs());
  const Ui_DebugDialogClass& ui = dialog_->ui();
  auto motion = policy_->GetMotionControl();

  // A script that leaves the range: speed x 4 is clamped to 1.
  ui.driveScript->setPlainText(QStringLiteral("function GetLinearSpeed(s, a) { return s * 4; }\n"
                                              "function GetAngularSpeed(s, a) { return a / 2; }\n"));
  ui.applyScriptBtn->click();
  Q_EMIT ui.joystick->drive(0.9f, -0.5f, false);
  EXPECT_TRUE(Has(motion->record, "Drive " + id + " 1 -0.25 false true"));
  std::string speed, angle;
  ASSERT_TRUE(NextDrive(&robot, &speed, &angle)) << "the robot got no drive:\n" << seen_;
  EXPECT_EQ("1", speed);
  EXPECT_EQ("-0.25", angle);

  // The release: one stop, and the robot is driven to 0, 0.
  Q_EMIT ui.joystick->activated(false);
  EXPECT_EQ(1u, Count(motion->record, "Stop " + id));
  EXPECT_TRUE(NextCommand(&robot, "<stop")) << "the robot was not stopped:\n" << seen_;

  // An endless loop is cut at its bound and stops instead of driving.
  ui.driveScript->setPlainText(QStringLiteral("function GetLinearSpeed(s, a) { for (;;) {} }\n"
                                              "function GetAngularSpeed(s, a) { return a; }\n"));
  ui.applyScriptBtn->click();
  const size_t drives = motion->record.Count();
  Q_EMIT ui.joystick->drive(0.5f, 0.0f, false);
  EXPECT_EQ(2u, Count(motion->record, "Stop " + id));
  EXPECT_EQ(drives + 1, motion->record.Count()) << "the stop alone";
  EXPECT_TRUE(NextCommand(&robot, "<stop")) << "the robot was not stopped:\n" << seen_;

  // The tilt's ends and the IR switch reach the policy's components.
  auto camera = policy_->GetCameraControl();
  ui.cameraSlider->setValue(100);
  ui.cameraSlider->setValue(0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(camera->record, "SetCameraTilt " + robotFull + " 3"); }));
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(camera->record, "SetCameraTilt " + robotFull + " 2"); }));
  ui.disableIR->setChecked(true);
  EXPECT_TRUE(Has(motion->record, "EnableIrObstacleAvoidance " + id + " false"));
  dialog_->show();
  ui.tabWidget->setCurrentIndex(2);
  Screenshot("debugdialog_robot_drive");
}

INSTANTIATE_TEST_SUITE_P(Servers, UiDebugDialogE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
