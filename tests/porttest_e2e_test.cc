// The port test as a user runs it against the test bed: nginx for HTTP and
// HTTPS (its test CA named by "login/caFile"), coturn for STUN, Prosody for
// XMPP, the targets given by the settings. And each probe against what
// must fail it: a certificate of another name, an untrusted one, a name that
// does not resolve, a port where nothing answers, and small servers that
// answer wrongly or without end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/optionspanel.h"
#include "Desktop/app/portprobes.h"
#include "gtest/gtest.h"
#include "tests/support/testbed_env.h"

namespace {

// A loopback server of the test: TCP (answers each connection with
// |reply|, sent |repeat| times) or UDP (answers each datagram through
// |answer|). Counts the bytes it sent.
class MisbehavingServer {
 public:
  MisbehavingServer(int type, std::function<std::string(const std::string&)> answer)
      : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (type == SOCK_STREAM) listen(fd_, 4);
    thread_ = std::thread([this, type] { type == SOCK_STREAM ? ServeTcp() : ServeUdp(); });
  }
  ~MisbehavingServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  long sent() const { return sent_; }

 private:
  void ServeTcp() {
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    const ssize_t got = recv(client, buffer, sizeof(buffer), 0);
    const std::string reply = answer_(std::string(buffer, got > 0 ? got : 0));
    // An endless answer: the same text until the probe hangs up.
    while (!stop_ && !reply.empty()) {
      const ssize_t n = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent_ += n;
      if (reply.back() == '\n') break;  // A reply ending in a line is sent once.
    }
    while (!stop_ && recv(client, buffer, sizeof(buffer), 0) > 0) {
    }
    close(client);
  }
  void ServeUdp() {
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t got =
        recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got <= 0) return;
    const std::string reply = answer_(std::string(buffer, got));
    sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  }

  std::function<std::string(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

ProbeResult runProbe(Probe& probe, const std::string& host, int port) {
  probe.Start(host, port);
  probe.Wait();
  return probe.GetResult();
}

class PortTestBedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_ = tovo_test::ReadTestBedEnv("TOVO_HTTP_ENV");
    coturn_ = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
    prosody_ = tovo_test::ReadServerEnv("prosody");
    if (http_["NGINX_PORT"].empty() || coturn_["COTURN_PORT"].empty() ||
        prosody_["PROSODY_PORT"].empty()) {
      GTEST_SKIP() << "the test bed's nginx, coturn and Prosody are not running";
    }
    ASSERT_TRUE(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    tovo_test::GuiApplication();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/config");
    std::unique_ptr<QSettings> settings = openUiSettings();
    settings->setValue(QStringLiteral("login/caFile"), QString::fromStdString(http_["NGINX_CA_FILE"]));
    settings->setValue(QStringLiteral("portTest/xmppDomain"),
                       QString::fromStdString(prosody_["PROSODY_DOMAIN"]));
    const std::map<std::string, std::pair<std::string, std::string>> targets = {
        {"http", {http_["NGINX_HOST"], http_["NGINX_PORT"]}},
        {"https", {http_["NGINX_TLS_NAME"], http_["NGINX_TLS_PORT"]}},
        {"stun", {coturn_["COTURN_HOST"], coturn_["COTURN_PORT"]}},
        {"xmpp", {prosody_["PROSODY_HOST"], prosody_["PROSODY_PORT"]}}};
    for (const auto& [type, target] : targets) {
      settings->setValue(QStringLiteral("portTest/%1Host").arg(type.c_str()),
                         QString::fromStdString(target.first));
      settings->setValue(QStringLiteral("portTest/%1Port").arg(type.c_str()),
                         QString::fromStdString(target.second));
    }
  }

  std::map<std::string, std::string> http_, coturn_, prosody_;
  QTemporaryDir home_;
  tovo_test::ModelPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
};

TEST_F(PortTestBedTest, AllFourPassAgainstNginxCoturnAndProsody) {
  OptionsPanel panel(&session_, nullptr, &MakePortProbe);
  auto* button = panel.findChild<QPushButton*>(QStringLiteral("cmdStartPortTest"));
  ASSERT_TRUE(button->isEnabled());
  button->click();
  EXPECT_FALSE(button->isEnabled());
  QElapsedTimer waited;
  waited.start();
  while (!button->isEnabled() && waited.elapsed() < 60000) QTest::qWait(20);
  ASSERT_TRUE(button->isEnabled()) << "the run never ended";
  QStringList lines;
  for (const char* name : {"lblHttp", "lblHttps", "lblStun", "lblXmpp"}) {
    lines << panel.findChild<QLabel*>(QLatin1String(name))->text();
  }
  EXPECT_EQ(QStringList({"HTTP (port 80) Test Passed", "HTTPS (port 443) Test Passed",
                         "STUN (port 3478) Test Passed", "XMPP (port 5222) Test Passed"}),
            lines)
      << lines.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(QStringLiteral("All tests passed. If you are still experiencing problems please contact "
                           "Tovo support."),
            panel.findChild<QLabel*>(QStringLiteral("lblPortTestResult"))->text());
  panel.show();
  panel.findChild<QTabWidget*>(QStringLiteral("optionsWidget"))->setCurrentIndex(5);
  QCoreApplication::processEvents();
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  panel.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/port-test-testbed.png"));
}

TEST_F(PortTestBedTest, EachProbeFailsWhereItMust) {
  const int tlsPort = std::stoi(http_["NGINX_TLS_PORT"]);
  const int httpPort = std::stoi(http_["NGINX_PORT"]);
  // A UDP port with nothing behind it: bound, then closed.
  int closedUdp = 0;
  {
    MisbehavingServer silent(SOCK_DGRAM, [](const std::string&) { return std::string(); });
    closedUdp = silent.port();
  }
  struct Case {
    const char* what;
    std::function<std::unique_ptr<Probe>()> make;
    std::string host;
    int port;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"HTTP, a name that does not resolve", [] { return std::make_unique<HttpProbe>(); },
       "no-such-host.invalid", httpPort, PROBE_NOT_RESOLVED},
      {"STUN, nothing listening", [] { return std::make_unique<StunProbe>(); }, "127.0.0.1",
       closedUdp, PROBE_FAILED},
      {"XMPP, a web server", [] { return std::make_unique<XmppProbe>(); }, "127.0.0.1", httpPort,
       PROBE_FAILED},
      {"HTTPS, plain HTTP port", [] { return std::make_unique<HttpsProbe>(); }, "localhost",
       httpPort, PROBE_NETWORK_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Probe> probe = c.make();
    EXPECT_EQ(c.expected, runProbe(*probe, c.host, c.port));
  }
  // A name of this machine's loopback that the certificate (localhost,
  // 127.0.0.1) does not carry.
  QString otherName;
  for (const QString& name : {QHostInfo::localHostName(), QStringLiteral("vm"), QStringLiteral("runsc")}) {
    const QHostInfo info = QHostInfo::fromName(name);
    if (name != QLatin1String("localhost") && !info.addresses().isEmpty() &&
        info.addresses().first() == QHostAddress(QHostAddress::LocalHost)) {
      otherName = name;
      break;
    }
  }
  if (!otherName.isEmpty()) {
    SCOPED_TRACE(otherName.toStdString());
    HttpsProbe misnamed;
    EXPECT_EQ(PROBE_FAILED, runProbe(misnamed, otherName.toStdString(), tlsPort))
        << "a certificate of another name";
  } else {
    ADD_FAILURE() << "no other loopback name to try the certificate's name with";
  }
  // Without the test CA nginx's certificate is not trusted.
  openUiSettings()->remove(QStringLiteral("login/caFile"));
  HttpsProbe untrusted;
  EXPECT_EQ(PROBE_FAILED, runProbe(untrusted, "localhost", tlsPort));
}

TEST(PortProbeTest, ServersThatAnswerWronglyOrWithoutEndFail) {
  tovo_test::GuiApplication();
  {
    // A stream that never offers starttls: the probe stops at its bound.
    MisbehavingServer flood(SOCK_STREAM, [](const std::string& header) {
      EXPECT_NE(std::string::npos, header.find("<stream:stream"));
      return std::string(4096, 'x');
    });
    XmppProbe probe;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(PROBE_FAILED, runProbe(probe, "127.0.0.1", flood.port()));
    EXPECT_LT(took.elapsed(), kProbeTimeoutMs) << "ended by the byte bound, not the time-out";
    EXPECT_GE(flood.sent(), kProbeMaxBytes);
  }
  {
    // A binding response to another transaction.
    MisbehavingServer stun(SOCK_DGRAM, [](const std::string& request) {
      std::string reply = request;
      reply[0] = 0x01;
      reply[1] = 0x01;
      reply[19] = static_cast<char>(reply[19] ^ 0x55);
      return reply;
    });
    StunProbe probe;
    EXPECT_EQ(PROBE_FAILED, runProbe(probe, "127.0.0.1", stun.port()));
  }
  {
    // The right binding response passes.
    MisbehavingServer stun(SOCK_DGRAM, [](const std::string& request) {
      std::string reply = request;
      reply[0] = 0x01;
      reply[1] = 0x01;
      return reply;
    });
    StunProbe probe;
    EXPECT_EQ(PROBE_PASSED, runProbe(probe, "127.0.0.1", stun.port()));
  }
  {
    // An answer that is no HTTP at all.
    MisbehavingServer junk(SOCK_STREAM, [](const std::string&) { return std::string("SSH-2.0-x\r\n"); });
    HttpProbe probe;
    EXPECT_EQ(PROBE_FAILED, runProbe(probe, "127.0.0.1", junk.port()));
  }
}

}  // namespace
