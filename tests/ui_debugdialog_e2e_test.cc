// The diagnostics window over the desktop policy, its proxies and the
// model, with alice signed in at the test bed's Prosody and ejabberd and
// the robot mirla-r1 as the robot-call peer. The call
// comes from the scripted call manager of the test code, which plays the
// far end. With "TOVO_DEBUG" the joystick's drives pass the drive script
// and the desktop policy's motion component and arrive at the robot
// shaped and clamped; a release stops it once; a script past its bound
// sends a stop; the tilt and the IR switch reach the robot; the Remote
// page's requests are answered by the robot's own remote audio. Without it
// a robot's call shows two tabs and its status subscription reaches the
// robot; a person's call shows two tabs and subscribes nothing.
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
#include <QGroupBox>
#include <QRadioButton>
#include <QStackedWidget>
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
    if (!StartSignedIn("ALICE", GetParam())) return;
  }
  void TearDown() override {
    qunsetenv("TOVO_DEBUG");
    dialog_.reset();
    if (!policy_) return;
    StopSession();
  }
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
  // mirla-r1 as the robot-call peer, called and in the call; the chat, or
  // null (a failure is reported).
  Chat* RobotInCall(tovo_test::ScriptPeer* robot, std::string* robotFull,
                    std::vector<std::string> extra = {}) {
    *robotFull = SignInPeer(robot, "MIRLA_R1", extra);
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
    return robot->ReadUntil(part, ms, &seen_, &last_);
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
  // The status component sends the subscription; the robot takes it.
  auto status = policy_->GetRemoteStatusManager();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(status->record, "SubscribeStatus " + robotFull + " true"); }));
  ASSERT_TRUE(NextCommand(&robot, "SUBSCRIBED ")) << seen_;
  EXPECT_EQ(0u, last_.find("SUBSCRIBED " + env_["ALICE_JID"] + "/")) << last_;
  EXPECT_EQ(" 1", last_.substr(last_.size() - 2)) << last_;
  Screenshot("debugdialog_robot_no_debug");
}

// A person's call (hana as the peer), even with "TOVO_DEBUG": two tabs,
// and no status subscription.
TEST_P(UiDebugDialogE2eTest, APersonsCallShowsTwoTabsAndSubscribesNothing) {
  tovo_test::ScriptPeer hana;
  const std::string hanaFull = SignInPeer(&hana, "HANA", {"--person"});
  ASSERT_FALSE(hanaFull.empty());
  ASSERT_TRUE(WaitForResource(hanaFull));
  Chat* chat = CallInProgress(hanaFull, env_["HANA_JID"]);
  ASSERT_NE(nullptr, chat);
  qputenv("TOVO_DEBUG", "1");
  dialog_.reset(new DebugDialog(chat));
  EXPECT_EQ((QStringList{"Video", "Audio"}), Tabs());
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  for (const std::string& op : policy_->GetRemoteStatusManager()->record.Operations())
    EXPECT_NE(0u, op.rfind("SubscribeStatus", 0)) << op;
  Screenshot("debugdialog_person");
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

  // The tilt's ends and the IR switch reach the policy's components and
  // the robot (the second tilt may wait out the camera's pacing).
  auto camera = policy_->GetCameraControl();
  ui.cameraSlider->setValue(100);
  ui.cameraSlider->setValue(0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(camera->record, "SetCameraTilt " + robotFull + " 3"); }));
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(camera->record, "SetCameraTilt " + robotFull + " 2"); }));
  ui.disableIR->setChecked(true);
  EXPECT_TRUE(Has(motion->record, "EnableIrObstacleAvoidance " + id + " false"));
  for (const char* part : {"tilt=\"3\"", "tilt=\"2\"", "<ir value=\"false\""}) {
    EXPECT_TRUE(seen_.find(part) != std::string::npos || NextCommand(&robot, part))
        << part << " did not reach the robot:\n" << seen_;
  }
  dialog_->show();
  ui.tabWidget->setCurrentIndex(2);
  Screenshot("debugdialog_robot_drive");
}

// The Remote page against the robot's own remote-audio answers: the
// request is granted, the level and the microphones come back, the user's
// choices reach the robot, and a revoke shows its reason.
TEST_P(UiDebugDialogE2eTest, WithTovoDebugTheRemotePageSpeaksToTheRobot) {
  tovo_test::ScriptPeer robot;
  std::string robotFull;
  Chat* chat = RobotInCall(&robot, &robotFull, {"--audio-features"});
  ASSERT_NE(nullptr, chat);
  qputenv("TOVO_DEBUG", "1");
  dialog_.reset(new DebugDialog(chat));
  const Ui_DebugDialogClass& ui = dialog_->ui();
  ui.acquireRemoteAudioCB->setChecked(true);
  ui.subscribeRemoteAudioCB->setChecked(true);
  Q_EMIT ui.updateRemoteAudioBtn->pressed();
  ASSERT_TRUE(NextCommand(&robot, "<control value=\"1\"")) << seen_;
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return ui.micSelectGB->isEnabled() && ui.remoteSpeakerLevel->value() == 50 && ui.allMicRB->isChecked();
  })) << "the grant, the level 0.5 and all microphones";
  EXPECT_EQ(QStringLiteral("50%"), ui.remoteSpeakerLevelValue->text());

  Q_EMIT ui.frontMicRB->pressed();
  EXPECT_TRUE(NextCommand(&robot, "<micmode value=\"3\"")) << seen_;
  EXPECT_TRUE(ProcessEventsUntil([&] { return ui.frontMicRB->isChecked(); })) << "the robot's answer";
  Q_EMIT ui.remoteSpeakerLevel->sliderMoved(30);
  EXPECT_TRUE(NextCommand(&robot, "<speaker value=\"0.3\"")) << seen_;

  ASSERT_TRUE(robot.WriteLine("AUDIO revoke ReasonForbidden"));
  EXPECT_TRUE(ProcessEventsUntil([&] { return !ui.micSelectGB->isEnabled(); }));
  EXPECT_EQ(QStringLiteral("You are not allowed (not in a call?)"), ui.requestAudioReason->text());
  EXPECT_FALSE(ui.requestAudioReason->isHidden());
  dialog_->show();
  ui.tabWidget->setCurrentIndex(2);
  ui.remoteBtn->click();
  EXPECT_EQ(ui.page_2, ui.deviceStackedWidget->currentWidget());
  Screenshot("debugdialog_robot_remote_audio");
}

INSTANTIATE_TEST_SUITE_P(Servers, UiDebugDialogE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
