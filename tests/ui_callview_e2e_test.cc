// The call view and the pivot pad over the desktop policy, its proxies and
// the model, with alice signed in at the test bed's Prosody and ejabberd:
// hana (a person of her roster) watches from a plain client, the robot
// mirla-r1 is the robot-call peer with the robot's features.
// The calls come from the scripted call manager of the test code, which
// stands where the call library will be and plays the far end; the robot's
// reports are handed to the policy's status component's subscribers from a
// thread of their own, as the robot's status channel will hand them, and
// the motion component records the turns that reach it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "Common/Application/buddymanager.h"
#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/UI/callview.h"
#include "Desktop/app/devicestatusmanager.h"
#include "Desktop/app/sidedeviceview.h"
#include "Desktop/app/statuswidget.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/overlayitem.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "Desktop/overlay/textoverlayitem.h"
#include "Desktop/policy/robotcontrol.h"
#include "basepolicy/guardedcall.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/scriptpeer.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\n";
}

namespace {

using tovo_test::ProcessEventsUntil;
using Level = mox::UiPolicyRemoteStatusNotifications::Level;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

std::string OwnResource(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

class UiCallViewE2eTest : public tovo_test::DesktopSessionTest,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (!StartSignedIn("ALICE", GetParam())) return;
    chatView_ = std::make_unique<QWidget>();
    chatView_->resize(928, 480);
    auto* layout = new QHBoxLayout(chatView_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = new CallView(chatView_.get());
    pad_ = new SideDeviceView(chatView_.get());
    layout->addWidget(view_);
    layout->addWidget(pad_);
    chatView_->show();
    // As the chat windows bind their panes when a chat starts.
    QObject::connect(chats(), &ChatManager::chatStarted, [this](const QString& bare) {
      view_->setChat(chats()->findChat(bare));
    });
  }
  void TearDown() override {
    if (!policy_) return;
    view_->detach();
    pad_->clearChat();
    chatView_.reset();
    StopSession();
  }
  ChatManager* chats() { return session_->chatManager(); }
  Contact* Find(const std::string& jid) {
    return session_->buddyManager()->find(Jid(QString::fromStdString(jid)));
  }
  // Places alice's video call to |bare| and waits until the view shows it
  // as dialling.
  Chat* Dial(const std::string& bare, const std::string& full) {
    chats()->startChat(QString::fromStdString(bare), true, true);
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return policy_->calls()->ops.Count("CreateCall " + full + " 1 1") == 1; }))
        << policy_->calls()->ops.Dump();
    Chat* chat = chats()->findChat(QString::fromStdString(bare));
    EXPECT_NE(nullptr, chat);
    return chat;
  }
  mox::testing::ScriptedCallPtr CallOf(Chat* chat) {
    return policy_->calls()->Find(chat->callId().toStdString());
  }
  // The policy's status component hands a report to its subscribers from
  // a thread of its own.
  template <typename F>
  void Report(F&& f) {
    auto status = policy_->GetRemoteStatusManager();
    std::thread([status, f] { status->subscribers.Notify(POLICY_CALL_SITE("DesktopPolicy"), f); })
        .join();
  }
  bool SubscribedTo(const std::string& full, bool on) {
    const std::string want = "SubscribeStatus " + full + (on ? " true" : " false");
    return ProcessEventsUntil([&] {
      for (const std::string& op : policy_->GetRemoteStatusManager()->record.Operations()) {
        if (op == want) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Turns() {
    std::vector<std::string> out;
    for (const std::string& op : policy_->GetMotionControl()->record.Operations()) {
      if (op.rfind("StartTurnInPlace", 0) == 0) out.push_back(op);
    }
    return out;
  }
  void ClickAll() {
    for (const char* name : {"turnLeft45", "turnLeft90", "turnLeft135", "turn180", "turnRight45",
                             "turnRight90", "turnRight135"}) {
      QTest::mouseClick(pad_->findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
    }
    QCoreApplication::processEvents();
  }
  void Screenshot(const std::string& name) {
    const QString dir = QStringLiteral(TOVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    chatView_->grab().save(dir + "/" + QString::fromStdString(name + "_" + server_) + ".png");
  }
  StatusWidget* Bar() { return view_->statusManager()->statusWidget(); }

  std::unique_ptr<QWidget> chatView_;
  CallView* view_ = nullptr;        // Qt child of chatView_.
  SideDeviceView* pad_ = nullptr;   // Qt child of chatView_.
};

TEST_P(UiCallViewE2eTest, HanasVideoCallShowsThePanelWhileItRunsAndLetsHerStatusGo) {
  const std::string hana = env_["HANA_JID"];
  const std::string hanaFull = hana + "/" + OwnResource("desk");
  tovo_test::PresenceWatcher watcher(hana, env_["HANA_PASSWORD"], port_, OwnResource("desk"));
  ASSERT_TRUE(watcher.WaitOpen());
  ASSERT_TRUE(WaitForResource(hanaFull));

  Chat* chat = Dial(hana, hanaFull);
  ASSERT_NE(nullptr, chat);
  ASSERT_EQ(chat, view_->chat()) << "bound when the chat started";
  ASSERT_TRUE(ProcessEventsUntil([&] { return !view_->ui().MediaPanel->isHidden(); }))
      << "shown from state 1";
  EXPECT_EQ(1, view_->remoteVideoWindow()->localVideoMode());
  EXPECT_EQ(QString::fromStdString(hanaFull), view_->remoteJid());
  EXPECT_TRUE(SubscribedTo(hanaFull, true)) << "the status of the call's own far end";
  policy_->calls()->RemoteAccept(CallOf(chat));
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return chat->callControl() && chat->callControl()->state() == CallControl::InProgress; }));
  EXPECT_TRUE(view_->statusManager()->isEnabled());

  // hana mutes: the call library's news reaches the call notices.
  auto call = CallOf(chat);
  auto audio = call->channel(mox::CallMediaType::AUDIO);
  ASSERT_TRUE(audio);
  policy_->calls()->Notify(call, [call, audio](mox::CallNotifications* s) {
    s->RemoteMute(call, audio, true);
  });
  OverlayItem* muted =
      view_->remoteVideoWindow()->callStatusOverlay()->item(QStringLiteral("RemoteMute"));
  ASSERT_NE(nullptr, muted);
  ASSERT_TRUE(ProcessEventsUntil([&] { return muted->isVisible(); }));
  EXPECT_EQ(QStringLiteral("Hana has Muted"), static_cast<TextOverlayItem*>(muted)->text());
  Screenshot("callview_hana");
  policy_->calls()->Notify(call, [call, audio](mox::CallNotifications* s) {
    s->RemoteMute(call, audio, false);
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return !muted->isVisible(); }));

  policy_->calls()->RemoteHangUp(CallOf(chat));
  ASSERT_TRUE(ProcessEventsUntil([&] { return view_->ui().MediaPanel->isHidden(); }))
      << "hidden at the end state";
  EXPECT_FALSE(view_->remoteVideoWindow()->isVideoActive());
  EXPECT_TRUE(SubscribedTo(hanaFull, false)) << "let go with the call";
  // The far end is forgotten when the chat lets go of the call's control,
  // an event after the end state that hid the panel.
  EXPECT_TRUE(ProcessEventsUntil([&] { return view_->remoteJid().isEmpty(); }))
      << view_->remoteJid().toStdString();
}

TEST_P(UiCallViewE2eTest, TheRobotsReportsReachTheBarAndThePadTurnsItOnlyWithAccess) {
  tovo_test::ScriptPeer robot;
  const std::string ready = robot.Start(
      {tovo_test::ServerEnvPath(server_), "MIRLA_R1", "--resource", OwnResource("robot")},
      TOVO_ROBOT_CALL_PEER);
  ASSERT_EQ(0u, ready.find("READY ")) << ready;
  const std::string robotFull = ready.substr(6);
  const std::string robotBare = env_["MIRLA_R1_JID"];
  const std::string otherResource = robotBare + "/spare";
  ASSERT_TRUE(WaitForResource(robotFull, /*motion=*/true));

  ClickAll();
  EXPECT_TRUE(Turns().empty()) << "the pad is not bound yet";
  Chat* chat = Dial(robotBare, robotFull);
  ASSERT_NE(nullptr, chat);
  ASSERT_TRUE(ProcessEventsUntil([&] { return chat->hasMotionControl(); }));
  pad_->setChat(session_.get(), chat);
  policy_->calls()->RemoteAccept(CallOf(chat));
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return chat->callControl() && chat->callControl()->state() == CallControl::InProgress; }));
  ASSERT_TRUE(SubscribedTo(robotFull, true));

  // Reports of the call's robot; the same reports of its other resource
  // change nothing.
  Report([&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->ProximitySensors(otherResource, true, true, true, true, true, true, true);
    s->PowerInfo(otherResource, Level(4), 3, 11.f, false, 0.f, false, false);
  });
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(0u, view_->statusManager()->statusBits());
  Report([&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->ProximitySensors(robotFull, false, false, /*lCliff=*/true, false, /*table=*/true, false, false);
  });
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return !Bar()->isHidden() && !Bar()->sliding() && Bar()->text().contains("Tall Object");
  }));
  Screenshot("callview_robot_tall_object");
  Report([&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->ProximitySensors(robotFull, false, false, true, false, false, false, false);
  });
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return Bar()->text().contains("Stair Detected - You must reverse"); }));
  EXPECT_FALSE(Bar()->sliding()) << "swapped in place";
  Screenshot("callview_robot_stair");
  Report([&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->PowerInfo(robotFull, Level(4), 3, 11.f, false, 0.f, /*docked=*/true, false);
    s->WifiStrength(robotFull, Level(4), mox::UiPolicyRemoteStatusNotifications::ConnectionType(4), false);
    s->WifiStrength(robotFull, Level(4), mox::UiPolicyRemoteStatusNotifications::ConnectionType(4), false);
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return (view_->statusManager()->statusBits() >> 11) & 1; }))
      << "two critical Wi-Fi reports";
  EXPECT_FALSE((view_->statusManager()->statusBits() >> 10) & 1) << "docked: no battery notice";

  // The pad: nothing without motion access, every turn with it, nothing
  // once cleared.
  ClickAll();
  EXPECT_TRUE(Turns().empty()) << "no access yet";
  const std::string id = chat->callId().toStdString();
  std::thread([&] {
    policy_->GetMotionControl()->subscribers.Notify(
        POLICY_CALL_SITE("DesktopPolicy"),
        [&](mox::UiPolicyMotionNotifications* s) { s->MotionControlGranted(id, true); });
  }).join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return chat->motionControl()->hasAccess(); }));
  ClickAll();
  EXPECT_EQ((std::vector<std::string>{
                "StartTurnInPlace " + id + " -0.5", "StartTurnInPlace " + id + " -1",
                "StartTurnInPlace " + id + " -1.5", "StartTurnInPlace " + id + " 2",
                "StartTurnInPlace " + id + " 0.5", "StartTurnInPlace " + id + " 1",
                "StartTurnInPlace " + id + " 1.5"}),
            Turns());
  pad_->clearChat();
  ClickAll();
  EXPECT_EQ(7u, Turns().size()) << "nothing after clearChat";
}

INSTANTIATE_TEST_SUITE_P(Servers, UiCallViewE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
