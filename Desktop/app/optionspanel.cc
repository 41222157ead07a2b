/*
 * Builds the settings tabs, fills them from the stored settings and carries changes to what uses
 * them. The constructor fixes the order: the form, the connection of slots by object name, the
 * stored values, then the port test's probes. Most handlers store the new value, and many also
 * apply it through a property node, a manager of the session or the autostart entry; loadSettings
 * applies the stored values the same way at start. The port test runs its four probes one after
 * another, each result arriving through a queued signal that starts the next.
 */
#include "Desktop/app/optionspanel.h"

#include <algorithm>
#include <memory>
#include <string>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "Common/Application/filetransfermanager.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/diag/httpprobe.h"
#include "Desktop/diag/httpsprobe.h"
#include "Desktop/diag/stunprobe.h"
#include "Desktop/diag/xmppprobe.h"
#include "Desktop/drive/drivesettings.h"
#include "logger/loggerinterface.h"
#include "net/xmpp/hostnames.h"
#include "tovo/propmgr/properties.h"
#include "tovo/propmgr/propertiesref.h"
#include "version/moxversion.h"

namespace {

// The general keys live at the file's top level (see uisettings.h).
const QString kLaunchAtStartup = QStringLiteral("launchAtStartup");
const QString kDisplayNetworkEdge = QStringLiteral("displayNetworkEdge");
const QString kAutoAnswer = QStringLiteral("autoAnswerEnabled");
const QString kBitrate = QStringLiteral("maximumVideoBitrate");
const QString kEncryption = QStringLiteral("encryptionIfAvailable");
const QString kTurbo = QStringLiteral("turboModeEnabled");
const QString kFolder = QStringLiteral("filesAndSnapshotsFolder");
// The slash makes a QSettings group: this is the key fileLogLevel in the group "logging".
const QString kFileLevel = QStringLiteral("logging/fileLogLevel");
const QString kConsoleLevel = QStringLiteral("logging/consoleLogLevel");

// These two texts are at once the combo's entries, the stored value and what applyBitrate compares
// with, so they are not translated. A changed text would no longer match values already stored.
const QString kBitrateLow = QStringLiteral("384 kbits/second");
const QString kBitrateHigh = QStringLiteral("768 kbits/second");
const QString kFolderName = QStringLiteral("Tovo Files and Snapshots");

// The acceleration durations behind the three buttons of the Driving tab. A smaller duration means
// quicker acceleration, so "Faster" is 0. showAcceleration compares the stored duration with these
// same values to pick the button to check.
constexpr int kSlower = 9000;
constexpr int kStandard = 5000;
constexpr int kFaster = 0;

// The entry written when no desktop entry is installed.
constexpr char kBuiltInEntry[] =
    "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tovo App\n"
    "Exec=TovoApp\nIcon=tovoapp\nTerminal=false\n";

bool readBool(const QString& key, bool fallback) {
  return openUiSettings()->value(key, fallback).toBool();
}

void store(const QString& key, const QVariant& value) { openUiSettings()->setValue(key, value); }

// Sets |key| of the property node |node|; a missing registry or node is
// skipped silently (the setting is stored all the same).
void setNodeProperty(const char* node, const char* key, const std::string& value) {
  std::shared_ptr<tovo::propmgr::PropertiesManager> manager = tovo::propmgr::GetPropertiesManager();
  if (!manager) return;
  std::shared_ptr<tovo::propmgr::Properties> properties = manager->GetProperties(node);
  if (!properties) return;
  properties->SetProperty(key, value);
}

// The object name is more than a label: connectSlotsByName ties a slot such as
// on_turboModeCB_toggled to the child named turboModeCB. A renamed box would still be shown, but
// its handler would no longer run.
QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text, const QString& help) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QLatin1String(name));
  box->setWhatsThis(help);
  return box;
}

QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QLatin1String(name));
  box->addItems(items);
  return box;
}

QLabel* label(QWidget* parent, const char* name, const QString& text) {
  auto* result = new QLabel(text, parent);
  result->setObjectName(QLatin1String(name));
  return result;
}

// Tabs take their index from the order of these calls, so the first one made, General, is index 0,
// which loadSettings selects at the end.
QWidget* tab(QTabWidget* tabs, const char* name, const QString& title) {
  auto* page = new QWidget(tabs);
  page->setObjectName(QLatin1String(name));
  tabs->addTab(page, title);
  return page;
}

// |index| is the combo row, 0 to 3, and is not checked here. The stored log level is one higher:
// "Warning" is row 2 and level 3. A free function has no tr() of its own, so the translation
// context is named explicitly.
QString levelName(int index) {
  static const char* const names[] = {"Verbose", "Information", "Warning", "Error"};
  return QCoreApplication::translate("OptionsPanel", names[index]);
}

// The received-files folder: the whole path as its tool tip, shown
// shortened in the middle when the panel is too narrow for it.
class PathLabel : public QLabel {
 public:
  // Plain text keeps a folder name with angle brackets from being read as markup. The ignored
  // horizontal policy keeps a long path from widening the panel; the label takes the width it is
  // given and shortens the text to that.
  explicit PathLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // The tool tip is also the storage: fit reads the full path back from it, so text that is
  // already shortened is never shortened again and a wider label can show more of the path.
  void setPath(const QString& path) {
    setToolTip(path);
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  // Before the first layout the label may have no width. The full path is then set as it is, and
  // resizeEvent shortens it once there is room to measure.
  void fit() {
    const int room = contentsRect().width();
    setText(room > 0 ? fontMetrics().elidedText(toolTip(), Qt::ElideMiddle, room) : toolTip());
  }
};

// The port test's lines: per probe and line state (idle, testing, passed,
// failed) its text, and per state its icon. Not translated.
struct ProbeLine {
  // Indexed by the line state: 0 idle, 1 testing, 2 passed, 3 failed. probeState_ uses the same
  // numbers, so it can be passed straight to showProbeLine.
  const char* texts[4];
};
// The row order HTTP, HTTPS, STUN, XMPP is the probe index used throughout the port test.
// makeDiagnosticsProbe, the sources in probeTarget and the widget names in buildPortTest follow
// the same order and must change together with it.
constexpr ProbeLine kProbeLines[4] = {
    {{"HTTP (port 80)", "Testing HTTP (port 80)...", "HTTP (port 80) Test Passed",
      "HTTP (port 80) Test Failed"}},
    {{"HTTPS (port 443)", "Testing HTTPS (port 443)...", "HTTPS (port 443) Test Passed",
      "HTTPS (port 443) Test Failed"}},
    {{"STUN (port 3478)", "Testing STUN (port 3478)...", "STUN (port 3478) Test Passed",
      "STUN (port 3478) Test Failed"}},
    {{"XMPP (port 5222)", "Testing XMPP (port 5222)...", "XMPP (port 5222) Test Passed",
      "XMPP (port 5222) Test Failed"}},
};
constexpr const char* kProbeIcons[4] = {
    ":/MoxDesktop/Resources/OfflineIcon.png", ":/MoxDesktop/Resources/UnknownIcon.png",
    ":/MoxDesktop/Resources/AvailableIcon.png", ":/MoxDesktop/Resources/BusyIcon.png"};

}  // namespace

// |session| may be null: settings are then still stored and shown, but nothing reaches the call or
// file transfer manager. |probes| may be empty or return null for an index; the port test's button
// then stays disabled.
OptionsPanel::OptionsPanel(MoxSession* session, QWidget* parent, const ProbeFactory& probes)
    : QFrame(parent), session_(session) {
  buildForm();
  // Must follow buildForm, because it looks for children that already exist and matches them by
  // object name. It comes before loadSettings, which is why loadSettings has to block the
  // controls' signals while it fills them.
  QMetaObject::connectSlotsByName(this);
  loadSettings();
  // A queued connection copies its arguments into an event, and Qt can do that only for types its
  // meta-type system knows, so ProbeResult is registered first.
  RegisterProbeResultMetaType();
  // Queued, so the slot runs later from this object's event loop and not inside the probe's own
  // notification. The slot waits on the probe that reported, which a direct call would do while
  // that probe is still busy reporting.
  connect(this, &OptionsPanel::SIG_ProbeResultNotification, this,
          &OptionsPanel::ProbeResultNotificationSlot, Qt::QueuedConnection);
  for (int i = 0; i < 4; ++i) {
    // The port is fixed here, when the probe is made, while the host is read again at each start
    // of a probe. A changed host therefore counts from the next test, a changed port only from the
    // next panel.
    if (probes) probes_[i] = probes(i, probeTarget(i).port);
    if (probes_[i]) probes_[i]->SetNotifier(this);
  }
  // After the loop, because it enables the Test button only when all four probes exist.
  resetTest();
  connectSession();
}

// The probes hold this panel as their notifier, so they are destroyed in the body, while the panel
// and its other members are still whole, and not later among the members.
OptionsPanel::~OptionsPanel() {
  for (std::unique_ptr<Probe>& probe : probes_) probe.reset();
}

// Makes the real probe for an index of the port test; its signature fits the factory the
// constructor takes. An index outside 0 to 3 gives null, which resetTest treats as a test that
// cannot run.
std::unique_ptr<Probe> OptionsPanel::makeDiagnosticsProbe(int index, uint16_t port) {
  switch (index) {
    case 0: return std::make_unique<HttpProbe>(port);
    case 1: return std::make_unique<HttpsProbe>(port);
    case 2: return std::make_unique<StunProbe>(port);
    case 3: {
      // The XMPP probe needs a domain besides its port. The sign-in domain from the settings is
      // used, and one that is missing, empty or only spaces falls back to the service's own
      // domain.
      const QString domain =
          openUiSettings()
              ->value(QStringLiteral("login/domain"), QLatin1String(tovo::hostnames::kServiceDomain))
              .toString()
              .trimmed();
      return std::make_unique<XmppProbe>(
          port, domain.isEmpty() ? std::string(tovo::hostnames::kServiceDomain) : domain.toStdString());
    }
    default: return nullptr;
  }
}

// Starts from the built-in host and port and lets the settings override each one separately.
// |index| must be 0 to 3, as it selects a row of the table unchecked; the constructor's loop and
// startTest keep to that.
OptionsPanel::ProbeTarget OptionsPanel::probeTarget(int index) {
  using namespace tovo::hostnames;
  struct Source {
    const char* host;
    int port;
    const char* hostKey;
    const char* portKey;
  };
  static const Source sources[4] = {
      {kPortTestHttpHost, kPortTestHttpPort, kPortTestHttpHostKey, kPortTestHttpPortKey},
      {kPortTestHttpsHost, kPortTestHttpsPort, kPortTestHttpsHostKey, kPortTestHttpsPortKey},
      {kPortTestStunHost, kPortTestStunPort, kPortTestStunHostKey, kPortTestStunPortKey},
      {kPortTestXmppHost, kPortTestXmppPort, kPortTestXmppHostKey, kPortTestXmppPortKey}};
  const Source& source = sources[index];
  std::unique_ptr<QSettings> settings = openUiSettings();
  ProbeTarget target{source.host, static_cast<uint16_t>(source.port)};
  const QString host = settings->value(QLatin1String(source.hostKey)).toString().trimmed();
  if (!host.isEmpty()) target.host = host.toStdString();
  bool ok = false;
  // A missing or non-numeric value leaves |ok| false or the port 0, and the built-in port stays.
  // The range check comes before the narrowing to 16 bits: a stored 70000 is ignored here, where
  // the cast alone would turn it into 4464.
  const int port = settings->value(QLatin1String(source.portKey)).toInt(&ok);
  if (ok && port > 0 && port < 65536) target.port = static_cast<uint16_t>(port);
  return target;
}

void OptionsPanel::buildPortTest(QWidget* page) {
  page->setWhatsThis(QString());
  auto* layout = new QVBoxLayout(page);
  layout->setObjectName(QStringLiteral("verticalLayout_2"));
  QLabel* intro = label(
      page, "label_20",
      tr("Select network firewall ports must allow Tovo data to pass to servers in the cloud.  Use "
         "this utility to check the status of ports that are between this computer and the "
         "internet.  (To check ports where the Tovo is located, connect a computer to that network "
         "and run this utility or run the embedded Port Tester within the Tovo itself).  If a test "
         "fails, contact your IT department or Tovo support."));
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* grid = new QGridLayout;
  grid->setObjectName(QStringLiteral("gridLayout_7"));
  const char* const icons[] = {"iconHttp", "iconHttps", "iconStun", "iconXmpp"};
  const char* const texts[] = {"lblHttp", "lblHttps", "lblStun", "lblXmpp"};
  const char* const forms[] = {"HTTP", "HTTPS", "STUN", "XMPP"};
  // The icons and texts get only their names and places here; resetTest later gives them the idle
  // state, so "HTTP" becomes "HTTP (port 80)". The object names stay in probe order.
  for (int i = 0; i < 4; ++i) {
    probeIcons_[i] = label(page, icons[i], QString());
    probeIcons_[i]->setMaximumSize(16, 16);
    probeIcons_[i]->setScaledContents(true);
    probeLabels_[i] = label(page, texts[i], QLatin1String(forms[i]));
    grid->addWidget(probeIcons_[i], i, 1);
    grid->addWidget(probeLabels_[i], i, 3);
  }
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);
  lblPortTestResult_ = label(page, "lblPortTestResult", QString());
  lblPortTestResult_->setWordWrap(true);
  layout->addWidget(lblPortTestResult_);
  auto* row = new QHBoxLayout;
  row->setObjectName(QStringLiteral("horizontalLayout_8"));
  cmdStartPortTest_ = new QPushButton(tr("Test"), page);
  cmdStartPortTest_->setObjectName(QStringLiteral("cmdStartPortTest"));
  row->addWidget(cmdStartPortTest_);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addStretch(1);
}

// Draws one line of the port test without changing the test's own state. |index| is the probe, 0
// to 3, and |state| the column of the tables above, also 0 to 3.
void OptionsPanel::showProbeLine(int index, int state) {
  probeIcons_[index]->setPixmap(QPixmap(QLatin1String(kProbeIcons[state])));
  probeLabels_[index]->setText(QLatin1String(kProbeLines[index].texts[state]));
}

// Returns all lines and counters to idle. Since a finished run leaves currentProbe_ at 4, a new
// run must pass through here before startTest uses it as an index.
void OptionsPanel::resetTest() {
  for (int i = 0; i < 4; ++i) showProbeLine(i, 0);
  lblPortTestResult_->setText(tr("Press the \"Test\" button to begin."));
  currentProbe_ = 0;
  probeState_ = 0;
  testState_ = 0;
  // Without its four probes the test cannot run.
  bool available = true;
  for (const std::unique_ptr<Probe>& probe : probes_) available = available && probe;
  cmdStartPortTest_->setEnabled(available);
}

// Starts the current probe, not the whole test: the button's handler calls it for probe 0 and the
// result slot for probes 1 to 3. It needs currentProbe_ in that range and the probe present. The
// button is disabled so that a click cannot reset a run under way.
void OptionsPanel::startTest() {
  cmdStartPortTest_->setEnabled(false);
  lblPortTestResult_->setText(tr("Please wait.."));
  probeState_ = 1;
  testState_ = 1;
  showProbeLine(currentProbe_, 1);
  probes_[currentProbe_]->Start(probeTarget(currentProbe_).host);
}

// Called by the probe. It touches no widget and only emits the signal, so the thread a probe
// reports from does not matter; the work is done in the slot.
void OptionsPanel::ProbeResultNotification(ProbeResult result, std::string host,
                                           std::string kind) {
  Q_EMIT SIG_ProbeResultNotification(result, QString::fromStdString(host),
                                     QString::fromStdString(kind));
}

void OptionsPanel::ProbeResultNotificationSlot(ProbeResult result, QString, QString) {
  // Only a run under way takes a result (a probe reports once per start).
  if (testState_ != 1) return;
  // Any result other than Success counts as failed. A failure does not end the run: the remaining
  // probes are still started, so the user sees the state of all four ports.
  probeState_ = result == Success ? 2 : 3;
  showProbeLine(currentProbe_, probeState_);
  // The probe that reported is waited for before the next one starts, so the probes do not
  // overlap.
  probes_[currentProbe_]->Wait();
  // After probe 0 the index becomes 1 and probe 1 starts; after probe 3 it becomes 4, no probe is
  // left and the verdict below follows.
  if (++currentProbe_ <= 3) {
    startTest();
    return;
  }
  testState_ = 2;
  // The verdict comes from the results the probes keep, not from the lines shown, because
  // probeState_ holds only the last probe's outcome. One failure among the four is enough for
  // testState_ 3.
  for (const std::unique_ptr<Probe>& probe : probes_) {
    if (probe->GetResult() != Success) {
      testState_ = 3;
      break;
    }
  }
  lblPortTestResult_->setText(
      testState_ == 3
          ? tr("One or more of the tests have failed. Please contact your network administrator.")
          : tr("All tests passed. If you are still experiencing problems please contact Tovo "
               "support."));
  cmdStartPortTest_->setEnabled(true);
}

// resetTest also decides whether the test can run: it enables the button only with all four probes
// present, so the button's state is checked before the first probe is started.
void OptionsPanel::on_cmdStartPortTest_clicked() {
  resetTest();
  if (cmdStartPortTest_->isEnabled()) startTest();
}

// Creates the widgets but reads no settings and connects no slots. The object names are part of
// the contract: slots are connected by them, loadSettings finds some children by them, and style
// sheets can refer to them.
void OptionsPanel::buildForm() {
  setObjectName(QStringLiteral("OptionsPanelClass"));
  resize(575, 433);
  setWindowTitle(QStringLiteral("OptionsPanel"));
  setLineWidth(0);
  setStyleSheet(QStringLiteral("#OptionsPanelClass { margin: 0px; padding: 0px; border: none; }"));
  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setSpacing(6);
  grid->setContentsMargins(6, 20, 6, 6);
  optionsWidget_ = new QTabWidget(this);
  optionsWidget_->setObjectName(QStringLiteral("optionsWidget"));
  optionsWidget_->setTabPosition(QTabWidget::North);
  optionsWidget_->setTabShape(QTabWidget::Rounded);
  grid->addWidget(optionsWidget_, 0, 0);

  QWidget* general = tab(optionsWidget_, "generalTab", tr("General"));
  auto* generalLayout = new QVBoxLayout(general);
  auto* folderBox = new QGroupBox(tr("Received Files Folder"), general);
  folderBox->setObjectName(QStringLiteral("groupBox_8"));
  folderBox->setWhatsThis(tr("This is where snapshots and file transfers are stored on your computer."));
  auto* folderColumn = new QVBoxLayout(folderBox);
  auto* folderRow = new QHBoxLayout;
  // It has to be a PathLabel, since setFolder casts the member back to that type without a check.
  fileTransferFolderLabel_ = new PathLabel(folderBox);
  fileTransferFolderLabel_->setObjectName(QStringLiteral("fileTransferFolderLabel"));
  folderColumn->addWidget(fileTransferFolderLabel_);
  folderColumn->addLayout(folderRow);
  folderRow->addStretch(1);
  // These two buttons have no member. Their clicks arrive only through the object names, in
  // on_fileTransferOpenBtn_clicked and on_fileTransferBrowseBtn_clicked.
  for (const auto& [name, text] : {std::pair{"fileTransferOpenBtn", tr("Open")},
                                   std::pair{"fileTransferBrowseBtn", tr("Change...")}}) {
    auto* button = new QPushButton(text, folderBox);
    button->setObjectName(QLatin1String(name));
    // 80 px wide, or as wide as the text needs at a larger font.
    button->setMinimumWidth(80);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    folderRow->addWidget(button);
  }
  generalLayout->addWidget(folderBox);
  launchAtStartupCB_ = checkBox(general, "launchAtStartupCB", tr("Launch at system startup"),
                                tr("Check this box to have the Tovo App running in the background at "
                                   "all times. (Recommended)"));
  displayNetworkEdgeCB_ =
      checkBox(general, "displayNetworkEdgeCB", tr("Display network edge notification"), QString());
  generalLayout->addWidget(launchAtStartupCB_);
  generalLayout->addWidget(displayNetworkEdgeCB_);
  auto* bitrateBox = new QGroupBox(tr("Video Bitrate Setting"), general);
  bitrateBox->setObjectName(QStringLiteral("groupBox_10"));
  bitrateBox->setWhatsThis(tr("Selecting a higher bitrate will produce cleaner video. This setting has "
                              "no effect unless both clients are set to the same bitrate."));
  auto* bitrateRow = new QHBoxLayout(bitrateBox);
  bitrateRow->addWidget(label(bitrateBox, "label_6", tr("Maximum Video Bitrate :")));
  // Left empty here; loadSettings adds the two rates and selects the stored one.
  maximumVideoBitrateCB_ = comboBox(bitrateBox, "maximumVideoBitrateCB", {});
  bitrateRow->addWidget(maximumVideoBitrateCB_);
  generalLayout->addWidget(bitrateBox);
  auto* answerFrame = new QFrame(general);
  answerFrame->setObjectName(QStringLiteral("frameAutoAnswer"));
  answerFrame->setWhatsThis(
      tr("<span style=\"font-size:8pt\">Use this if you want the Tovo App to answer visit requests "
         "automatically. Select \"Delayed\" if you want an oppurtunity to decline the request or "
         "\"Immediate\" if you wish to always accept.</span>"));
  auto* answerRow = new QHBoxLayout(answerFrame);
  answerRow->addWidget(label(answerFrame, "label_11", tr("Auto-Answer audio and video calls:")));
  // The row is the value that is stored and applied: 0 for Off, 1 for Immediate, 2 for Delayed.
  // Reordering the entries would change the meaning of settings already stored.
  autoAnswerCB_ = comboBox(answerFrame, "autoAnswerCB", {tr("Off"), tr("Immediate"), tr("Delayed")});
  answerRow->addWidget(autoAnswerCB_);
  generalLayout->addWidget(answerFrame);
  encryptionCB_ = checkBox(general, "encryptionCB", tr("Use encryption if supported"), QString());
  generalLayout->addWidget(encryptionCB_);
  generalLayout->addStretch(1);

  QWidget* driving = tab(optionsWidget_, "drivingTab", tr("Driving"));
  auto* drivingLayout = new QVBoxLayout(driving);
  auto* controls = new QGroupBox(tr("Driving Controls"), driving);
  controls->setObjectName(QStringLiteral("groupBox_9"));
  auto* controlsLayout = new QVBoxLayout(controls);
  autoCameraHudCB_ = checkBox(
      controls, "autoCameraHudCB", tr("Enable Auto Tilt at start of visit"),
      tr("This mode will automatically adjust the cameras tilt based on the Tovo\u2019s speed.  When "
         "going slow, the camera will point toward the floor so you can maneuver around objects.  "
         "When going fast, the camera will raise up to normal eye level so you can see ahead as you "
         "move along quickly."));
  invertCameraTiltCB_ =
      checkBox(controls, "invertCameraTiltCB", tr("Change mouse scroll wheel direction for camera tilt"),
               tr("This option will change the direction of the camera tilt when using the scroll "
                  "wheel."));
  snapToNeutralCB_ = checkBox(
      controls, "snapToNeutralCB", tr("Click and Drag Driving (Recommended)"),
      tr("With Click and Drag Driving, the pointer will always snap to the default starting position. "
         "Otherwise the pointer will remain where placed and the Tovo will drive in the direction and "
         "speed corresponding to the pointer's position."));
  turboModeCB_ = checkBox(controls, "turboModeCB", tr("Enable Turbo Mode when available"), QString());
  for (QCheckBox* box : {autoCameraHudCB_, invertCameraTiltCB_, snapToNeutralCB_, turboModeCB_}) {
    controlsLayout->addWidget(box);
  }
  drivingLayout->addWidget(controls);
  auto* acceleration = new QGroupBox(tr("Acceleration"), driving);
  acceleration->setObjectName(QStringLiteral("groupBox_2"));
  acceleration->setWhatsThis(tr("This setting determines how quickly the Tovo accelerates \u2013 it is "
                                "not a speed setting.   Experienced drivers will prefer the "
                                "<b>Faster</b> setting."));
  auto* accelerationLayout = new QVBoxLayout(acceleration);
  // The exclusive group keeps at most one of the three buttons checked, so showAcceleration only
  // has to check the right one and the others follow.
  buttonGroup_ = new QButtonGroup(this);
  buttonGroup_->setObjectName(QStringLiteral("buttonGroup"));
  buttonGroup_->setExclusive(true);
  // One icon with two pixmaps: the Off one shows while a button is unchecked, the On one while it
  // is checked. Qt switches between them, so no code updates the icons.
  QIcon icon;
  icon.addFile(QStringLiteral(":/MoxDesktop/Resources/OfflineIcon.png"), QSize(), QIcon::Normal,
               QIcon::Off);
  icon.addFile(QStringLiteral(":/MoxDesktop/Resources/AvailableIcon.png"), QSize(), QIcon::Normal,
               QIcon::On);
  // Addresses of the members, so that one loop can both configure each button and store it in its
  // own member.
  QCommandLinkButton** buttons[] = {&driveBtnBeginner_, &driveBtnIntermediate_, &driveBtnAdvanced_};
  const char* const names[] = {"driveBtnBeginner", "driveBtnIntermediate", "driveBtnAdvanced"};
  const QString texts[] = {tr("Slower"), tr("Standard"), tr("Faster")};
  for (int i = 0; i < 3; ++i) {
    auto* button = new QCommandLinkButton(texts[i], QString(), acceleration);
    button->setObjectName(QLatin1String(names[i]));
    button->setCheckable(true);
    button->setIcon(icon);
    buttonGroup_->addButton(button);
    accelerationLayout->addWidget(button);
    *buttons[i] = button;
  }
  drivingLayout->addWidget(acceleration);
  drivingLayout->addStretch(1);

  buildAudioTab(tab(optionsWidget_, "audioTab", tr("Audio")));
  buildVideoTab(tab(optionsWidget_, "videoTab", tr("Video")));

  QWidget* notifications = tab(optionsWidget_, "notificationsPage", tr("Notifications"));
  auto* notificationsLayout = new QVBoxLayout(notifications);
  auto* sounds = new QGroupBox(tr("Sounds"), notifications);
  sounds->setObjectName(QStringLiteral("groupBox_4"));
  auto* soundsLayout = new QVBoxLayout(sounds);
  enableCallSounds_ =
      checkBox(sounds, "enableCallSounds", tr("Enable call sounds"),
               tr("Enable call ringtones \u2013 turns incoming call ringing on and off."));
  enableIMSounds_ = checkBox(sounds, "enableIMSounds", tr("Enable IM sounds"),
                             tr("Enable IM sounds \u2013 turns incoming IM sounds on and off."));
  soundsLayout->addWidget(enableCallSounds_);
  soundsLayout->addWidget(enableIMSounds_);
  notificationsLayout->addWidget(sounds);
  auto* warnings = new QGroupBox(tr("Warnings"), notifications);
  warnings->setObjectName(QStringLiteral("groupBox"));
  warnings->setWhatsThis(tr("This re-enables all popup messages that you have selected as \"Don't show "
                            "this notification again.\""));
  auto* warningsRow = new QHBoxLayout(warnings);
  QLabel* warningText = label(warnings, "label_5",
                              tr("Use this option to re-enable any popup messages that you have "
                                 "selected as \"Don't show this notification again.\""));
  warningText->setWordWrap(true);
  warningsRow->addWidget(warningText, 1);
  auto* reset = new QPushButton(tr("Reset"), warnings);
  reset->setObjectName(QStringLiteral("resetNotificationsBtn"));
  warningsRow->addWidget(reset);
  notificationsLayout->addWidget(warnings);
  auto* logging = new QGroupBox(tr("Logging"), notifications);
  logging->setObjectName(QStringLiteral("groupBox_6"));
  logging->setWhatsThis(tr("These settings are not to be changed unless instructed to do so by a "
                           "certified support engineer."));
  auto* loggingGrid = new QGridLayout(logging);
  QStringList levels;
  for (int i = 0; i < 4; ++i) levels << levelName(i);
  loggingGrid->addWidget(label(logging, "fileLLLabel", tr("File log level")), 0, 0);
  fileLLCombo_ = comboBox(logging, "fileLLCombo", levels);
  loggingGrid->addWidget(fileLLCombo_, 0, 1);
  loggingGrid->addWidget(label(logging, "consoleLLLabel", tr("Console log level ")), 1, 0);
  consoleLLCombo_ = comboBox(logging, "consoleLLCombo", levels);
  loggingGrid->addWidget(consoleLLCombo_, 1, 1);
  QLabel* logWarning = label(logging, "logWarningLabel",
                             tr("<span style=\"color:#830000; font-size:8pt\"><b>Warning:</b> Do not "
                                "change this setting unless instructed to do so by certified "
                                "support personnel.</span>"));
  logWarning->setTextFormat(Qt::RichText);
  logWarning->setWordWrap(true);
  loggingGrid->addWidget(logWarning, 2, 0, 1, 2);
  notificationsLayout->addWidget(logging);
  notificationsLayout->addStretch(1);

  buildPortTest(tab(optionsWidget_, "portTesterPage", tr("Port Tester")));

  QWidget* about = tab(optionsWidget_, "aboutPage", tr("About"));
  about->setWhatsThis(tr("This is where you\u2019ll find the version number of the Tovo App."));
  auto* aboutLayout = new QVBoxLayout(about);
  // Placeholder texts, which showVersion replaces when version information is available.
  appNameLabel_ = label(about, "appNameLabel", tr("Application Name"));
  versionLabel_ = label(about, "versionLabel", tr("Version"));
  QLabel* copyright = label(about, "copyrightLabel", tr("Made by Tovo Zuzedaridevoro."));
  auto* aboutQt = new QPushButton(tr("About Qt"), about);
  aboutQt->setObjectName(QStringLiteral("cmdAboutQt"));
  // The list's type is spelled out because labels and a push button have different pointer types,
  // from which a plain braced list could not deduce a common one.
  for (QWidget* widget : std::initializer_list<QWidget*>{appNameLabel_, versionLabel_, copyright, aboutQt}) {
    aboutLayout->addWidget(widget);
  }
  aboutLayout->addStretch(1);
}

// Works in three steps: read the values, fill the controls with signals blocked, then apply the
// values to the rest of the program. Needs the finished form, and runs before the probes exist, so
// it must not touch the port test.
void OptionsPanel::loadSettings() {
  std::unique_ptr<QSettings> settings = openUiSettings();
  const QString bitrate = settings->value(kBitrate).toString();
  const bool launch = settings->value(kLaunchAtStartup, true).toBool();
  const int answer = settings->value(kAutoAnswer, 0).toInt();
  const int fileLevel = settings->value(kFileLevel, 4).toInt();
  const int consoleLevel = settings->value(kConsoleLevel, 3).toInt();
  const bool turbo = settings->value(kTurbo, true).toBool();
  const bool encryption = settings->value(kEncryption, true).toBool();
  {
    // Filling the controls is not a change of the user's: no handler runs.
    const QSignalBlocker blockers[] = {
        QSignalBlocker(launchAtStartupCB_), QSignalBlocker(displayNetworkEdgeCB_),
        QSignalBlocker(autoAnswerCB_),      QSignalBlocker(maximumVideoBitrateCB_),
        QSignalBlocker(enableCallSounds_),  QSignalBlocker(enableIMSounds_),
        QSignalBlocker(autoCameraHudCB_),   QSignalBlocker(turboModeCB_),
        QSignalBlocker(invertCameraTiltCB_), QSignalBlocker(snapToNeutralCB_),
        QSignalBlocker(encryptionCB_),      QSignalBlocker(fileLLCombo_),
        QSignalBlocker(consoleLLCombo_)};
    launchAtStartupCB_->setChecked(launch);
    displayNetworkEdgeCB_->setChecked(settings->value(kDisplayNetworkEdge, true).toBool());
    // A stored number outside 0 to 2 is shown as "Off". applyAutoAnswer makes the same choice, so
    // what is shown and what is applied agree; the stored number is left alone.
    autoAnswerCB_->setCurrentIndex(answer >= 0 && answer <= 2 ? answer : 0);
    maximumVideoBitrateCB_->clear();
    maximumVideoBitrateCB_->addItems({kBitrateLow, kBitrateHigh});
    // A missing rate selects the higher one. A stored text that matches neither entry exactly
    // gives row -1, so the combo shows no selection.
    maximumVideoBitrateCB_->setCurrentIndex(
        maximumVideoBitrateCB_->findText(bitrate.isEmpty() ? kBitrateHigh : bitrate,
                                         Qt::MatchExactly | Qt::MatchCaseSensitive));
    enableCallSounds_->setChecked(settings->value(QStringLiteral("notifications/enableSound"), true).toBool());
    enableIMSounds_->setChecked(settings->value(QStringLiteral("notifications/enableIMSound"), true).toBool());
    autoCameraHudCB_->setChecked(settings->value(QStringLiteral("driving/autoCameraHud"), false).toBool());
    turboModeCB_->setChecked(turbo);
    invertCameraTiltCB_->setChecked(settings->value(QStringLiteral("driving/invetTiltAxis"), true).toBool());
    snapToNeutralCB_->setChecked(settings->value(QStringLiteral("driving/snapToNeutral"), true).toBool());
    encryptionCB_->setChecked(encryption);
    // Above 4 no entry is selected and nothing changes; 0 counts as 1.
    fileLLCombo_->setCurrentIndex(std::max(1, fileLevel) - 1);
    consoleLLCombo_->setCurrentIndex(std::max(1, consoleLevel) - 1);
  }
  // The object used for reading is let go first; the steps below open the settings for themselves
  // when they need them.
  settings.reset();
  loadDevices();

  // Each stored value is applied once; only a missing one is written.
  launchAtStartup(launch);
  applyAutoAnswer(answer);
  if (bitrate.isEmpty()) store(kBitrate, kBitrateHigh);
  applyBitrate(bitrate.isEmpty() ? kBitrateHigh : bitrate);
  setNodeProperty("MotionControl", "TurboMode", turbo ? "true" : "false");
  setNodeProperty(TOVO_PROPMGR_ENCRYPTION_CAPS_NAME, "Enabled", encryption ? "true" : "false");
  // A missing level was read as the default 4, which looks just like a stored 4, so contains()
  // tells them apart before the default is written. Zero or less is applied as level 1, but the
  // stored number is not corrected.
  if (fileLevel <= 4) {
    if (!openUiSettings()->contains(kFileLevel)) store(kFileLevel, fileLevel);
    applyFileLevel(std::max(1, fileLevel));
  }

  showVersion();
  // This button has no slot of the panel, so it is connected by hand to the application's own Qt
  // box. The lookup relies on the object name given in buildForm.
  connect(findChild<QPushButton*>(QStringLiteral("cmdAboutQt")), &QPushButton::clicked, qApp,
          &QApplication::aboutQt);
  connect(videoPreviewBtn_, &QPushButton::clicked, this, &OptionsPanel::previewVideo);
  videoPreviewFrame_->hide();
  connectLevels();
  // Comes after the form and the session are in place: it settles on one folder and passes it to
  // the settings, the label and, if there is one, the file transfer manager.
  settleFolder();
  showAcceleration();
  findChild<QLabel*>(QStringLiteral("consoleLLLabel"))->hide();
  consoleLLCombo_->hide();
  optionsWidget_->setCurrentIndex(0);
}

// The per-user autostart folder of the desktop standard, normally under ~/.config. A desktop
// session starts the entries it finds there at sign-in, so the presence of this file is what turns
// the feature on.
QString OptionsPanel::autostartEntryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/autostart/tovoapp.desktop");
}

// Turns a program path into the value of an Exec line in two passes. A path /opt/My App/run only
// gains quotes. For /opt/a$b the first pass gives "/opt/a\$b" in quotes and the second
// "/opt/a\\$b". A path /opt/50%/run becomes /opt/50%%/run and needs no quotes, since % is not in
// the reserved set.
QString OptionsPanel::execArgument(const QString& program) {
  // Desktop Entry Exec rules: an argument with a reserved character is
  // quoted, and inside the quotes ", `, $ and \ take a backslash; a
  // literal % is doubled. The value as a whole is then a string, whose
  // backslashes are doubled once more.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  QString argument;
  bool quote = false;
  for (const QChar c : program) {
    if (reserved.contains(c)) quote = true;
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\')) {
      argument += QLatin1Char('\\');
    }
    argument += c == QLatin1Char('%') ? QStringLiteral("%%") : QString(c);
  }
  if (quote) argument = QLatin1Char('"') + argument + QLatin1Char('"');
  QString value;
  // The second pass must see the finished argument, since it also doubles the backslashes that the
  // first pass added. Line breaks and tabs become escapes, so a path cannot split the entry into
  // two lines.
  for (const QChar c : argument) {
    if (c == QLatin1Char('\\')) {
      value += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\n')) {
      value += QStringLiteral("\\n");
    } else if (c == QLatin1Char('\t')) {
      value += QStringLiteral("\\t");
    } else {
      value += c;
    }
  }
  return value;
}

// Builds the autostart entry from the installed desktop entry, so that name, icon and translations
// carry over, or from the built-in one when none is found, it cannot be opened or it is 64 KiB or
// larger. The Exec line is replaced by |program|.
QByteArray OptionsPanel::autostartEntry(const QString& program) {
  QByteArray source(kBuiltInEntry);
  const QString installed =
      QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QStringLiteral("tovoapp.desktop"));
  if (!installed.isEmpty()) {
    QFile file(installed);
    // A desktop entry is a few hundred bytes; a larger file is not ours.
    if (file.open(QIODevice::ReadOnly) && file.size() < 64 * 1024) source = file.readAll();
  }
  QByteArray entry;
  bool exec = false;
  bool inMain = false;
  for (const QByteArray& line : source.split('\n')) {
    // Only a group header changes the flag. Lines of other groups, such as desktop actions, are
    // copied unchanged, even when they begin with Exec=.
    if (line.startsWith('[')) inMain = line == "[Desktop Entry]";
    // Only the program's own start: no file types, no URL argument.
    if (inMain && (line.startsWith("Exec=") || line.startsWith("TryExec=") ||
                   line.startsWith("MimeType="))) {
      // The first Exec line is replaced in place and later ones are dropped. An installed
      // "Exec=TovoApp %u" becomes the path of the running program alone, so nothing is left to
      // receive a URL. TryExec and MimeType lines go without a replacement.
      if (line.startsWith("Exec=") && !exec) {
        entry += "Exec=" + execArgument(program).toUtf8() + '\n';
        exec = true;
      }
      continue;
    }
    // Empty lines are dropped, which includes the empty piece that split() yields after the final
    // line break; without the check the result would gain a blank line at its end.
    if (!line.isEmpty()) entry += line + '\n';
  }
  if (!exec) entry += "Exec=" + execArgument(program).toUtf8() + '\n';
  return entry;
}

// Makes the autostart folder match the setting. Switching off removes the file, and one that does
// not exist is no problem. Failures are not reported: the setting stays stored, and the next start
// of the panel tries again.
void OptionsPanel::launchAtStartup(bool enable) {
  const QString path = autostartEntryPath();
  if (!enable) {
    QFile::remove(path);
    return;
  }
  const QByteArray entry = autostartEntry(QCoreApplication::applicationFilePath());
  QFile current(path);
  // An entry that is already right is left alone, so an ordinary start of the program does not
  // write to the disk.
  if (current.open(QIODevice::ReadOnly) && current.readAll() == entry) return;
  current.close();
  // The autostart folder may not exist yet, and QSaveFile does not create folders.
  QDir().mkpath(QFileInfo(path).absolutePath());
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
  // write leaves the previous entry whole instead of a truncated one.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(entry);
  file.commit();
}

void OptionsPanel::on_launchAtStartupCB_toggled(bool checked) {
  store(kLaunchAtStartup, checked);
  launchAtStartup(checked);
}

void OptionsPanel::on_displayNetworkEdgeCB_toggled(bool checked) { store(kDisplayNetworkEdge, checked); }

// Passes the mode to the call manager, with an index outside 0 to 2 taken as 0, "Off". Each link
// of the chain may be null, in which case nothing is applied.
void OptionsPanel::applyAutoAnswer(int index) {
  const int mode = index >= 0 && index <= 2 ? index : 0;
  if (session_ && session_->policyProxy() && session_->policyProxy()->callManager()) {
    session_->policyProxy()->callManager()->SetAutoAnswer(mode);
  }
}

void OptionsPanel::on_autoAnswerCB_currentIndexChanged(int index) {
  store(kAutoAnswer, index);
  applyAutoAnswer(index);
}

void OptionsPanel::applyBitrate(const QString& text) {
  // A text of neither entry gives the lower rate, and stays stored.
  setNodeProperty("VideoControl", "MaximumVideoBitrate", text == kBitrateHigh ? "768000" : "384000");
}

void OptionsPanel::on_maximumVideoBitrateCB_currentIndexChanged(int index) {
  // Qt reports row -1 when a combo loses its selection. There is no text to store then, and going
  // on would overwrite the stored rate with an empty one.
  if (index < 0) return;
  const QString text = maximumVideoBitrateCB_->itemText(index);
  store(kBitrate, text);
  applyBitrate(text);
}

void OptionsPanel::on_encryptionCB_toggled(bool checked) {
  store(kEncryption, checked);
  // The property is set from the value read back, so it follows what the settings actually hold
  // rather than the click.
  setNodeProperty(TOVO_PROPMGR_ENCRYPTION_CAPS_NAME, "Enabled",
                  readBool(kEncryption, true) ? "true" : "false");
}

void OptionsPanel::on_turboModeCB_toggled(bool checked) {
  store(kTurbo, checked);
  setNodeProperty("MotionControl", "TurboMode", checked ? "true" : "false");
}

void OptionsPanel::on_autoCameraHudCB_toggled(bool checked) {
  store(QStringLiteral("driving/autoCameraHud"), checked);
}

void OptionsPanel::on_invertCameraTiltCB_toggled(bool checked) {
  store(QStringLiteral("driving/invetTiltAxis"), checked);
}

void OptionsPanel::on_snapToNeutralCB_toggled(bool checked) {
  store(QStringLiteral("driving/snapToNeutral"), checked);
}

// The three buttons are handled by clicked, not toggled. showAcceleration checks a button from
// code, which emits toggled but not clicked, so showing the stored duration never stores it again.
void OptionsPanel::on_driveBtnBeginner_clicked() { DriveSettings::setAccelerationDuration(kSlower); }

void OptionsPanel::on_driveBtnIntermediate_clicked() {
  DriveSettings::setAccelerationDuration(kStandard);
}

void OptionsPanel::on_driveBtnAdvanced_clicked() { DriveSettings::setAccelerationDuration(kFaster); }

// A duration that is neither 0 nor 5000 is shown as "Slower": 9000 is the regular case, but a
// stored 7000 also ends up there. The stored value is not changed.
void OptionsPanel::showAcceleration() {
  const int duration = DriveSettings::accelerationDuration();
  QCommandLinkButton* button = duration == kFaster     ? driveBtnAdvanced_
                               : duration == kStandard ? driveBtnIntermediate_
                                                       : driveBtnBeginner_;
  button->setChecked(true);
}

void OptionsPanel::on_enableCallSounds_toggled(bool checked) {
  store(QStringLiteral("notifications/enableSound"), checked);
}

void OptionsPanel::on_enableIMSounds_toggled(bool checked) {
  store(QStringLiteral("notifications/enableIMSound"), checked);
}

// Removing a group's name in QSettings removes all keys below it, so each "don't show again"
// answer stored under "warnings" is forgotten at once.
void OptionsPanel::on_resetNotificationsBtn_clicked() {
  openUiSettings()->remove(QStringLiteral("warnings"));
}

void OptionsPanel::applyFileLevel(int level) { mox::logger::get().SetStreamLevel(level); }

void OptionsPanel::on_fileLLCombo_currentIndexChanged(int index) {
  if (index < 0) return;
  // Row 0 is level 1 and row 3 is level 4, the reverse of the step in loadSettings. The upper
  // bound keeps the level within the range that loadSettings can show again.
  const int level = std::min(4, index + 1);
  store(kFileLevel, level);
  applyFileLevel(level);
}

void OptionsPanel::on_consoleLLCombo_currentIndexChanged(int) {}

// The one place that changes the folder, used both at start and after the user's choice, so that
// the file transfer manager, the settings and the label all hold the same path in native form. The
// settings are written only when the path differs from the stored one.
void OptionsPanel::setFolder(const QString& folder) {
  const QString native = QDir::toNativeSeparators(folder);
  if (session_ && session_->fileTransferManager()) {
    session_->fileTransferManager()->setFilesAndSnapshotsFolder(native);
  }
  std::unique_ptr<QSettings> settings = openUiSettings();
  if (settings->value(kFolder).toString() != native) settings->setValue(kFolder, native);
  static_cast<PathLabel*>(fileTransferFolderLabel_)->setPath(native);
}

// Takes the stored folder, or the file transfer manager's when nothing is stored. If the outcome
// is empty, a default folder under the user's documents is used. Only that default is created
// here; a stored folder that no longer exists is kept as it is.
void OptionsPanel::settleFolder() {
  const QString reported = session_ && session_->fileTransferManager()
                               ? session_->fileTransferManager()->filesAndSnapshotsFolder()
                               : QString();
  QString folder = openUiSettings()->value(kFolder, reported).toString();
  if (folder.isEmpty()) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir(documents).mkpath(kFolderName);
    folder = documents + QDir::separator() + kFolderName;
  }
  setFolder(folder);
}

void OptionsPanel::on_fileTransferBrowseBtn_clicked() {
  const QString reported = session_ && session_->fileTransferManager()
                               ? session_->fileTransferManager()->filesAndSnapshotsFolder()
                               : QString();
  const QString start = openUiSettings()->value(kFolder, reported).toString();
  const QString chosen = QFileDialog::getExistingDirectory(
      this, tr("Select Directory"), start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  // An empty result means the user cancelled the dialog; the folder then stays as it was.
  if (chosen.isEmpty()) return;
  setFolder(chosen);
}

void OptionsPanel::on_fileTransferOpenBtn_clicked() {
  // The manager's folder comes first, as that is where it puts files; the stored one serves only
  // when there is no session or no manager.
  const QString folder = session_ && session_->fileTransferManager()
                             ? session_->fileTransferManager()->filesAndSnapshotsFolder()
                             : openUiSettings()->value(kFolder).toString();
  // fromLocalFile builds a proper file URL, so a path with a space, # or % in it still opens the
  // right folder.
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void OptionsPanel::showVersion() {
  IMoxVersionInfo* info = GetMoxVersionInfo(MoxProgramModule());
  // Without version information the About page keeps the texts from buildForm.
  if (!info) return;
  appNameLabel_->setText(QString::fromStdString(info->GetProductName()));
  versionLabel_->setText(tr("Version %1").arg(QString::fromStdString(info->GetVersion())));
  // Gives back the reference obtained above. It comes last, because both texts must be read from
  // the object before it is let go.
  info->Release();
}
