// The robot's "Tovo Controls" dialog over the UI model, the real proxies and
// the stand-in policy, offscreen, with screenshots in the build tree: the
// unbound look, binding with and without remote audio control, grants of
// this robot and of others, the microphone choices both ways, and the stair
// switch: a click sends one command, the robot's report and a reset send
// none, the automation path sends without moving the box.
#include "Desktop/app/devicecontroldialog.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Desktop/app/testing/robotrequestpolicy.h"
#include "gtest/gtest.h"
#include "net/xmpp/moxconstants.h"

namespace {

using Reason = mox::UiPolicyRemoteAudioNotifications::RevokeReason;

// Registered during static initialisation, before any test runs, and owned by GoogleTest from then
// on.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

const char kRobotFull[] = "mirla-r1@tovo.test/robot";
// Same bare address as kRobotFull with another resource. A filter that compared bare addresses
// would wrongly accept its reports.
const char kSecondResource[] = "mirla-r1@tovo.test/second";
const char kPlainRobotFull[] = "mirla-p1@tovo.test/robot";
const char kCall[] = "call-3";

// Reports go in through the proxies of root_, and the commands the dialog sends come out in
// policy_. Each test builds its own dialog, because the way it is bound to a chat is part of what
// is tested.
class DeviceControlDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::GuiApplication();
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    using Sub = mox::UiPolicyBuddyNotifications::Subscription;
    for (const char* bare : {"mirla-r1@tovo.test", "mirla-p1@tovo.test"}) {
      root_.buddyManager()->BuddyUpdate(bare, bare, "", {}, Sub(3));
    }
    for (const char* full : {kRobotFull, kSecondResource, kPlainRobotFull}) {
      root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    }
    // The second resource ranks above the call's, as in the device pane's
    // own test: the call's far end stays the robot.
    root_.buddyManager()->ReceivedPresence(kSecondResource, 5,
                                           mox::UiPolicyBuddyManager::PresenceType(5), "");
    for (const char* full : {kRobotFull, kSecondResource}) {
      // The second resource gets the same capabilities as the robot in the call, so nothing but
      // its address can be the reason its grants are ignored. The plain robot below lacks audio
      // control.
      root_.buddyManager()->ReceivedCapabilities(
          full, {jabber::NS_MOX_MIRLA.str(), jabber::NS_AUDIOCTRL.str()});
    }
    root_.buddyManager()->ReceivedCapabilities(kPlainRobotFull, {jabber::NS_MOX_MIRLA.str()});
    policy_.ClearCalls();
  }
  void TearDown() override {
    // The dialog goes before the chats are dropped, so it is not listening while its chat
    // disappears.
    dialog_.reset();
    session_.chatManager()->reset();
  }
  // The chat belongs to the chat manager. The result is null if the model made no chat for the
  // call, which one test asserts against before binding.
  Chat* Call(const char* id, const char* full) {
    root_.callManager()->CallCreated(id, full, true, true, true);
    return session_.chatManager()->findChatByCallId(QString::fromLatin1(id));
  }
  std::vector<std::string> Sent(const char* name) { return policy_.Sent(name); }
  void Shot(const char* name) {
    dialog_->show();
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    EXPECT_TRUE(dialog_->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/") + QLatin1String(name) +
                                     QStringLiteral(".png")));
  }
  const Ui_DeviceControlDialog& ui() { return dialog_->ui(); }

  tovo_test::RobotRequestPolicy policy_;
  // Takes the address of policy_, as session_ does of root_, so these members must stay in this
  // order.
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  std::unique_ptr<DeviceControlDialog> dialog_;
};

TEST_F(DeviceControlDialogTest, UnboundItHasItsDefaultsAndSendsNothing) {
  dialog_.reset(new DeviceControlDialog);
  EXPECT_EQ(QStringLiteral("DeviceControlDialog"), dialog_->objectName());
  EXPECT_EQ(QStringLiteral("Tovo Controls"), dialog_->windowTitle());
  EXPECT_TRUE(dialog_->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(ui().allMicBtn->isChecked());
  EXPECT_FALSE(ui().micSelectGB->isEnabled());
  EXPECT_TRUE(ui().cliffCB->isChecked());
  EXPECT_TRUE(ui().warningIcon->isHidden());
  // click() toggles the box as a user would. The warning must follow even without a chat, but
  // there is no call to send a command for, so the policy's whole list stays empty.
  ui().cliffCB->click();
  EXPECT_FALSE(ui().warningIcon->isHidden()) << "the warning shows while detection is off";
  EXPECT_TRUE(policy_.calls().empty());
  Shot("controls_unbound");
}

TEST_F(DeviceControlDialogTest, BindingAsksForRemoteAudioOnlyWhereTheRobotOffersIt) {
  struct Case {
    const char* name;
    const char* full;
    bool group;
  } const kCases[] = {{"audio_control", kRobotFull, true}, {"no_audio_control", kPlainRobotFull, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    session_.chatManager()->reset();
    policy_.ClearCalls();
    Chat* chat = Call(kCall, c.full);
    ASSERT_NE(nullptr, chat);
    dialog_.reset(new DeviceControlDialog(chat, nullptr));
    // Without audio control the group is hidden altogether; with it the group is visible but
    // disabled until the robot grants control. isHidden() gives the group's own state even though
    // the dialog is not shown yet.
    EXPECT_EQ(c.group, !ui().micSelectGB->isHidden());
    EXPECT_FALSE(ui().micSelectGB->isEnabled()) << "disabled until a grant";
    if (c.group) {
      EXPECT_EQ((std::vector<std::string>{std::string("RequestRemoteAudioControl ") + c.full +
                                          " true true"}),
                Sent("RequestRemoteAudioControl"));
    } else {
      EXPECT_TRUE(Sent("RequestRemoteAudioControl").empty());
    }
    Shot(c.name);
  }
}

TEST_F(DeviceControlDialogTest, OnlyThisRobotsGrantEnablesTheMicrophones) {
  Chat* chat = Call(kCall, kRobotFull);
  dialog_.reset(new DeviceControlDialog(chat, nullptr));
  RemoteAudioControlProxy* audio = root_.remoteAudioControl();
  // Drops the request that binding sent, leaving just what the grants below cause.
  policy_.ClearCalls();
  for (const char* other : {kSecondResource, kPlainRobotFull}) {
    audio->RemoteAudioControlUpdated(other, true, Reason(0));
    EXPECT_FALSE(ui().micSelectGB->isEnabled()) << other;
  }
  EXPECT_TRUE(Sent("RequestRemoteMicSelection").empty());
  // The grant that matches the call's far end enables the group and asks once for the current
  // selection, so that the buttons can show the robot's real state.
  audio->RemoteAudioControlUpdated(kRobotFull, true, Reason(0));
  EXPECT_TRUE(ui().micSelectGB->isEnabled());
  EXPECT_EQ((std::vector<std::string>{std::string("RequestRemoteMicSelection ") + kRobotFull}),
            Sent("RequestRemoteMicSelection"));

  // Reports of the selection: 3 and 15 move the buttons; other values and
  // other robots do not.
  struct Case {
    // Each report starts from the state the one before left. 3 selects front; 7 and the second
    // resource's 15 are ignored, so front stays; the robot's 15 selects all, and the plain robot's
    // 3 is ignored. The ignored rows ask for a state other than the current one or use an unknown
    // value, so acting on them would show.
    const char* jid;
    int selection;
    bool front;
  } const kReports[] = {{kRobotFull, 3, true},        {kRobotFull, 7, true},
                        {kSecondResource, 15, true},  {kRobotFull, 15, false},
                        {kPlainRobotFull, 3, false}};
  for (const Case& c : kReports) {
    audio->RemoteMicSelectionUpdated(c.jid, mox::MicSelection::Enum(c.selection));
    EXPECT_EQ(c.front, ui().frontMicBtn->isChecked()) << c.jid << " " << c.selection;
    EXPECT_EQ(!c.front, ui().allMicBtn->isChecked()) << c.jid << " " << c.selection;
  }
  // The last report left "all" checked, so both clicks are real changes. Exactly two commands are
  // expected, which also shows that none of the five reports was sent back to the robot.
  QTest::mouseClick(ui().frontMicBtn, Qt::LeftButton);
  QTest::mouseClick(ui().allMicBtn, Qt::LeftButton);
  EXPECT_EQ((std::vector<std::string>{std::string("SetRemoteMicSelection ") + kRobotFull + " 3",
                                      std::string("SetRemoteMicSelection ") + kRobotFull + " 15"}),
            Sent("SetRemoteMicSelection"));
  Shot("controls_granted");

  // This robot revokes: the group is disabled and its reports stop.
  audio->RemoteAudioControlUpdated(kRobotFull, false, Reason(4));
  EXPECT_FALSE(ui().micSelectGB->isEnabled());
  // The last click left "all" checked, so this report for the front microphones would visibly move
  // the buttons if it were still accepted after the revocation.
  audio->RemoteMicSelectionUpdated(kRobotFull, mox::MicSelection::FrontMics);
  EXPECT_TRUE(ui().allMicBtn->isChecked());
}

TEST_F(DeviceControlDialogTest, OnlyAClickOrTheAutomationPathSendsTheStairSwitch) {
  Chat* chat = Call(kCall, kRobotFull);
  dialog_.reset(new DeviceControlDialog(chat, nullptr));
  dialog_->show();
  // From here on the list holds just what the stair switch causes, without the audio request made
  // on binding.
  policy_.ClearCalls();

  // The robot reports stair detection off: the box follows, nothing is sent.
  dialog_->enableCliffSensors(false);
  EXPECT_FALSE(ui().cliffCB->isChecked());
  EXPECT_FALSE(ui().warningIcon->isHidden());
  // A repeated report of the same state must be as silent as the first. Sending it on would return
  // the robot's own report to it as a command.
  dialog_->enableCliffSensors(false);
  EXPECT_TRUE(Sent("EnableIrObstacleAvoidance").empty());
  Shot("controls_stair_detection_off");

  // The user's click: one command.
  QTest::mouseClick(ui().cliffCB, Qt::LeftButton);
  // The box was off from the report, so the click turns it on and sends true: here a checked box
  // means detection is enabled, with no inversion.
  EXPECT_TRUE(ui().cliffCB->isChecked());
  EXPECT_EQ(std::vector<std::string>{"EnableIrObstacleAvoidance call-3 true"},
            Sent("EnableIrObstacleAvoidance"));

  // The automation path sends without moving the box.
  dialog_->on_cliffCB_toggled(false);
  // The slot is called directly with false while the box is still checked. The command follows the
  // argument and not the box, so the two may differ afterwards.
  EXPECT_TRUE(ui().cliffCB->isChecked());
  EXPECT_EQ((std::vector<std::string>{"EnableIrObstacleAvoidance call-3 true",
                                      "EnableIrObstacleAvoidance call-3 false"}),
            Sent("EnableIrObstacleAvoidance"));

  // A reset re-checks the box and sends nothing.
  dialog_->enableCliffSensors(false);
  // The box was switched off just before, so that the reset has something to change; checking a
  // box that is already checked would prove nothing. The list is cleared so that any command from
  // the reset would stand out.
  policy_.ClearCalls();
  dialog_->reset();
  EXPECT_TRUE(ui().cliffCB->isChecked());
  // The reset also lets go of the chat, leaving the dialog unbound as it was before a call.
  EXPECT_EQ(nullptr, dialog_->chat());
  EXPECT_TRUE(policy_.calls().empty());
}

}  // namespace
