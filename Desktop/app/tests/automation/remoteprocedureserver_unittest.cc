// The automation server over real loopback sockets, with the test code's
// Python client (tests/support/automation_client.py) as the other local
// program: the commands' signals and their checks, documents split over
// writes and several in one, the drive watchdog, a stop when the client
// goes while driving, and each bound with a misbehaving client: a client
// of another user, a document over 64 KiB, a ninth client, a port already
// taken. No session: the session commands do nothing here (their paths
// are shown end to end against the test bed).
#include "Desktop/app/remoteprocedureserver.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "gtest/gtest.h"
#include "logger/testing/logcapture.h"
#include "tests/support/automationclient.h"

namespace {

using mox::logger::testing::LogCapture;
using tovo_test::AutomationClient;
using tovo_test::ProcessEventsUntil;

// Every signal of the server as a line, with the time since the recorder
// was made.
class SignalLines : public QObject {
 public:
  explicit SignalLines(RemoteProcedureServer* s) {
    clock_.start();
    auto add = [this](const std::string& line) {
      lines.push_back(line);
      times.push_back(clock_.elapsed());
    };
    auto num = [](float v) { return QString::number(double(v)).toStdString(); };
    connect(s, &RemoteProcedureServer::drive, this, [=](float sp, float an, bool t) {
      add("drive " + num(sp) + " " + num(an) + (t ? " tilt" : ""));
    });
    connect(s, &RemoteProcedureServer::activated, this,
            [=](bool a) { add(a ? "activated" : "stop"); });
    connect(s, &RemoteProcedureServer::cameraUp, this, [=] { add("cameraUp"); });
    connect(s, &RemoteProcedureServer::cameraDown, this, [=] { add("cameraDown"); });
    connect(s, &RemoteProcedureServer::cameraTilt, this, [=](float v) { add("tilt " + num(v)); });
    connect(s, &RemoteProcedureServer::cameraLight, this, [=](bool on, bool bright) {
      add(std::string("light ") + (on ? "on" : "off") + (bright ? " bright" : ""));
    });
    connect(s, &RemoteProcedureServer::dock, this, [=](bool e) { add(e ? "dock" : "undock"); });
    connect(s, &RemoteProcedureServer::muteVideo, this,
            [=](bool e) { add(std::string("muteVideo ") + (e ? "1" : "0")); });
    connect(s, &RemoteProcedureServer::muteAudio, this,
            [=](bool e) { add(std::string("muteAudio ") + (e ? "1" : "0")); });
    connect(s, &RemoteProcedureServer::snapshot, this, [=] { add("snapshot"); });
    connect(s, &RemoteProcedureServer::hangUp, this, [=] { add("hangUp"); });
    connect(s, &RemoteProcedureServer::zoomIn, this, [=] { add("zoomIn"); });
    connect(s, &RemoteProcedureServer::zoomOut, this, [=] { add("zoomOut"); });
    connect(s, &RemoteProcedureServer::volume, this, [=](float v) { add("volume " + num(v)); });
    connect(s, &RemoteProcedureServer::cliffSensors, this,
            [=](bool e) { add(std::string("cliff ") + (e ? "1" : "0")); });
  }
  std::vector<std::string> lines;
  std::vector<qint64> times;

 private:
  QElapsedTimer clock_;
};

QStringList Args(RemoteProcedureServer* server, const QStringList& rest) {
  return AutomationClient::Args(server->serverPort(), rest);
}

bool Logged(const LogCapture& log, const std::string& text, int level = -1) {
  for (const auto& r : log.records()) {
    if (r.text.find(text) != std::string::npos && (level < 0 || r.level == level)) return true;
  }
  return false;
}

class RemoteProcedureServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::QtApplication();
    server_ = std::make_unique<RemoteProcedureServer>(0);
    ASSERT_TRUE(server_->isListening());
    signals_ = std::make_unique<SignalLines>(server_.get());
  }
  void TearDown() override {
    signals_.reset();
    server_.reset();
  }
  // Sends |writes| as one client and waits until the server has dropped it.
  std::vector<std::string> Run(const QStringList& writes, const QStringList& options = {}) {
    AutomationClient client(Args(server_.get(), options + writes));
    std::vector<std::string> out = client.Finish();
    EXPECT_TRUE(ProcessEventsUntil([&] { return server_->clientCount() == 0; }));
    return out;
  }
  // The signals without the stop the end of each client brings.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < signals_->lines.size(); ++i) {
      if (signals_->lines[i] != "stop") out.push_back(signals_->lines[i]);
    }
    return out;
  }

  LogCapture log_;
  std::unique_ptr<RemoteProcedureServer> server_;
  std::unique_ptr<SignalLines> signals_;
};

// Each document's commands, with what they emit and what they log.
TEST_F(RemoteProcedureServerTest, EachCommandEmitsItsSignalAndRefusesWhatIsOutOfRange) {
  struct Case {
    const char* name;
    const char* document;
    std::vector<std::string> emitted;
    const char* logged;  // At error level when |error|.
    bool error;
  };
  const std::vector<Case> cases = {
      {"drive", "<tovo><drive speed=\"0.5\" angle=\"0\"/></tovo>", {"drive 0.5 0"},
       "Received drive(0.5, 0), auto tiltdisabled, command via RPC XML", false},
      {"upper-case root", "<TOVO><Drive speed=\"0.25\" angle=\"0.5\" auto-camera-tilt=\"TRUE\"/></TOVO>",
       {"drive 0.25 0.5 tilt"}, "RPC sending drive command...", false},
      {"speed 1.2", "<tovo><drive speed=\"1.2\" angle=\"0\"/></tovo>", {},
       "Not processing RPC Drive command, speed must be between -1.0 and 1.0", true},
      {"speed NaN", "<tovo><drive speed=\"nan\" angle=\"0\"/></tovo>", {},
       "Not processing RPC Drive command, speed must be between -1.0 and 1.0", true},
      {"angle NaN", "<tovo><drive speed=\"0.1\" angle=\"NaN\"/></tovo>", {},
       "Not processing RPC Drive command, angle must be between -1.0 and 1.0", true},
      {"limits", "<tovo><drive speed=\"1.0\" angle=\"-1.0\"/></tovo>", {"drive 1 -1"},
       "RPC sending drive command...", false},
      {"malformed number", "<tovo><drive speed=\"fast\" angle=\"0\"/></tovo>", {"drive 0 0"},
       "RPC sending drive command...", false},
      {"volume 1.5", "<tovo><volume level=\"1.5\"/></tovo>", {},
       "RPC ERROR: Volume level must be between 0 and 1!", true},
      {"volume NaN", "<tovo><volume level=\"nan\"/></tovo>", {},
       "RPC ERROR: Volume level must be between 0 and 1!", true},
      {"volume 0", "<tovo><volume level=\"0\"/></tovo>", {"volume 0"}, "RPC sending volume(0) command...",
       false},
      {"lights then dock", "<tovo><lights enabled=\"1\"/><dock/></tovo>", {"light on bright", "dock"},
       "RPC Setting camera lights to: on", false},
      {"tilt", "<tovo><tilt direction=\"UP\"/><tilt direction=\"down\"/><tilt angle=\"-0.5\"/></tovo>",
       {"cameraUp", "cameraDown", "tilt -0.5"}, "RPC sending camera(-0.5) command...", false},
      {"tilt NaN", "<tovo><tilt angle=\"nan\"/></tovo>", {},
       "Not processing RPC camera tilt command, angle must be a number", true},
      {"mute", "<tovo><mute stream=\"Video\" enabled=\"true\"/><mute stream=\"audio\"/><mute stream=\"x\"/></tovo>",
       {"muteVideo 1", "muteAudio 0"}, "RPC mute x", false},
      {"zoom", "<tovo><zoom direction=\"in\"/><zoom direction=\"OUT\"/><zoom direction=\"up\"/></tovo>",
       {"zoomIn", "zoomOut"}, "RPC ERROR: Received unknown zoom direction!", true},
      {"the rest", "<tovo><snapshot/><hangup/><cliff-sensors enabled=\"yes\"/><open-chat-sessions/></tovo>",
       {"snapshot", "hangUp", "cliff 0"}, "Received open-chat-sessions command via RPC XML", false},
      {"unknown command", "<tovo><fly/><stop/></tovo>", {"stop"}, "Received unknown command via RPC XML: fly",
       true},
      {"unknown root", "<robot><drive speed=\"0.5\"/></robot>", {},
       "Received unknown message type via RPC XML: robot", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signals_->lines.clear();
    server_->processXmlPacket(QString::fromUtf8(c.document));
    EXPECT_EQ(c.emitted, signals_->lines);
    EXPECT_TRUE(Logged(log_, c.logged, c.error ? mox::logger::LEVEL_ERROR : -1)) << c.logged;
  }
}

// No password reaches the log, whatever else is logged of the packet.
TEST_F(RemoteProcedureServerTest, TheSigninPasswordIsNeverLogged) {
  server_->processXmlPacket(QStringLiteral(
      "<tovo><signin username=\"alice\" password=\"s3cret-Pa55\"/>"
      "<x password=\"s3cret-Pa55\"/></tovo>"));
  EXPECT_TRUE(Logged(log_, "Recieved signin command via RPC XML"));
  EXPECT_TRUE(Logged(log_, "username=\"alice\""));
  for (const auto& r : log_.records()) EXPECT_EQ(std::string::npos, r.text.find("s3cret")) << r.text;
}

// A document of nested entities that would grow to gigabytes is not
// expanded: the parser refuses it, and it is logged as an unknown message.
TEST_F(RemoteProcedureServerTest, AnEntityBombIsRefused) {
  QString entities = QStringLiteral("<!ENTITY l0 \"laughlaughlaughlaugh\">");
  for (int i = 1; i < 10; ++i) {
    QString body;
    for (int k = 0; k < 10; ++k) body += QStringLiteral("&l%1;").arg(i - 1);
    entities += QStringLiteral("<!ENTITY l%1 \"%2\">").arg(i).arg(body);
  }
  server_->processXmlPacket(QStringLiteral("<!DOCTYPE tovo [") + entities +
                            QStringLiteral("]><tovo><volume level=\"0\"/><x>&l9;</x></tovo>"));
  EXPECT_TRUE(signals_->lines.empty());
  EXPECT_TRUE(Logged(log_, "Received unknown message type via RPC XML: ", mox::logger::LEVEL_ERROR));
  for (const auto& r : log_.records()) EXPECT_LT(r.text.size(), 100000u);
}

// One drive and no more: the stop comes 1000 ms later; a second drive
// puts it off.
TEST_F(RemoteProcedureServerTest, TheWatchdogStopsASecondAfterTheLastDrive) {
  server_->processXmlPacket(QStringLiteral("<tovo><drive speed=\"0.5\" angle=\"0\"/></tovo>"));
  const qint64 first = signals_->times.back();
  ASSERT_TRUE(ProcessEventsUntil([&] { return signals_->lines.size() == 2; }));
  EXPECT_EQ("stop", signals_->lines[1]);
  EXPECT_NEAR(1000.0, double(signals_->times[1] - first), 60.0);
  EXPECT_TRUE(Logged(log_, "Performing auto stop command due to lack of other drive commands..."));
  // A drive half a second later puts the stop off to a second after it.
  server_->processXmlPacket(QStringLiteral("<tovo><drive speed=\"0.2\" angle=\"0\"/></tovo>"));
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(500));
  server_->processXmlPacket(QStringLiteral("<tovo><drive speed=\"0.3\" angle=\"0\"/></tovo>"));
  const qint64 second = signals_->times.back();
  ASSERT_TRUE(ProcessEventsUntil([&] { return signals_->lines.size() == 5; }));
  EXPECT_EQ("stop", signals_->lines[4]);
  EXPECT_NEAR(1000.0, double(signals_->times[4] - second), 60.0);
  EXPECT_FALSE(ProcessEventsUntil([&] { return signals_->lines.size() > 5; },
                                  std::chrono::milliseconds(1300)));
}

// A document split over two writes runs once whole; three in one write all
// run, in order; the end of the client brings one stop.
TEST_F(RemoteProcedureServerTest, DocumentsRunAsTheyCompleteHoweverTheWritesCutThem) {
  Run({QStringLiteral("<tovo><lights enab"), QStringLiteral("led=\"1\"/><dock/></tovo>")});
  EXPECT_EQ((std::vector<std::string>{"light on bright", "dock"}), Commands());
  EXPECT_EQ((std::vector<std::string>{"light on bright", "dock", "stop"}), signals_->lines);
  signals_->lines.clear();
  Run({QStringLiteral("<?xml version=\"1.0\"?><tovo><zoom direction=\"in\"/></tovo>\\n"
                      "<tovo><!-- a > b --><volume level=\"0.5\"/></tovo>"
                      "<tovo><mute stream=\"audio\" enabled=\"1\"/><x a='/>'/></tovo>")});
  EXPECT_EQ((std::vector<std::string>{"zoomIn", "volume 0.5", "muteAudio 1"}), Commands());
  // One byte a write: still one document.
  signals_->lines.clear();
  QStringList bytes;
  for (QChar c : QStringLiteral("<tovo><snapshot/></tovo>")) bytes << QString(c);
  Run(bytes, {QStringLiteral("--gap"), QStringLiteral("2")});
  EXPECT_EQ((std::vector<std::string>{"snapshot"}), Commands());
}

// The client goes while the robot drives: the robot stops at once, not a
// second later.
TEST_F(RemoteProcedureServerTest, ClosingTheConnectionWhileDrivingStops) {
  AutomationClient client(Args(server_.get(), {QStringLiteral("<tovo><drive speed=\"0.5\" angle=\"0\"/></tovo>")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !signals_->lines.empty(); }));
  const qint64 driven = signals_->times[0];
  client.Finish();
  ASSERT_TRUE(ProcessEventsUntil([&] { return signals_->lines.size() >= 2; }));
  EXPECT_EQ("stop", signals_->lines[1]);
  EXPECT_LT(signals_->times[1] - driven, 700);
}

// Another user's program is closed before it is read: nothing is emitted.
TEST_F(RemoteProcedureServerTest, AClientOfAnotherUserIsClosedUnread) {
  if (getuid() != 0) GTEST_SKIP() << "setpriv needs root to run as nobody";
  AutomationClient client(Args(server_.get(), {QStringLiteral("<tovo><drive speed=\"0.5\" angle=\"0\"/></tovo>"),
                                     QStringLiteral("--hold"), QStringLiteral("3000")}),
                true);
  const std::vector<std::string> out = client.Finish();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ("CONNECTED", out.front());
  EXPECT_EQ("CLOSED", out.back());
  EXPECT_TRUE(signals_->lines.empty());
  EXPECT_TRUE(Logged(log_, "Remote procedure client refused: it runs as user ", mox::logger::LEVEL_ERROR));
}

// 64 KiB is the most a document may hold: a 65 KiB one closes the client,
// and what came with it runs not.
TEST_F(RemoteProcedureServerTest, ADocumentOverSixtyFourKibCloses) {
  Run({QStringLiteral("@big:65536"), QStringLiteral("<tovo><dock/></tovo>")});
  EXPECT_EQ((std::vector<std::string>{"dock"}), Commands());
  signals_->lines.clear();
  const std::vector<std::string> out =
      Run({QStringLiteral("@big:66560"), QStringLiteral("<tovo><dock/></tovo>")},
          {QStringLiteral("--hold"), QStringLiteral("3000")});
  ASSERT_FALSE(out.empty());
  EXPECT_EQ("CLOSED", out.back());
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(Logged(log_, "Remote procedure client sent a document of more than 65536 bytes",
                     mox::logger::LEVEL_ERROR));
  // Never closed: no root ever ends.
  signals_->lines.clear();
  const std::vector<std::string> open = Run({QStringLiteral("@open:66560")},
                                            {QStringLiteral("--hold"), QStringLiteral("3000")});
  ASSERT_FALSE(open.empty());
  EXPECT_EQ("CLOSED", open.back());
}

// Eight clients are served; the ninth is closed at once and the eight go on.
TEST_F(RemoteProcedureServerTest, ANinthClientIsRefused) {
  std::vector<std::unique_ptr<AutomationClient>> eight;
  for (int i = 0; i < 8; ++i) {
    eight.emplace_back(new AutomationClient(Args(server_.get(), {QStringLiteral("--hold"), QStringLiteral("6000")})));
  }
  ASSERT_TRUE(ProcessEventsUntil([&] { return server_->clientCount() == 8; }));
  AutomationClient ninth(Args(server_.get(), {QStringLiteral("<tovo><dock/></tovo>"), QStringLiteral("--hold"),
                                    QStringLiteral("3000")}));
  const std::vector<std::string> out = ninth.Finish();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ("CLOSED", out.back());
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(Logged(log_, "Remote procedure client refused: 8 clients are served already",
                     mox::logger::LEVEL_ERROR));
  EXPECT_EQ(8, server_->clientCount());
  eight.clear();
  EXPECT_TRUE(ProcessEventsUntil([&] { return server_->clientCount() == 0; }));
}

// The server goes (the application quits) while a client is connected: its
// thread leaves its loop and is waited for, and the client is closed.
TEST_F(RemoteProcedureServerTest, DeletingTheServerEndsItsClientsThreads) {
  AutomationClient client(Args(server_.get(), {QStringLiteral("<tovo><dock/></tovo>"),
                                               QStringLiteral("--hold"), QStringLiteral("5000")}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !signals_->lines.empty(); }));
  EXPECT_EQ(1, server_->clientCount());
  signals_.reset();
  server_.reset();
  const std::vector<std::string> out = client.Finish();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ("CLOSED", out.back());
}

// The port is another program's: the error is logged and the server says
// it does not listen.
TEST(RemoteProcedureServerPortTest, APortAlreadyTakenIsLoggedAndNotListening) {
  tovo_test::QtApplication();
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
  LogCapture log;
  RemoteProcedureServer server(other.serverPort());
  EXPECT_FALSE(server.isListening());
  EXPECT_TRUE(Logged(log,
                     "Remote procedure server cannot listen on 127.0.0.1 port " +
                         std::to_string(other.serverPort()),
                     mox::logger::LEVEL_ERROR));
}

}  // namespace
