// The port test as a user runs it against the test bed: nginx for HTTP and
// HTTPS (its test CA trusted, as the program trusts the "login/caFile"
// setting's), coturn for STUN, Prosody for XMPP, the targets given by the
// settings. The probes' answers to misbehaving servers are the network
// diagnostics' own tests.
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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

}  // namespace
