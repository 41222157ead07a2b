// The robot's device pane and the call's diagnostics window over a real
// call between the two hosts of the rig (tests/testbed/p2prig.sh), both at
// its Prosody: this test process is alice in host A (the desktop policy
// with the real call stack and the loopback engines, the panes offscreen),
// and the robot-call peer (tests/support/robot_call_peer.cc --calls
// --audio-features) in host B, signed in as mirla-r1, answers the call.
// What the robot received is read from its lines; what it pushes and
// answers is read from the panes. Skipped outside the rig (TOVO_RIG_ENV).
// Built into the device pane's program, whose application and leak
// suppressions it shares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/UI/volumeslider.h"
#include "Desktop/app/debugdialog.h"
#include "Desktop/app/deviceview.h"
#include "Desktop/drive/joystick.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"

namespace {

using tovo_test::ProcessEventsUntil;

// The "value" of the first element |name| in a stanza's text (its
// namespace declared or not); "" without one.
std::string ValueIn(const std::string& text, const std::string& name) {
  const size_t at = text.find("<" + name + " ");
  const size_t value = at == std::string::npos ? at : text.find("value=\"", at);
  const size_t close = value == std::string::npos ? value : text.find('>', at);
  if (value == std::string::npos || value > close) return std::string();
  const size_t end = text.find('"', value + 7);
  return end == std::string::npos ? std::string() : text.substr(value + 7, end - value - 7);
}

class UiDeviceViewRigE2eTest : public tovo_test::DesktopSessionTest {
 protected:
  void SetUp() override { SignInOnRig(); }
  void TearDown() override {
    qunsetenv("TOVO_DEBUG");
    dialog_.reset();
    view_.reset();
    if (policy_) {
      if (chat_ && chat_->callControl()) chat_->callControl()->hangUp();
      StopSession();
    }
    unsetenv("TOVO_PROSODY_ENV");
  }
  // mirla-r1 as the robot-call peer in host B; its full JID.
  std::string StartRobot() {
    return StartRigPeer(&robot_, TOVO_ROBOT_CALL_PEER, "MIRLA_R1",
                        {"--calls", "--audio-features", "--lifetime", "240"});
  }
  bool RobotSays(const std::string& part, int ms = 10000) {
    return robot_.ReadUntil(part, ms, &seen_, &last_);
  }
  QStringList Tabs() const {
    QStringList names;
    for (int i = 0; i < dialog_->ui().tabWidget->count(); ++i) names << dialog_->ui().tabWidget->tabText(i);
    return names;
  }
  void Screenshot(QWidget* w, const std::string& name) {
    const QString dir = QStringLiteral(TOVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(w->grab().save(dir + "/" + QString::fromStdString(name) + ".png"));
  }

  tovo_test::ScriptPeer robot_;
  Chat* chat_ = nullptr;  // The session's.
  std::string seen_;      // The robot's lines read, for failure messages.
  std::string last_;      // The last of them.
  std::unique_ptr<DebugDialog> dialog_;
  std::unique_ptr<DeviceView> view_;
};

TEST_F(UiDeviceViewRigE2eTest, ARobotCallBetweenTheHostsDrivesThePanesAndTheRobotHearsThem) {
  const std::string robotFull = StartRobot();
  ASSERT_FALSE(robotFull.empty());
  ASSERT_TRUE(WaitForResource(robotFull, /*motion=*/true));
  Chat* chat = chat_ = RealCallInProgress(env_["MIRLA_R1_JID"]);
  ASSERT_NE(nullptr, chat) << seen_;
  const std::string alice = env_["ALICE_JID"] + "/";

  // Without TOVO_DEBUG: two tabs, and the status subscription reaches the
  // robot in B.
  dialog_.reset(new DebugDialog(chat));
  EXPECT_EQ((QStringList{"Video", "Audio"}), Tabs());
  ASSERT_TRUE(RobotSays("SUBSCRIBED " + alice)) << seen_;
  EXPECT_EQ(" 1", last_.substr(last_.size() - 2)) << last_;
  dialog_.reset();

  // With it: the joystick drives the robot through the script, shaped and
  // clamped, by whichever route the call carries; a release stops it.
  qputenv("TOVO_DEBUG", "1");
  dialog_.reset(new DebugDialog(chat));
  ASSERT_EQ((QStringList{"Video", "Audio", "Tovo Device"}), Tabs());
  const Ui_DebugDialogClass& ui = dialog_->ui();
  ui.driveScript->setPlainText(QStringLiteral("function GetLinearSpeed(s, a) { return s * 4; }\n"
                                              "function GetAngularSpeed(s, a) { return a / 2; }\n"));
  ui.applyScriptBtn->click();
  Q_EMIT ui.joystick->drive(0.9f, -0.5f, false);
  ASSERT_TRUE(RobotSays("<drive")) << "no drive at the robot:\n" << seen_;
  EXPECT_EQ("1", ValueIn(last_, "speed")) << last_;
  EXPECT_EQ("-0.25", ValueIn(last_, "angle")) << last_;
  Q_EMIT ui.joystick->activated(false);
  EXPECT_TRUE(RobotSays("<stop")) << "the robot was not stopped:\n" << seen_;
  dialog_->show();
  ui.tabWidget->setCurrentIndex(2);
  Screenshot(dialog_.get(), "debugdialog_rig_drive");
  dialog_.reset();

  // The device pane: the robot in B grants audio control and answers its
  // level; its power push reaches the meter; the pane's lights reach it.
  view_.reset(new DeviceView);
  view_->resize(905, 83);
  view_->attachChat(chat);
  view_->show();
  view_->setActive(true);
  VolumeSlider* popup = view_->volumeSlider();
  ASSERT_NE(nullptr, popup);
  EXPECT_TRUE(ProcessEventsUntil([&] { return popup->isEnabled() && popup->valueText() == "50"; }))
      << seen_;
  ASSERT_TRUE(robot_.WriteLine("STATUS power Medium 64 12500 0 0 1 0"));
  auto* battery = view_->findChild<QProgressBar*>(QStringLiteral("batteryMeter"));
  ASSERT_NE(nullptr, battery);
  EXPECT_TRUE(ProcessEventsUntil([&] { return battery->value() == 64; })) << seen_;
  view_->findChild<QPushButton*>(QStringLiteral("lightsBtn"))->click();
  EXPECT_TRUE(RobotSays("level=\"High\"")) << seen_;
  Screenshot(view_.get(), "deviceview_rig");
}

}  // namespace
