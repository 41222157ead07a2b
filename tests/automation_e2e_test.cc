// The local automation server over alice's desktop policy, its proxies and
// the model, signed in at the test bed's Prosody and ejabberd, with the
// test code's Python client as the other local program of the same user
// (and of the user nobody). The robot mirla-r1 is the robot-call peer,
// which says every robot command it receives; the calls come from the
// scripted call manager of the test code, which stands where the call
// library will be. A small host stands where the remote video window
// will: its motion manager with the server added, forwarding with the
// call's id and the curve bypassed, as the window does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include "Common/Application/buddymanager.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "Desktop/drive/motionmanager.h"
#include "logger/testing/logcapture.h"
#include "logger/testing/logfile.h"
#include "tests/support/automationclient.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\n";
}

namespace {

using tovo_test::AutomationClient;
using tovo_test::ProcessEventsUntil;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

std::string OwnResource(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

// Where the remote video window will stand: the server as a source of its
// motion manager, each drive forwarded with the call's id (curve
// bypassed), a deactivation as a stop.
class DrivingHost : public QObject {
 public:
  DrivingHost(RemoteProcedureServer* server, MotionControlProxy* motion, const QString& callId)
      : manager_(this) {
    manager_.add(server);
    const std::string id = callId.toStdString();
    connect(&manager_, &MotionManager::drive, this,
            [=](float speed, float angle, bool autoCamera) { motion->Drive(id, speed, angle, autoCamera, true); });
    connect(&manager_, &MotionManager::activated, this, [=](bool active) {
      if (!active) motion->Stop(id);
    });
  }

 private:
  MotionManager manager_;
};

// A robot command the peer said, with when the test read it.
struct Command {
  std::string line;
  qint64 at;
};

class AutomationE2eTest : public tovo_test::DesktopSessionTest,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (!StartSignedIn("ALICE", GetParam())) return;
    rpc_ = std::make_unique<RemoteProcedureServer>(0);
    ASSERT_TRUE(rpc_->isListening());
    clock_.start();
  }
  void TearDown() override {
    host_.reset();
    rpc_.reset();
    robot_.reset();
    if (!policy_) return;
    if (policy_->calls()) policy_->calls()->Flush();
    StopSession();
  }
  ChatManager* chats() { return session_->chatManager(); }

  // The robot-call peer signed in as mirla-r1, known to the model with its
  // motion; its full JID.
  std::string RobotOnline() {
    robot_ = std::make_unique<tovo_test::ScriptPeer>();
    const std::string ready = robot_->Start(
        {tovo_test::ServerEnvPath(server_), "MIRLA_R1", "--resource", OwnResource("robot")},
        TOVO_ROBOT_CALL_PEER);
    EXPECT_EQ(0u, ready.find("READY ")) << ready;
    if (ready.find("READY ") != 0) return std::string();
    const std::string full = ready.substr(6);
    EXPECT_TRUE(WaitForResource(full, true));
    return full;
  }

  // A client's run: its writes, its options; its output when it has ended
  // and the server has let it go.
  std::vector<std::string> Client(const QStringList& writes, const QStringList& options = {},
                                  bool asNobody = false) {
    AutomationClient client(AutomationClient::Args(rpc_->serverPort(), options + writes), asNobody);
    std::vector<std::string> out = client.Finish(60000);
    EXPECT_TRUE(ProcessEventsUntil([&] { return rpc_->clientCount() == 0; }));
    return out;
  }
  // The robot calls through "call" (again while the last call is being
  // reset) and alice's end is accepted; the chat with it.
  Chat* CallRobotByAutomation(const std::string& full) {
    const std::string bare = Jid(QString::fromStdString(full)).bare().toStdString();
    const std::string op = "CreateCall " + full + " 1 1";
    const int before = policy_->calls()->ops.Count(op);
    QElapsedTimer last;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      if (policy_->calls()->ops.Count(op) > before) return true;
      if (!last.isValid() || last.elapsed() > 500) {
        last.start();
        rpc_->processXmlPacket(
            QString::fromStdString("<tovo><call contactID=\"" + bare + "\"/></tovo>"));
      }
      return false;
    })) << policy_->calls()->ops.Dump();
    Chat* chat = nullptr;
    mox::testing::ScriptedCallPtr call;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      chat = chats()->findChat(QString::fromStdString(bare));
      call = chat && !chat->callId().isEmpty() ? policy_->calls()->Find(chat->callId().toStdString())
                                               : nullptr;
      return call != nullptr;
    })) << "the chat with the call";
    if (!call) return nullptr;
    policy_->calls()->RemoteAccept(call);
    policy_->calls()->Flush();
    return chat;
  }
  // The robot hangs the chat's call up; true once the chat is out of it.
  bool RobotHangsUp(Chat* chat) {
    auto call = policy_->calls()->Find(chat->callId().toStdString());
    if (!call) return false;
    policy_->calls()->RemoteHangUp(call);
    policy_->calls()->Flush();
    return ProcessEventsUntil([&] { return !chat->inCall(); });
  }
  // Those of |all| whose element is |name|.
  static std::vector<Command> Named(const std::vector<Command>& all, const std::string& name) {
    std::vector<Command> out;
    for (const Command& c : all) {
      if (c.line.find("<" + name + " ") != std::string::npos ||
          c.line.find("<" + name + ">") != std::string::npos ||
          c.line.find("<" + name + "/>") != std::string::npos) {
        out.push_back(c);
      }
    }
    return out;
  }
  // The robot's commands said within |ms| whose element is |name| ("*":
  // all).
  std::vector<Command> RobotCommands(const std::string& name, int ms) {
    std::vector<Command> out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const std::string line = robot_->ReadLine(5);
      if (line.rfind("COMMAND ", 0) == 0) out.push_back({line, clock_.elapsed()});
    }
    return name == "*" ? out : Named(out, name);
  }
  void Drain() { RobotCommands("*", 300); }
  static std::string Speed(const std::string& line) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("speed value=.([-0-9.e]+)."))
                                          .match(QString::fromStdString(line));
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
  }

  std::unique_ptr<RemoteProcedureServer> rpc_;
  std::unique_ptr<DrivingHost> host_;
  std::unique_ptr<tovo_test::ScriptPeer> robot_;
  QElapsedTimer clock_;
};

// The drive row: a drive reaches the robot unshaped and a stop follows a
// second after it; refused values reach nothing; the connection closed
// while driving stops the robot at once; another user's client drives
// nothing.
TEST_P(AutomationE2eTest, DrivesReachTheRobotUnshapedAndStopWithoutMore) {
  const std::string robot = RobotOnline();
  ASSERT_FALSE(robot.empty());
  Chat* chat = CallRobotByAutomation(robot);
  ASSERT_NE(nullptr, chat);
  host_ = std::make_unique<DrivingHost>(rpc_.get(), root_->motionControl(), chat->callId());
  Drain();

  AutomationClient client(AutomationClient::Args(
      rpc_->serverPort(), {QStringLiteral("<tovo><drive speed=\"0.5\" angle=\"0\"/></tovo>"),
                              QStringLiteral("--hold"), QStringLiteral("2500")}));
  const std::vector<Command> said = RobotCommands("*", 2300);
  const std::vector<Command> drives = Named(said, "drive");
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ("0.5", Speed(drives[0].line)) << drives[0].line;
  const std::vector<Command> stops = Named(said, "stop");
  ASSERT_EQ(1u, stops.size());
  EXPECT_NEAR(1000.0, double(stops[0].at - drives[0].at), 200.0);
  client.Finish();
  ASSERT_TRUE(ProcessEventsUntil([&] { return rpc_->clientCount() == 0; }));
  Drain();

  // Speed 1.2 and NaN reach nothing; 1.0 with -1.0 is taken.
  Client({QStringLiteral("<tovo><drive speed=\"1.2\" angle=\"0\"/><drive speed=\"nan\" angle=\"0\"/>"
                         "<drive speed=\"1.0\" angle=\"-1.0\"/></tovo>")},
         {QStringLiteral("--hold"), QStringLiteral("300")});
  const std::vector<Command> taken = RobotCommands("drive", 500);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ("1", Speed(taken[0].line)) << taken[0].line;
  for (const Command& c : taken) EXPECT_EQ("1", Speed(c.line)) << c.line;
  Drain();

  // Gone while driving: the stop comes with the end of the connection.
  Client({QStringLiteral("<tovo><drive speed=\"0.3\" angle=\"0\"/></tovo>")},
         {QStringLiteral("--hold"), QStringLiteral("200")});
  std::vector<Command> gone = RobotCommands("*", 900);
  ASSERT_GE(gone.size(), 2u);
  EXPECT_NE(std::string::npos, gone[0].line.find("<drive")) << gone[0].line;
  bool stopped = false;
  for (const Command& c : gone) stopped = stopped || c.line.find("<stop") != std::string::npos;
  EXPECT_TRUE(stopped) << "a stop within 900 ms of a 200 ms connection";
  Drain();

  // The user nobody: closed unread, nothing reaches the robot.
  if (getuid() == 0) {
    const std::vector<std::string> out =
        Client({QStringLiteral("<tovo><drive speed=\"0.5\" angle=\"0\"/></tovo>")},
               {QStringLiteral("--hold"), QStringLiteral("2000")}, true);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ("CLOSED", out.back());
    EXPECT_TRUE(RobotCommands("drive", 1500).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, AutomationE2eTest, ::testing::Values("prosody", "ejabberd"));

// The session rows on Prosody, where alice's roster holds every kind.
class AutomationSessionE2eTest : public AutomationE2eTest {};

// "roster" lists each contact under its kind and ends with one zero byte;
// a client that asks again and again and never reads is closed at the
// bound of unsent replies.
TEST_P(AutomationSessionE2eTest, TheRosterComesByKindThenOneZeroByte) {
  const std::string robot = RobotOnline();
  ASSERT_FALSE(robot.empty());
  ASSERT_TRUE(ProcessEventsUntil([&] { return session_->buddyManager()->buddies().size() >= 7; }));
  const std::vector<std::string> out =
      Client({QStringLiteral("<tovo><roster/></tovo>")},
             {QStringLiteral("--replies"), QStringLiteral("1"), QStringLiteral("--hold"), QStringLiteral("300")});
  ASSERT_GE(out.size(), 2u);
  ASSERT_EQ(0u, out[1].find("REPLY ")) << out[1];
  for (const std::string& line : out) EXPECT_NE(0u, line.find("EXTRA")) << "nothing after the zero byte";
  // Compared without the indentation: one space a level, as the reply is
  // written, is the writer's business.
  const std::string reply = QString::fromStdString(out[1].substr(6))
                                .replace(QRegularExpression(QStringLiteral("\\\\n *")), QString())
                                .replace(QStringLiteral("<nickname/>"), QStringLiteral("<nickname></nickname>"))
                                .toStdString();
  // Each contact under its kind as the buddy manager has it, in its order.
  struct Kind {
    const char* name;
    int type;
  };
  std::string expected = "<!DOCTYPE tovo><tovo><roster>";
  std::map<std::string, std::string> categoryOf;
  for (const Kind& kind : {Kind{"My Tovos", Contact::OwnRobot}, Kind{"Tovos", Contact::SharedRobot},
                           Kind{"Contacts", Contact::Person}}) {
    expected += std::string("<category name=\"") + kind.name + "\">";
    for (Contact* c : session_->buddyManager()->buddies()) {
      if (c->type() != kind.type) continue;
      const std::string id = c->jid().full().toStdString();
      categoryOf[id.substr(0, id.find('@'))] = kind.name;
      const char* presence = id.rfind("mirla-r1@", 0) == 0 ? "online" : "offline";
      expected += "<contact><nickname>" + c->nickname().toStdString() + "</nickname><id>" + id +
                  "</id><presence>" + presence + "</presence></contact>";
    }
    expected += "</category>";
  }
  expected += "</roster></tovo>";
  EXPECT_EQ("My Tovos", categoryOf["mirla-r1"]);
  EXPECT_EQ("Tovos", categoryOf["mirla-x2"]);
  for (const char* person : {"hana", "ivan", "pia"}) EXPECT_EQ("Contacts", categoryOf[person]) << person;
  EXPECT_EQ(expected, reply);

  mox::logger::testing::LogCapture log;
  const std::vector<std::string> flood =
      Client({}, {QStringLiteral("--flood"), QStringLiteral("<tovo><roster/><roster/><roster/></tovo>")});
  ASSERT_FALSE(flood.empty());
  ASSERT_GE(flood.size(), 2u);
  EXPECT_EQ("CLOSED", flood[1]);
  bool said = false;
  for (const std::string& t : log.texts()) {
    said = said || t.find("Remote procedure client does not read its replies") != std::string::npos;
  }
  EXPECT_TRUE(said);
}

// "signout" then "signin" with the account: signed in again, and the log
// file holds no password.
TEST_P(AutomationSessionE2eTest, SigninSignsInAndNoPasswordIsLogged) {
  {
    std::unique_ptr<QSettings> settings = openUiSettings();
    settings->setValue(QStringLiteral("login/server"), QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("login/port"), port_);
  }
  // At the packets' own level: every command is in the file.
  mox::logger::testing::LogFile file(mox::logger::LEVEL_VERBOSE);
  Client({QStringLiteral("<tovo><signout/></tovo>")});
  ASSERT_TRUE(ProcessEventsUntil([&] { return !session_->isLoggedIn(); }));
  const std::string password = env_["ALICE_PASSWORD"];
  ASSERT_FALSE(password.empty());
  Client({QString::fromStdString("<tovo><signin username=\"" + env_["ALICE_JID"] + "\" password=\"" +
                                 password + "\"/></tovo>")});
  ASSERT_TRUE(ProcessEventsUntil([&] { return session_->isLoggedIn(); }));
  const std::string text = file.Close();
  EXPECT_NE(std::string::npos, text.find("Recieved signin command via RPC XML"));
  EXPECT_NE(std::string::npos, text.find("Recieved signout command via RPC XML"));
  EXPECT_EQ(std::string::npos, text.find(password)) << "the password is in the log";
}

// "open-chat" opens the robot's chat and places no call; "call" places a
// video call to it, and again once that call has ended.
TEST_P(AutomationSessionE2eTest, OpenChatOpensAndCallCallsAgainAfterTheEnd) {
  const std::string robot = RobotOnline();
  ASSERT_FALSE(robot.empty());
  const QString bare = Jid(QString::fromStdString(robot)).bare();
  Client({QStringLiteral("<tovo><open-chat contactID=\"") + bare + QStringLiteral("\"/></tovo>")});
  ASSERT_TRUE(ProcessEventsUntil([&] { return chats()->findChat(bare) != nullptr; }));
  EXPECT_EQ(0, policy_->calls()->ops.Count("CreateCall " + robot + " 1 1"));
  Chat* chat = CallRobotByAutomation(robot);
  ASSERT_NE(nullptr, chat);
  ASSERT_TRUE(RobotHangsUp(chat));
  ASSERT_NE(nullptr, CallRobotByAutomation(robot));
  EXPECT_EQ(2, policy_->calls()->ops.Count("CreateCall " + robot + " 1 1"));
}

// With the policy's own 5 s from a call's close to its reset, one "call"
// sent as soon as the robot's call ended calls again at once (before,
// "ChatManager::startChat - No call could be placed" until the reset: the
// closed call's in-call presence, kept for the others, refused the user).
TEST_P(AutomationSessionE2eTest, OneCallRightAfterTheEndCallsAgain) {
  policy_->SetCallTimers(mox::policy::CallTimers());
  const std::string robot = RobotOnline();
  ASSERT_FALSE(robot.empty());
  const QString bare = Jid(QString::fromStdString(robot)).bare();
  Chat* chat = CallRobotByAutomation(robot);
  ASSERT_NE(nullptr, chat);
  ASSERT_TRUE(RobotHangsUp(chat));
  mox::logger::testing::LogCapture log;
  rpc_->processXmlPacket(QStringLiteral("<tovo><call contactID=\"") + bare +
                         QStringLiteral("\"/></tovo>"));
  EXPECT_EQ(2, policy_->calls()->ops.Count("CreateCall " + robot + " 1 1")) << log.All();
  EXPECT_FALSE(log.Has("No call could be placed")) << log.All();
  EXPECT_TRUE(ProcessEventsUntil([&] { return chat->inCall(); }));
}

INSTANTIATE_TEST_SUITE_P(Prosody, AutomationSessionE2eTest, ::testing::Values("prosody"));

}  // namespace
