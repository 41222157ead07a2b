// The sign-in page over a stand-in policy, on a machine without a keyring
// (the unit tests run without a session bus): the choices, the keys, and the
// requests it sends; and the main window's status texts.
#include "Desktop/app/loginpanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/moxdesktop.h"
#include "gtest/gtest.h"

namespace {

// The members are built in declaration order because each takes the address of the one before it:
// policy, proxy, session. Destruction runs the other way round, so reordering them would leave a
// later member holding a pointer to one already gone.
class LoginPanelTest : public ::testing::Test {
 protected:
  // The bus address goes into the environment before the application object is made, so nothing
  // started with the application can pick up the real one. Every test gets a new temporary folder,
  // hence settings from one test don't reach the next.
  void SetUp() override {
    // No session bus: no keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovo-test-bus");
    tovo_test::GuiApplication();
    ASSERT_TRUE(dir_.isValid());
    // setPath affects QSettings objects made afterwards, so it must come before a test opens the
    // settings or builds a panel.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
  }
  QTemporaryDir dir_;
  tovo_test::ModelPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
};

TEST_F(LoginPanelTest, WithoutAKeyringNothingCanBeRemembered) {
  {
    // The block ends the QSettings object, which writes out its pending values, before the panel
    // is built and reads them.
    std::unique_ptr<QSettings> settings = openUiSettings();
    settings->setValue(QStringLiteral("login/username"), QStringLiteral("demo"));
    settings->setValue(QStringLiteral("login/savePassword"), true);
    settings->setValue(QStringLiteral("login/autoLogin"), true);
    // Planted so that the empty password field below proves something: a panel that still read
    // this key would show the text.
    settings->setValue(QStringLiteral("login/password"), QStringLiteral("left-by-old-version"));
  }
  LoginPanel panel(&session_, nullptr);
  EXPECT_FALSE(panel.canRememberPassword());
  EXPECT_EQ(QStringLiteral("demo"), panel.userEdit()->text());
  EXPECT_TRUE(panel.passwordEdit()->text().isEmpty()) << "a password is never read from the settings";
  EXPECT_FALSE(panel.savePasswordBox()->isEnabled());
  EXPECT_FALSE(panel.autoSignInBox()->isEnabled());
  EXPECT_FALSE(panel.savePasswordBox()->isChecked());
  EXPECT_FALSE(panel.autoSignInBox()->isChecked());
  // Enabling the inputs, as after a sign-in attempt, must not also enable a box that the absent
  // keyring keeps off.
  panel.setInputsDisabled(false);
  EXPECT_FALSE(panel.savePasswordBox()->isEnabled());
}

TEST_F(LoginPanelTest, UncheckingRememberPasswordUnchecksAutoSignIn) {
  LoginPanel panel(&session_, nullptr);
  panel.setLoginValues(QString(), 5222, QStringLiteral("demo"), QString(), true, true);
  // The slot is called directly with the new state, since without a keyring the box is disabled
  // and would ignore a click.
  panel.on_savePasswordCB_clicked(false);
  EXPECT_FALSE(panel.autoSignInBox()->isChecked());
  EXPECT_FALSE(panel.autoSignInBox()->isEnabled());
  panel.on_savePasswordCB_clicked(true);
  EXPECT_TRUE(panel.autoSignInBox()->isEnabled());
}

TEST_F(LoginPanelTest, ReturnMovesOnThenSignsIn) {
  LoginPanel panel(&session_, nullptr);
  panel.show();
  panel.userEdit()->setText(QStringLiteral("demo"));
  panel.userEdit()->setFocus();
  QTest::keyClick(panel.userEdit(), Qt::Key_Return);
  // Offscreen, the window may not become active, and then no widget has the application's focus;
  // both outcomes are accepted.
  EXPECT_TRUE(panel.passwordEdit()->hasFocus() || QApplication::focusWidget() == nullptr);
  panel.passwordEdit()->setText(QStringLiteral("pässwörd"));
  // Drops whatever building and showing the panel recorded, so the count below belongs to the
  // Return key alone.
  policy_.ClearCalls();
  QTest::keyClick(panel.passwordEdit(), Qt::Key_Return);
  EXPECT_EQ(1u, policy_.Recorded("Login").size());
  EXPECT_EQ(QStringLiteral("Signing In..."), panel.status());
  EXPECT_FALSE(panel.signInButton()->isEnabled());
  EXPECT_FALSE(panel.userEdit()->isEnabled());
}

TEST_F(LoginPanelTest, TheButtonCancelsWhileBusy) {
  LoginPanel panel(&session_, nullptr);
  panel.setBusy(true);
  EXPECT_EQ(QStringLiteral("Cancel"), panel.signInButton()->text());
  policy_.ClearCalls();
  panel.on_signInBtn_clicked();
  EXPECT_EQ(1u, policy_.Recorded("CancelLogin").size());
  // One button serves both actions, so a cancel must not send a sign-in as well.
  EXPECT_TRUE(policy_.Recorded("Login").empty());
  panel.setBusy(false);
  EXPECT_EQ(QStringLiteral("Sign In"), panel.signInButton()->text());
}

TEST(MoxDesktopTextTest, CloseReasonsAndCountdowns) {
  // The %1 stays in the returned text for the caller to fill in. Codes 13 and 99 both get the
  // generic "Code: %1".
  struct Case {
    int reason;
    const char* text;
  } const kCases[] = {
      {0, ""},
      {4, "Invalid username or password"},
      {8, "Connection closed (%1)"},
      {9, "Connection closed (%1)"},
      {13, "Code: %1"},
      {15, "Missing password (%1)"},
      {99, "Code: %1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(QString::fromLatin1(c.text), MoxDesktop::closeReasonText(c.reason)) << c.reason;
  }
  // One second takes the singular, five the plural, and zero drops the number altogether.
  EXPECT_EQ(QStringLiteral("Reconnecting in 1 second"), MoxDesktop::reconnectText(1));
  EXPECT_EQ(QStringLiteral("Reconnecting in 5 seconds"), MoxDesktop::reconnectText(5));
  EXPECT_EQ(QStringLiteral("Reconnecting..."), MoxDesktop::reconnectText(0));
}

}  // namespace
