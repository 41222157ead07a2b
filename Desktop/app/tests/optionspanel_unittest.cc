// The settings page as a new user meets it: private HOME and XDG folders,
// the real settings file, property registry, logger and autostart folder,
// offscreen, with a screenshot of each tab kept in the build tree.
#include "Desktop/app/optionspanel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include "Common/Application/filetransfermanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/drive/drivesettings.h"
#include "gtest/gtest.h"
#include "logger/loggerinterface.h"
#include "net/xmpp/hostnames.h"
#include "tovo/propmgr/properties.h"

namespace {

std::string property(const char* node, const char* key) {
  return tovo::propmgr::GetPropertiesManager()->GetProperties(node)->GetProperty(key);
}

// The policy's received-files folder as a test sets it ("" for none), and
// the auto-answer mode it is handed.
class FolderPolicy : public tovo_test::ModelPolicy {
 public:
  std::string GetDefaultTransferFolder() override { return folder; }
  void SetAutoAnswer(int mode) override { Record("SetAutoAnswer " + std::to_string(mode)); }
  std::string folder = "/srv/files";
};

class OptionsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    for (const char* sub : {"config", "data", "Documents"}) QDir(home_.path()).mkpath(sub);
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + "/data").toUtf8());
    qputenv("XDG_DATA_DIRS", (home_.path() + "/data").toUtf8());
    tovo_test::GuiApplication();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/config");
    DriveSettings::invalidate();
  }

  QVariant stored(const QString& key) { return openUiSettings()->value(key); }

  void screenshot(OptionsPanel& panel, const QString& name) {
    auto* tabs = panel.findChild<QTabWidget*>(QStringLiteral("optionsWidget"));
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      QCoreApplication::processEvents();
      panel.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/%1-%2.png").arg(name).arg(i));
    }
    tabs->setCurrentIndex(0);
  }

  template <typename T>
  T* child(OptionsPanel& panel, const char* name) {
    T* widget = panel.findChild<T*>(QLatin1String(name));
    EXPECT_NE(nullptr, widget) << name;
    return widget;
  }

  QTemporaryDir home_;
  FolderPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
};

TEST_F(OptionsPanelTest, FirstStartStoresDefaultsAndAppliesThem) {
  mox::logger::get().SetStreamLevel(2);
  policy_.folder.clear();
  OptionsPanel panel(&session_, nullptr);
  panel.show();
  screenshot(panel, QStringLiteral("first-start"));

  EXPECT_EQ(QStringLiteral("768 kbits/second"), stored(QStringLiteral("maximumVideoBitrate")).toString());
  EXPECT_EQ("768000", property("VideoControl", "MaximumVideoBitrate"));
  EXPECT_EQ(4, stored(QStringLiteral("logging/fileLogLevel")).toInt());
  EXPECT_EQ(4, mox::logger::get().GetStreamLevel());
  EXPECT_EQ("true", property("Capabilities", "Enabled"));
  EXPECT_EQ("true", property("MotionControl", "TurboMode"));
  EXPECT_TRUE(child<QAbstractButton>(panel, "driveBtnBeginner")->isChecked());
  EXPECT_EQ(QStringLiteral("Error"), child<QComboBox>(panel, "fileLLCombo")->currentText());
  EXPECT_TRUE(child<QComboBox>(panel, "consoleLLCombo")->isHidden());

  const QString folder = home_.path() + "/Documents/Tovo Files and Snapshots";
  EXPECT_TRUE(QFileInfo(folder).isDir()) << "made when the manager reports none";
  EXPECT_EQ(folder, stored(QStringLiteral("filesAndSnapshotsFolder")).toString());
  EXPECT_EQ(std::vector<std::string>{"SetDefaultTransferFolder " + folder.toStdString()},
            policy_.Recorded("SetDefaultTransferFolder"));
  EXPECT_EQ(folder, child<QLabel>(panel, "fileTransferFolderLabel")->toolTip());

  // Launch at start-up is on by default: the entry starts this program.
  QFile entry(OptionsPanel::autostartEntryPath());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
  EXPECT_TRUE(entry.readAll().contains(
      "\nExec=" + OptionsPanel::execArgument(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));
  EXPECT_EQ(std::vector<std::string>{"SetAutoAnswer 0"}, policy_.Recorded("SetAutoAnswer"));
  // Nothing else was written: no key for a value the user never chose.
  EXPECT_FALSE(openUiSettings()->contains(QStringLiteral("autoAnswerEnabled")));
  EXPECT_FALSE(openUiSettings()->contains(QStringLiteral("launchAtStartup")));
}

TEST_F(OptionsPanelTest, TheManagersFolderIsStoredShownAndHandedBack) {
  OptionsPanel panel(&session_, nullptr);
  EXPECT_EQ(QStringLiteral("/srv/files"), stored(QStringLiteral("filesAndSnapshotsFolder")).toString());
  EXPECT_EQ(QStringLiteral("/srv/files"), child<QLabel>(panel, "fileTransferFolderLabel")->toolTip());
  EXPECT_EQ(std::vector<std::string>{"SetDefaultTransferFolder /srv/files"},
            policy_.Recorded("SetDefaultTransferFolder"));
  EXPECT_FALSE(QFileInfo::exists(home_.path() + "/Documents/Tovo Files and Snapshots"));
  // A stored folder wins over the manager's.
  openUiSettings()->setValue(QStringLiteral("filesAndSnapshotsFolder"), home_.path());
  OptionsPanel again(&session_, nullptr);
  EXPECT_EQ(home_.path(), child<QLabel>(again, "fileTransferFolderLabel")->toolTip());
}

TEST_F(OptionsPanelTest, StoredValuesStayAsStored) {
  struct Case {
    const char* key;
    QVariant value;
    const char* control;
    QString shown;  // Empty: no entry selected.
    const char* applied;  // The call the policy sees, or "".
  };
  const Case cases[] = {
      {"maximumVideoBitrate", QStringLiteral("384 kbits/second"), "maximumVideoBitrateCB",
       QStringLiteral("384 kbits/second"), ""},
      {"autoAnswerEnabled", 5, "autoAnswerCB", QStringLiteral("Off"), "SetAutoAnswer 0"},
      {"autoAnswerEnabled", 2, "autoAnswerCB", QStringLiteral("Delayed"), "SetAutoAnswer 2"},
      {"logging/fileLogLevel", 7, "fileLLCombo", QString(), ""},
      {"logging/fileLogLevel", 1, "fileLLCombo", QStringLiteral("Verbose"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    openUiSettings()->setValue(QLatin1String(c.key), c.value);
    policy_.ClearCalls();
    OptionsPanel panel(&session_, nullptr);
    if (*c.applied) {
      EXPECT_EQ(std::vector<std::string>{c.applied}, policy_.Recorded("SetAutoAnswer"));
    }
    EXPECT_EQ(c.shown, child<QComboBox>(panel, c.control)->currentText());
    EXPECT_EQ(c.value, stored(QLatin1String(c.key))) << "loading rewrites no stored value";
    openUiSettings()->remove(QLatin1String(c.key));
  }

  openUiSettings()->setValue(QStringLiteral("maximumVideoBitrate"), QStringLiteral("2 Mbit/s"));
  {
    OptionsPanel panel(&session_, nullptr);
    EXPECT_EQ(-1, child<QComboBox>(panel, "maximumVideoBitrateCB")->currentIndex());
    EXPECT_EQ("384000", property("VideoControl", "MaximumVideoBitrate"));
    EXPECT_EQ(QStringLiteral("2 Mbit/s"), stored(QStringLiteral("maximumVideoBitrate")).toString());
    child<QComboBox>(panel, "maximumVideoBitrateCB")->setCurrentIndex(1);
    EXPECT_EQ(QStringLiteral("768 kbits/second"), stored(QStringLiteral("maximumVideoBitrate")).toString());
    EXPECT_EQ("768000", property("VideoControl", "MaximumVideoBitrate"));
  }

  openUiSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 3000);
  DriveSettings::invalidate();
  OptionsPanel panel(&session_, nullptr);
  EXPECT_TRUE(child<QAbstractButton>(panel, "driveBtnBeginner")->isChecked());
  EXPECT_EQ(3000, stored(QStringLiteral("driving/accelerationDuration")).toInt());
  child<QAbstractButton>(panel, "driveBtnAdvanced")->click();
  EXPECT_EQ(0, stored(QStringLiteral("driving/accelerationDuration")).toInt());
  EXPECT_EQ(0, DriveSettings::accelerationDuration());

  child<QComboBox>(panel, "fileLLCombo")->setCurrentIndex(0);
  EXPECT_EQ(1, stored(QStringLiteral("logging/fileLogLevel")).toInt());
  EXPECT_EQ(1, mox::logger::get().GetStreamLevel());
  child<QComboBox>(panel, "fileLLCombo")->setCurrentIndex(3);
  EXPECT_EQ(4, stored(QStringLiteral("logging/fileLogLevel")).toInt());

  child<QCheckBox>(panel, "encryptionCB")->setChecked(false);
  EXPECT_EQ("false", property("Capabilities", "Enabled"));
  child<QCheckBox>(panel, "turboModeCB")->setChecked(false);
  EXPECT_EQ("false", property("MotionControl", "TurboMode"));
  child<QComboBox>(panel, "autoAnswerCB")->setCurrentIndex(1);
  EXPECT_EQ(1, stored(QStringLiteral("autoAnswerEnabled")).toInt());

  openUiSettings()->setValue(QStringLiteral("warnings/cliffWarning"), true);
  openUiSettings()->setValue(QStringLiteral("warnings/robotBattery"), true);
  openUiSettings()->setValue(QStringLiteral("warningsKept"), true);
  child<QPushButton>(panel, "resetNotificationsBtn")->click();
  EXPECT_TRUE(openUiSettings()->childKeys().contains(QStringLiteral("warningsKept")));
  EXPECT_FALSE(openUiSettings()->contains(QStringLiteral("warnings/cliffWarning")));
  EXPECT_FALSE(openUiSettings()->contains(QStringLiteral("warnings/robotBattery")));
  EXPECT_EQ(0, stored(QStringLiteral("driving/accelerationDuration")).toInt());
}

TEST_F(OptionsPanelTest, AutostartEntryStartsAProgramFromAnAwkwardPath) {
  // A program under a folder with a blank, quotes and a dollar. (GLib's
  // launcher looks for the program before it undoes a doubled percent, so a
  // percent in the path is written right but not found there.)
  const QString dir = home_.path() + QStringLiteral("/my \"odd\" $HOME's apps");
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString program = dir + QStringLiteral("/tovo app");
  const QString marker = home_.path() + QStringLiteral("/started");
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$0 $#\" > '" + marker.toUtf8() + "'\n");
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
  }
  // The installed entry is the template: its name stays, its URL argument
  // and file types go.
  QDir(home_.path()).mkpath(QStringLiteral("data/applications"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TOVO_DESKTOP_ENTRY),
                          home_.path() + QStringLiteral("/data/applications/tovoapp.desktop")));
  const QByteArray entry = OptionsPanel::autostartEntry(program);
  EXPECT_TRUE(entry.contains("\nName=Tovo App\n"));
  EXPECT_FALSE(entry.contains("MimeType="));
  EXPECT_FALSE(entry.contains("%u"));
  const QString file = home_.path() + QStringLiteral("/entry.desktop");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(entry);
  }
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (!validator.isEmpty()) {
    QProcess validate;
    validate.start(validator, {file});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(0, validate.exitCode()) << validate.readAll().toStdString();
  }
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (gio.isEmpty()) GTEST_SKIP() << "no gio to launch the entry";
  QProcess launch;
  launch.start(gio, {QStringLiteral("launch"), file});
  ASSERT_TRUE(launch.waitForFinished(30000));
  EXPECT_EQ(0, launch.exitCode()) << launch.readAllStandardError().toStdString();
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(marker) && waited.elapsed() < 20000) QTest::qWait(50);
  QFile started(marker);
  ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << "the entry started nothing";
  EXPECT_EQ(program.toUtf8() + " 0\n", started.readAll()) << "this program, no arguments";
}

TEST_F(OptionsPanelTest, UncheckingLaunchAtStartupRemovesTheEntry) {
  OptionsPanel panel(&session_, nullptr);
  const QString path = OptionsPanel::autostartEntryPath();
  ASSERT_TRUE(QFile::exists(path));
  auto* box = child<QCheckBox>(panel, "launchAtStartupCB");
  box->setChecked(false);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(stored(QStringLiteral("launchAtStartup")).toBool());
  {
    OptionsPanel again(&session_, nullptr);
    EXPECT_FALSE(QFile::exists(path)) << "a stored 'off' stays off at the next start";
  }
  box->setChecked(true);
  EXPECT_TRUE(QFile::exists(path));
  // An unchanged entry is not written again.
  const QDateTime written = QFileInfo(path).lastModified();
  QTest::qWait(1100);
  OptionsPanel third(&session_, nullptr);
  EXPECT_EQ(written, QFileInfo(path).lastModified());
}

// A probe of the port test that reports a scripted result from its own
// worker thread, as the thread-based probes do, and notes each start.
class ScriptedProbe : public Probe {
 public:
  ScriptedProbe(ProbeResult result, uint16_t port, std::vector<std::string>* starts,
                std::function<void()> atStart)
      : result_(result), port_(port), starts_(starts), atStart_(std::move(atStart)) {}
  ~ScriptedProbe() override { Wait(); }
  void SetNotifier(IProbeResultNotifier* notifier) override { notifier_ = notifier; }
  void ClearNotifier() override { notifier_ = nullptr; }
  void Start(std::string host) override {
    Wait();
    host_ = host;
    starts_->push_back(host + ":" + std::to_string(port_));
    if (atStart_) atStart_();
    worker_ = std::thread([this] {
      got_ = result_;
      if (notifier_) notifier_->ProbeResultNotification(result_, host_, "TEST");
    });
  }
  void Run() override {}
  void Wait() override {
    if (worker_.joinable()) worker_.join();
  }
  void Test() override {}
  ProbeResult GetResult() override { return got_; }
  std::string GetHost() override { return host_; }

 private:
  const ProbeResult result_;
  const uint16_t port_;
  std::vector<std::string>* const starts_;
  const std::function<void()> atStart_;
  IProbeResultNotifier* notifier_ = nullptr;
  std::string host_;
  std::atomic<ProbeResult> got_{NotRun};
  std::thread worker_;
};

bool showsIcon(QLabel* label, const char* name) {
  const QPixmap shown = label->pixmap(Qt::ReturnByValue);
  return !shown.isNull() && shown.toImage() == QPixmap(QStringLiteral(":/MoxDesktop/Resources/%1.png")
                                                  .arg(QLatin1String(name)))
                                          .toImage();
}

class PortTestTest : public OptionsPanelTest {
 protected:
  // A panel whose probes report |results|; |atStart| runs as each starts.
  std::unique_ptr<OptionsPanel> panel(std::array<ProbeResult, 4> results,
                                      std::function<void()> atStart = {}) {
    return std::make_unique<OptionsPanel>(&session_, nullptr, [=](int index, uint16_t port) {
      return std::make_unique<ScriptedProbe>(results[index], port, &starts_, atStart);
    });
  }
  // Presses "Test" and waits for the run's end.
  void run(OptionsPanel& panel) {
    auto* button = child<QPushButton>(panel, "cmdStartPortTest");
    button->click();
    EXPECT_FALSE(button->isEnabled()) << "disabled during the run";
    EXPECT_EQ(QStringLiteral("Please wait.."), child<QLabel>(panel, "lblPortTestResult")->text());
    QElapsedTimer waited;
    waited.start();
    while (!button->isEnabled() && waited.elapsed() < 10000) QTest::qWait(10);
    ASSERT_TRUE(button->isEnabled()) << "the run never ended";
  }
  QStringList lines(OptionsPanel& panel) {
    QStringList out;
    for (const char* name : {"lblHttp", "lblHttps", "lblStun", "lblXmpp"}) {
      out << child<QLabel>(panel, name)->text();
    }
    return out;
  }
  std::vector<std::string> starts_;
};

const char* const kIcons[] = {"iconHttp", "iconHttps", "iconStun", "iconXmpp"};

TEST_F(PortTestTest, AllPassInOrderAgainstTheServiceHosts) {
  std::unique_ptr<OptionsPanel> options = panel({Success, Success, Success, Success});
  EXPECT_EQ(QStringList({"HTTP (port 80)", "HTTPS (port 443)", "STUN (port 3478)", "XMPP (port 5222)"}),
            lines(*options));
  EXPECT_EQ(QStringLiteral("Press the \"Test\" button to begin."),
            child<QLabel>(*options, "lblPortTestResult")->text());
  for (const char* icon : kIcons) EXPECT_TRUE(showsIcon(child<QLabel>(*options, icon), "OfflineIcon"));
  run(*options);
  EXPECT_EQ(QStringList({"HTTP (port 80) Test Passed", "HTTPS (port 443) Test Passed",
                         "STUN (port 3478) Test Passed", "XMPP (port 5222) Test Passed"}),
            lines(*options));
  for (const char* icon : kIcons) EXPECT_TRUE(showsIcon(child<QLabel>(*options, icon), "AvailableIcon"));
  EXPECT_EQ(QStringLiteral("All tests passed. If you are still experiencing problems please contact "
                           "Tovo support."),
            child<QLabel>(*options, "lblPortTestResult")->text());
  using namespace tovo::hostnames;
  EXPECT_EQ((std::vector<std::string>{
                std::string(kPortTestHttpHost) + ":" + std::to_string(kPortTestHttpPort),
                std::string(kPortTestHttpsHost) + ":" + std::to_string(kPortTestHttpsPort),
                std::string(kPortTestStunHost) + ":" + std::to_string(kPortTestStunPort),
                std::string(kPortTestXmppHost) + ":" + std::to_string(kPortTestXmppPort)}),
            starts_);
  options->show();
  options->findChild<QTabWidget*>(QStringLiteral("optionsWidget"))->setCurrentIndex(5);
  QCoreApplication::processEvents();
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  options->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/port-test-passed.png"));
}

TEST_F(PortTestTest, AnyFailureIsShownOnItsLineAndTheRunGoesOn) {
  // 2 no answer, 3 not resolved, 4 network error: all count as failed.
  for (ProbeResult failure : {Failure, HostNotFound, NetworkError}) {
    SCOPED_TRACE(failure);
    starts_.clear();
    std::unique_ptr<OptionsPanel> options = panel({Success, Success, failure, Success});
    run(*options);
    EXPECT_EQ(QStringList({"HTTP (port 80) Test Passed", "HTTPS (port 443) Test Passed",
                           "STUN (port 3478) Test Failed", "XMPP (port 5222) Test Passed"}),
              lines(*options));
    EXPECT_TRUE(showsIcon(child<QLabel>(*options, "iconStun"), "BusyIcon"));
    EXPECT_EQ(4u, starts_.size()) << "the XMPP probe still runs";
    EXPECT_EQ(QStringLiteral("One or more of the tests have failed. Please contact your network "
                             "administrator."),
              child<QLabel>(*options, "lblPortTestResult")->text());
  }
}

TEST_F(PortTestTest, ASecondRunStartsFromIdleLinesAtTheTargetsOfTheSettings) {
  openUiSettings()->setValue(QStringLiteral("portTest/stunHost"), QStringLiteral("127.0.0.1"));
  openUiSettings()->setValue(QStringLiteral("portTest/stunPort"), 34780);
  openUiSettings()->setValue(QStringLiteral("portTest/xmppPort"), 70000);  // No port: the default.
  QStringList seen;
  OptionsPanel* shown = nullptr;
  std::unique_ptr<OptionsPanel> options =
      panel({Failure, Success, Success, Success}, [&] {
        if (shown && seen.isEmpty()) seen = lines(*shown);
      });
  shown = options.get();
  run(*options);
  seen.clear();
  starts_.clear();
  run(*options);
  EXPECT_EQ(QStringList({"Testing HTTP (port 80)...", "HTTPS (port 443)", "STUN (port 3478)",
                         "XMPP (port 5222)"}),
            seen)
      << "every line idle again as the first probe starts";
  ASSERT_EQ(4u, starts_.size());
  EXPECT_EQ("127.0.0.1:34780", starts_[2]);
  EXPECT_EQ(std::string(tovo::hostnames::kPortTestXmppHost) + ":5222", starts_[3]);
}

TEST_F(PortTestTest, AResultOutsideARunIsDropped) {
  std::unique_ptr<OptionsPanel> options = panel({Success, Success, Success, Success});
  // Before any run, and after one has ended.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const QStringList before = lines(*options);
    const QString sentence = child<QLabel>(*options, "lblPortTestResult")->text();
    options->ProbeResultNotification(Failure, "late.example", "STUN");
    QTest::qWait(50);
    EXPECT_EQ(before, lines(*options));
    EXPECT_EQ(sentence, child<QLabel>(*options, "lblPortTestResult")->text());
    EXPECT_TRUE(child<QPushButton>(*options, "cmdStartPortTest")->isEnabled());
    run(*options);
  }
}

TEST_F(PortTestTest, WithoutProbesTheTestCannotStart) {
  OptionsPanel options(&session_, nullptr);
  EXPECT_FALSE(child<QPushButton>(options, "cmdStartPortTest")->isEnabled());
}

}  // namespace
