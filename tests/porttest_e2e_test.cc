// The port test as a user runs it against the test bed: nginx for HTTP and
// HTTPS (its test CA trusted, as the program trusts the "login/caFile"
// setting's), coturn for STUN, Prosody for XMPP, the targets given by the
// settings. A coturn of the test's own is stopped for the STUN failure, and
// openssl s_server shows a certificate of another name. The probes'
// answers to misbehaving servers are the network diagnostics' own tests.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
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
#include "gtest/gtest.h"
#include "net/base/openssltls.h"
#include "tests/support/testbed_env.h"

namespace {

class PortTestBedTest : public ::testing::Test {
 protected:
  void TearDown() override { netbase::SetTrustedCaFile(std::string()); }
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
    PointAtTestBed();
  }
  // Every probe's target on the test bed's servers, nginx's CA trusted.
  void PointAtTestBed() {
    std::unique_ptr<QSettings> settings = openUiSettings();
    netbase::SetTrustedCaFile(http_["NGINX_CA_FILE"]);
    // The XMPP probe's stream goes to the sign-in domain.
    settings->setValue(QStringLiteral("login/domain"),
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

// Presses "Test" on |panel|, waits for the run's end and gives the lines.
QStringList RunPortTest(OptionsPanel& panel) {
  auto* button = panel.findChild<QPushButton*>(QStringLiteral("cmdStartPortTest"));
  EXPECT_TRUE(button->isEnabled());
  button->click();
  EXPECT_FALSE(button->isEnabled());
  QElapsedTimer waited;
  waited.start();
  while (!button->isEnabled() && waited.elapsed() < 60000) QTest::qWait(20);
  EXPECT_TRUE(button->isEnabled()) << "the run never ended";
  QStringList lines;
  for (const char* name : {"lblHttp", "lblHttps", "lblStun", "lblXmpp"}) {
    lines << panel.findChild<QLabel*>(QLatin1String(name))->text();
  }
  return lines;
}

TEST_F(PortTestBedTest, AllFourPassAgainstNginxCoturnAndProsody) {
  OptionsPanel panel(&session_, nullptr, &OptionsPanel::makeDiagnosticsProbe);
  const QStringList lines = RunPortTest(panel);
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

TEST_F(PortTestBedTest, AnUntrustedCertificateFailsHttpsAloneAndTheRunGoesOn) {
  // Without the test CA nginx's certificate chains to nothing trusted.
  netbase::SetTrustedCaFile(std::string());
  OptionsPanel panel(&session_, nullptr, &OptionsPanel::makeDiagnosticsProbe);
  const QStringList lines = RunPortTest(panel);
  EXPECT_EQ(QStringList({"HTTP (port 80) Test Passed", "HTTPS (port 443) Test Failed",
                         "STUN (port 3478) Test Passed", "XMPP (port 5222) Test Passed"}),
            lines)
      << lines.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(QStringLiteral("One or more of the tests have failed. Please contact your network "
                           "administrator."),
            panel.findChild<QLabel*>(QStringLiteral("lblPortTestResult"))->text());
}

// A TLS web server on a free port of 127.0.0.1 (python3's ssl) whose
// self-signed certificate names only |name|, trusted through the CA
// setting; it answers "HTTP/1.1 200 OK" as nginx does. Gone with the object.
class NamedTlsServer {
 public:
  NamedTlsServer(const QString& dir, const QString& name) : dir_(dir), name_(name) {}
  ~NamedTlsServer() {
    server_.kill();
    server_.waitForFinished(5000);
  }
  // The port it listens on, 0 when it did not start.
  int Start() {
    const QString cert = CaFile(), key = dir_ + "/" + name_ + ".key";
    QProcess make;
    make.start(QStringLiteral("openssl"),
               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                "/CN=" + name_, "-addext", "subjectAltName=DNS:" + name_, "-keyout", key, "-out", cert});
    if (!make.waitForFinished(30000) || make.exitCode() != 0) return 0;
    static const char kServer[] =
        "import socket, ssl, sys\n"
        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
        "s = socket.socket()\n"
        "s.bind(('127.0.0.1', 0))\n"
        "s.listen(8)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    c.settimeout(10)\n"
        "    try:\n"
        "        t = ctx.wrap_socket(c, server_side=True)\n"
        "        got = b''\n"
        "        while b'\\r\\n\\r\\n' not in got and len(got) < 4096:\n"
        "            more = t.recv(4096)\n"
        "            if not more: break\n"
        "            got += more\n"
        "        t.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n')\n"
        "        t.close()\n"
        "    except (OSError, ssl.SSLError):\n"
        "        c.close()\n";
    server_.start(QStringLiteral("python3"), {"-c", kServer, cert, key});
    if (!server_.waitForReadyRead(10000)) return 0;
    return server_.readLine().trimmed().toInt();
  }
  QString CaFile() const { return dir_ + "/" + name_ + ".pem"; }

 private:
  const QString dir_, name_;
  QProcess server_;
};

TEST_F(PortTestBedTest, EachBrokenTargetFailsItsOwnLineAndTheRunGoesOn) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  NamedTlsServer thisName(work.path(), QStringLiteral("localhost"));
  NamedTlsServer otherName(work.path(), QStringLiteral("other.test"));
  // The HTTPS target on |server|, its certificate trusted.
  auto httpsOn = [this](NamedTlsServer& server) {
    const int port = server.Start();
    if (port == 0) return false;
    netbase::SetTrustedCaFile(server.CaFile().toStdString());
    openUiSettings()->setValue(QStringLiteral("portTest/httpsHost"), QStringLiteral("localhost"));
    openUiSettings()->setValue(QStringLiteral("portTest/httpsPort"), port);
    return true;
  };
  struct Case {
    const char* name;
    // Points one target somewhere that fails; false when it could not.
    std::function<bool()> arrange;
    int failing;  // The line that fails: 0 HTTP, 1 HTTPS, 2 STUN, 3 XMPP; -1 none.
  };
  const Case cases[] = {
      {"coturn stopped",
       [&] {
         // A coturn of this test's own: the test bed's stays up for others.
         const QString dir = work.path() + "/coturn";
         if (QProcess::execute(QStringLiteral(TOVO_COTURN_SCRIPT), {"start", dir}) != 0) return false;
         std::map<std::string, std::string> own =
             tovo_test::ReadEnvFile((dir + "/coturn.env").toStdString());
         openUiSettings()->setValue(QStringLiteral("portTest/stunPort"),
                                    QString::fromStdString(own["COTURN_PORT"]));
         return QProcess::execute(QStringLiteral(TOVO_COTURN_SCRIPT), {"stop", dir}) == 0;
       },
       2},
      {"an unresolvable host",
       [&] {
         openUiSettings()->setValue(QStringLiteral("portTest/httpHost"),
                                    QStringLiteral("nonexistent.invalid"));
         return true;
       },
       0},
      {"a certificate of the target's name",
       [&] { return httpsOn(thisName); }, -1},
      {"a certificate of another name", [&] { return httpsOn(otherName); }, 1},
  };
  const QStringList passed = {"HTTP (port 80) Test Passed", "HTTPS (port 443) Test Passed",
                              "STUN (port 3478) Test Passed", "XMPP (port 5222) Test Passed"};
  const QStringList failed = {"HTTP (port 80) Test Failed", "HTTPS (port 443) Test Failed",
                              "STUN (port 3478) Test Failed", "XMPP (port 5222) Test Failed"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointAtTestBed();
    ASSERT_TRUE(c.arrange());
    OptionsPanel panel(&session_, nullptr, &OptionsPanel::makeDiagnosticsProbe);
    QStringList expected = passed;
    if (c.failing >= 0) expected[c.failing] = failed[c.failing];
    const QStringList lines = RunPortTest(panel);
    EXPECT_EQ(expected, lines) << lines.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(c.failing >= 0 ? QStringLiteral("One or more of the tests have failed. Please contact "
                                              "your network administrator.")
                             : QStringLiteral("All tests passed. If you are still experiencing "
                                              "problems please contact Tovo support."),
              panel.findChild<QLabel*>(QStringLiteral("lblPortTestResult"))->text());
  }
}

}  // namespace
