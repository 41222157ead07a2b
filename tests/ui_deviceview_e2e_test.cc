// The robot's device panel over the desktop policy, its proxies and the
// model, with alice signed in at the test bed's Prosody and ejabberd, the
// robot mirla-r1 as the robot-call peer with the robot's and the remote
// audio features, and a second resource of mirla-r1 signed in beside it.
// The call comes from the scripted call manager of the test code, which
// plays the far end; the robot's reports are handed to the policy
// components' subscribers from a thread of their own, as the robot's
// channels will hand them, and the components record what the panel asks.
// Reports and a revoke from mirla-r1's second resource and from a second
// robot of alice's roster change nothing in the panel. And end to end, the
// peer's own answers and pushes reach the panel, its speaker popup and its
// controls dialog through the real components, and their controls reach
// the peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "Common/Application/buddymanager.h"
#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Common/UI/volumeslider.h"
#include "Desktop/app/devicecontroldialog.h"
#include "Desktop/app/deviceview.h"
#include "Desktop/policy/robotcontrol.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\n";
}

namespace {

using tovo_test::ProcessEventsUntil;
using Level = mox::UiPolicyRemoteStatusNotifications::Level;
using ConnType = mox::UiPolicyRemoteStatusNotifications::ConnectionType;
using Reason = mox::UiPolicyRemoteAudioNotifications::RevokeReason;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

std::string OwnResource(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

bool Has(const OperationRecord& record, const std::string& op) {
  const std::vector<std::string> ops = record.Operations();
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

class UiDeviceViewE2eTest : public tovo_test::DesktopSessionTest,
                            public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (!StartSignedIn("ALICE", GetParam())) return;
    chatView_ = std::make_unique<QWidget>();
    chatView_->resize(905, 83);
    auto* layout = new QVBoxLayout(chatView_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    pane_ = new DeviceView(chatView_.get());
    pane_->setObjectName(QStringLiteral("devicePane"));
    layout->addWidget(pane_);
    chatView_->show();
    // As the chat view attaches its chat once it is bound to one.
    QObject::connect(chats(), &ChatManager::chatStarted, [this](const QString& bare) {
      pane_->attachChat(chats()->findChat(bare));
    });
  }
  void TearDown() override {
    if (!policy_) return;
    pane_->setActive(false);
    chatView_.reset();
    StopSession();
  }
  ChatManager* chats() { return session_->chatManager(); }
  // mirla-r1 as the robot-call peer with the remote-audio features, at a
  // resource of |stem|; its full JID, or "" when it did not sign in.
  std::string SignInRobot(tovo_test::ScriptPeer* peer, const char* stem) {
    const std::string ready =
        peer->Start({tovo_test::ServerEnvPath(server_), "MIRLA_R1", "--resource", OwnResource(stem),
                     "--audio-features"},
                    TOVO_ROBOT_CALL_PEER);
    EXPECT_EQ(0u, ready.find("READY ")) << ready;
    return ready.rfind("READY ", 0) == 0 ? ready.substr(6) : std::string();
  }
  // The policy components hand a report to their subscribers from a
  // thread of their own.
  template <typename Component, typename F>
  void Report(const std::shared_ptr<Component>& component, F&& f) {
    std::thread([component, f] {
      component->subscribers.Notify(POLICY_CALL_SITE("DesktopPolicy"), f);
    }).join();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void Power(const std::string& jid, int level, unsigned short percent, bool docked) {
    Report(policy_->GetRemoteStatusManager(), [=](mox::UiPolicyRemoteStatusNotifications* s) {
      s->PowerInfo(jid, Level(level), percent, 12.5f, false, 0.f, docked, false);
    });
  }
  void Wifi(const std::string& jid, int level, int type) {
    Report(policy_->GetRemoteStatusManager(), [=](mox::UiPolicyRemoteStatusNotifications* s) {
      s->WifiStrength(jid, Level(level), ConnType(type), false);
    });
  }
  void Revoke(const std::string& jid) {
    Report(policy_->GetRemoteAudioControl(), [=](mox::UiPolicyRemoteAudioNotifications* s) {
      s->RemoteAudioControlUpdated(jid, false, Reason::ReasonForbidden);
    });
  }
  template <typename T>
  T* W(const char* name) {
    T* w = pane_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(nullptr, w) << name;
    return w;
  }
  QMenu* Cameras() {
    for (QAction* a : W<QToolButton>("deviceCtrlBtn")->menu()->actions()) {
      if (a->menu()) return a->menu();
    }
    return nullptr;
  }
  void Screenshot(const std::string& name) {
    const QString dir = QStringLiteral(TOVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(chatView_->grab().save(dir + "/" + QString::fromStdString(name + "_" + server_) +
                                       ".png"));
  }

  std::unique_ptr<QWidget> chatView_;
  DeviceView* pane_ = nullptr;  // Qt child of chatView_.
};

TEST_P(UiDeviceViewE2eTest, TheCallsRobotDrivesThePanelAndNoOtherRobotDoes) {
  tovo_test::ScriptPeer robot;
  const std::string robotFull = SignInRobot(&robot, "robot");
  ASSERT_FALSE(robotFull.empty());
  const std::string robotBare = env_["MIRLA_R1_JID"];
  const std::string otherRobot = "mirla-x1@" + domain_ + "/robot";  // In alice's roster.
  ASSERT_TRUE(WaitForResource(robotFull, /*motion=*/true));

  chats()->startChat(QString::fromStdString(robotBare), true, true);
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return policy_->calls()->ops.Count("CreateCall " + robotFull + " 1 1") == 1; }))
      << policy_->calls()->ops.Dump();
  Chat* chat = chats()->findChat(QString::fromStdString(robotBare));
  ASSERT_NE(nullptr, chat);
  mox::testing::ScriptedCallPtr call;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    call = policy_->calls()->Find(chat->callId().toStdString());
    return call != nullptr;
  }));
  policy_->calls()->RemoteAccept(call);
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return chat->callControl() && chat->callControl()->state() == CallControl::InProgress; }));
  const std::string id = chat->callId().toStdString();
  pane_->setActive(true);

  // Activation: the main camera, and remote audio of the robot that offers it.
  auto camera = policy_->GetCameraControl();
  auto audio = policy_->GetRemoteAudioControl();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(camera->record, "SelectCamera " + robotFull + " 0"); }))
      << "SelectCamera when the call comes";
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return Has(audio->record, "RequestRemoteAudioControl " + robotFull + " true true"); }));

  // The call's robot: docked at level 2, then Wi-Fi.
  Power(robotFull, 2, 64, true);
  Wifi(robotFull, 2, 4);
  ASSERT_TRUE(ProcessEventsUntil([&] { return W<QProgressBar>("batteryMeter")->value() == 64; }));
  ASSERT_TRUE(ProcessEventsUntil([&] { return W<QLabel>("wifiTitle")->text() == "WiFi"; }));
  EXPECT_EQ(QStringLiteral("Charging"), W<QPushButton>("dockBtn")->text());
  EXPECT_EQ(70, W<QProgressBar>("wifiMeter")->value());
  EXPECT_EQ(QStringLiteral("WiFi signal level is good"), W<QLabel>("wifiTitle")->toolTip());
  Screenshot("deviceview_robot_docked");

  // A second resource of mirla-r1 signs in beside the call's; its reports,
  // the same of another robot, change nothing, and the panel stays enabled.
  tovo_test::ScriptPeer second;
  const std::string otherResource = SignInRobot(&second, "second");
  ASSERT_FALSE(otherResource.empty());
  ASSERT_TRUE(WaitForResource(otherResource, /*motion=*/true));
  for (const std::string& other : {otherResource, otherRobot}) {
    SCOPED_TRACE(other);
    Power(other, 4, 3, false);
    Wifi(other, 4, 2);
    Revoke(other);
    EXPECT_EQ(64, W<QProgressBar>("batteryMeter")->value());
    EXPECT_EQ(QStringLiteral("WiFi"), W<QLabel>("wifiTitle")->text());
    EXPECT_EQ(QStringLiteral("Charging"), W<QPushButton>("dockBtn")->text());
    EXPECT_TRUE(pane_->isEnabled());
  }

  // A camera list of two entries for this call shows the submenu; the
  // chosen entry's data goes to the call's robot.
  Report(camera, [=](mox::UiPolicyCameraNotifications* s) {
    s->CameraSelectionUpdated(id, {"0~front~", "1~scope~USB 2.0 PC Cam"}, "front");
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return Cameras()->actions().size() == 2; }));
  EXPECT_TRUE(Cameras()->menuAction()->isVisible());
  EXPECT_EQ(QStringLiteral("Main Camera"), Cameras()->actions()[0]->text());
  EXPECT_EQ(QStringLiteral("Supereyes Borescope"), Cameras()->actions()[1]->text());
  Cameras()->actions()[1]->trigger();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(camera->record, "SelectCamera " + robotFull + " 1"); }));

  // Lights and zoom of this call reach the camera component, addressed to
  // the call's robot.
  W<QPushButton>("lightsBtn")->click();
  W<QPushButton>("zoomInBtn")->click();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(camera->record, "SetLights " + robotFull + " 2"); }));
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return Has(camera->record, "SetCameraZoom " + robotFull + " 0.333333"); }));
  Screenshot("deviceview_robot_controls");

  // The call's own robot revokes: the whole panel is disabled.
  Revoke(robotFull);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !pane_->isEnabled(); }));
}

// Robot control end to end: what the robot-call peer answers and pushes
// over the real status and remote-audio components reaches the pane, its
// speaker popup and its controls dialog; what their controls send arrives
// at the peer.
TEST_P(UiDeviceViewE2eTest, ThePeersAnswersDriveThePanelAndItsControlsReachThePeer) {
  tovo_test::ScriptPeer robot;
  const std::string robotFull = SignInRobot(&robot, "robot");
  ASSERT_FALSE(robotFull.empty());
  ASSERT_TRUE(WaitForResource(robotFull, /*motion=*/true));
  ASSERT_NE(nullptr, CallInProgress(robotFull, env_["MIRLA_R1_JID"]));
  std::string seen;  // The peer's lines, for failure messages.
  auto peerSays = [&](const std::string& part) { return robot.ReadUntil(part, 10000, &seen); };
  pane_->setActive(true);

  // The robot grants audio control and answers the level it was asked:
  // 0.5 moves the pane's slider to 10 and the popup reads 50.
  VolumeSlider* popup = pane_->volumeSlider();
  DeviceControlDialog* controls = pane_->deviceControlDialog();
  ASSERT_NE(nullptr, popup);
  ASSERT_NE(nullptr, controls);
  QSlider* paneLevel = W<QSlider>("remoteSpeakerLevel");
  auto* micGroup = controls->findChild<QGroupBox*>(QStringLiteral("micSelectGB"));
  ASSERT_NE(nullptr, micGroup);
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return popup->isEnabled() && popup->valueText() == "50" && paneLevel->value() == 10 &&
           micGroup->isEnabled();
  })) << seen;

  // The status subscription, as the call view makes it, and the robot's
  // power and Wi-Fi pushes.
  session_->policyProxy()->remoteStatusControl()->SubscribeStatus(robotFull, true);
  ASSERT_TRUE(peerSays("SUBSCRIBED ")) << seen;
  ASSERT_TRUE(robot.WriteLine("STATUS power Medium 64 12500 0 0 1 0"));
  ASSERT_TRUE(robot.WriteLine("STATUS wifi 1 Medium ConnWiFi 0"));
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return W<QProgressBar>("batteryMeter")->value() == 64 && W<QProgressBar>("wifiMeter")->value() == 70;
  })) << seen;
  EXPECT_EQ(QStringLiteral("Charging"), W<QPushButton>("dockBtn")->text());
  EXPECT_EQ(QStringLiteral("WiFi signal level is good"), W<QLabel>("wifiTitle")->toolTip());

  // The controls reach the robot: lights and zoom, the level from the pane
  // and from the popup, the microphones from the menu and the dialog. The
  // robot's answers come back to the other controls.
  W<QPushButton>("lightsBtn")->click();
  EXPECT_TRUE(peerSays("level=\"High\"")) << seen;
  W<QPushButton>("zoomInBtn")->click();
  EXPECT_TRUE(peerSays("zoom=\"0.333333\"")) << seen;
  paneLevel->setValue(4);
  EXPECT_TRUE(peerSays("<speaker value=\"0.2\"")) << seen;
  EXPECT_TRUE(ProcessEventsUntil([&] { return popup->valueText() == "20"; })) << "the robot's answer";
  popup->slider()->setValue(16);
  EXPECT_TRUE(peerSays("<speaker value=\"0.8\"")) << seen;
  EXPECT_TRUE(ProcessEventsUntil([&] { return paneLevel->value() == 16; })) << "the robot's answer";
  auto* front = controls->findChild<QRadioButton*>(QStringLiteral("frontMicBtn"));
  auto* all = controls->findChild<QRadioButton*>(QStringLiteral("allMicBtn"));
  ASSERT_NE(nullptr, front);
  ASSERT_NE(nullptr, all);
  for (QAction* a : W<QToolButton>("deviceCtrlBtn")->menu()->actions()) {
    if (a->text() == QLatin1String("Front Mics Only")) a->trigger();
  }
  EXPECT_TRUE(peerSays("<micmode value=\"3\"")) << seen;
  EXPECT_TRUE(ProcessEventsUntil([&] { return front->isChecked(); })) << "the robot's answer";
  all->click();
  EXPECT_TRUE(peerSays("<micmode value=\"15\"")) << seen;
  EXPECT_TRUE(ProcessEventsUntil([&] { return all->isChecked(); }));
  // Stair detection: a reported state sends nothing back; the user's
  // click sends its command, so the first IR switch the robot sees is it.
  auto* cliff = controls->findChild<QCheckBox*>(QStringLiteral("cliffCB"));
  ASSERT_NE(nullptr, cliff);
  controls->enableCliffSensors(false);
  EXPECT_FALSE(cliff->isChecked());
  cliff->click();
  std::string ir;
  EXPECT_TRUE(robot.ReadUntil("<ir ", 10000, &seen, &ir)) << seen;
  EXPECT_NE(std::string::npos, ir.find("<ir value=\"true\"")) << "no echo of the report first: " << ir;
  popup->show();
  Screenshot("deviceview_robot_peer");
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  EXPECT_TRUE(popup->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/speaker_popup_") +
                                 QString::fromStdString(server_) + ".png"));

  // The robot revokes: the pane, the popup and the dialog's microphones
  // are disabled.
  ASSERT_TRUE(robot.WriteLine("AUDIO revoke ReasonForbidden"));
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return !pane_->isEnabled() && !popup->isEnabled() && !micGroup->isEnabled(); }))
      << seen;
}

INSTANTIATE_TEST_SUITE_P(Servers, UiDeviceViewE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
