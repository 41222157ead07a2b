// The diagnostics window over the UI model, the real proxies and the
// stand-in policy (which records what the window asks and answers the
// statistics queries from the test's maps), offscreen, with screenshots in
// the build tree: the tabs for a person and a robot with and without
// "TOVO_DEBUG", the refresh and its timer, both clipboard copies, and the
// robot tab: joystick through the drive script (shaped, clamped, a stop on
// release, a stop when the script runs past its bound), the syntax check,
// Defaults answered No, the tilt range, the user's drive.js and its
// rights, read-outs only for this call, remote audio and the Sim page.
#include "Desktop/app/debugdialog.h"

#include <sys/stat.h>

#include <cmath>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Desktop/app/testing/robotrequestpolicy.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/joystick.h"
#include "gtest/gtest.h"
#include "logger/testing/logcapture.h"
#include "net/xmpp/moxconstants.h"

// GoogleTest finds this overload by argument-dependent lookup, so it stands in QString's own
// global namespace and not in the unnamed one below. With it a failed EXPECT_EQ prints both
// strings as quoted text instead of a dump of their characters.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Reason = mox::UiPolicyRemoteAudioNotifications::RevokeReason;

// Runs during static initialisation, before the first test starts. GoogleTest takes ownership of
// the environment, so nothing here deletes the pointer.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

const char kRobotFull[] = "mirla-r1@tovo.test/robot";
// SetUp adds no buddy for this address. The tests use it as the sender of reports that the window
// has to ignore.
const char kOtherRobot[] = "mirla-u1@tovo.test/robot";
const char kHanaFull[] = "hana@tovo.test/pc";
const char kCall[] = "call-7";

using DiagPolicy = tovo_test::RobotRequestPolicy;

// Sets "TOVO_DEBUG" for a scope.
class DebugEnv {
 public:
  // Null and "" are different cases: null removes the variable, while "" goes to qputenv as an
  // empty value. The first test's table uses both.
  explicit DebugEnv(const char* value) {
    if (value) qputenv("TOVO_DEBUG", value); else qunsetenv("TOVO_DEBUG");
  }
  // Removes the variable rather than restoring an earlier value, so scopes don't nest and a value
  // from the shell is gone after the first scope ends.
  ~DebugEnv() { qunsetenv("TOVO_DEBUG"); }
};

// Each test gets a fresh fixture, hence its own settings folder, policy and model. Reports enter
// through the proxies of root_, the window reacts, and what it asks for ends up in policy_, where
// Sent() reads it back.
class DebugDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tovo_test::GuiApplication();
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    // Settings and the script file go into this folder, so a test without it must stop before
    // anything is written elsewhere.
    ASSERT_TRUE(config_.isValid());
    // A default-constructed QSettings builds its file path from these two names, the default
    // format and the path set for that format. All four must be in place before the first settings
    // read.
    QCoreApplication::setOrganizationName(QStringLiteral("Tovo Zuzedaridevoro"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovo App"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    // Comes after the path change, so that drive settings are read from this test's empty folder
    // and not carried over from the test before.
    DriveSettings::invalidate();
    using Sub = mox::UiPolicyBuddyNotifications::Subscription;
    for (const char* bare : {"mirla-r1@tovo.test", "hana@tovo.test"}) {
      root_.buddyManager()->BuddyUpdate(bare, bare, "", {}, Sub(3));
    }
    for (const char* full : {kRobotFull, kHanaFull}) {
      root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    }
    // The person at kHanaFull gets no capabilities. That difference is what the "person" case
    // relies on: no device tab and no status subscription, even with debugging on.
    root_.buddyManager()->ReceivedCapabilities(
        kRobotFull, {jabber::NS_MOX_MIRLA.str(), jabber::NS_MOX_MOTION.str(), jabber::NS_AUDIOCTRL.str()});
    // Filling the model may already have reached the policy. Clearing here lets each test count
    // calls from zero.
    policy_.ClearCalls();
  }
  // The window goes first, so it is no longer listening while the chat manager drops the chat it
  // was built on.
  void TearDown() override {
    dialog_.reset();
    session_.chatManager()->reset();
  }
  // A video call with |full| and the window for its chat.
  DebugDialog* Open(const char* full, const char* debug) {
    // The call is announced the way the policy would report it, and the model creates the chat in
    // response. The lookup by call id then has to find it.
    root_.callManager()->CallCreated(kCall, full, true, true, true);
    chat_ = session_.chatManager()->findChatByCallId(QString::fromLatin1(kCall));
    // ASSERT_NE returns without a value, so it can't be used in a function that returns a pointer.
    EXPECT_NE(nullptr, chat_);
    // The variable is set only until Open returns. The tests use the device tab long after that,
    // so the choice of tabs has to be made in the constructor.
    DebugEnv env(debug);
    dialog_.reset(new DebugDialog(chat_));
    dialog_->resize(500, 550);
    // Drops what the constructor itself sent, such as SubscribeStatus. A test that checks those
    // calls must build the window itself, as the first one does.
    policy_.ClearCalls();
    return dialog_.get();
  }
  const Ui_DebugDialogClass& ui() { return dialog_->ui(); }
  QStringList Tabs() {
    QStringList names;
    for (int i = 0; i < ui().tabWidget->count(); ++i) names << ui().tabWidget->tabText(i);
    return names;
  }
  std::vector<std::string> Sent(const char* name) { return policy_.Sent(name); }
  // Joining the column into one string lets a single comparison check the number of rows, their
  // names and their order. Each row must have an item in column 0, because the pointer is used
  // unchecked.
  QString Column0(QTableWidget* table) {
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row) names << table->item(row, 0)->text();
    return names.join(QLatin1Char('|'));
  }
  // grab() also renders a widget that was never shown, so callers may skip show(). The directory
  // macro must expand to a string literal, since it is joined to "/" at compile time.
  void Shot(const char* name) {
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    EXPECT_TRUE(dialog_->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/") +
                                     QLatin1String(name) + QStringLiteral(".png")));
  }
  // Beside the settings file, in the folder the settings path gives.
  QString ScriptFile() const { return DebugDialog::userDriveScriptPath(); }

  QTemporaryDir config_;
  // Declaration order matters from here on: root_ takes the address of policy_ and session_ that
  // of root_, so each must be constructed after the one it points to. Destruction runs the other
  // way round.
  DiagPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  // Borrowed from the chat manager and looked up anew after each chatManager()->reset().
  Chat* chat_ = nullptr;
  std::unique_ptr<DebugDialog> dialog_;
};

TEST_F(DebugDialogTest, TheTabsFollowTheFarEndAndTovoDebug) {
  // The device tab needs a robot and a non-empty "TOVO_DEBUG" together, so only the last row has
  // three tabs. The status subscription depends on the robot alone: both rows without a usable
  // value still expect it.
  struct Case {
    const char* name;
    const char* full;
    const char* debug;
    QStringList tabs;
    bool subscribed;
  } const kCases[] = {
      {"person", kHanaFull, "1", {"Video", "Audio"}, false},
      {"robot_without_debug", kRobotFull, nullptr, {"Video", "Audio"}, true},
      {"robot_with_empty_debug", kRobotFull, "", {"Video", "Audio"}, true},
      {"robot_with_debug", kRobotFull, "1", {"Video", "Audio", "Tovo Device"}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    session_.chatManager()->reset();
    // Cleared after the reset, so that anything the previous round's window sent when its chat
    // went away doesn't mix with the subscription compared below.
    policy_.ClearCalls();
    root_.callManager()->CallCreated(kCall, c.full, true, true, true);
    chat_ = session_.chatManager()->findChatByCallId(QString::fromLatin1(kCall));
    ASSERT_NE(nullptr, chat_);
    {
      DebugEnv env(c.debug);
      // The new window is built before reset() deletes the old one, so for a moment both exist.
      // The scope ends right after, and the checks below run with the variable unset.
      dialog_.reset(new DebugDialog(chat_));
    }
    EXPECT_EQ(QStringLiteral("Diagnostics"), dialog_->windowTitle());
    EXPECT_EQ(c.tabs, Tabs());
    const std::vector<std::string> subscription = Sent("SubscribeStatus");
    if (c.subscribed) {
      EXPECT_EQ(std::vector<std::string>{std::string("SubscribeStatus ") + c.full + " true"},
                subscription);
    } else {
      EXPECT_TRUE(subscription.empty());
    }
    Shot(c.name);
  }
}

TEST_F(DebugDialogTest, TheTablesRefreshEachSecondWithTheEntriesInKeyOrder) {
  Open(kRobotFull, nullptr);
  // The window is neither shown nor marked active yet, and either of these would start the timer.
  EXPECT_FALSE(dialog_->statsRefreshing());
  dialog_->setCallActive(true);
  dialog_->setCallActive(true);
  EXPECT_TRUE(dialog_->statsRefreshing()) << "marked active twice, still running";
  // qWaitFor runs the event loop, without which the timer could not fire. The limit of 3000 ms
  // leaves room for about three ticks of one second. Four rows is the size of the policy's initial
  // video map.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui().videoStatsTable->rowCount() == 4; }, 3000));
  // Byte-wise: capitals before lower case.
  EXPECT_EQ(QStringLiteral("Round-Trip Time (ms)|State|Video Frames Sent|a lower-case name"),
            Column0(ui().videoStatsTable));
  EXPECT_EQ(QStringLiteral("42"), ui().videoStatsTable->item(0, 1)->text());
  EXPECT_EQ(QStringLiteral("Media Type|Network Packets Lost"), Column0(ui().audioStatsTable));
  // Exactly one query is expected: the wait ends soon after the rows appear, well before another
  // second has passed, and the repeated setCallActive(true) must not have added a query of its
  // own.
  EXPECT_EQ(std::vector<std::string>{"GetVideoStatistics ''"}, Sent("GetVideoStatistics"))
      << "the current call, by an empty id";

  // The next tick shows the next answer, rows and all.
  policy_.video = {{"Capture FPS", "15"}};
  // The table has to shrink from four rows to one, which fails if a refresh only overwrites rows
  // and leaves the surplus ones standing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui().videoStatsTable->rowCount() == 1; }, 3000));
  EXPECT_EQ(QStringLiteral("Capture FPS"), Column0(ui().videoStatsTable));
  dialog_->show();
  Shot("refreshing_video_tab");
  // The window is still shown on the video tab, which by itself would start a refresh. Ending the
  // call stops it all the same.
  dialog_->setCallActive(false);
  EXPECT_FALSE(dialog_->statsRefreshing());
}

TEST_F(DebugDialogTest, ShowingStartsTheRefreshOnlyOnAStatisticsTab) {
  Open(kRobotFull, "1");
  // Index 2 is the device tab, present because the window was opened with "1". QTabWidget ignores
  // an index it doesn't have, so without that tab the window would stay on the video page and the
  // next check would fail.
  ui().tabWidget->setCurrentIndex(2);
  dialog_->show();
  EXPECT_FALSE(dialog_->statsRefreshing()) << "shown on the device tab";
  ui().tabWidget->setCurrentIndex(0);
  EXPECT_FALSE(dialog_->statsRefreshing()) << "a tab change starts nothing";
  // The decision is made when the window is shown, so it has to be hidden and shown again for the
  // new tab to count.
  dialog_->hide();
  dialog_->show();
  EXPECT_TRUE(dialog_->statsRefreshing()) << "shown on the video tab";
  dialog_->setCallActive(true);
  dialog_->hide();
  EXPECT_FALSE(dialog_->statsRefreshing()) << "hiding stops it, the call active or not";
}

TEST_F(DebugDialogTest, ACopyQueriesAfreshWhileActiveAndCopiesTheShownRowsWhenNot) {
  Open(kRobotFull, nullptr);
  // Calls the slot by name through the meta-object system. Caller and window share a thread, so it
  // runs directly and the table is filled on return, without waiting for a tick.
  QMetaObject::invokeMethod(dialog_.get(), "updateStats");
  ASSERT_EQ(4, ui().videoStatsTable->rowCount());
  // The policy's answers now differ from the rows on screen, so the copied text reveals its
  // source: "Round-Trip Time (ms)" means the table, "Capture FPS" a new query.
  policy_.video = {{"Capture FPS", "15"}};
  policy_.audio = {{"Media Type", "audio"}};

  // Inactive: the rows as shown.
  ui().videoClipboardBtn->click();
  QString text = QApplication::clipboard()->text();
  // The test leaves open what follows the comma in the header, so it checks the start and the rows
  // separately instead of the whole text.
  EXPECT_TRUE(text.startsWith(QStringLiteral("Video Call Statistics, "))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\n\nRound-Trip Time (ms): 42\nState: Connected\n"
                                           "Video Frames Sent: 120\na lower-case name: 1\n")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Capture FPS")));

  // Active: asked again.
  dialog_->setCallActive(true);
  // No event loop runs between setCallActive and this click, so a timer tick can't be what brought
  // the new rows.
  ui().videoClipboardBtn->click();
  text = QApplication::clipboard()->text();
  EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nCapture FPS: 15\n"))) << text.toStdString();
  ui().audioClipboardBtn->click();
  text = QApplication::clipboard()->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Audio Call Statistics, ")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nMedia Type: audio\n"))) << text.toStdString();

  // Active without a call: the header alone.
  root_.callManager()->CallDestroyed(kCall, mox::CallDisposition::LocalEnded);
  ASSERT_FALSE(chat_->hasCallControl());
  ui().audioClipboardBtn->click();
  text = QApplication::clipboard()->text();
  EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Media Type")));
}

TEST_F(DebugDialogTest, TheJoystickDrivesThroughTheScriptShapedAndClamped) {
  Open(kRobotFull, "1");
  // A script whose values leave the legal range, and one angle that is not
  // a number.
  ui().driveScript->setPlainText(QStringLiteral(
      "function GetLinearSpeed(s, a) { return s * 4; }\n"
      "function GetAngularSpeed(s, a) { return a / 2; }\n"));
  // setPlainText triggers the syntax check at once, so the button is already enabled here. After
  // Apply it is disabled again, as there is nothing new to apply.
  ASSERT_TRUE(ui().applyScriptBtn->isEnabled());
  ui().applyScriptBtn->click();
  EXPECT_FALSE(ui().applyScriptBtn->isEnabled());
  // The joystick's signal is emitted directly, with no mouse involved. With the script above, 0.1
  // * 4 gives 0.4 and 0.5 / 2 gives 0.25. The next call gives 0.9 * 4 = 3.6, which is clamped to
  // 1, and -0.5 / 2 = -0.25.
  Q_EMIT ui().joystick->drive(0.1f, 0.5f, false);
  Q_EMIT ui().joystick->drive(0.9f, -0.5f, true);
  EXPECT_EQ((std::vector<std::string>{"Drive call-7 0.4 0.25 false true",
                                      "Drive call-7 1 -0.25 true true"}),
            Sent("Drive"));
  // The label shows the values that were sent, after script and clamping, not the joystick's own
  // 0.9 and -0.5.
  EXPECT_EQ(QStringLiteral("Speed: 1.000, Angle: -0.250"), ui().speedAngleLabel->text());
  Q_EMIT ui().joystick->activated(true);
  EXPECT_TRUE(Sent("Stop").empty()) << "pressing stops nothing";
  // The release alone must send the stop and set the label back to zero; the press before it has
  // sent nothing.
  Q_EMIT ui().joystick->activated(false);
  EXPECT_EQ(std::vector<std::string>{"Stop call-7"}, Sent("Stop"));
  EXPECT_EQ(QStringLiteral("Speed: 0.000, Angle: 0.000"), ui().speedAngleLabel->text());
  dialog_->show();
  ui().tabWidget->setCurrentIndex(2);
  Shot("device_drive_page");
}

TEST_F(DebugDialogTest, AScriptPastItsBoundIsCutAndStopsTheRobot) {
  Open(kRobotFull, "1");
  ui().driveScript->setPlainText(QStringLiteral(
      "function GetLinearSpeed(s, a) { for (;;) {} }\n"
      "function GetAngularSpeed(s, a) { return a; }\n"));
  // An endless loop is valid syntax, so Apply accepts it. The bound can take effect only once the
  // script is run by a drive signal.
  ui().applyScriptBtn->click();
  QElapsedTimer clock;
  clock.start();
  Q_EMIT ui().joystick->drive(0.5f, 0.0f, false);
  // The signal is handled before emit returns, so the elapsed time covers the whole script run. If
  // the loop were not cut, the test would hang at the emit and not get here.
  EXPECT_LT(clock.elapsed(), 2000) << "the loop was cut";
  // GetAngularSpeed alone would have returned a value, but a half-computed command must not go
  // out. The robot gets a stop instead.
  EXPECT_TRUE(Sent("Drive").empty());
  EXPECT_EQ(std::vector<std::string>{"Stop call-7"}, Sent("Stop"));
  // The built-in script drives again.
  ui().driveScript->setPlainText(DebugDialog::builtInDriveScript());
  ui().applyScriptBtn->click();
  // Shows that the cut leaves no lasting state behind: with a working script applied, the same
  // movement reaches the robot. The count is one because the cut run sent nothing.
  Q_EMIT ui().joystick->drive(0.5f, 0.0f, false);
  EXPECT_EQ(1u, Sent("Drive").size());
}

TEST_F(DebugDialogTest, TheSyntaxCheckGatesApplyAndRunsNothing) {
  Open(kRobotFull, "1");
  // Only syntax counts here. The first text defines one of the two functions and still passes, and
  // the loop passes although it would never end. If the check ran the text, that case would hang
  // or be cut short.
  struct Case {
    const char* name;
    const char* text;
    bool valid;
  } const kCases[] = {
      {"functions", "function GetLinearSpeed(s, a) { return s; }", true},
      {"missing_brace", "function GetLinearSpeed(s, a) { return s; ", false},
      {"endless_loop_is_valid_and_not_run", "while (true) {}", true},
      {"stray_token", "var = 3;", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ui().driveScript->setPlainText(QString::fromLatin1(c.text));
    EXPECT_EQ(c.valid, ui().applyScriptBtn->isEnabled());
    EXPECT_EQ(c.valid, ui().validScriptLabel->text().contains(QStringLiteral("Script is valid")));
  }
  // The last case left an invalid script in the editor, and the screenshot depends on that. A
  // valid row added at the end of the table would change what it shows.
  dialog_->show();
  ui().tabWidget->setCurrentIndex(2);
  Shot("device_script_not_valid");
}

TEST_F(DebugDialogTest, DefaultsAnsweredNoChangesNothingAndYesOnlyTheText) {
  Open(kRobotFull, "1");
  const QString mine = QStringLiteral("function GetLinearSpeed(s, a) { return s; }\n"
                                      "function GetAngularSpeed(s, a) { return a; }\n");
  ui().driveScript->setPlainText(mine);
  // Applies a script that differs from the built-in one, so the last check can tell the applied
  // script from the text in the editor.
  ui().applyScriptBtn->click();
  for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    // The click on Defaults blocks in the message box's own event loop. The answer must therefore
    // be queued beforehand: the zero timer fires inside that loop and presses the button. Without
    // it the click would not return.
    QTimer::singleShot(0, [answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(nullptr, box);
      EXPECT_EQ(QStringLiteral("Defaults Warning"), box->windowTitle());
      // No is the default button, so pressing Enter by habit keeps the user's script.
      EXPECT_EQ(QMessageBox::No, box->standardButton(box->defaultButton()));
      box->button(answer)->click();
    });
    ui().defaultScriptBtn->click();
    if (answer == QMessageBox::No) {
      EXPECT_EQ(mine, ui().driveScript->toPlainText());
    }
  }
  EXPECT_EQ(DebugDialog::builtInDriveScript(), ui().driveScript->toPlainText());
  EXPECT_EQ(mine, MotionManager::driveScript()) << "not applied until Apply";
}

TEST_F(DebugDialogTest, TheTiltSliderSendsTwoToThree) {
  Open(kRobotFull, "1");
  // The slider's 0 to 100 maps onto a tilt of 2 to 3, as 2 + value / 100: 100 gives 3, 0 gives 2
  // and 50 gives 2.5. A slider signals only real changes, so consecutive values must differ for
  // each to send a command.
  ui().cameraSlider->setValue(100);
  EXPECT_EQ(QStringLiteral("3"), ui().cameraValue->text());
  ui().cameraSlider->setValue(0);
  EXPECT_EQ(QStringLiteral("2"), ui().cameraValue->text());
  ui().cameraSlider->setValue(50);
  EXPECT_EQ((std::vector<std::string>{"SetCameraTilt call-7 3", "SetCameraTilt call-7 2",
                                      "SetCameraTilt call-7 2.5"}),
            Sent("SetCameraTilt"));
}

TEST_F(DebugDialogTest, TheIrSwitchAndTheAccelerationGoWhereTheyBelong) {
  Open(kRobotFull, "1");
  // The box says "disable" while the command says "enable", so the value is inverted on the way:
  // checked sends false, unchecked sends true.
  ui().disableIR->setChecked(true);
  ui().disableIR->setChecked(false);
  EXPECT_EQ((std::vector<std::string>{"EnableIrObstacleAvoidance call-7 false",
                                      "EnableIrObstacleAvoidance call-7 true"}),
            Sent("EnableIrObstacleAvoidance"));
  EXPECT_EQ(9000, ui().accelDuration->value()) << "the stored default";
  EXPECT_EQ(QStringLiteral("9000 ms"), ui().accelLabel->text());
  ui().accelDuration->setValue(2500);
  // Forces the next read to come from the stored settings, which proves that moving the slider
  // saved the value.
  DriveSettings::invalidate();
  EXPECT_EQ(2500, DriveSettings::accelerationDuration());
}

TEST_F(DebugDialogTest, TheUsersScriptFileIsReadOnlyWhenItIsSafe) {
  struct Case {
    const char* name;
    // The owner may read and write in all three rows. A write right for the group or for others is
    // enough on its own to make the window use the built-in script.
    QFileDevice::Permissions permissions;
    bool used;
  } const kCases[] = {
      {"owner_only", QFileDevice::ReadOwner | QFileDevice::WriteOwner, true},
      {"group_writable", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteGroup,
       false},
      {"other_writable", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteOther,
       false},
  };
  // Returns constants of its own, so the editor's text shows which script was loaded.
  const QString planted = QStringLiteral("function GetLinearSpeed(s, a) { return 0.125; }\n"
                                         "function GetAngularSpeed(s, a) { return 0; }\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    session_.chatManager()->reset();
    // Each round starts with a new file, so neither content nor rights of the previous one carry
    // over.
    QFile::remove(ScriptFile());
    QDir().mkpath(QFileInfo(ScriptFile()).absolutePath());
    {
      // The inner scope closes the file, which flushes it before its rights are changed and the
      // window reads it.
      QFile file(ScriptFile());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(planted.toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(ScriptFile(), c.permissions));
    // Must exist before the window is opened, since the script is read, and a refusal logged,
    // while the window is being built.
    mox::logger::testing::LogCapture log;
    Open(kRobotFull, "1");
    EXPECT_EQ(c.used ? planted : DebugDialog::builtInDriveScript(), ui().driveScript->toPlainText());
    EXPECT_EQ(!c.used, log.Has("ignoring the drive script"));
    // A refused file is left as it was.
    QFile file(ScriptFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(planted.toUtf8(), file.readAll());
  }
}

TEST_F(DebugDialogTest, AScriptFileOverItsBoundIsRefused) {
  QDir().mkpath(QFileInfo(ScriptFile()).absolutePath());
  // 3 bytes of "// ", the bound itself and a newline make kMaxScriptBytes + 4. The text is one
  // long comment and so valid script, which leaves the size as the only reason to refuse it.
  const QByteArray big = "// " + QByteArray(DebugDialog::kMaxScriptBytes, 'x') + "\n";
  {
    QFile file(ScriptFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(big);
  }
  // Owner-only rights rule out the refusal for rights, so the outcome must come from the size
  // check.
  ASSERT_TRUE(QFile::setPermissions(ScriptFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  mox::logger::testing::LogCapture log;
  Open(kRobotFull, "1");
  EXPECT_EQ(DebugDialog::builtInDriveScript(), ui().driveScript->toPlainText());
  EXPECT_TRUE(log.Has("larger than"));
  QFile file(ScriptFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(big.size(), file.size()) << "left as it was";
}

TEST_F(DebugDialogTest, ApplyWritesBesideTheSettingsForTheUserAlone) {
  {
    DebugEnv none(nullptr);
    // Built by hand instead of through Open to look at the state after a robot's window without
    // debugging. Reading or writing the script belongs to the device tab.
    root_.callManager()->CallCreated(kCall, kRobotFull, true, true, true);
    chat_ = session_.chatManager()->findChatByCallId(QString::fromLatin1(kCall));
    dialog_.reset(new DebugDialog(chat_));
  }
  EXPECT_FALSE(QFile::exists(ScriptFile())) << "without the tab no file is written";
  // The same call id is used again by Open, so the first chat has to go.
  session_.chatManager()->reset();
  Open(kRobotFull, "1");
  ASSERT_TRUE(QFile::exists(ScriptFile())) << "the first window of a run writes it";
  ui().driveScript->setPlainText(QStringLiteral("function GetLinearSpeed(s, a) { return s; }"));
  ui().applyScriptBtn->click();
  QFile file(ScriptFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QByteArray("function GetLinearSpeed(s, a) { return s; }"), file.readAll());
  // The mask limits the comparison to the read and write bits of owner, group and others, because
  // Qt may also report the rights of the current user as separate flags. Equality then demands
  // both owner bits and none of the other four.
  EXPECT_EQ(QFileDevice::ReadOwner | QFileDevice::WriteOwner,
            file.permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                  QFileDevice::ReadOther | QFileDevice::WriteOther));
  EXPECT_EQ(QFileInfo(QSettings().fileName()).absolutePath(),
            QFileInfo(DebugDialog::userDriveScriptPath()).absolutePath());
  // Confirms that the redirection in SetUp works, so the tests don't touch the script of the
  // person running them.
  EXPECT_TRUE(QFileInfo(ScriptFile()).absolutePath().startsWith(config_.path()));
}

TEST_F(DebugDialogTest, ReadOutsShowOnlyThisCallsReports) {
  Open(kRobotFull, "1");
  RemoteStatusControlProxy* status = root_.remoteStatusControl();
  MotionControlProxy* motion = root_.motionControl();
  // Another robot's and another call's reports change nothing.
  status->BumperSensors(kOtherRobot, true, true);
  status->ProximitySensors(kOtherRobot, true, true, true, true, true, true, true);
  motion->MotionStateChanged("call-9", mox::UiPolicyMotionNotifications::MotionState(1));
  motion->Parked("call-9", true);
  EXPECT_EQ(QStringLiteral("-"), ui().leftBumperLabel->text());
  EXPECT_EQ(QStringLiteral("-"), ui().tableLabel->text());
  EXPECT_EQ(QStringLiteral("-"), ui().motionStateLabel->text());
  EXPECT_EQ(QStringLiteral("-"), ui().parkedLabel->text());

  status->BumperSensors(kRobotFull, true, false);
  // The flags stand for left wall, right wall, left cliff, right cliff, table, rear and rear wall.
  // Here the second, fifth and seventh are set, so table and rear wall must read On.
  status->ProximitySensors(kRobotFull, false, true, false, false, true, false, true);
  EXPECT_EQ(QStringLiteral("<font color=\"#007700\"><b>On</b></font>"), ui().leftBumperLabel->text());
  EXPECT_EQ(QStringLiteral("<font color=\"#828282\">Off</font>"), ui().rightBumperLabel->text());
  EXPECT_TRUE(ui().tableLabel->text().contains(QStringLiteral("On")));
  EXPECT_TRUE(ui().rearWallLabel->text().contains(QStringLiteral("On")));
  struct Case {
    // 7 has no text of its own and stands for any state the window doesn't know, which must not
    // leave the previous text in place.
    int state;
    const char* text;
  } const kStates[] = {{0, "Stopped"}, {1, "Moving"}, {2, "Halted"}, {7, "Unknown"}};
  for (const Case& c : kStates) {
    motion->MotionStateChanged(kCall, mox::UiPolicyMotionNotifications::MotionState(c.state));
    EXPECT_EQ(QString::fromLatin1(c.text), ui().motionStateLabel->text());
  }
  motion->EmergencyStop(kCall, mox::UiPolicyMotionNotifications::EStopReason(3));
  // Angle comes before distance, as the labels checked below show: 2.25 is this call's last
  // argument and -0.5 the first of FoundDock. Both are exact in binary, so their text has no
  // rounding digits.
  motion->NorthStarInRange(kCall, true, 1.5f, 2.25f);
  motion->FoundDock(kCall, -0.5f, 3.0f);
  motion->MotorStuck(kCall, false, true);
  EXPECT_EQ(QStringLiteral("Stopped"), ui().emergencyStopLabel->text());
  EXPECT_EQ(QStringLiteral("2.25"), ui().northStarDistanceLabel->text());
  EXPECT_EQ(QStringLiteral("-0.5"), ui().dockAngleLabel->text());
  EXPECT_TRUE(ui().motorStuckRightLabel->text().contains(QStringLiteral("On")));
  // The read-out keeps six significant digits, so 0.333333333 appears as 0.333333.
  dialog_->setMotion(0.333333333f, -1.0f);
  EXPECT_EQ(QStringLiteral("0.333333"), ui().currentSpeed->text());
  EXPECT_EQ(QStringLiteral("-1"), ui().currentAngle->text());
  dialog_->show();
  ui().tabWidget->setCurrentIndex(2);
  ui().motionBtn->click();
  Shot("device_motion_page");
  ui().sensorsBtn->click();
  EXPECT_EQ(1, ui().deviceStackedWidget->currentIndex());
  Shot("device_sensors_page");
}

TEST_F(DebugDialogTest, RemoteAudioRequestsAndGrantsOfThisRobot) {
  Open(kRobotFull, "1");
  EXPECT_FALSE(ui().micSelectGB->isEnabled());
  // isHidden() asks whether the label itself was hidden. isVisible() would be false for every
  // widget here, since the window is not shown.
  EXPECT_TRUE(ui().requestAudioReason->isHidden());
  RemoteAudioControlProxy* audio = root_.remoteAudioControl();
  audio->RemoteAudioControlUpdated(kOtherRobot, true, Reason(0));
  EXPECT_FALSE(ui().micSelectGB->isEnabled()) << "another robot's grant";
  // A grant does three things at once: it enables the group, checks the box, and asks the robot
  // for its current speaker level and microphone selection. The single request of each kind shows
  // that the other robot's grant asked for nothing.
  audio->RemoteAudioControlUpdated(kRobotFull, true, Reason(0));
  EXPECT_TRUE(ui().micSelectGB->isEnabled());
  EXPECT_TRUE(ui().acquireRemoteAudioCB->isChecked());
  EXPECT_EQ((std::vector<std::string>{std::string("RequestRemoteSpeakerLevel ") + kRobotFull}),
            Sent("RequestRemoteSpeakerLevel"));
  EXPECT_EQ(1u, Sent("RequestRemoteMicSelection").size());
  audio->RemoteMicSelectionUpdated(kRobotFull, mox::MicSelection::FrontMics);
  EXPECT_TRUE(ui().frontMicRB->isChecked());
  audio->RemoteMicSelectionUpdated(kRobotFull, mox::MicSelection::Enum(7));
  EXPECT_TRUE(ui().frontMicRB->isChecked()) << "an unknown selection changes nothing";
  // A robot's level outside [0, 1] is clamped, one that is no number
  // changes nothing.
  audio->RemoteSpeakerLevelUpdated(kRobotFull, 7.0f);
  EXPECT_EQ(100, ui().remoteSpeakerLevel->value());
  // NaN compares false with both ends of the range, so a plain clamp doesn't deal with it and it
  // needs a check of its own. The slider stays at the 100 left by the clamped 7.0.
  audio->RemoteSpeakerLevelUpdated(kRobotFull, std::nanf(""));
  EXPECT_EQ(100, ui().remoteSpeakerLevel->value());
  audio->RemoteSpeakerLevelUpdated(kOtherRobot, 0.1f);
  EXPECT_EQ(100, ui().remoteSpeakerLevel->value()) << "another robot's level";
  audio->RemoteSpeakerLevelUpdated(kRobotFull, 0.4f);
  EXPECT_EQ(40, ui().remoteSpeakerLevel->value());
  EXPECT_EQ(QStringLiteral("40%"), ui().remoteSpeakerLevelValue->text());
  QTest::mousePress(ui().allMicRB, Qt::LeftButton);
  QTest::mouseRelease(ui().allMicRB, Qt::LeftButton);
  // A single command, from the click. The robot's own reports moved the buttons before, and
  // sending those back would show up here as extra entries.
  EXPECT_EQ((std::vector<std::string>{std::string("SetRemoteMicSelection ") + kRobotFull + " 15"}),
            Sent("SetRemoteMicSelection"));

  struct Case {
    int reason;
    const char* text;
    bool shown;
  } const kReasons[] = {{0, "Value is what was requested ", false},
                        {1, "The other side doesn't know how to do this", true},
                        {2, "You are not allowed (not in a call?)", true},
                        {3, "The control channel is not available", true},
                        {4, "Another resource has claimed (or kept) control", true},
                        {9, "Received value doesn't match any known constants", true}};
  for (const Case& c : kReasons) {
    audio->RemoteAudioControlUpdated(kRobotFull, false, Reason(c.reason));
    EXPECT_EQ(QString::fromLatin1(c.text), ui().requestAudioReason->text());
    EXPECT_EQ(c.shown, !ui().requestAudioReason->isHidden()) << c.reason;
    EXPECT_FALSE(ui().micSelectGB->isEnabled());
  }
  // Checking the box sends nothing by itself; the request goes out with the button. The exact list
  // below would show a second request otherwise.
  ui().acquireRemoteAudioCB->setChecked(true);
  QTest::mousePress(ui().updateRemoteAudioBtn, Qt::LeftButton);
  QTest::mouseRelease(ui().updateRemoteAudioBtn, Qt::LeftButton);
  EXPECT_EQ((std::vector<std::string>{std::string("RequestRemoteAudioControl ") + kRobotFull +
                                      " true false"}),
            Sent("RequestRemoteAudioControl"));
}

TEST_F(DebugDialogTest, TheSimPageReportsThroughTheStatusProxy) {
  Open(kRobotFull, "1");
  RemoteStatusControlProxy* status = root_.remoteStatusControl();
  std::vector<std::string> heard;
  // The Sim page reports through the proxy's own signals, so a listener connected here hears what
  // the window hears. The functors run during the emit, which fills the list before setChecked
  // returns.
  QObject::connect(status, &RemoteStatusControlProxy::SignalProximitySensors,
                   [&](const std::string& jid, bool lw, bool rw, bool lc, bool rc, bool t, bool rd,
                       bool rwall) {
                     std::ostringstream line;
                     // A stream prints bools as 0 or 1, so the seven flags become seven digits in
                     // argument order: "0000101" is table and rear wall.
                     line << "proximity " << jid << ' ' << lw << rw << lc << rc << t << rd << rwall;
                     heard.push_back(line.str());
                   });
  QObject::connect(status, &RemoteStatusControlProxy::SignalBumperSensors,
                   [&](const std::string& jid, bool l, bool r) {
                     heard.push_back("bumpers " + jid + ' ' + std::to_string(l) + std::to_string(r));
                   });
  QObject::connect(status, &RemoteStatusControlProxy::SignalPowerInfo,
                   [&](const std::string& jid, mox::UiPolicyRemoteStatusNotifications::Level level,
                       unsigned short, float, bool, float, bool, bool) {
                     heard.push_back("power " + jid + ' ' + std::to_string(level));
                   });
  QObject::connect(status, &RemoteStatusControlProxy::SignalWifiStrength,
                   [&](const std::string& jid, mox::UiPolicyRemoteStatusNotifications::Level level,
                       mox::UiPolicyRemoteStatusNotifications::ConnectionType type, bool edge) {
                     heard.push_back("wifi " + jid + ' ' + std::to_string(level) + ' ' +
                                     std::to_string(type) + ' ' + std::to_string(edge));
                   });
  const std::string r = kRobotFull;
  // The bumper reports carry just the box that changed: right gives "01", then left gives "10"
  // although the right box is still checked.
  ui().rightBumpCB->setChecked(true);
  ui().leftBumpCB->setChecked(true);
  // Proximity reports carry the state of all the boxes together: table gives 0000100, rear wall
  // adds to it as 0000101, and clearing the table leaves 0000001.
  ui().tableCB->setChecked(true);
  ui().rearWallCB->setChecked(true);
  ui().tableCB->setChecked(false);
  ui().lowBatteryCB->setChecked(true);
  ui().lowWifiCB->setChecked(true);
  ui().netSwitchCB->setChecked(true);
  ui().netEdgeCB->setChecked(true);
  ui().netEdgeCB->setChecked(false);
  // The rear wall box is still checked from above, so these five build on 0000001 and each adds a
  // digit, ending at 1111011. The fifth digit stays 0 because the table box was cleared.
  for (QCheckBox* box : {ui().rearCB, ui().leftWallCB, ui().rightWallCB, ui().leftCliffCB,
                         ui().rightCliffCB}) {
    box->setChecked(true);
  }
  EXPECT_EQ((std::vector<std::string>{
                "bumpers " + r + " 01", "bumpers " + r + " 10", "proximity " + r + " 0000100",
                "proximity " + r + " 0000101", "proximity " + r + " 0000001", "power " + r + " 4",
                "wifi " + r + " 4 4 1", "wifi " + r + " 5 4 0", "wifi " + r + " 1 4 1",
                "wifi " + r + " 1 4 0", "proximity " + r + " 0000011", "proximity " + r + " 1000011",
                "proximity " + r + " 1100011", "proximity " + r + " 1110011",
                "proximity " + r + " 1111011"}),
            heard);
  // The dialog is a listener like any other: its own read-outs follow.
  EXPECT_TRUE(ui().leftCliffLabel->text().contains(QStringLiteral("On")));
  EXPECT_TRUE(ui().leftBumperLabel->text().contains(QStringLiteral("On")));
  EXPECT_TRUE(ui().rightBumperLabel->text().contains(QStringLiteral("Off")))
      << "the left bumper's report says the right is free";
  dialog_->show();
  ui().tabWidget->setCurrentIndex(2);
  ui().simBtn->click();
  Shot("device_sim_page");
}

}  // namespace
