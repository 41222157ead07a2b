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
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>

#include "Common/Application/filetransfermanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "basepolicy/guardedcall.h"
#include "gtest/gtest.h"
#include "logger/loggerinterface.h"
#include "net/xmpp/hostnames.h"
#include "tovo/propmgr/properties.h"

namespace {

// Reads the value the panel has applied to the running program, where stored() reads what it wrote
// to the settings file. Tests compare both, because either can change without the other.
std::string property(const char* node, const char* key) {
  return tovo::propmgr::GetPropertiesManager()->GetProperties(node)->GetProperty(key);
}

// The policy's received-files folder as a test sets it ("" for none), and
// the auto-answer mode it is handed.
class FolderPolicy : public tovo_test::ModelPolicy {
 public:
  std::string GetDefaultTransferFolder() override { return folder; }
  // Calls that matter for their value are recorded as name, blank, value. Recorded() is asked for
  // the name and gives back the whole text, so mode 2 is checked as "SetAutoAnswer 2".
  void SetAutoAnswer(int mode) override { Record("SetAutoAnswer " + std::to_string(mode)); }
  std::string folder = "/srv/files";

  // The device page's side of the multimedia manager: the lists a test
  // sets, the levels, and each choice and level handed down with its value.
  std::vector<std::string> GetAudioCaptureDevices() override { return mics; }
  std::vector<std::string> GetAudioRenderDevices() override { return speakers; }
  std::vector<std::string> GetVideoCaptureDevices() override { return cameras; }
  void SetAudioCaptureDevice(const std::string& d) override { Record("SetAudioCaptureDevice " + d); }
  void SetAudioRenderDevice(const std::string& d) override { Record("SetAudioRenderDevice " + d); }
  void SetVideoCaptureDevice(const std::string& d) override { Record("SetVideoCaptureDevice " + d); }
  // The handle differs from run to run, so the record keeps just whether a window was set or taken
  // away.
  void sw_SetVideoWindow(mox::NativeHandle window) override {
    Record(window ? "sw_SetVideoWindow window" : "sw_SetVideoWindow none");
  }
  void ShowCaptureVideo(bool show) override {
    Record(std::string("ShowCaptureVideo ") + (show ? "1" : "0"));
  }
  float GetMicLevel() override { return micLevel; }
  float GetSpeakerLevel() override { return speakerLevel; }
  // The report comes from inside the set, on the same thread, before the slider's handler has
  // returned. A panel that followed it would jump to 90 and could send that level back in turn.
  void SetMicLevel(float level) override {
    // Four characters keep two decimals: 0.3 becomes "0.300000" and is recorded as "0.30", which
    // hides the rounding error of a float.
    Record("SetMicLevel " + std::to_string(level).substr(0, 4));
    // The engine reports the new level while it is being set.
    multimedia.Notify(POLICY_CALL_SITE("Test"), [](mox::UiPolicyMultimediaNotifications* s) {
      s->MicGainChanged(0.9f);
    });
  }
  void SetSpeakerLevel(float level) override {
    Record("SetSpeakerLevel " + std::to_string(level).substr(0, 4));
  }
  std::vector<std::string> mics, speakers, cameras;
  // The levels GetMicLevel and GetSpeakerLevel report until a test sets others; the setters above
  // record a level without changing these.
  float micLevel = 0.5f;
  float speakerLevel = 0.5f;
};

class OptionsPanelTest : public ::testing::Test {
 protected:
  // The environment is set before the application object and before any panel, so that paths
  // worked out from HOME and the XDG variables land in the private folder. Otherwise a test would
  // write to the real user's settings and autostart folder.
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    // "Documents" is made here because the first-start test expects the panel to create its own
    // folder below it.
    for (const char* sub : {"config", "data", "Documents"}) QDir(home_.path()).mkpath(sub);
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + "/data").toUtf8());
    // Replaces the system data folders too, so an entry installed on the machine cannot serve as
    // the autostart template; a test that wants one copies it in.
    qputenv("XDG_DATA_DIRS", (home_.path() + "/data").toUtf8());
    tovo_test::GuiApplication();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/config");
    // DriveSettings keeps its values for the whole process, so without this a test would see the
    // ones left by the test before it.
    DriveSettings::invalidate();
  }

  // Opens the settings anew for each read, so a test sees what the panel has put there and not a
  // copy of its own.
  QVariant stored(const QString& key) { return openUiSettings()->value(key); }

  // Leaves the first tab selected when done, whichever was open before. A name of "first-start"
  // gives first-start-0.png, first-start-1.png and so on, numbered by tab index.
  void screenshot(OptionsPanel& panel, const QString& name) {
    auto* tabs = panel.findChild<QTabWidget*>(QStringLiteral("optionsWidget"));
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      // Lets the newly selected page lay itself out and paint before it is grabbed.
      QCoreApplication::processEvents();
      panel.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/%1-%2.png").arg(name).arg(i));
    }
    tabs->setCurrentIndex(0);
  }

  template <typename T>
  T* child(OptionsPanel& panel, const char* name) {
    // Looks the widget up by object name and type together, so renaming a widget or changing its
    // class gives null. The failure then prints the name, which the caller's use of the pointer
    // would not tell.
    T* widget = panel.findChild<T*>(QLatin1String(name));
    EXPECT_NE(nullptr, widget) << name;
    return widget;
  }

  QTemporaryDir home_;
  // The order matters: the proxy holds the policy's address and the session the proxy's. Panels
  // are locals of the tests and so are gone before any of these.
  FolderPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
};

TEST_F(OptionsPanelTest, FirstStartStoresDefaultsAndAppliesThem) {
  // Starts the logger at a level other than the expected 4, so the check below shows that the
  // panel set it.
  mox::logger::get().SetStreamLevel(2);
  // An empty folder stands for a manager that has none, which is what makes the panel create one
  // under Documents.
  policy_.folder.clear();
  OptionsPanel panel(&session_, nullptr);
  panel.show();
  screenshot(panel, QStringLiteral("first-start"));

  // The setting holds the text of the list entry while the property holds bits per second: "768
  // kbits/second" becomes 768000.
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
  // Comparing the whole list also shows that the folder was handed down once, not again by a later
  // step of loading.
  EXPECT_EQ(std::vector<std::string>{"SetDefaultTransferFolder " + folder.toStdString()},
            policy_.Recorded("SetDefaultTransferFolder"));
  EXPECT_EQ(folder, child<QLabel>(panel, "fileTransferFolderLabel")->toolTip());

  // Launch at start-up is on by default: the entry starts this program.
  QFile entry(OptionsPanel::autostartEntryPath());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
  // The line breaks on both sides make this match the complete Exec line, so an extra argument
  // after the program would fail it.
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
  // A second panel stands for the next start of the program, since the stored folder is read while
  // a panel is built.
  OptionsPanel again(&session_, nullptr);
  EXPECT_EQ(home_.path(), child<QLabel>(again, "fileTransferFolderLabel")->toolTip());
}

TEST_F(OptionsPanelTest, StoredValuesStayAsStored) {
  // One stored value, the control that shows it, and what the policy is told. A value with no
  // matching entry may show or apply a fallback, but must remain in the settings as it was.
  struct Case {
    const char* key;
    QVariant value;
    const char* control;
    QString shown;  // Empty: no entry selected.
    const char* applied;  // The call the policy sees, or "".
  };
  // Auto-answer 5 is outside the list: "Off" is shown and mode 0 applied, yet 5 stays stored. Log
  // level 7 selects no entry at all, while 1 is the list's first.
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
    // Written before the panel exists, because loading happens in its constructor.
    openUiSettings()->setValue(QLatin1String(c.key), c.value);
    policy_.ClearCalls();
    OptionsPanel panel(&session_, nullptr);
    if (*c.applied) {
      EXPECT_EQ(std::vector<std::string>{c.applied}, policy_.Recorded("SetAutoAnswer"));
    }
    EXPECT_EQ(c.shown, child<QComboBox>(panel, c.control)->currentText());
    EXPECT_EQ(c.value, stored(QLatin1String(c.key))) << "loading rewrites no stored value";
    // Removes the key so that the next case, which may use another one, starts from the defaults
    // for everything but its own.
    openUiSettings()->remove(QLatin1String(c.key));
  }

  // A text that is no list entry: nothing is selected and 384000 is applied, unlike the 768000 of
  // a first start with no key. The text itself is replaced only once an entry is chosen.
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

  // The value is changed behind DriveSettings' back, so the kept copy must be dropped for the
  // panel to see 3000. Loading checks the Beginner button but leaves 3000 in place; the click on
  // Advanced is what writes 0.
  openUiSettings()->setValue(QStringLiteral("driving/accelerationDuration"), 3000);
  DriveSettings::invalidate();
  OptionsPanel panel(&session_, nullptr);
  EXPECT_TRUE(child<QAbstractButton>(panel, "driveBtnBeginner")->isChecked());
  EXPECT_EQ(3000, stored(QStringLiteral("driving/accelerationDuration")).toInt());
  child<QAbstractButton>(panel, "driveBtnAdvanced")->click();
  EXPECT_EQ(0, stored(QStringLiteral("driving/accelerationDuration")).toInt());
  // Read without another invalidate(), so the click must have updated the kept copy as well as the
  // settings file.
  EXPECT_EQ(0, DriveSettings::accelerationDuration());

  // The stored level is the entry's index plus one: index 0 stores 1, and index 3 below stores 4.
  child<QComboBox>(panel, "fileLLCombo")->setCurrentIndex(0);
  EXPECT_EQ(1, stored(QStringLiteral("logging/fileLogLevel")).toInt());
  EXPECT_EQ(1, mox::logger::get().GetStreamLevel());
  child<QComboBox>(panel, "fileLLCombo")->setCurrentIndex(3);
  EXPECT_EQ(4, stored(QStringLiteral("logging/fileLogLevel")).toInt());

  // setChecked emits toggled but not clicked, so these checks rely on the panel following the
  // box's state and not just mouse clicks.
  child<QCheckBox>(panel, "encryptionCB")->setChecked(false);
  EXPECT_EQ("false", property("Capabilities", "Enabled"));
  child<QCheckBox>(panel, "turboModeCB")->setChecked(false);
  EXPECT_EQ("false", property("MotionControl", "TurboMode"));
  child<QComboBox>(panel, "autoAnswerCB")->setCurrentIndex(1);
  EXPECT_EQ(1, stored(QStringLiteral("autoAnswerEnabled")).toInt());

  // Two keys inside the "warnings" group and one outside it whose name merely starts with the same
  // letters. The reset must remove the group, not everything that matches the prefix.
  openUiSettings()->setValue(QStringLiteral("warnings/cliffWarning"), true);
  openUiSettings()->setValue(QStringLiteral("warnings/robotBattery"), true);
  openUiSettings()->setValue(QStringLiteral("warningsKept"), true);
  child<QPushButton>(panel, "resetNotificationsBtn")->click();
  EXPECT_TRUE(openUiSettings()->childKeys().contains(QStringLiteral("warningsKept")));
  EXPECT_FALSE(openUiSettings()->contains(QStringLiteral("warnings/cliffWarning")));
  EXPECT_FALSE(openUiSettings()->contains(QStringLiteral("warnings/robotBattery")));
  // A setting unrelated to the warnings has to survive the reset.
  EXPECT_EQ(0, stored(QStringLiteral("driving/accelerationDuration")).toInt());
}

TEST_F(OptionsPanelTest, AutostartEntryStartsAProgramFromAnAwkwardPath) {
  // A program under a folder with a blank, quotes and a dollar. (GLib's
  // launcher looks for the program before it undoes a doubled percent, so a
  // percent in the path is written right but not found there.)
  const QString dir = home_.path() + QStringLiteral("/my \"odd\" $HOME's apps");
  // Blank, double quotes, dollar and apostrophe each need care in an Exec line; unquoted, the
  // blank alone would split the path into two arguments.
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString program = dir + QStringLiteral("/tovo app");
  const QString marker = home_.path() + QStringLiteral("/started");
  {
    // The block closes the script, so its text is on disk and the file is no longer open for
    // writing when the launcher runs it.
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes down the path it was started by and the number of its arguments. The
    // marker lies outside the awkward folder, so plain single quotes are enough for it.
    script.write("#!/bin/sh\necho \"$0 $#\" > '" + marker.toUtf8() + "'\n");
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
  }
  // The installed entry is the template: its name stays, its URL argument
  // and file types go.
  QDir(home_.path()).mkpath(QStringLiteral("data/applications"));
  // Goes into the private XDG data folder from SetUp, under the name by which autostartEntry finds
  // its template.
  ASSERT_TRUE(QFile::copy(QStringLiteral(TOVO_DESKTOP_ENTRY),
                          home_.path() + QStringLiteral("/data/applications/tovoapp.desktop")));
  const QByteArray entry = OptionsPanel::autostartEntry(program);
  EXPECT_TRUE(entry.contains("\nName=Tovo App\n"));
  EXPECT_FALSE(entry.contains("MimeType="));
  EXPECT_FALSE(entry.contains("%u"));
  // The file needs the .desktop ending, as the validator and the launcher both expect it.
  const QString file = home_.path() + QStringLiteral("/entry.desktop");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(entry);
  }
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  ASSERT_FALSE(validator.isEmpty()) << "desktop-file-utils is missing: run scripts/install-deps.sh";
  QProcess validate;
  // Brings errors and warnings into one stream, so a single readAll sees both.
  validate.setProcessChannelMode(QProcess::MergedChannels);
  validate.start(validator, {file});
  ASSERT_TRUE(validate.waitForFinished(30000));
  // The message after << is evaluated only when the check fails. On success the output is still
  // unread and the next line can compare it with nothing.
  EXPECT_EQ(0, validate.exitCode()) << validate.readAll().toStdString();
  EXPECT_EQ(QByteArray(), validate.readAll().trimmed()) << "no warning either";
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  // Skips the launch alone: the checks on the entry's text and the validator have already run. A
  // missing validator, by contrast, fails the test.
  if (gio.isEmpty()) GTEST_SKIP() << "no gio to launch the entry";
  QProcess launch;
  launch.start(gio, {QStringLiteral("launch"), file});
  ASSERT_TRUE(launch.waitForFinished(30000));
  EXPECT_EQ(0, launch.exitCode()) << launch.readAllStandardError().toStdString();
  // The launcher may return before the program it started has run, so the marker is polled for up
  // to 20 seconds.
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(marker) && waited.elapsed() < 20000) QTest::qWait(50);
  QFile started(marker);
  ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << "the entry started nothing";
  EXPECT_EQ(program.toUtf8() + " 0\n", started.readAll()) << "this program, no arguments";
}

TEST_F(OptionsPanelTest, UncheckingLaunchAtStartupRemovesTheEntry) {
  // Building the panel is enough to write the entry, as launching at start-up is on while no
  // choice is stored.
  OptionsPanel panel(&session_, nullptr);
  const QString path = OptionsPanel::autostartEntryPath();
  ASSERT_TRUE(QFile::exists(path));
  auto* box = child<QCheckBox>(panel, "launchAtStartupCB");
  box->setChecked(false);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(stored(QStringLiteral("launchAtStartup")).toBool());
  {
    // Built while the first panel still exists; both work on the same settings and the same entry
    // file.
    OptionsPanel again(&session_, nullptr);
    EXPECT_FALSE(QFile::exists(path)) << "a stored 'off' stays off at the next start";
  }
  box->setChecked(true);
  EXPECT_TRUE(QFile::exists(path));
  // An unchanged entry is not written again.
  const QDateTime written = QFileInfo(path).lastModified();
  // Waits over a second so that a rewrite would show even on a file system that keeps times in
  // whole seconds.
  QTest::qWait(1100);
  OptionsPanel third(&session_, nullptr);
  EXPECT_EQ(written, QFileInfo(path).lastModified());
}

// A probe of the port test that reports a scripted result from its own
// worker thread, as the thread-based probes do, and notes each start.
class ScriptedProbe : public Probe {
 public:
  // |starts| is not owned: it points at the fixture's list, which outlives the panels and their
  // probes.
  ScriptedProbe(ProbeResult result, uint16_t port, std::vector<std::string>* starts,
                std::function<void()> atStart)
      : result_(result), port_(port), starts_(starts), atStart_(std::move(atStart)) {}
  // The worker uses this object's members, and destroying a std::thread that was not joined ends
  // the program, so the destructor waits first.
  ~ScriptedProbe() override { Wait(); }
  void SetNotifier(IProbeResultNotifier* notifier) override { notifier_ = notifier; }
  void ClearNotifier() override { notifier_ = nullptr; }
  // The start is noted and |atStart| run on the caller's thread, before the worker exists. The
  // list therefore needs no lock, and |atStart| sees the panel as it is before this probe can
  // report.
  void Start(std::string host) override {
    // Joins the worker of an earlier start: assigning to a thread that is still joinable would end
    // the program, and that worker may still be reading host_.
    Wait();
    host_ = host;
    starts_->push_back(host + ":" + std::to_string(port_));
    if (atStart_) atStart_();
    worker_ = std::thread([this] {
      // Stored before the notification, so a receiver that asks GetResult() from inside it gets
      // this run's result.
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
  // Atomic because the worker writes it while the panel's thread may read it; NotRun until the
  // first worker gets there.
  std::atomic<ProbeResult> got_{NotRun};
  std::thread worker_;
};

bool showsIcon(QLabel* label, const char* name) {
  // Pixmaps have no comparison of their own, so the pixels are compared as images. The null check
  // matters: a label without an icon and a resource that failed to load would otherwise count as
  // equal.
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
    // The factory outlives this call, so it copies |results| and |atStart|. Only starts_ is
    // reached by address, through the fixture. The index picks the scripted result, while the port
    // comes from the panel and is what gets noted.
    return std::make_unique<OptionsPanel>(&session_, nullptr, [=](int index, uint16_t port) {
      return std::make_unique<ScriptedProbe>(results[index], port, &starts_, atStart);
    });
  }
  // Presses "Test" and waits for the run's end.
  void run(OptionsPanel& panel) {
    // Clicking starts the run and returns at once; the two checks after it see the waiting state
    // before the event loop has run again.
    auto* button = child<QPushButton>(panel, "cmdStartPortTest");
    button->click();
    EXPECT_FALSE(button->isEnabled()) << "disabled during the run";
    EXPECT_EQ(QStringLiteral("Please wait.."), child<QLabel>(panel, "lblPortTestResult")->text());
    // Polls with qWait, which keeps the event loop running so that results posted from the probes'
    // threads can reach the panel. The button's return to enabled marks the end of the run.
    QElapsedTimer waited;
    waited.start();
    while (!button->isEnabled() && waited.elapsed() < 10000) QTest::qWait(10);
    // A fatal check in a helper leaves just the helper; the calling test goes on with its own
    // checks.
    ASSERT_TRUE(button->isEnabled()) << "the run never ended";
  }
  // Same order as the |results| array: HTTP, HTTPS, STUN, XMPP, so index 2 is the STUN line in
  // both.
  QStringList lines(OptionsPanel& panel) {
    QStringList out;
    for (const char* name : {"lblHttp", "lblHttps", "lblStun", "lblXmpp"}) {
      out << child<QLabel>(panel, name)->text();
    }
    return out;
  }
  // One "host:port" for each start, in order, across all panels and runs of a test; clear it
  // before counting a single run.
  std::vector<std::string> starts_;
};

const char* const kIcons[] = {"iconHttp", "iconHttps", "iconStun", "iconXmpp"};

TEST_F(PortTestTest, AllPassInOrderAgainstTheServiceHosts) {
  std::unique_ptr<OptionsPanel> options = panel({Success, Success, Success, Success});
  // The ports are spelled out in these texts but taken from the constants further down, so a
  // changed constant shows up here as a changed label.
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
  // Checks the order of the starts as well as the targets, since the vectors are compared element
  // by element.
  EXPECT_EQ((std::vector<std::string>{
                std::string(kPortTestHttpHost) + ":" + std::to_string(kPortTestHttpPort),
                std::string(kPortTestHttpsHost) + ":" + std::to_string(kPortTestHttpsPort),
                std::string(kPortTestStunHost) + ":" + std::to_string(kPortTestStunPort),
                std::string(kPortTestXmppHost) + ":" + std::to_string(kPortTestXmppPort)}),
            starts_);
  options->show();
  // Selects the port test's page by its index; inserting a tab before it changes what the picture
  // shows, not whether the test passes.
  options->findChild<QTabWidget*>(QStringLiteral("optionsWidget"))->setCurrentIndex(5);
  QCoreApplication::processEvents();
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  options->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/port-test-passed.png"));
}

TEST_F(PortTestTest, AnyFailureIsShownOnItsLineAndTheRunGoesOn) {
  // 2 no answer, 3 not resolved, 4 network error: all count as failed.
  for (ProbeResult failure : {Failure, HostNotFound, NetworkError}) {
    SCOPED_TRACE(failure);
    // The loop shares one fixture, so the starts of the previous failure must go before the count
    // of four below.
    starts_.clear();
    // The failure sits third with a success after it, so a run that stopped at the first failure
    // would leave the XMPP line without a result.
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
  // 70000 is above 65535, the highest port. Cut to 16 bits it would become 4464, so the expected
  // 5222 shows that the value is refused and not wrapped.
  openUiSettings()->setValue(QStringLiteral("portTest/xmppPort"), 70000);  // No port: the default.
  QStringList seen;
  // Declared before the panel because the callback refers to it and to |seen|, and both must
  // outlive the probes. It stays null until the panel is complete.
  OptionsPanel* shown = nullptr;
  std::unique_ptr<OptionsPanel> options =
      panel({Failure, Success, Success, Success}, [&] {
        // Keeps the lines as of the first start after |seen| was emptied; the three later starts
        // find it filled and leave it alone.
        if (shown && seen.isEmpty()) seen = lines(*shown);
      });
  shown = options.get();
  // The first run ends with "Test Failed" on the HTTP line. The second must wipe that before its
  // first probe starts, so |seen| and starts_ are emptied between the two.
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
    // Called as a late probe would call it, with a host and name that belong to no run in
    // progress.
    options->ProbeResultNotification(Failure, "late.example", "STUN");
    // Gives the event loop time to deliver the result if the panel had queued it; without the wait
    // the comparison could pass before anything was handled.
    QTest::qWait(50);
    EXPECT_EQ(before, lines(*options));
    EXPECT_EQ(sentence, child<QLabel>(*options, "lblPortTestResult")->text());
    EXPECT_TRUE(child<QPushButton>(*options, "cmdStartPortTest")->isEnabled());
    // Ends the pass with a real run. After pass 0 it provides the finished state that pass 1
    // starts from, and both times it shows that the dropped result did not block the button.
    run(*options);
  }
}

TEST_F(PortTestTest, WithoutProbesTheTestCannotStart) {
  // Built without the third argument, the factory that makes the probes, so there is nothing for
  // the button to run.
  OptionsPanel options(&session_, nullptr);
  EXPECT_FALSE(child<QPushButton>(options, "cmdStartPortTest")->isEnabled());
}

// The device page over the stand-in policy's lists, reached through the
// real proxies; the session opens and closes and calls come and go as the
// policy's news.
class DevicePageTest : public OptionsPanelTest {
 protected:
  // The base class sets up the private folders and the application first. The device lists must be
  // in place before a session opens, as that is when the panel reads them.
  void SetUp() override {
    OptionsPanelTest::SetUp();
    policy_.mics = {"Mic A", "Mic B"};
    policy_.speakers = {"tovo-null", "tovo-wav"};
    // A camera is listed as display name, tilde, identifier: "USB Cam~/dev/video1" shows as "USB
    // Cam" and is handed down as "/dev/video1".
    policy_.cameras = {"Test Pattern~test-pattern", "USB Cam~/dev/video1"};
    // Both buddies are announced before any test creates a call with one of them.
    root_.buddyManager()->BuddyUpdate("mirla-r1@tovo.test", "mirla-r1@tovo.test", "", {},
                                      mox::UiPolicyBuddyNotifications::Subscription(3));
    root_.buddyManager()->BuddyUpdate("hana@tovo.test", "hana@tovo.test", "", {},
                                      mox::UiPolicyBuddyNotifications::Subscription(3));
  }
  void open() { root_.sessionManager()->SessionOpen("alice@tovo.test/pc"); }
  void close() {
    root_.sessionManager()->SessionClosed(mox::UiPolicySessionNotifications::SessionCloseReason(0), 0);
  }
  QStringList entries(OptionsPanel& panel, const char* list) {
    QStringList out;
    auto* box = child<QComboBox>(panel, list);
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }
  // Enabled state of the lists, the level panels and the preview button.
  std::string enabled(OptionsPanel& panel) {
    // One digit for each widget in the order of the names: "111101" means that everything but the
    // camera list can be used. A widget inside a disabled parent counts as disabled too.
    std::string out;
    for (const char* name : {"inputDeviceCB", "inputPanel", "outputDeviceCB", "outputPanel",
                             "videoCaptureCB", "videoPreviewBtn"}) {
      out += child<QWidget>(panel, name)->isEnabled() ? '1' : '0';
    }
    return out;
  }
  // The choices and preview steps handed to the manager, in order.
  std::vector<std::string> handedDown() {
    // These are prefixes: "SetAudio" covers the capture and the render device, but not
    // SetAutoAnswer or the levels. None begins with another one, so no call is listed twice.
    static const std::string kinds[] = {"SetAudio", "SetVideoCaptureDevice", "sw_SetVideoWindow",
                                        "SetCaptureWindowPosition", "sw_SetCaptureWindowOpacity",
                                        "ShowCaptureVideo"};
    std::vector<std::string> out;
    // Walks all recorded calls instead of asking for one name at a time, which keeps the order
    // between different kinds of call.
    for (const std::string& call : policy_.calls()) {
      for (const std::string& kind : kinds) {
        if (call.compare(0, kind.size(), kind) == 0) out.push_back(call);
      }
    }
    return out;
  }
  // As the user picks an entry: the list's activated signal.
  void pick(OptionsPanel& panel, const char* list, int index) {
    auto* box = child<QComboBox>(panel, list);
    // Changing the index from code does not emit activated, so the signal is sent by hand. The
    // panel can thus tell a user's choice from a list being refilled.
    box->setCurrentIndex(index);
    // The signal is found by name and argument type at run time, so a mismatch shows up as a
    // failed call, not as a compile error.
    ASSERT_TRUE(QMetaObject::invokeMethod(box, "activated", Q_ARG(QString, box->itemText(index))));
  }
  void call(const std::string& id, const std::string& full) {
    root_.callManager()->CallCreated(id, full, true, true, true);
  }
  void hangUp(const std::string& id) {
    root_.callManager()->CallDestroyed(id, mox::CallDisposition::Enum(5));
  }
};

TEST_F(DevicePageTest, TheListsFollowTheManagerAndTheStoredChoices) {
  // What is listed and stored before the session opens, then what is shown, stored, handed down
  // and enabled after it.
  struct Case {
    const char* name;
    std::vector<std::string> mics, cameras;
    QVariant storedMic, storedCamera;
    QString shownMic, shownCamera;
    QString storedMicAfter, storedCameraAfter;  // Empty: no key.
    const char* cameraPassed;
    const char* enabled;
  };
  // The first row stores "Headset", which is not listed: "Mic A" is shown and replaces it in the
  // settings. In the last row the empty lists switch off the microphone's level panel, the camera
  // list and the preview, giving "101100", and store nothing.
  const Case cases[] = {
      {"a stored microphone that is gone gives way to the first", {"Mic A", "Mic B"},
       {"Test Pattern~test-pattern"}, QStringLiteral("Headset"), QVariant(), "Mic A",
       "Test Pattern", "Mic A", "Test Pattern~test-pattern", "test-pattern", "111111"},
      {"a stored microphone that is there stays", {"Mic A", "Mic B"}, {"Test Pattern~test-pattern"},
       QStringLiteral("Mic B"), QVariant(), "Mic B", "Test Pattern", "Mic B",
       "Test Pattern~test-pattern", "test-pattern", "111111"},
      {"names match in their letter case only", {"Mic A"}, {}, QStringLiteral("mic a"), QVariant(),
       "Mic A", "", "Mic A", "", "", "111100"},
      {"a camera of display name and identifier", {"Mic A"},
       {"Test Pattern~test-pattern", "USB Cam~/dev/video1"}, QVariant(),
       QStringLiteral("USB Cam~/dev/video1"), "Mic A", "USB Cam", "Mic A", "USB Cam~/dev/video1",
       "/dev/video1", "111111"},
      {"a camera of a plain name is shown and passed whole", {"Mic A"}, {"Cam"}, QVariant(),
       QVariant(), "Mic A", "Cam", "Mic A", "Cam", "Cam", "111111"},
      {"no microphone, no camera", {}, {}, QVariant(), QVariant(), "", "", "", "", "", "101100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties all settings, so a device stored while the previous case was loading cannot steer
    // this one.
    openUiSettings()->clear();
    if (c.storedMic.isValid()) openUiSettings()->setValue(QStringLiteral("audio/captureDevice"), c.storedMic);
    if (c.storedCamera.isValid()) {
      openUiSettings()->setValue(QStringLiteral("video/captureDevice"), c.storedCamera);
    }
    policy_.mics = c.mics;
    policy_.cameras = c.cameras;
    OptionsPanel panel(&session_, nullptr);
    EXPECT_EQ("000000", enabled(panel)) << "no session: nothing to choose";
    EXPECT_TRUE(entries(panel, "inputDeviceCB").isEmpty());
    // Building the panel may have recorded calls; from here on the record holds what opening the
    // session causes.
    policy_.ClearCalls();
    open();
    EXPECT_EQ(c.shownMic, child<QComboBox>(panel, "inputDeviceCB")->currentText());
    EXPECT_EQ(c.shownCamera, child<QComboBox>(panel, "videoCaptureCB")->currentText());
    EXPECT_EQ(c.storedMicAfter, stored(QStringLiteral("audio/captureDevice")).toString());
    EXPECT_EQ(c.storedCameraAfter, stored(QStringLiteral("video/captureDevice")).toString());
    // An absent key and an empty string both read back as empty text, so the key itself is checked
    // as well.
    EXPECT_EQ(c.storedMicAfter.isEmpty(), !openUiSettings()->contains(QStringLiteral("audio/captureDevice")));
    // With no camera the call is still made, with an empty device, and is recorded as the bare
    // name and its blank. The microphone is stored but not handed down.
    EXPECT_EQ(std::vector<std::string>{std::string("SetVideoCaptureDevice ") + c.cameraPassed},
              handedDown())
        << "loading hands down the camera alone";
    EXPECT_EQ(c.enabled, enabled(panel));
    EXPECT_EQ(QStringList({"tovo-null", "tovo-wav"}), entries(panel, "outputDeviceCB"));
    // Loading again (the panel shown, a device arrived) hands nothing down.
    policy_.ClearCalls();
    panel.show();
    root_.multimediaManager()->DeviceArrived("hw:1");
    EXPECT_TRUE(handedDown().empty());
    // The session belongs to the fixture, not to the panel. Left open, it would break the next
    // case's check that nothing is enabled before a session.
    close();
  }
}

TEST_F(DevicePageTest, PickingADeviceStoresItAndHandsItDown) {
  OptionsPanel panel(&session_, nullptr);
  open();
  // Opening the session hands the camera down by itself, and that call would otherwise stand
  // before the three choices.
  policy_.ClearCalls();
  pick(panel, "inputDeviceCB", 1);
  pick(panel, "outputDeviceCB", 1);
  pick(panel, "videoCaptureCB", 1);
  EXPECT_EQ((std::vector<std::string>{"SetAudioCaptureDevice Mic B", "SetAudioRenderDevice tovo-wav",
                                      "SetVideoCaptureDevice /dev/video1"}),
            handedDown());
  EXPECT_EQ(QStringLiteral("Mic B"), stored(QStringLiteral("audio/captureDevice")).toString());
  EXPECT_EQ(QStringLiteral("tovo-wav"), stored(QStringLiteral("audio/renderDevice")).toString());
  // The setting keeps the whole listed text while the manager gets the part after the tilde, so
  // the entry can be found again in the list later.
  EXPECT_EQ(QStringLiteral("USB Cam~/dev/video1"), stored(QStringLiteral("video/captureDevice")).toString());

  // A camera without an identifier cannot be picked.
  policy_.cameras = {"USB Cam~/dev/video1", "Plain"};
  // The news makes the panel read the lists again; changing the policy's vectors alone would not
  // alter what it shows.
  root_.multimediaManager()->DeviceArrived("Plain");
  policy_.ClearCalls();
  pick(panel, "videoCaptureCB", 1);
  EXPECT_TRUE(handedDown().empty());
  EXPECT_EQ(QStringLiteral("USB Cam~/dev/video1"), stored(QStringLiteral("video/captureDevice")).toString());
  // Names with markup stay text.
  policy_.mics = {"<b>Mic</b> & co"};
  root_.multimediaManager()->DeviceArrived("x");
  EXPECT_EQ(QStringLiteral("<b>Mic</b> & co"), child<QComboBox>(panel, "inputDeviceCB")->currentText());
}

TEST_F(DevicePageTest, AVanishingDeviceGivesWayToTheFirstAndComesBackAsListed) {
  openUiSettings()->setValue(QStringLiteral("audio/captureDevice"), QStringLiteral("Mic B"));
  openUiSettings()->setValue(QStringLiteral("video/captureDevice"), QStringLiteral("USB Cam~/dev/video1"));
  OptionsPanel panel(&session_, nullptr);
  open();
  EXPECT_EQ(QStringLiteral("Mic B"), child<QComboBox>(panel, "inputDeviceCB")->currentText());
  EXPECT_EQ(QStringLiteral("USB Cam"), child<QComboBox>(panel, "videoCaptureCB")->currentText());
  policy_.ClearCalls();
  // Both lists are changed before the news is sent, because the panel asks the policy again when
  // it hears of a removal and does not go by the name in the message.
  policy_.mics = {"Mic A"};
  policy_.cameras = {"Test Pattern~test-pattern"};
  // Removal news arrive on the policy's threads.
  std::thread([this] {
    policy_.multimedia.Notify(POLICY_CALL_SITE("Test"), [](mox::UiPolicyMultimediaNotifications* s) {
      s->DeviceRemoved("/dev/video1");
    });
  }).join();
  // The news came from another thread, and qWaitFor runs the event loop until the panel has
  // handled it. One entry left in the camera list is the sign that it has.
  ASSERT_TRUE(QTest::qWaitFor([&] { return entries(panel, "videoCaptureCB").size() == 1; }, 5000));
  EXPECT_EQ(QStringList{"Mic A"}, entries(panel, "inputDeviceCB"));
  EXPECT_EQ(QStringLiteral("Mic A"), stored(QStringLiteral("audio/captureDevice")).toString());
  EXPECT_EQ(QStringLiteral("Test Pattern~test-pattern"), stored(QStringLiteral("video/captureDevice")).toString());
  // The camera that takes over is handed down, whereas the replaced microphone is only stored,
  // just as on loading.
  EXPECT_EQ(std::vector<std::string>{"SetVideoCaptureDevice test-pattern"}, handedDown());
  // Every device gone: the lists empty, their panels and the preview off.
  policy_.mics.clear();
  policy_.cameras.clear();
  // Sent on the test's own thread, so the panel has handled it by the time the call returns and no
  // wait is needed.
  root_.multimediaManager()->DeviceRemoved("Mic A");
  EXPECT_EQ("101100", enabled(panel));
  EXPECT_EQ(QStringLiteral("Mic A"), stored(QStringLiteral("audio/captureDevice")).toString())
      << "nothing is stored for an empty list";
}

TEST_F(DevicePageTest, ACallStopsThePreviewAndHoldsEveryDevice) {
  OptionsPanel panel(&session_, nullptr);
  panel.show();
  open();
  auto* button = child<QPushButton>(panel, "videoPreviewBtn");
  auto* frame = child<QWidget>(panel, "videoPreviewFrame");
  auto* preview = child<VideoWindow>(panel, "videoPreview");
  EXPECT_TRUE(frame->isHidden());
  policy_.ClearCalls();
  button->click();
  EXPECT_TRUE(preview->isVideoActive());
  EXPECT_FALSE(frame->isHidden());
  EXPECT_EQ(QStringLiteral("Stop"), button->text());
  // The preview button stays enabled because it now reads "Stop" and is the way to end the
  // preview.
  EXPECT_EQ("111101", enabled(panel)) << "the camera list waits for the preview";
  // The window is handed over, placed and given its opacity before the picture is turned on.
  EXPECT_EQ((std::vector<std::string>{"sw_SetVideoWindow window", "SetCaptureWindowPosition",
                                      "sw_SetCaptureWindowOpacity", "ShowCaptureVideo 1"}),
            handedDown());

  policy_.ClearCalls();
  call("c1", "mirla-r1@tovo.test/robot");
  EXPECT_FALSE(preview->isVideoActive());
  EXPECT_TRUE(frame->isHidden());
  EXPECT_EQ(QStringLiteral("Preview"), button->text());
  // Stopping goes the other way: capture is switched off while its window is still set, and then
  // the window is taken away.
  EXPECT_EQ((std::vector<std::string>{"ShowCaptureVideo 0", "sw_SetVideoWindow none"}), handedDown());
  // The device lists and the preview are held during a call, but both level panels stay usable.
  EXPECT_EQ("010100", enabled(panel)) << "stopping the preview leaves the camera to the call";
  EXPECT_EQ(1, panel.activeCallCount());
  call("c2", "hana@tovo.test/pc");
  // Ending the first of two calls must release nothing. The devices depend on how many calls are
  // left, not on the fact that one has ended.
  hangUp("c1");
  EXPECT_EQ("010100", enabled(panel)) << "another call is still up";
  hangUp("c2");
  EXPECT_EQ("111111", enabled(panel));

  // Hiding the panel ends the preview too.
  button->click();
  // Without a preview running here, the check after hide() would pass for no reason.
  ASSERT_TRUE(preview->isVideoActive());
  panel.hide();
  EXPECT_FALSE(preview->isVideoActive());
}

TEST_F(DevicePageTest, SigningOutStopsThePreviewAndEmptiesThePage) {
  OptionsPanel panel(&session_, nullptr);
  panel.show();
  open();
  child<QPushButton>(panel, "videoPreviewBtn")->click();
  // Not cleared again before the session reopens below, so the last check covers the sign-out as
  // well as the next sign-in.
  policy_.ClearCalls();
  close();
  EXPECT_FALSE(child<VideoWindow>(panel, "videoPreview")->isVideoActive());
  EXPECT_TRUE(child<QWidget>(panel, "videoPreviewFrame")->isHidden());
  // Signing out ends the preview with the same two steps, in the same order, as a call does.
  EXPECT_EQ((std::vector<std::string>{"ShowCaptureVideo 0", "sw_SetVideoWindow none"}), handedDown());
  EXPECT_EQ("000000", enabled(panel));
  EXPECT_TRUE(entries(panel, "videoCaptureCB").isEmpty());
  // The next session gets the camera again.
  open();
  // Exactly one call: signing out hands no camera down, and the new session gets it even though
  // the choice has not changed. A mere reload within one session would send nothing.
  EXPECT_EQ(std::vector<std::string>{"SetVideoCaptureDevice test-pattern"},
            policy_.Recorded("SetVideoCaptureDevice"));
}

TEST_F(DevicePageTest, LevelsMoveTheSlidersAndTheSlidersSetLevelsWithoutEchoes) {
  policy_.micLevel = 0.456f;
  policy_.speakerLevel = 0.2f;
  OptionsPanel panel(&session_, nullptr);
  open();
  auto* mic = child<QSlider>(panel, "inputLevelSlider");
  auto* speaker = child<QSlider>(panel, "outputLevelSlider");
  // Opening the session leaves the slider at its full 100; the levels are read when the panel is
  // shown.
  EXPECT_EQ(100, mic->value());
  policy_.ClearCalls();
  panel.show();
  // 0.456 times 100 is 45.6, which must be rounded; cutting it off would give 45.
  EXPECT_EQ(46, mic->value()) << "0.456 shows as 46";
  EXPECT_EQ(20, speaker->value());
  EXPECT_TRUE(policy_.Recorded("SetMicLevel").empty()) << "a reported level is not sent back";
  EXPECT_TRUE(policy_.Recorded("SetSpeakerLevel").empty());
  // A report during the set (the stand-in's engine reports 0.9) does not move the slider.
  mic->setValue(30);
  // A single call, with the level that was set: the 0.9 reported meanwhile neither moved the
  // slider to 90 nor came back as a second set.
  EXPECT_EQ(std::vector<std::string>{"SetMicLevel 0.30"}, policy_.Recorded("SetMicLevel"));
  EXPECT_EQ(30, mic->value());
  // Outside a set, the same kind of report does move the slider.
  root_.multimediaManager()->MicGainChanged(0.75f);
  EXPECT_EQ(75, mic->value());
  // Starts from 20: the NaN changes nothing, 7.0 is held to 100 and -1.0 to 0, which is the value
  // checked.
  for (float odd : {std::nanf(""), 7.0f, -1.0f}) root_.multimediaManager()->SpeakerLevelChanged(odd);
  EXPECT_EQ(0, speaker->value()) << "no number keeps the slider; the rest is held to the range";

  // Dragging the speaker slider shows the number; the release clears it.
  auto* number = child<QLabel>(panel, "outputLevelLabel");
  EXPECT_TRUE(number->text().isEmpty());
  // Presses and moves the handle without a mouse: while the slider is down, a new position counts
  // as a drag, and that is what shows the number.
  speaker->setSliderDown(true);
  speaker->setSliderPosition(37);
  EXPECT_EQ(QStringLiteral("37"), number->text());
  panel.findChild<QTabWidget*>(QStringLiteral("optionsWidget"))->setCurrentIndex(2);
  QCoreApplication::processEvents();
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  panel.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/audio-dragging.png"));
  speaker->setSliderDown(false);
  EXPECT_TRUE(number->text().isEmpty());
  // The record runs from before the panel was shown, so it also proves that the odd reports above
  // were not sent back, and that the release added no second call.
  EXPECT_EQ(std::vector<std::string>{"SetSpeakerLevel 0.37"}, policy_.Recorded("SetSpeakerLevel"));
  screenshot(panel, QStringLiteral("devices"));
}

}  // namespace
