// The desktop program against the test bed, tried as a new user would: a
// private home, XDG folders and a keyring on a private session bus
// (tests/testbed/keyring_session.sh). The main window signs in to the real
// Prosody (and to ejabberd) through the real desktop policy, and lists the
// robot peer and bob; the program itself (TovoApp) starts, signs in by
// itself with the password from the keyring and logs the robot online.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTextBrowser>
#include <QToolButton>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "Common/Application/buddymanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Common/UI/testing/transcript.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/loginpanel.h"
#include "Desktop/app/moxdesktop.h"
#include "Desktop/app/moxdesktopsession.h"
#include "Desktop/app/passwordstore.h"
#include "Desktop/shell/addressbookpanel.h"
#include "Desktop/shell/buddylistgroupedview.h"
#include "Desktop/shell/contactlistfiltermodel.h"
#include "Desktop/shell/contactlistmodel.h"
#include "Desktop/shell/notifications.h"
#include "Desktop/shell/presencewidget.h"
#include "tests/support/phonon_environment.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/tcprelay.h"
#include "tests/support/testbed_env.h"
#include "tests/support/readability.h"
#include "logger/testing/logcapture.h"

// OpenSSL's per-thread state freed from thread exit handlers is sometimes
// made again after it was freed, on a stack that cannot be unwound;
// fontconfig keeps its configuration to the end; the ring sounds' VLC
// backend keeps what its plugins made when they were loaded (and their
// code is unloaded by then: see PhononBackendEnvironment); Qt WebEngine's
// browser side (a call opens a chat window with its transcript) keeps
// blocks made on its own threads.
extern "C" const char* __lsan_default_suppressions() {
  return tovo_test::kDesktopLeakSuppressions;
}

namespace {

using tovo_test::ProcessEventsUntil;

// The chat windows' transcripts are Qt WebEngine pages.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::WebApplicationEnvironment);

auto* const kPhonon = ::testing::AddGlobalTestEnvironment(new tovo_test::PhononBackendEnvironment);

std::string TestBedDir() {
  const char* bed = std::getenv("TOVO_TESTBED_DIR");
  return bed ? bed : "";
}

// The rows the contact list shows: "header: jid, jid".
QStringList Shown(const QAbstractItemModel& model) {
  QStringList out;
  for (int h = 0; h < model.rowCount(); ++h) {
    const QModelIndex header = model.index(h, 0);
    QStringList jids;
    for (int row = 0; row < model.rowCount(header); ++row) {
      auto* contact =
          model.index(row, 0, header).data(ContactListModel::ContactRole).value<Contact*>();
      jids << (contact ? contact->jid().bare() : QStringLiteral("?"));
    }
    out << header.data().toString() + ": " + jids.join(", ");
  }
  return out;
}

std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::string();
  return file.readAll().toStdString();
}

// One XMPP server of the test bed, as the settings name it.
struct Server {
  const char* name;    // "prosody" or "ejabberd".
  const char* prefix;  // Of its keys: "PROSODY_".
};
void PrintTo(const Server& server, std::ostream* os) { *os << server.name; }

class DesktopAppTest : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    env_ = tovo_test::ReadServerEnv(GetParam().name);
    if (env_.empty() || env_["DEMO_JID"].empty()) GTEST_SKIP() << "the test bed is not running";
    if (!PasswordStore::available()) GTEST_SKIP() << "no keyring on the session bus";
    tovo_test::GuiApplication();
    ASSERT_TRUE(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    // The settings panel writes the autostart entry under the XDG config
    // folder: the test's own, never the user's.
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    WriteServerSettings(Value("PORT"));
  }
  void TearDown() override {
    window_.reset();
    PasswordStore::remove(QStringLiteral("demo"));
    PasswordStore::remove(QStringLiteral("yuki"));
  }
  std::string Value(const char* key) { return env_[std::string(GetParam().prefix) + key]; }
  void WriteServerSettings(const std::string& port) {
    std::unique_ptr<QSettings> settings = openUiSettings();
    settings->setValue(QStringLiteral("login/server"), QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("login/port"), std::stoi(port));
    settings->setValue(QStringLiteral("login/domain"), QString::fromStdString(Value("DOMAIN")));
    settings->setValue(QStringLiteral("login/caFile"), QString::fromStdString(Value("CA_FILE")));
  }
  QString IniPath() const {
    return openUiSettings()->fileName();
  }
  MoxDesktop* OpenWindow() {
    window_.reset(new MoxDesktop(nullptr));
    window_->show();
    return window_.get();
  }
  void CloseWindow() {
    window_->awaitSignOut();
    window_.reset();
  }
  // Types the account into the sign-in page and signs in.
  void SignIn(const QString& user, const QString& password, bool remember, bool autoSignIn) {
    LoginPanel* panel = window_->loginPanel();
    panel->userEdit()->setText(user);
    panel->passwordEdit()->setText(password);
    if (panel->savePasswordBox()->isChecked() != remember) panel->savePasswordBox()->click();
    if (panel->autoSignInBox()->isChecked() != autoSignIn) panel->autoSignInBox()->click();
    panel->signInButton()->click();
  }
  // Until the window shows the contact list: its handler of the session's
  // opening has run (the session model learns of it first).
  bool WaitSignedIn() {
    return ProcessEventsUntil(
        [&] { return window_->session()->isLoggedIn() && window_->addressBookPanel()->isVisible(); },
        std::chrono::seconds(60));
  }
  QString Bare(const char* key) { return QString::fromStdString(env_[key]); }

  std::map<std::string, std::string> env_;
  QTemporaryDir config_;
  std::unique_ptr<MoxDesktop> window_;
};

TEST_P(DesktopAppTest, RememberedSignInListsTheContactsAndComesBackByItself) {
  const bool prosody = std::string(GetParam().name) == "prosody";
  tovo_test::ScriptPeer robot;
  if (prosody) {
    ASSERT_EQ(0u, robot.Start({std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
                               TestBedDir() + "/prosody/prosody.env", "MIRLA_D1"})
                      .find("READY"));
  }
  OpenWindow();
  LoginPanel* panel = window_->loginPanel();
  ASSERT_TRUE(panel->savePasswordBox()->isEnabled()) << "a keyring is there";
  EXPECT_FALSE(panel->autoSignInBox()->isEnabled()) << "not before Remember password";
  const QString password = QString::fromStdString(env_["DEMO_PASSWORD"]);
  SignIn(QStringLiteral("demo"), password, true, true);
  ASSERT_TRUE(WaitSignedIn()) << panel->status().toStdString();
  ContactListFilterModel* shown = window_->addressBookPanel()->filterModel();
  const QString bob = Bare("BOB_JID");
  const QStringList expected =
      prosody ? QStringList{"My Tovos: " + Bare("MIRLA_D1_JID"), "Contacts: " + bob}
              : QStringList{"Contacts: " + bob};
  ASSERT_TRUE(ProcessEventsUntil([&] {
    QStringList rows = Shown(*shown);
    rows.removeAll(QStringLiteral("Tovos: "));
    rows.removeAll(QStringLiteral("My Tovos: "));
    QStringList want = expected;
    want.removeAll(QStringLiteral("My Tovos: "));
    return rows == want;
  }))
      << Shown(*shown).join(" | ").toStdString();
  if (prosody) {
    Contact* robotContact =
        window_->session()->buddyManager()->find(Jid(Bare("MIRLA_D1_JID")));
    ASSERT_NE(nullptr, robotContact);
    ASSERT_TRUE(ProcessEventsUntil([&] { return robotContact->presence() != Resource::Offline; }));
  }

  // The password is in the keyring, not in the settings file (0600).
  QString stored;
  ASSERT_TRUE(PasswordStore::read(QStringLiteral("demo"), &stored));
  EXPECT_EQ(password, stored);
  openUiSettings()->sync();
  const std::string ini = ReadFile(IniPath());
  EXPECT_NE(std::string::npos, ini.find("savePassword=true")) << ini;
  EXPECT_NE(std::string::npos, ini.find("autoLogin=true")) << ini;
  EXPECT_EQ(std::string::npos, ini.find(password.toStdString())) << ini;
  EXPECT_EQ(std::string::npos, ini.find("login/password")) << ini;
  EXPECT_EQ(QFileDevice::ReadOwner | QFileDevice::WriteOwner,
            QFile(IniPath()).permissions() &
                (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ReadOwner |
                 QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther))
      << "only the user reads the settings";

  // The next start signs in alone.
  CloseWindow();
  OpenWindow();
  EXPECT_EQ(password, window_->loginPanel()->passwordEdit()->text());
  ASSERT_TRUE(WaitSignedIn()) << window_->loginPanel()->status().toStdString();
  CloseWindow();
}

TEST_P(DesktopAppTest, AWrongPasswordIsRefusedInTheAccentColourWithoutRetry) {
  OpenWindow();
  SignIn(QStringLiteral("demo"), QStringLiteral("not-the-password"), false, false);
  LoginPanel* panel = window_->loginPanel();
  const QString refused = QStringLiteral("<font color=\"#f7a32b\">Invalid username or password</font>");
  ASSERT_TRUE(ProcessEventsUntil([&] { return panel->status() == refused; },
                                 std::chrono::seconds(60)))
      << panel->status().toStdString();
  EXPECT_TRUE(panel->signInButton()->isEnabled());
  EXPECT_EQ(QStringLiteral("Sign In"), panel->signInButton()->text());
  // No retry follows: the status stays for a while.
  ProcessEventsUntil([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(refused, panel->status());
  EXPECT_FALSE(window_->session()->isLoggedIn());
}

// What every sign-in meets is no news: the server's echo of the account's
// own presence, an "unavailable" presence of a contact never online (bob),
// and the sign-in's cancel of a login that is not there. None of them
// reaches the log at the default level (Info), on either server.
TEST_P(DesktopAppTest, ASignInLogsNothingAtTheDefaultLevelAboutWhatEverySignInMeets) {
  mox::logger::testing::LogCapture log;
  // The settings panel applies the stored file level when the window is
  // built; the records below Info must still be made, to be looked at.
  openUiSettings()->setValue(QStringLiteral("logging/fileLogLevel"), 1);
  OpenWindow();
  SignIn(QStringLiteral("demo"), QString::fromStdString(env_["DEMO_PASSWORD"]), false, false);
  ASSERT_TRUE(WaitSignedIn()) << window_->loginPanel()->status().toStdString();
  // The account's own presence has come back from the server.
  auto echoed = [&] {
    for (const auto& r : log.records()) {
      if (r.text.find("received presence for unknown contact") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(ProcessEventsUntil(echoed, std::chrono::seconds(30)));
  const char* const kNoise[] = {
      "received presence for unknown contact",
      "presence for a resource I don't know about",
      "Login canceled",
      "and not reconnecting",
  };
  for (const auto& r : log.records()) {
    if (r.level < mox::logger::LEVEL_INFO) continue;
    for (const char* noise : kNoise) {
      EXPECT_EQ(std::string::npos, r.text.find(noise))
          << r.file << ":" << r.line << " at level " << r.level << ": " << r.text;
    }
  }
  CloseWindow();
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopAppTest,
                         ::testing::Values(Server{"prosody", "PROSODY_"},
                                           Server{"ejabberd", "EJABBERD_"}),
                         [](const ::testing::TestParamInfo<Server>& info) {
                           return std::string(info.param.name);
                         });

class DesktopAppProsodyTest : public DesktopAppTest {};

TEST_P(DesktopAppProsodyTest, ANonLatinPasswordSignsIn) {
  OpenWindow();
  const QString password = QString::fromUtf8(env_["YUKI_PASSWORD"].c_str());
  ASSERT_TRUE(password.contains(QChar(0x043F))) << "the test bed gives yuki a Cyrillic password";
  SignIn(QStringLiteral("yuki"), password, false, false);
  ASSERT_TRUE(WaitSignedIn()) << window_->loginPanel()->status().toStdString();
  // Not remembered: the field is emptied and nothing is kept.
  EXPECT_TRUE(window_->loginPanel()->passwordEdit()->text().isEmpty());
  QString stored;
  EXPECT_FALSE(PasswordStore::read(QStringLiteral("yuki"), &stored));
  CloseWindow();
}

TEST_P(DesktopAppProsodyTest, ALostServerShowsTheReconnectCountdown) {
  tovo_test::TcpRelay relay(std::stoi(Value("PORT")));
  WriteServerSettings(std::to_string(relay.port()));
  OpenWindow();
  SignIn(QStringLiteral("demo"), QString::fromStdString(env_["DEMO_PASSWORD"]), false, false);
  ASSERT_TRUE(WaitSignedIn());
  relay.Refuse();
  LoginPanel* panel = window_->loginPanel();
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return panel->status().startsWith(QStringLiteral("Reconnecting in ")); },
      std::chrono::seconds(60)))
      << panel->status().toStdString();
  EXPECT_TRUE(panel->status().endsWith(QStringLiteral(" seconds")) ||
              panel->status() == QStringLiteral("Reconnecting in 1 second"))
      << panel->status().toStdString();
  EXPECT_TRUE(panel->isBusy());
  EXPECT_EQ(QStringLiteral("Cancel"), panel->signInButton()->text());
  // Cancel stops the countdown.
  panel->signInButton()->click();
  window_.reset();
}


TEST_P(DesktopAppProsodyTest, AUrlCallIsPlacedOnlyOnceTheUserAgrees) {
  tovo_test::ScriptPeer robot;
  ASSERT_EQ(0u, robot.Start({std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
                             TestBedDir() + "/prosody/prosody.env", "MIRLA_D1"})
                    .find("READY"));
  OpenWindow();
  SignIn(QStringLiteral("demo"), QString::fromStdString(env_["DEMO_PASSWORD"]), false, false);
  ASSERT_TRUE(WaitSignedIn());
  Contact* contact = nullptr;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    contact = window_->session()->buddyManager()->find(Jid(Bare("MIRLA_D1_JID")));
    return contact && !contact->resources().isEmpty();
  }));
  mox::logger::testing::LogCapture log;
  const QByteArray secret = "hunter2-secret";
  const QString message = QStringLiteral("urlhandler;user:%1;pass:%2;target:%3")
                              .arg(QString::fromLatin1(QByteArray("demo").toBase64()),
                                   QString::fromLatin1(secret.toBase64()),
                                   QString::fromLatin1(Bare("MIRLA_D1_JID").toUtf8().toBase64()));
  auto initiated = [&] {
    for (const auto& r : log.records()) {
      if (r.text.find("~~~ Initiating Call") != std::string::npos) return true;
    }
    return false;
  };

  // Declined: nothing is called.
  window_->handleCallMessage(message);
  ASSERT_NE(nullptr, window_->urlConfirmation());
  EXPECT_TRUE(window_->urlConfirmation()->text().contains(Bare("MIRLA_D1_JID")));
  window_->urlConfirmation()->button(QMessageBox::No)->click();
  EXPECT_FALSE(ProcessEventsUntil(initiated, std::chrono::seconds(2)));

  // Agreed: the call is placed.
  window_->handleCallMessage(message);
  ASSERT_NE(nullptr, window_->urlConfirmation());
  window_->urlConfirmation()->button(QMessageBox::Yes)->click();
  EXPECT_TRUE(ProcessEventsUntil(initiated, std::chrono::seconds(30)));
  bool redacted = false;
  for (const auto& r : log.records()) {
    EXPECT_EQ(std::string::npos, r.text.find(secret.toStdString())) << r.text;
    EXPECT_EQ(std::string::npos, r.text.find(secret.toBase64().toStdString())) << r.text;
    redacted |= r.text.find("pass:<REDACTED>") != std::string::npos;
  }
  EXPECT_TRUE(redacted);
  CloseWindow();
}

TEST_P(DesktopAppProsodyTest, TrayExitSignsOutAndEndsTheProgramWithZero) {
  OpenWindow();
  SignIn(QStringLiteral("demo"), QString::fromStdString(env_["DEMO_PASSWORD"]), false, false);
  ASSERT_TRUE(WaitSignedIn());
  EXPECT_EQ(QStringLiteral("Sign Off (demo)"), window_->signOnOffAction()->text());
  QTimer::singleShot(0, window_.get(), &MoxDesktop::trayExit);
  EXPECT_EQ(0, QCoreApplication::exec());
  EXPECT_TRUE(ProcessEventsUntil([&] { return !window_->session()->isLoggedIn(); },
                                 std::chrono::seconds(10)));
  EXPECT_EQ(QStringLiteral("Sign On"), window_->signOnOffAction()->text());
  window_.reset();
}


// Signed out first, the program ends from the login panel's Exit as main
// ends it (the event loop returns, the sign-out is awaited, the window and
// with it the policy go): every object of the networking runtime is touched
// on its own thread throughout, so no thread check fails.
TEST_P(DesktopAppProsodyTest, ExitFromTheLoginPanelAfterASignOutTouchesNoRuntimeObjectOffItsThread) {
  OpenWindow();
  SignIn(QStringLiteral("demo"), QString::fromStdString(env_["DEMO_PASSWORD"]), false, false);
  ASSERT_TRUE(WaitSignedIn());
  mox::logger::testing::LogCapture log;
  window_->traySignOnOff();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return !window_->session()->isLoggedIn() && window_->loginPanel()->isVisible();
  }, std::chrono::seconds(10)));
  auto* exitBtn = window_->loginPanel()->findChild<QAbstractButton*>(QStringLiteral("exitBtn"));
  ASSERT_NE(nullptr, exitBtn);
  QTimer::singleShot(0, exitBtn, &QAbstractButton::click);
  EXPECT_EQ(0, QCoreApplication::exec());
  window_->awaitSignOut();
  window_.reset();
  for (const auto& r : log.records()) {
    EXPECT_EQ(std::string::npos, r.text.find("ASSERTION FAILED")) << r.file << ":" << r.line << " " << r.text;
  }
}


// The policy reports a sign-out's close as soon as it has sent it, so the
// two-second bound of the wait is not reached against a live server.
TEST_P(DesktopAppProsodyTest, ExitWaitsForTheSignOutBeforeThePolicyGoes) {
  struct Case {
    const char* name;
    bool signedIn;
  } const kCases[] = {
      {"signed in: the sign-out is sent and its close awaited", true},
      {"signed out: nothing to wait for", false},
  };
  for (const Case& c : kCases) {
    OpenWindow();
    if (c.signedIn) {
      SignIn(QStringLiteral("demo"), QString::fromStdString(env_["DEMO_PASSWORD"]), false, false);
      ASSERT_TRUE(WaitSignedIn()) << c.name;
    }
    QElapsedTimer timer;
    timer.start();
    window_->awaitSignOut();
    EXPECT_LE(timer.elapsed(), MoxDesktop::kSignOutWaitMs + 1000) << c.name;
    EXPECT_FALSE(window_->session()->isLoggedIn()) << c.name;
    EXPECT_EQ(QStringLiteral("Sign On"), window_->signOnOffAction()->text()) << c.name;
    window_.reset();
  }
}

// What a new user sees, at the fonts the platform resolves (DejaVu Sans
// for the style sheets' Arial on a Debian desktop) and at 1.5 times their
// size: the sign-in page, the settings panel, the list with the robot and
// bob and the presence menu. Every text fits where it is drawn and stands
// out from what is under it by at least 4.5:1; the screenshots stay in the
// build tree.
TEST_P(DesktopAppProsodyTest, EveryTextFitsAndCanBeReadAtTwoFontSizes) {
  tovo_test::ScriptPeer robot;
  ASSERT_EQ(0u, robot.Start({std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
                             TestBedDir() + "/prosody/prosody.env", "MIRLA_D1"})
                    .find("READY"));
  const QString appStyle = qApp->styleSheet();
  OpenWindow();
  QDialog* settings = window_->settingsDialog();
  // Laid out: the posted layout requests are handled and the window has
  // grown to what its layout needs.
  auto settle = [](QWidget* shown) {
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ProcessEventsUntil([&] {
      QCoreApplication::sendPostedEvents();
      const QSize least = shown->minimumSizeHint().expandedTo(shown->minimumSize());
      return shown->width() >= least.width() && shown->height() >= least.height();
    }));
  };
  auto expectReadable = [&](QWidget* shown, const QString& shot) {
    settle(shown);
    EXPECT_FALSE(tovo_test::SaveScreenshot(shown, shot).isEmpty()) << shot.toStdString();
    EXPECT_EQ("", tovo_test::TextsThatDoNotFit(shown).join("\n").toStdString())
        << shot.toStdString();
    EXPECT_EQ("", tovo_test::TextsBelowContrast(shown, 4.5).join("\n").toStdString())
        << shot.toStdString();
  };
  auto openSettings = [&] {
    window_->showSettings();
    ASSERT_TRUE(ProcessEventsUntil([&] { return settings->isVisible(); }));
  };
  auto closeSettingsWithEscape = [&] {
    // The key goes where the keyboard is: the panel has it once shown.
    EXPECT_TRUE(ProcessEventsUntil([&] { return settings->isActiveWindow(); },
                                   std::chrono::seconds(5)))
        << "the settings panel has the keyboard";
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(nullptr, focus);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(focus, &press);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !settings->isVisible(); }, std::chrono::seconds(5)))
        << "Escape closes the settings panel";
    settings->hide();
  };
  const QString bob = Bare("BOB_JID"), mirla = Bare("MIRLA_D1_JID");
  auto listed = [&] {
    const QStringList rows = Shown(*window_->addressBookPanel()->filterModel());
    return rows.contains("My Tovos: " + mirla) && rows.contains("Contacts: " + bob);
  };

  for (const double factor : {1.0, 1.5}) {
    SCOPED_TRACE(factor);
    const QString size = factor == 1.0 ? QString() : QStringLiteral("_large");
    if (factor != 1.0) tovo_test::ScaleStyleSheetFonts(window_.get(), factor);
    expectReadable(window_.get(), "login_panel" + size);
    openSettings();
    expectReadable(settings, "settings_panel" + size);
    closeSettingsWithEscape();

    SignIn(QStringLiteral("demo"), QString::fromStdString(env_["DEMO_PASSWORD"]), false, false);
    ASSERT_TRUE(WaitSignedIn()) << window_->loginPanel()->status().toStdString();
    ASSERT_TRUE(ProcessEventsUntil(listed))
        << Shown(*window_->addressBookPanel()->filterModel()).join(" | ").toStdString();
    expectReadable(window_.get(), "main_window" + size);
    EXPECT_EQ("", tovo_test::RowsBelowContrast(window_->addressBookPanel()->buddyListTreeView(), 4.5)
                      .join("\n")
                      .toStdString());
    // What the user types into the search box reads as well as the grey
    // "Search" before it.
    QLineEdit* search = window_->addressBookPanel()->searchEdit();
    window_->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window_->isActiveWindow(); }));
    search->setFocus();
    ASSERT_TRUE(ProcessEventsUntil([&] { return search->text().isEmpty(); }));
    search->setText(QStringLiteral("bo"));
    expectReadable(window_.get(), "main_window_search" + size);
    search->clear();
    search->clearFocus();
    QMenu* menu = window_->addressBookPanel()->presenceWidget()->menu();
    menu->popup(window_->mapToGlobal(QPoint(20, 40)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return menu->isVisible(); }));
    settle(menu);
    EXPECT_FALSE(tovo_test::SaveScreenshot(menu, "presence_menu" + size).isEmpty());
    menu->hide();

    window_->session()->logout();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window_->loginPanel()->isVisible(); },
                                   std::chrono::seconds(30)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return window_->loginPanel()->signInButton()->isEnabled(); },
                                   std::chrono::seconds(30)));
  }
  CloseWindow();
  qApp->setStyleSheet(appStyle);
}

// The footer's "?" shows the contact list's help in the program's own help
// window; the page comes from the button's what's-this text.
TEST_P(DesktopAppProsodyTest, TheHelpButtonShowsTheContactListHelp) {
  OpenWindow();
  SignIn(QStringLiteral("demo"), QString::fromStdString(env_["DEMO_PASSWORD"]), false, false);
  ASSERT_TRUE(WaitSignedIn());
  auto* help = window_->addressBookPanel()->findChild<QToolButton*>(QStringLiteral("helpBtn"));
  ASSERT_NE(nullptr, help);
  ASSERT_TRUE(help->isVisible());
  EXPECT_TRUE(help->whatsThis().contains(QStringLiteral("Contact List Help")));
  help->click();
  QTextBrowser* browser = helpWindow();
  ASSERT_NE(nullptr, browser) << "the help window opens";
  EXPECT_TRUE(ProcessEventsUntil([&] { return browser->isVisible(); }));
  EXPECT_EQ(QStringLiteral("Tovo App - Help"), browser->windowTitle());
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Contact List Help")))
      << browser->toPlainText().toStdString();
  EXPECT_FALSE(browser->openLinks()) << "links leave only through the check of their scheme";
  EXPECT_FALSE(tovo_test::SaveScreenshot(browser, "help_window").isEmpty());
  browser->hide();
  CloseWindow();
}

INSTANTIATE_TEST_SUITE_P(Prosody, DesktopAppProsodyTest,
                         ::testing::Values(Server{"prosody", "PROSODY_"}),
                         [](const ::testing::TestParamInfo<Server>& info) {
                           return std::string(info.param.name);
                         });


// TovoApp run as a child process with its own home and settings folder (the
// keyring's bus is inherited). Killed when it goes, if still running.
class AppProcess {
 public:
  AppProcess(const QString& home, const QString& config, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& extraEnv = {}) {
    std::vector<std::string> argv{TOVO_APP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "ASAN_OPTIONS" ||
          extraEnv.count(name)) {
        continue;
      }
      envp.push_back(entry);
    }
    // Qt's offscreen platform leaks its screen when the application object
    // goes, and the stacks of those blocks cannot be unwound to name it: the
    // children run without the leak check (the in-process tests check the
    // program's own code).
    envp.push_back("ASAN_OPTIONS=detect_leaks=0");
    envp.push_back("HOME=" + home.toStdString());
    envp.push_back("XDG_CONFIG_HOME=" + config.toStdString());
    for (const auto& kv : extraEnv) envp.push_back(kv.first + "=" + kv.second);
    std::vector<char*> av, ev;
    for (std::string& a : argv) av.push_back(&a[0]);
    av.push_back(nullptr);
    for (std::string& e : envp) ev.push_back(&e[0]);
    ev.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execve(av[0], av.data(), ev.data());
      _exit(127);
    }
  }
  ~AppProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for the exit; false on a time-out. |code| gets the exit status
  // (-1 for a signal).
  bool WaitExit(std::chrono::milliseconds timeout, int* code) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void Terminate() { kill(pid_, SIGTERM); }
  bool running() {
    int status = 0;
    if (exited_) return false;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Waits until the file at |path| holds |text|.
bool WaitForText(const QString& path, const std::string& text,
                 std::chrono::seconds timeout = std::chrono::seconds(60)) {
  return ProcessEventsUntil([&] { return ReadFile(path).find(text) != std::string::npos; },
                            timeout);
}

class DesktopProgramTest : public DesktopAppTest {
 protected:
  void SetUp() override {
    DesktopAppTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(home_.isValid());
  }
  QString Log() const { return home_.filePath(QStringLiteral("MoxDesktop.log")); }
  QTemporaryDir home_;
};

TEST_P(DesktopProgramTest, TovoAppSignsInByItselfWithTheKeyringsPasswordAndListsTheRobot) {
  const std::string password = env_["DEMO_PASSWORD"];
  ASSERT_TRUE(PasswordStore::write(QStringLiteral("demo"), QString::fromStdString(password)));
  {
    std::unique_ptr<QSettings> settings = openUiSettings();
    settings->setValue(QStringLiteral("login/username"), QStringLiteral("demo"));
    settings->setValue(QStringLiteral("login/savePassword"), true);
    settings->setValue(QStringLiteral("login/autoLogin"), true);
    settings->setValue(QStringLiteral("logging/fileLogLevel"), 1);
  }
  tovo_test::ScriptPeer robot;
  ASSERT_EQ(0u, robot.Start({std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
                             TestBedDir() + "/prosody/prosody.env", "MIRLA_D1"})
                    .find("READY"));
  AppProcess app(home_.path(), config_.path(), {"-m"});
  ASSERT_TRUE(WaitForText(Log(), "====== MoxDesktop Started (Version: 3.")) << ReadFile(Log());
  ASSERT_TRUE(WaitForText(Log(), "MoxDesktop::BuddyUpdatedHandler " + env_["MIRLA_D1_JID"] +
                                     " online"))
      << ReadFile(Log());
  EXPECT_TRUE(app.running());
  app.Terminate();
  int code = 0;
  ASSERT_TRUE(app.WaitExit(std::chrono::seconds(20), &code));
  EXPECT_EQ(std::string::npos, ReadFile(Log()).find(password)) << "no password in the log";
  openUiSettings()->sync();
  const std::string ini = ReadFile(IniPath());
  EXPECT_NE(std::string::npos, ini.find("consoleLogLevel=")) << ini;
  EXPECT_EQ(std::string::npos, ini.find(password)) << ini;
}


int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_P(DesktopProgramTest, ALaterLaunchHandsItsUrlToTheRunningInstanceAndEnds) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(nullptr, runtime) << "the keyring session gives a runtime folder";
  const std::string socket = std::string(runtime) + "/TovoApp/instance";
  // The hand-offs are logged at Info; a new user's file level is Error.
  openUiSettings()->setValue(QStringLiteral("logging/fileLogLevel"), 2);
  AppProcess first(home_.path(), config_.path(), {});
  ASSERT_TRUE(WaitForText(Log(), "====== MoxDesktop Started")) << ReadFile(Log());
  ASSERT_TRUE(ProcessEventsUntil([&] { return QFileInfo::exists(QString::fromStdString(socket)); }));
  struct stat st;
  ASSERT_EQ(0, stat(socket.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  const std::string secret = "pw-" + std::to_string(getpid());
  const std::string target = env_["MIRLA_D1_JID"];
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string handled;  // What the running instance logs.
  } const kCases[] = {
      {"pass split over two arguments",
       {"--url", "--", "tovo://tovo?user=demo&pa", "ss=" + secret + "&target=" + target},
       "Handling message: urlhandler;user:ZGVtbw==;pass:<REDACTED>;target:"},
      {"pass spelt p%61ss", {"--url", "--", "tovo://tovo?p%61ss=" + secret + "&target=" + target},
       "Handling message: urlhandler;user:;pass:<REDACTED>;target:"},
      {"no URL", {}, "Handling message: AppLaunch"},
  };
  for (const Case& c : kCases) {
    const int before = Count(ReadFile(Log()), c.handled);
    QElapsedTimer timer;
    timer.start();
    AppProcess later(home_.path(), config_.path(), c.args);
    int code = -2;
    ASSERT_TRUE(later.WaitExit(std::chrono::seconds(15), &code)) << c.name;
    EXPECT_EQ(0, code) << c.name;
    EXPECT_LT(timer.elapsed(), 5000) << c.name;
    EXPECT_TRUE(ProcessEventsUntil([&] { return Count(ReadFile(Log()), c.handled) > before; }))
        << c.name << "\n" << ReadFile(Log());
  }
  const std::string log = ReadFile(Log());
  EXPECT_EQ(1, Count(log, "====== MoxDesktop Started")) << "no later launch got as far";
  EXPECT_EQ(std::string::npos, log.find(secret)) << log;
  openUiSettings()->sync();
  EXPECT_EQ(std::string::npos, ReadFile(IniPath()).find(secret));

  // "-m" first starts an instance beside it.
  AppProcess beside(home_.path(), config_.path(), {"-m"});
  EXPECT_TRUE(ProcessEventsUntil([&] { return Count(ReadFile(Log()), "====== MoxDesktop Started") == 2; }))
      << ReadFile(Log());
  EXPECT_TRUE(beside.running());
  EXPECT_TRUE(first.running());
}

// Qt WebEngine ends the whole process with exit() when its sandbox cannot
// start as root, the first time a page is made (a call's chat window, in
// the middle of the call): as root without the sandbox turned off, the
// program ends at once with status 1 instead, before any window or sign-in.
TEST_P(DesktopProgramTest, AsRootWithTheWebEngineSandboxOnTovoAppEndsBeforeItStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "only root meets the sandbox's refusal";
  openUiSettings()->setValue(QStringLiteral("logging/fileLogLevel"), 2);
  AppProcess app(home_.path(), config_.path(), {"-m"},
                 {{"QTWEBENGINE_DISABLE_SANDBOX", ""}, {"QTWEBENGINE_CHROMIUM_FLAGS", ""}});
  int code = -2;
  ASSERT_TRUE(app.WaitExit(std::chrono::seconds(15), &code));
  EXPECT_EQ(1, code);
  EXPECT_EQ(std::string::npos, ReadFile(Log()).find("MoxDesktop Started")) << ReadFile(Log());
}

INSTANTIATE_TEST_SUITE_P(Prosody, DesktopProgramTest,
                         ::testing::Values(Server{"prosody", "PROSODY_"}),
                         [](const ::testing::TestParamInfo<Server>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
