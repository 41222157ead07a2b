// The automation server's chat-window commands through the desktop
// session's chat window manager, with alice signed in at the test bed's
// Prosody: hana is the test bed's scripted peer, which writes down every
// message it gets; the robot mirla-r1 is the robot-call peer. The calls
// come from the scripted call manager of the test code. Offscreen; the
// chat windows' transcripts are Qt WebEngine pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/jid.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "Common/UI/testing/transcript.h"
#include "Desktop/app/moxdesktopsession.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "Desktop/policy/remotecameracontrol.h"
#include "tests/support/automationclient.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\nleak:libQt5WebEngineCore.so\n"
         "leak:libQt5Core.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\n";
}

namespace {

using tovo_test::AutomationClient;
using tovo_test::ProcessEventsUntil;

auto* const kWeb = ::testing::AddGlobalTestEnvironment(new tovo_test::WebApplicationEnvironment);

std::string OwnResource(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

class AutomationWindowsE2eTest : public tovo_test::DesktopSessionTest {
 protected:
  void SetUp() override {
    StartSession("ALICE", "prosody");
    if (IsSkipped() || HasFatalFailure()) return;
    // The desktop program's session in place of the model's plain one.
    session_.reset();
    session_.reset(new MoxDesktopSession(root_.get(), nullptr));
    SignIn("ALICE");
    rpc_ = std::make_unique<RemoteProcedureServer>(0);
    ASSERT_TRUE(rpc_->isListening());
  }
  void TearDown() override {
    rpc_.reset();
    if (!policy_) return;
    windows()->CloseAllChatWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StopSession();
  }
  ChatWindowManager* windows() {
    return static_cast<MoxDesktopSession*>(session_.get())->chatWindowManager();
  }
  void Run(const std::string& document) {
    AutomationClient client(AutomationClient::Args(rpc_->serverPort(), {QString::fromStdString(document)}));
    client.Finish();
    ASSERT_TRUE(ProcessEventsUntil([&] { return rpc_->clientCount() == 0; }));
  }
  std::unique_ptr<RemoteProcedureServer> rpc_;
};

// open-chat opens hana's window; send-message sends its trimmed text in
// it, and blank text not at all; close-chat closes it; then nothing is
// sent for a window that is not open.
TEST_F(AutomationWindowsE2eTest, ChatCommandsReachTheContactsOpenWindow) {
  QTemporaryDir dir;
  const std::string record = dir.filePath(QStringLiteral("hana.txt")).toStdString();
  tovo_test::ScriptPeer hana;
  const std::string ready = hana.Start({std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
                                        tovo_test::ServerEnvPath("prosody"), "HANA", "--resource",
                                        OwnResource("desk"), "--record", record, "--lifetime", "120"});
  ASSERT_EQ(0u, ready.find("READY ")) << ready;
  ASSERT_TRUE(WaitForResource(ready.substr(6)));
  const std::string bare = env_["HANA_JID"];
  Run("<tovo><open-chat contactID=\"" + bare + "\"/></tovo>");
  ASSERT_TRUE(ProcessEventsUntil([&] { return windows()->findWindow(QString::fromStdString(bare)); }));
  Run("<tovo><send-message contactID=\"" + bare + "\">  hello from a script  </send-message>"
      "<send-message contactID=\"" + bare + "\">   </send-message></tovo>");
  auto received = [&] {
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  ASSERT_TRUE(ProcessEventsUntil([&] { return received().find("hello from a script") != std::string::npos; }));
  EXPECT_NE(std::string::npos, received().find(" chat - hello from a script\n")) << received();
  Run("<tovo><close-chat contactID=\"" + bare + "\"/></tovo>");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !windows()->findWindow(QString::fromStdString(bare)); }));
  Run("<tovo><send-message contactID=\"" + bare + "\">after the close</send-message></tovo>");
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(std::string::npos, received().find("after the close"));
  // One message of text in all: the blank one went nowhere.
  size_t lines = 0;
  for (char c : received()) lines += c == '\n';
  EXPECT_EQ(1u, lines) << received();
}

// camera-select in the robot's window during a call reaches the camera
// component with the call's id; with no call it reaches nothing.
TEST_F(AutomationWindowsE2eTest, CameraSelectTakesTheWindowsCall) {
  tovo_test::ScriptPeer robot;
  const std::string ready = robot.Start(
      {tovo_test::ServerEnvPath("prosody"), "MIRLA_R1", "--resource", OwnResource("robot")},
      TOVO_ROBOT_CALL_PEER);
  ASSERT_EQ(0u, ready.find("READY ")) << ready;
  const std::string full = ready.substr(6);
  ASSERT_TRUE(WaitForResource(full, true));
  const std::string bare = Jid(QString::fromStdString(full)).bare().toStdString();
  // The camera component's selections of |what| ("<robot> <camera>"; all
  // when empty).
  auto selected = [&](const std::string& what) {
    size_t n = 0;
    for (const std::string& op : policy_->GetCameraControl()->record.Operations()) {
      n += what.empty() ? op.rfind("SelectCamera", 0) == 0 : op == "SelectCamera " + what;
    }
    return n;
  };
  Run("<tovo><open-chat contactID=\"" + bare + "\"/></tovo>");
  ASSERT_TRUE(ProcessEventsUntil([&] { return windows()->findWindow(QString::fromStdString(bare)); }));
  Run("<tovo><camera-select cameraId=\"1\" contactID=\"" + bare + "\"/></tovo>");
  EXPECT_EQ(0u, selected("")) << "no call, no camera";

  // Asked again until the policy takes it: it may still be learning the
  // robot's callability.
  Chat* chat = nullptr;
  QElapsedTimer last;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    chat = session_->chatManager()->findChat(QString::fromStdString(bare));
    if (chat && !chat->callId().isEmpty()) return true;
    if (!last.isValid() || last.elapsed() > 500) {
      last.start();
      rpc_->processXmlPacket(QString::fromStdString("<tovo><call contactID=\"" + bare + "\"/></tovo>"));
    }
    return false;
  })) << policy_->calls()->ops.Dump();
  auto call = policy_->calls()->Find(chat->callId().toStdString());
  ASSERT_TRUE(call);
  policy_->calls()->RemoteAccept(call);
  policy_->calls()->Flush();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return chat->callControl() && chat->callControl()->state() == CallControl::InProgress;
  }));
  // The policy turns the call's id into its robot's JID for the camera
  // (the call's start selects camera 0 itself).
  Run("<tovo><camera-select cameraId=\"1\" contactID=\"" + bare + "\"/></tovo>");
  const std::string remote = chat->callControl()->remoteJid().toStdString();
  EXPECT_EQ(full, remote);
  ASSERT_TRUE(ProcessEventsUntil([&] { return selected(remote + " 1") == 1; }));
  policy_->calls()->RemoteHangUp(call);
  policy_->calls()->Flush();
}

}  // namespace
