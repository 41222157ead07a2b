/*
 * Builds and runs a diagnostics window for a call: two tables of call statistics refreshed by a
 * one-second timer, and a robot tab with driving, sensor, motion, audio and simulation pages.
 * setupUi makes the widgets, initialise sets their starting state and attach then ties them to a
 * chat, in that order, since the later steps use what the earlier ones made. Proxy signals reach
 * handlers that drop reports of other calls or robots before writing to labels. User input goes
 * the other way, from widget slots to the proxies, addressed by call id or by the robot's JID.
 */
#include "Desktop/app/debugdialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJSEngine>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QSettings>
#include <QSlider>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Desktop/app/chatrobot.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/joystick.h"
#include "logger/logmessage.h"
#include "net/xmpp/moxconstants.h"

namespace {

using Level = mox::UiPolicyRemoteStatusNotifications::Level;
using ConnType = mox::UiPolicyRemoteStatusNotifications::ConnectionType;

// Rich text that a QLabel renders by itself, since its default format detects tags. OnOff picks
// between the two for the sensor and motor read-outs.
const char kOn[] = "<font color=\"#007700\"><b>On</b></font>";
const char kOff[] = "<font color=\"#828282\">Off</font>";
// Shown before the first drive and after a stop. It has the form that driveHandler writes with
// three decimals, so the two must change together to keep the read-out uniform.
const char kNoMotion[] = "Speed: 0.000, Angle: 0.000";
constexpr int kSimWifiType = 4;

QString OnOff(bool on) { return QLatin1String(on ? kOn : kOff); }

QLabel* label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  if (name) l->setObjectName(QLatin1String(name));
  return l;
}

// The name is not optional here, unlike in label: connectSlotsByName finds the button's click slot
// by it, so driveBtn is paired with on_driveBtn_clicked.
QPushButton* button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  return b;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QLatin1String(name));
  return c;
}

QTableWidget* statsTable(QWidget* parent, const char* name) {
  auto* t = new QTableWidget(parent);
  t->setObjectName(QLatin1String(name));
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  return t;
}

// A caption and its value label ("-" until a report comes) as one row.
QLabel* readOut(QFormLayout* form, QWidget* parent, const QString& caption, const char* name,
                const char* captionName = nullptr) {
  QLabel* value = label(parent, name, QStringLiteral("-"));
  form->addRow(label(parent, captionName, caption), value);
  return value;
}

// Two columns, hidden headers, fixed row heights; the names sized to fit
// and the values stretched.
void setUpTable(QTableWidget* table) {
  table->setColumnCount(2);
  table->horizontalHeader()->hide();
  table->verticalHeader()->hide();
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  // Sorting has to stay off: with it on, setting a name in column 0 could move the row at once,
  // and the value that fillTable writes next would land beside another name.
  table->setSortingEnabled(false);
}

// Set on the captions themselves, so it wins over the dialog-wide QLabel rule of 11px and normal
// weight that setupUi installs.
const char kPageCaptionStyle[] = "font-weight: bold; font-size: 12px; color: #888888;";

}  // namespace

// Creates the widget tree and gives objects the names that the slots and style rules depend on.
// Nothing here talks to a chat or proxy, and values set along the way, such as the camera slider's
// 0, reach no slot because the connections are made on the last line.
void Ui_DebugDialogClass::setupUi(QWidget* dialog) {
  dialog->setObjectName(QStringLiteral("DebugDialogClass"));
  dialog->resize(474, 564);
  dialog->setWindowTitle(QStringLiteral("Debug Dialog"));
  dialog->setMinimumWidth(350);
  // The first rule selects the dialog by the object name set above, so renaming the object would
  // silently drop its padding and margins.
  dialog->setStyleSheet(QStringLiteral(
      "#DebugDialogClass { padding: 0px; margin-left: 1px; margin-right: 1px; }\n"
      "QLabel { font-weight: normal; font-size: 11px; }"));
  verticalLayout_2 = new QVBoxLayout(dialog);
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setSpacing(0);
  verticalLayout_2->setContentsMargins(2, 2, 2, 2);
  tabWidget = new QTabWidget(dialog);
  tabWidget->setObjectName(QStringLiteral("tabWidget"));

  // Video.
  videoTab = new QWidget();
  videoTab->setObjectName(QStringLiteral("videoTab"));
  auto* videoLayout = new QVBoxLayout(videoTab);
  groupBox = new QGroupBox(QStringLiteral("Video Statistics"), videoTab);
  groupBox->setObjectName(QStringLiteral("groupBox"));
  groupBox->setStyleSheet(QStringLiteral("QGroupBox { border: none; padding-top: 15px; }"));
  auto* videoBox = new QVBoxLayout(groupBox);
  videoStatsTable = statsTable(groupBox, "videoStatsTable");
  videoBox->addWidget(videoStatsTable);
  videoLayout->addWidget(groupBox);
  widget_2 = new QWidget(videoTab);
  widget_2->setObjectName(QStringLiteral("widget_2"));
  auto* videoButtons = new QHBoxLayout(widget_2);
  videoButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  videoClipboardBtn = button(widget_2, "videoClipboardBtn", QStringLiteral("Copy To Clipboard"));
  videoButtons->addWidget(videoClipboardBtn);
  videoLayout->addWidget(widget_2);
  // The page was made without a parent; addTab puts it into the tab widget, which owns it from
  // then on. The order of the three addTab calls counts: Video is 0 and Audio 1 for setVisible,
  // and the device tab is 2 for initialise.
  tabWidget->addTab(videoTab, QStringLiteral("Video"));

  // Audio.
  audioTab = new QWidget();
  audioTab->setObjectName(QStringLiteral("audioTab"));
  auto* audioLayout = new QVBoxLayout(audioTab);
  groupBox_2 = new QGroupBox(QStringLiteral("Audio Statistics"), audioTab);
  groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
  groupBox_2->setStyleSheet(QStringLiteral("QGroupBox { border: none; padding-top: 15px; }"));
  auto* audioBox = new QVBoxLayout(groupBox_2);
  audioStatsTable = statsTable(groupBox_2, "audioStatsTable");
  audioBox->addWidget(audioStatsTable);
  audioLayout->addWidget(groupBox_2);
  auto* audioButtonRow = new QWidget(audioTab);
  auto* audioButtons = new QHBoxLayout(audioButtonRow);
  audioButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  audioClipboardBtn = button(audioButtonRow, "audioClipboardBtn", QStringLiteral("Copy To Clipboard"));
  audioButtons->addWidget(audioClipboardBtn);
  audioLayout->addWidget(audioButtonRow);
  tabWidget->addTab(audioTab, QStringLiteral("Audio"));

  // Tovo Device: a toolbar over the stack of five pages.
  deviceTab = new QWidget();
  deviceTab->setObjectName(QStringLiteral("deviceTab"));
  gridLayout_8 = new QGridLayout(deviceTab);
  gridLayout_8->setObjectName(QStringLiteral("gridLayout_8"));
  auto* toolbar = new QWidget(deviceTab);
  toolbar->setObjectName(QStringLiteral("toolbar"));
  auto* toolbarLayout = new QHBoxLayout(toolbar);
  toolbarLayout->setSpacing(4);
  toolbarLayout->setContentsMargins(2, 2, 2, 2);
  driveBtn = button(toolbar, "driveBtn", QStringLiteral("Drive"));
  sensorsBtn = button(toolbar, "sensorsBtn", QStringLiteral("Sensors"));
  motionBtn = button(toolbar, "motionBtn", QStringLiteral("Motion"));
  remoteBtn = button(toolbar, "remoteBtn", QStringLiteral("Remote"));
  simBtn = button(toolbar, "simBtn", QStringLiteral("Sim"));
  // Auto-exclusive buttons of one parent act as a group, so checking one unchecks the other four.
  // A button placed outside the toolbar widget would drop out of the group.
  for (QPushButton* b : {driveBtn, sensorsBtn, motionBtn, remoteBtn, simBtn}) {
    b->setCheckable(true);
    b->setAutoExclusive(true);
    toolbarLayout->addWidget(b);
  }
  toolbarLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  gridLayout_8->addWidget(toolbar, 0, 0);
  deviceStackedWidget = new QStackedWidget(deviceTab);
  deviceStackedWidget->setObjectName(QStringLiteral("deviceStackedWidget"));
  // Pages are added in the order drive, sensors, motion, remote audio, simulation. The toolbar
  // slots pass these positions as bare numbers 0 to 4, so a page inserted in between shifts the
  // numbers after it.
  gridLayout_8->addWidget(deviceStackedWidget, 1, 0);

  // Page 0: drive.
  page = new QWidget();
  page->setObjectName(QStringLiteral("page"));
  auto* drive = new QGridLayout(page);
  label_18 = label(page, "label_18", QStringLiteral("Drive Joystick (Experimental)"));
  label_21 = label(page, "label_21", QStringLiteral("Camera Tilt"));
  label_19 = label(page, "label_19", QStringLiteral("Drive Algorithm"));
  for (QLabel* l : {label_18, label_21, label_19}) {
    l->setStyleSheet(QLatin1String(kPageCaptionStyle));
    l->setAlignment(Qt::AlignCenter);
  }
  drive->addWidget(label_18, 0, 0);
  drive->addWidget(label_21, 0, 1);
  joystick = new Joystick(page);
  joystick->setObjectName(QStringLiteral("joystick"));
  joystick->setFixedSize(300, 300);
  drive->addWidget(joystick, 1, 0, Qt::AlignCenter);
  widget_6 = new QWidget(page);
  widget_6->setObjectName(QStringLiteral("widget_6"));
  widget_6->setMinimumWidth(29);
  auto* tilt = new QVBoxLayout(widget_6);
  cameraSlider = new QSlider(Qt::Vertical, widget_6);
  cameraSlider->setObjectName(QStringLiteral("cameraSlider"));
  // Positions 0 to 100 stand for tilts of 2.0 to 3.0, converted in on_cameraSlider_valueChanged.
  // The "0.0" below is replaced with "2" when initialise calls that slot by hand.
  cameraSlider->setRange(0, 100);
  cameraSlider->setValue(0);
  cameraValue = label(widget_6, "cameraValue", QStringLiteral("0.0"));
  cameraValue->setAlignment(Qt::AlignCenter);
  auto* sliderRow = new QHBoxLayout;
  sliderRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  sliderRow->addWidget(cameraSlider);
  sliderRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  tilt->addLayout(sliderRow);
  tilt->addWidget(cameraValue);
  drive->addWidget(widget_6, 1, 1);
  drive->addWidget(label_19, 2, 0, 1, 2);
  driveScript = new QPlainTextEdit(page);
  driveScript->setObjectName(QStringLiteral("driveScript"));
  driveScript->setFont(QFont(QStringLiteral("Courier New")));
  driveScript->setLineWrapMode(QPlainTextEdit::NoWrap);
  driveScript->setTabStopDistance(20);
  drive->addWidget(driveScript, 3, 0, 1, 2);
  auto* scriptRow = new QHBoxLayout;
  validScriptLabel = label(page, "validScriptLabel", QStringLiteral("Script is valid"));
  speedAngleLabel = label(page, "speedAngleLabel", QLatin1String(kNoMotion));
  defaultScriptBtn = button(page, "defaultScriptBtn", QStringLiteral("Defaults"));
  applyScriptBtn = button(page, "applyScriptBtn", QStringLiteral("Apply Script"));
  scriptRow->addWidget(validScriptLabel);
  scriptRow->addWidget(speedAngleLabel);
  scriptRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  scriptRow->addWidget(defaultScriptBtn);
  scriptRow->addWidget(applyScriptBtn);
  drive->addLayout(scriptRow, 4, 0, 1, 2);
  deviceStackedWidget->addWidget(page);

  // Page 1: sensors.
  sensorsPage = new QWidget();
  sensorsPage->setObjectName(QStringLiteral("sensorsPage"));
  auto* sensors = new QFormLayout(sensorsPage);
  sensors->setObjectName(QStringLiteral("formLayout_2"));
  leftBumperLabel = readOut(sensors, sensorsPage, QStringLiteral("Left Bumper:"), "leftBumperLabel");
  rightBumperLabel = readOut(sensors, sensorsPage, QStringLiteral("Right Bumper:"), "rightBumperLabel");
  leftWallLabel = readOut(sensors, sensorsPage, QStringLiteral("Left Wall:"), "leftWallLabel");
  rightWallLabel = readOut(sensors, sensorsPage, QStringLiteral("Right Wall:"), "rightWallLabel");
  leftCliffLabel = readOut(sensors, sensorsPage, QStringLiteral("Left Cliff:"), "leftCliffLabel");
  rightCliffLabel = readOut(sensors, sensorsPage, QStringLiteral("Right Cliff:"), "rightCliffLabel");
  tableLabel = readOut(sensors, sensorsPage, QStringLiteral("Table:"), "tableLabel");
  rearLabel = readOut(sensors, sensorsPage, QStringLiteral("Rear Cliff:"), "rearLabel");
  rearWallLabel =
      readOut(sensors, sensorsPage, QStringLiteral("Rear Wall:"), "rearWallLabel", "rearWallText");
  deviceStackedWidget->addWidget(sensorsPage);

  // Page 2: motion.
  motionPage = new QWidget();
  motionPage->setObjectName(QStringLiteral("motionPage"));
  auto* motion = new QFormLayout(motionPage);
  motion->setObjectName(QStringLiteral("formLayout"));
  disableIR = checkBox(motionPage, "disableIR", QStringLiteral("Disable"));
  disableIR->setStyleSheet(QStringLiteral("margin-bottom: 8px;"));
  motion->addRow(label(motionPage, nullptr, QStringLiteral("IR Obstacle Avoidance")), disableIR);
  auto* widget_5 = new QWidget(motionPage);
  widget_5->setObjectName(QStringLiteral("widget_5"));
  auto* accel = new QHBoxLayout(widget_5);
  accelDuration = new QSlider(Qt::Horizontal, widget_5);
  accelDuration->setObjectName(QStringLiteral("accelDuration"));
  accelDuration->setRange(0, 10000);
  accelDuration->setSingleStep(100);
  accelDuration->setTickPosition(QSlider::TicksAbove);
  accelDuration->setTickInterval(500);
  accelLabel = label(widget_5, "accelLabel", QStringLiteral("ms"));
  accelLabel->setFixedWidth(50);
  accel->addWidget(accelDuration);
  accel->addWidget(accelLabel);
  motion->addRow(label(motionPage, nullptr, QStringLiteral("Acceleration Duration")), widget_5);
  currentSpeed = label(motionPage, "currentSpeed", QStringLiteral("0.0"));
  motion->addRow(label(motionPage, nullptr, QStringLiteral("Speed:")), currentSpeed);
  currentAngle = label(motionPage, "currentAngle", QStringLiteral("0.0"));
  motion->addRow(label(motionPage, nullptr, QStringLiteral("Angle:")), currentAngle);
  motionStateLabel =
      readOut(motion, motionPage, QStringLiteral("Motion State:"), "motionStateLabel", "ms_lab");
  mocLeftLabel = readOut(motion, motionPage, QStringLiteral("Motor Over-Current Left:"), "mocLeftLabel");
  mocRightLabel =
      readOut(motion, motionPage, QStringLiteral("Motor Over-Current Right:"), "mocRightLabel");
  motorStuckLeftLabel =
      readOut(motion, motionPage, QStringLiteral("Motor Stuck Left:"), "motorStuckLeftLabel");
  motorStuckRightLabel =
      readOut(motion, motionPage, QStringLiteral("Motor Stuck Right:"), "motorStuckRightLabel");
  emergencyStopLabel =
      readOut(motion, motionPage, QStringLiteral("Emergency Stop:"), "emergencyStopLabel");
  parkedLabel = readOut(motion, motionPage, QStringLiteral("Parked:"), "parkedLabel");
  northStarInRangeLabel =
      readOut(motion, motionPage, QStringLiteral("NorthStar In Range:"), "northStarInRangeLabel");
  northStarAngleLabel =
      readOut(motion, motionPage, QStringLiteral("NorthStar Angle:"), "northStarAngleLabel");
  northStarDistanceLabel =
      readOut(motion, motionPage, QStringLiteral("NorthStar Distance:"), "northStarDistanceLabel");
  dockDistanceLabel = readOut(motion, motionPage, QStringLiteral("Dock Distance:"), "dockDistanceLabel");
  dockAngleLabel = readOut(motion, motionPage, QStringLiteral("Dock Angle:"), "dockAngleLabel");
  deviceStackedWidget->addWidget(motionPage);

  // Page 3: remote audio.
  page_2 = new QWidget();
  page_2->setObjectName(QStringLiteral("page_2"));
  auto* remote = new QVBoxLayout(page_2);
  requestAudioCtlGB = new QGroupBox(QStringLiteral("Request Audio Control"), page_2);
  requestAudioCtlGB->setObjectName(QStringLiteral("requestAudioCtlGB"));
  auto* request = new QVBoxLayout(requestAudioCtlGB);
  auto* widget_8 = new QWidget(requestAudioCtlGB);
  widget_8->setObjectName(QStringLiteral("widget_8"));
  auto* requestRow = new QHBoxLayout(widget_8);
  acquireRemoteAudioCB = checkBox(widget_8, "acquireRemoteAudioCB", QStringLiteral("Acquire"));
  subscribeRemoteAudioCB = checkBox(widget_8, "subscribeRemoteAudioCB", QStringLiteral("Subscribe"));
  updateRemoteAudioBtn = button(widget_8, "updateRemoteAudioBtn", QStringLiteral("Apply"));
  requestRow->addWidget(acquireRemoteAudioCB);
  requestRow->addWidget(subscribeRemoteAudioCB);
  requestRow->addWidget(updateRemoteAudioBtn);
  request->addWidget(widget_8);
  requestAudioReason = label(requestAudioCtlGB, "requestAudioReason", QStringLiteral("Revoke reason"));
  request->addWidget(requestAudioReason);
  remote->addWidget(requestAudioCtlGB);
  remoteSpeakerLevelGB = new QGroupBox(QStringLiteral("Speaker Level"), page_2);
  remoteSpeakerLevelGB->setObjectName(QStringLiteral("remoteSpeakerLevelGB"));
  auto* level = new QHBoxLayout(remoteSpeakerLevelGB);
  remoteSpeakerLevel = new QSlider(Qt::Horizontal, remoteSpeakerLevelGB);
  remoteSpeakerLevel->setObjectName(QStringLiteral("remoteSpeakerLevel"));
  remoteSpeakerLevel->setMaximum(100);
  remoteSpeakerLevelValue = label(remoteSpeakerLevelGB, "remoteSpeakerLevelValue", QStringLiteral("Value"));
  level->addWidget(remoteSpeakerLevel);
  level->addWidget(remoteSpeakerLevelValue);
  remote->addWidget(remoteSpeakerLevelGB);
  micSelectGB = new QGroupBox(QStringLiteral("Mic Selection"), page_2);
  micSelectGB->setObjectName(QStringLiteral("micSelectGB"));
  auto* mics = new QVBoxLayout(micSelectGB);
  frontMicRB = new QRadioButton(QStringLiteral("Front Mics"), micSelectGB);
  frontMicRB->setObjectName(QStringLiteral("frontMicRB"));
  allMicRB = new QRadioButton(QStringLiteral("All Mics"), micSelectGB);
  allMicRB->setObjectName(QStringLiteral("allMicRB"));
  allMicRB->setChecked(true);
  mics->addWidget(frontMicRB);
  mics->addWidget(allMicRB);
  remote->addWidget(micSelectGB);
  remote->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  deviceStackedWidget->addWidget(page_2);

  // Page 4: simulated reports.
  simPage = new QWidget();
  simPage->setObjectName(QStringLiteral("simPage"));
  auto* sim = new QGridLayout(simPage);
  sim->setObjectName(QStringLiteral("gridLayout_9"));
  int row = 0;
  // Puts each box on the next grid row and returns it for its member. The thirteen calls use rows
  // 0 to 12, which leaves row at 13 for the spacer that pushes the boxes to the top.
  auto simBox = [&](const char* name, const char* text) {
    QCheckBox* box = checkBox(simPage, name, QLatin1String(text));
    sim->addWidget(box, row++, 0);
    return box;
  };
  tableCB = simBox("tableCB", "Table");
  rearCB = simBox("rearCB", "Rear Cliff");
  rearWallCB = simBox("rearWallCB", "Rear Wall");
  leftWallCB = simBox("leftWallCB", "Left Wall");
  rightWallCB = simBox("rightWallCB", "Right Wall");
  leftBumpCB = simBox("leftBumpCB", "Left Bumper");
  rightBumpCB = simBox("rightBumpCB", "Right Bumper");
  leftCliffCB = simBox("leftCliffCB", "Left Cliff");
  rightCliffCB = simBox("rightCliffCB", "Right Cliff");
  lowBatteryCB = simBox("lowBatteryCB", "Low Battery");
  lowWifiCB = simBox("lowWifiCB", "Low Wi-Fi");
  netSwitchCB = simBox("netSwitchCB", "Switching Networks");
  netEdgeCB = simBox("netEdgeCB", "Edge of Network");
  sim->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);
  deviceStackedWidget->addWidget(simPage);

  tabWidget->addTab(deviceTab, QStringLiteral("Tovo Device"));
  verticalLayout_2->addWidget(tabWidget);
  // Pairs slots named after an object and its signal, such as on_simBtn_clicked, with the dialog's
  // named children, so it has to run after the last widget is made, named and placed in the tree.
  // A renamed widget or slot loses its connection with no compile error.
  QMetaObject::connectSlotsByName(dialog);
}

// attach comes last because it takes the device page out or puts it back, which needs the page
// pointer that initialise stores.
DebugDialog::DebugDialog(Chat* chat, QWidget* parent) : QWidget(parent) {
  ui_.setupUi(this);
  initialise();
  attach(chat);
}

// The timer is a child object that the base class deletes later; it is stopped here, before the
// dialog's own members go away.
DebugDialog::~DebugDialog() { statsTimer_->stop(); }

void DebugDialog::initialise() {
  setWindowTitle(tr("Diagnostics"));
  // Position 2 is the device tab as setupUi adds it. The pointer has to be taken now, before
  // attach removes the tab and the index no longer leads to it.
  devicePage_ = ui_.tabWidget->widget(2);
  statsTimer_ = new QTimer(this);
  statsTimer_->setInterval(1000);
  connect(statsTimer_, &QTimer::timeout, this, &DebugDialog::updateStats);
  setUpTable(ui_.videoStatsTable);
  setUpTable(ui_.audioStatsTable);
  // Matches the button to page 0, which is shown below; setChecked emits no clicked signal, so
  // on_driveBtn_clicked does not run.
  ui_.driveBtn->setChecked(true);
  connect(ui_.joystick, &Joystick::drive, this, &DebugDialog::driveHandler);
  connect(ui_.joystick, &Joystick::activated, this, &DebugDialog::activatedHandler);
  ui_.driveScript->document()->setDefaultFont(QFont(QStringLiteral("Courier New"), 8));
  {
    // The stored value is shown, not stored again.
    const QSignalBlocker quiet(ui_.accelDuration);
    const int duration = DriveSettings::accelerationDuration();
    ui_.accelDuration->setValue(duration);
    ui_.accelLabel->setText(QStringLiteral("%1 ms").arg(duration));
  }
  // Called directly to write the tilt text for position 0: 0 / 100 + 2.0 gives "2". The slider
  // already stands at 0, so setting it again would emit nothing.
  on_cameraSlider_valueChanged(0);
  ui_.tabWidget->setCurrentIndex(0);
  // Starts without control of the robot's audio: the level and microphone groups are disabled,
  // both boxes are clear, and the reason label is hidden because the reason is 0.
  showRemoteAudioGrant(false, 0);
  ui_.deviceStackedWidget->setCurrentIndex(0);
}

// Ties the dialog to a chat in one of three ways. Without a robot, which includes a null chat, the
// device tab is removed and no proxy is connected, which leaves the statistics pages. With a robot
// but no TOVO_DEBUG, the proxies are connected while the tab stays out. With both, the tab returns
// and the drive script is loaded and applied.
void DebugDialog::attach(Chat* chat) {
  chat_ = chat;
  Resource* resource = chatrobot::RobotResource(chat);
  // RobotResource gives null for a null chat, so robot being true also means that chat can be
  // dereferenced further down.
  const bool robot = resource && resource->capabilities().contains(
                                     QString::fromStdString(jabber::NS_MOX_MIRLA.str()));
  deviceTabShown_ = robot && !qEnvironmentVariableIsEmpty("TOVO_DEBUG");
  // removeTab takes the page out but does not delete it, so devicePage_ and the labels on it stay
  // valid and the handlers may write to them while the tab is gone. indexOf gives -1 if the tab is
  // already out, hence the check.
  const int index = ui_.tabWidget->indexOf(devicePage_);
  if (index >= 0) ui_.tabWidget->removeTab(index);
  if (deviceTabShown_) {
    ui_.tabWidget->addTab(devicePage_, tr("Tovo Device"));
    // The script and its file belong to the tab: without it nothing is read,
    // applied or written.
    driveScriptPath_ = userDriveScriptPath();
    // The order matters: the load reads driveScriptPath_ and sets scriptFileRefused_, which the
    // next call uses. Filling the editor also runs the syntax check, which can enable the Apply
    // button, and applyScript then disables it because the text is already in force.
    ui_.driveScript->setPlainText(loadDriveScript());
    // A refused file stays as it was until the user applies a script.
    applyScript(!scriptFileRefused_);
  }
  // Leaving here skips the proxies and their signals. Slots that use the stored pointers, such as
  // driveHandler and canRequestAudio, check them for null first.
  if (!robot) return;
  PolicyProxy* proxies = chatrobot::Proxies(chat);
  if (!proxies) return;
  cameraProxy_ = proxies->cameraControl();
  motionProxy_ = proxies->motionControl();
  remoteStatusProxy_ = proxies->remoteStatusControl();
  remoteAudioProxy_ = proxies->remoteAudioControl();
  // The subscription is addressed to the call's far end; remoteJid is empty without a call, so
  // none is made then.
  if (remoteStatusProxy_ && chat->callControl()) {
    remoteStatusProxy_->SubscribeStatus(remoteJid(), true);
  }
  // The connections name this dialog as receiver, so Qt cuts them when it is destroyed. The
  // proxies belong to the session and can carry reports of its other calls, which is why the
  // handlers below compare the call id or JID first.
  if (RemoteStatusControlProxy* s = remoteStatusProxy_) {
    connect(s, &RemoteStatusControlProxy::SignalBumperSensors, this, &DebugDialog::bumperSensorsHandler);
    connect(s, &RemoteStatusControlProxy::SignalProximitySensors, this,
            &DebugDialog::proximitySensorsHandler);
    connect(s, &RemoteStatusControlProxy::SignalWifiStrength, this, &DebugDialog::wifiStrengthHandler);
    connect(s, &RemoteStatusControlProxy::SignalMotionDetected, this,
            &DebugDialog::motionDetectedHandler);
  }
  if (MotionControlProxy* m = motionProxy_) {
    connect(m, &MotionControlProxy::SignalMotionChange, this, &DebugDialog::motionChangeHandler);
    connect(m, &MotionControlProxy::SignalMotionStateChanged, this,
            &DebugDialog::motionStateChangedHandler);
    connect(m, &MotionControlProxy::SignalMotorOverCurrent, this, &DebugDialog::motorOverCurrentHandler);
    connect(m, &MotionControlProxy::SignalMotorStuck, this, &DebugDialog::motorStuckHandler);
    connect(m, &MotionControlProxy::SignalEmergencyStop, this, &DebugDialog::emergencyStopHandler);
    connect(m, &MotionControlProxy::SignalParked, this, &DebugDialog::parkedHandler);
    connect(m, &MotionControlProxy::SignalNorthStarInRange, this, &DebugDialog::northStarInRangeHandler);
    connect(m, &MotionControlProxy::SignalFoundDock, this, &DebugDialog::foundDockHandler);
  }
  if (CameraControlProxy* c = cameraProxy_) {
    connect(c, &CameraControlProxy::SignalCameraTiltUpdated, this,
            &DebugDialog::cameraTiltUpdatedHandler);
  }
  if (RemoteAudioControlProxy* a = remoteAudioProxy_) {
    connect(a, &RemoteAudioControlProxy::SignalRemoteAudioControlUpdated, this,
            &DebugDialog::remoteAudioControlUpdated);
    connect(a, &RemoteAudioControlProxy::SignalRemoteSpeakerLevelUpdated, this,
            &DebugDialog::remoteSpeakerLevelUpdated);
    connect(a, &RemoteAudioControlProxy::SignalRemoteMicSelectionUpdated, this,
            &DebugDialog::remoteMicSelectionUpdated);
  }
}

// --- Refresh and visibility ----------------------------------------------------

void DebugDialog::setCallActive(bool active) {
  // Kept for copyStats, which asks for fresh figures while this is true and reads the table
  // otherwise.
  callActive_ = active;
  if (!active) {
    statsTimer_->stop();
  } else if (!statsTimer_->isActive()) {
    // Started only when idle, because start on a running timer begins its interval anew: repeated
    // calls less than a second apart would keep putting off the refresh.
    statsTimer_->start();
  }
}

bool DebugDialog::statsRefreshing() const { return statsTimer_->isActive(); }

void DebugDialog::setMotion(float speed, float angle) {
  ui_.currentSpeed->setText(QStringLiteral("%1").arg(speed, 0, 'g', 6));
  ui_.currentAngle->setText(QStringLiteral("%1").arg(angle, 0, 'g', 6));
}

void DebugDialog::setVisible(bool visible) {
  // show and hide both come through this virtual method, so the timer follows them. Showing starts
  // it when a statistics tab is in front and leaves it as it is on the device tab; hiding stops it
  // whatever tab is in front.
  if (visible) {
    const int tab = ui_.tabWidget->currentIndex();
    if (tab == 0 || tab == 1) statsTimer_->start();
  } else if (statsTimer_->isActive()) {
    statsTimer_->stop();
  }
  QWidget::setVisible(visible);
}

namespace {

// The item at |row|, |column| shows |text|: a row of the last refresh keeps
// its item and only takes the new text, so a refresh of the same names
// makes and deletes no items.
void SetCell(QTableWidget* table, int row, int column, const QString& text) {
  if (QTableWidgetItem* item = table->item(row, column)) {
    // Unchanged text is left alone, as setText would signal a change and have the view handle the
    // cell again.
    if (item->text() != text) item->setText(text);
    return;
  }
  // setItem hands the item to the table, which deletes it when its row goes or the table is
  // cleared. The alignment is set once here, as reused items keep it.
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table->setItem(row, column, item);
}

}  // namespace

// Fits the row count first: from 5 names to 3, rows 3 and 4 go with their items; from 3 to 5, two
// rows without items appear and SetCell makes them. Cells are matched by position, so a new name
// in the middle moves the texts after it down one row. An empty map leaves no rows.
void DebugDialog::fillTable(QTableWidget* table, const mox::StatisticsMap& stats) {
  table->setRowCount(static_cast<int>(stats.size()));
  int row = 0;
  for (const auto& entry : stats) {  // std::map: byte-wise key order.
    SetCell(table, row, 0, QString::fromStdString(entry.first));
    SetCell(table, row, 1, QString::fromStdString(entry.second));
    ++row;
  }
}

void DebugDialog::updateStats() {
  // Exactly the rows of each answer; a table without one is left empty.
  PolicyProxy* proxies = chatrobot::Proxies(chat_);
  CallManagerProxy* calls = proxies ? proxies->callManager() : nullptr;
  // False without a chat, a call or a call manager, and the && below then keeps calls from being
  // dereferenced. The two kinds of statistics are asked for apart, so a failed video answer
  // empties its own table while audio still refreshes.
  const bool call = chat_ && chat_->callControl() && calls;
  mox::StatisticsMap video;
  if (call && calls->GetVideoStatistics(std::string(), video)) {
    fillTable(ui_.videoStatsTable, video);
  } else {
    // clear deletes the items but keeps the dimensions, so the rows are dropped as well; the two
    // columns from setUpTable stay for the next fill.
    ui_.videoStatsTable->clear();
    ui_.videoStatsTable->setRowCount(0);
  }
  mox::StatisticsMap audio;
  if (call && calls->GetAudioStatistics(std::string(), audio)) {
    fillTable(ui_.audioStatsTable, audio);
  } else {
    ui_.audioStatsTable->clear();
    ui_.audioStatsTable->setRowCount(0);
  }
}

// Puts a dated heading and "name: value" lines on the clipboard. While the call is active the
// figures are fetched anew and may be newer than the table; otherwise the table's present contents
// are used. With a call active but no answer, the heading alone is copied.
void DebugDialog::copyStats(bool video) {
  QString text = (video ? QStringLiteral("Video Call Statistics, %1\n\n")
                        : QStringLiteral("Audio Call Statistics, %1\n\n"))
                     .arg(QDateTime::currentDateTime().toString());
  if (callActive_) {
    PolicyProxy* proxies = chatrobot::Proxies(chat_);
    CallManagerProxy* calls = proxies ? proxies->callManager() : nullptr;
    mox::StatisticsMap stats;
    if (chat_ && chat_->callControl() && calls &&
        (video ? calls->GetVideoStatistics(std::string(), stats)
               : calls->GetAudioStatistics(std::string(), stats))) {
      for (const auto& entry : stats) {
        // The two-argument form of arg replaces both marks in one pass. With chained calls, a name
        // that holds "%2" would itself be taken for a mark and get the value put inside it.
        text += QStringLiteral("%1: %2\n").arg(QString::fromStdString(entry.first),
                                                QString::fromStdString(entry.second));
      }
    }
  } else {
    QTableWidget* table = video ? ui_.videoStatsTable : ui_.audioStatsTable;
    for (int row = 0; row < table->rowCount(); ++row) {
      // item gives null for a cell that was not filled, so both are checked. A row without a name
      // is skipped, while a missing value is written as empty text.
      QTableWidgetItem* name = table->item(row, 0);
      QTableWidgetItem* value = table->item(row, 1);
      const QString nameText = name ? name->text() : QString();
      if (nameText.isEmpty()) continue;
      text += QStringLiteral("%1: %2\n").arg(nameText, value ? value->text() : QString());
    }
  }
  QApplication::clipboard()->setText(text);
}

void DebugDialog::on_videoClipboardBtn_clicked() { copyStats(true); }
void DebugDialog::on_audioClipboardBtn_clicked() { copyStats(false); }

// --- The chat's call -------------------------------------------------------------

std::string DebugDialog::remoteJid() const {
  // The call's far end, or "" without a call. chatrobot::RobotJid falls back to the contact's
  // active resource instead, so the two agree during a call and can differ outside one.
  CallControl* call = chat_ ? chat_->callControl() : nullptr;
  return call ? call->remoteJid().toStdString() : std::string();
}

bool DebugDialog::isOwnCall(const std::string& callId) const {
  // The empty check matters: without a call the own id is "", and a report with an empty id would
  // otherwise count as this call's.
  const std::string own = chatrobot::CallId(chat_);
  return !own.empty() && own == callId;
}

bool DebugDialog::isOwnRobot(const std::string& fullJid) const {
  // Compares full JIDs, resource included, so another resource signed in to the same account does
  // not write to these labels. An empty own JID matches nothing, as in isOwnCall.
  const std::string own = chatrobot::RobotJid(chat_);
  return !own.empty() && own == fullJid;
}

RemoteStatusControlProxy* DebugDialog::statusProxy() const {
  // Looked up through the chat at each use rather than taken from remoteStatusProxy_; null without
  // a chat or session.
  return chatrobot::ProxyOf(chat_, &PolicyProxy::remoteStatusControl);
}

// --- Device pages ------------------------------------------------------------------

void DebugDialog::on_driveBtn_clicked() { ui_.deviceStackedWidget->setCurrentIndex(0); }
// The link runs one way, from button to page: code that changes the page itself must check the
// matching button too, as initialise does for page 0.
void DebugDialog::on_sensorsBtn_clicked() { ui_.deviceStackedWidget->setCurrentIndex(1); }
void DebugDialog::on_motionBtn_clicked() { ui_.deviceStackedWidget->setCurrentIndex(2); }
void DebugDialog::on_remoteBtn_clicked() { ui_.deviceStackedWidget->setCurrentIndex(3); }
void DebugDialog::on_simBtn_clicked() { ui_.deviceStackedWidget->setCurrentIndex(4); }

// --- Driving --------------------------------------------------------------------------

void DebugDialog::driveHandler(float speed, float angle, bool autoCamera) {
  if (!motionProxy_ || !chat_ || !chat_->callControl()) return;
  const std::string id = chatrobot::CallId(chat_);
  // Finite values are required before the clamp: comparisons with NaN are false, so qBound would
  // pass on some value for it instead of refusing it.
  if (!MotionManager::filterDrive(speed, angle) || !std::isfinite(speed) || !std::isfinite(angle)) {
    // A script that failed, gave no number or ran past its bound drives
    // nothing: the robot stops rather than take the joystick's raw values.
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "DebugDialog: the drive script gave no drive; stopping the robot";
    motionProxy_->Stop(id);
    ui_.speedAngleLabel->setText(QLatin1String(kNoMotion));
    return;
  }
  // Speed and angle are held to -1 to 1 before they are sent: 1.7 and -0.25 go out as 1.0 and
  // -0.25 and show as "Speed: 1.000, Angle: -0.250".
  speed = qBound(-1.0f, speed, 1.0f);
  angle = qBound(-1.0f, angle, 1.0f);
  motionProxy_->Drive(id, speed, angle, autoCamera, true);
  ui_.speedAngleLabel->setText(
      QStringLiteral("Speed: %1, Angle: %2").arg(speed, 0, 'f', 3).arg(angle, 0, 'f', 3));
}

void DebugDialog::activatedHandler(bool activated) {
  // Just the release acts: with activated true this returns at once. On release a Stop is sent,
  // not a drive with zero speed.
  if (!motionProxy_ || !chat_ || !chat_->callControl() || activated) return;
  motionProxy_->Stop(chatrobot::CallId(chat_));
  ui_.speedAngleLabel->setText(QLatin1String(kNoMotion));
}

// --- Drive script -----------------------------------------------------------------------

QString DebugDialog::userDriveScriptPath() {
  // The script lives beside the application's settings file: with settings in
  // /home/u/.config/Org/App.conf it is /home/u/.config/Org/drive.js.
  const QFileInfo settings(QSettings().fileName());
  return settings.absolutePath() + QLatin1Char('/') + QStringLiteral("drive.js");
}

QString DebugDialog::builtInDriveScript() { return MotionManager::defaultDriveScript(); }

QString DebugDialog::loadDriveScript() {
  // A file that is not there yields the built-in script without setting scriptFileRefused_, so
  // attach goes on to save it: the first use of the device tab leaves a drive.js for the user to
  // edit.
  const QByteArray path = QFile::encodeName(driveScriptPath_);
  struct stat st;
  // lstat: a link would let someone else choose what is run.
  if (driveScriptPath_.isEmpty() || ::lstat(path.constData(), &st) != 0) return builtInDriveScript();
  // Mode 0644 passes and 0664 does not, since the group may write. S_ISREG turns away links,
  // folders and devices, and the owner is compared with the effective user. A refusal sets the
  // flag that makes attach apply the built-in script without saving it over the file.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "DebugDialog: ignoring the drive script " << path.constData()
        << ": it must be a plain file of this user that nobody else may write";
    scriptFileRefused_ = true;
    return builtInDriveScript();
  }
  if (st.st_size > kMaxScriptBytes) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "DebugDialog: ignoring the drive script " << path.constData() << ": larger than "
        << kMaxScriptBytes << " bytes";
    scriptFileRefused_ = true;
    return builtInDriveScript();
  }
  QFile file(driveScriptPath_);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  QTextStream in(&file);
  in.setCodec("UTF-8");
  // The limit counts UTF-16 units here and bytes in the check above. UTF-8 takes at least one byte
  // for each unit, so a file that passed the size check is read whole, and one that grew in the
  // meantime is cut off at the limit.
  return in.read(kMaxScriptBytes);
}

void DebugDialog::applyScript(bool save) {
  // Makes the editor's text the drive script and, if asked, writes it to drive.js. The script is
  // set before the file is touched, so a failed save costs the copy on disk but not the change at
  // hand.
  const QString text = ui_.driveScript->toPlainText();
  MotionManager::setDriveScript(text);
  // Off until the next edit: on_driveScript_textChanged turns it on again once the text parses.
  ui_.applyScriptBtn->setEnabled(false);
  if (driveScriptPath_.isEmpty() || !save) return;
  // The settings folder may not be there before the first setting is kept.
  const QString folder = QFileInfo(driveScriptPath_).absolutePath();
  if (!QDir().mkpath(folder)) return;
  // A new file of the user's own, never one that is there already under
  // someone else's rights; a file that cannot be written is not saved.
  QSaveFile file(driveScriptPath_);
  // QSaveFile writes to a temporary file and commit renames it into place, so a failed write
  // leaves the earlier script as it was.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return;
  file.write(text.toUtf8());
  if (file.commit()) {
    // Leaves the file at mode 0600. A umask that lets the group write could otherwise give a new
    // file a mode that loadDriveScript refuses the next time.
    QFile::setPermissions(driveScriptPath_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
}

void DebugDialog::on_applyScriptBtn_clicked() { applyScript(true); }

void DebugDialog::on_defaultScriptBtn_clicked() {
  const QMessageBox::StandardButton answer = QMessageBox::warning(
      this, tr("Defaults Warning"),
      tr("Restoring to defaults will erase your progress (this cannot be undone). Continue?"),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // Replaces the text in the editor alone: the script in force and drive.js stay as they are until
  // Apply is pressed, which the syntax check enables if the text parses.
  if (answer == QMessageBox::Yes) ui_.driveScript->setPlainText(builtInDriveScript());
}

void DebugDialog::on_driveScript_textChanged() {
  // The engine is made at the first check and kept, which saves building a new one for each
  // keystroke.
  if (!syntaxEngine_) syntaxEngine_.reset(new QJSEngine);
  // Parsed as the body of a function that is never called: the check runs
  // none of the text, so a loop in it cannot hold the window.
  QJSValue global = syntaxEngine_->globalObject();
  // Handed over as a property, not pasted into the source below, so quotes and line breaks in the
  // script need no escaping.
  global.setProperty(QStringLiteral("driveScriptText"), ui_.driveScript->toPlainText());
  // Function throws a SyntaxError for text that does not parse, such as "speed = ;", and evaluate
  // returns it as an error value. This tells about syntax alone: a misspelt name still passes and
  // shows itself when the script is run.
  const QJSValue result =
      syntaxEngine_->evaluate(QStringLiteral("new Function(driveScriptText); true"));
  const bool valid = !result.isError();
  ui_.applyScriptBtn->setEnabled(valid);
  ui_.validScriptLabel->setText(valid ? QStringLiteral("<font color='#007700'><b>Script is valid</b></font>")
                                      : QStringLiteral("<font color='#770000'><b>Script is not valid</b></font>"));
}

// --- Camera and motion settings ------------------------------------------------------------

void DebugDialog::on_cameraSlider_valueChanged(int value) {
  // Maps the slider's 0 to 100 onto a tilt of 2.0 to 3.0: position 25 gives 2.25. The text is
  // written with or without a call, while the tilt is sent just during one.
  const float tilt = qBound(2.0f, static_cast<float>(value) / 100.0f + 2.0f, 3.0f);
  ui_.cameraValue->setText(QStringLiteral("%1").arg(tilt, 0, 'g'));
  if (chat_ && chat_->callControl() && cameraProxy_) {
    cameraProxy_->SetCameraTilt(chatrobot::CallId(chat_), tilt);
  }
}

void DebugDialog::on_disableIR_stateChanged(int) {
  // The box says Disable, so its state is inverted for the proxy: checked sends false. Without a
  // call the id is empty and nothing is sent, though the box keeps its new state.
  const std::string id = chatrobot::CallId(chat_);
  if (id.empty()) return;
  if (MotionControlProxy* motion = chatrobot::ProxyOf(chat_, &PolicyProxy::motionControl)) {
    motion->EnableIrObstacleAvoidance(id, !ui_.disableIR->isChecked());
  }
}

void DebugDialog::on_accelDuration_valueChanged(int value) {
  // Sliders track by default, so this runs for the values passed during a drag and stores them at
  // once. It would also run for a change made from code, which is why initialise blocks the
  // signals.
  DriveSettings::setAccelerationDuration(value);
}

void DebugDialog::on_accelDuration_sliderMoved(int value) {
  ui_.accelLabel->setText(QStringLiteral("%1 ms").arg(value));
}

// --- Read-outs ---------------------------------------------------------------------------------

void DebugDialog::bumperSensorsHandler(const std::string& fullJid, bool lBumper, bool rBumper) {
  if (!isOwnRobot(fullJid)) return;
  ui_.leftBumperLabel->setText(OnOff(lBumper));
  ui_.rightBumperLabel->setText(OnOff(rBumper));
}

void DebugDialog::proximitySensorsHandler(const std::string& fullJid, bool lWall, bool rWall,
                                          bool lCliff, bool rCliff, bool table, bool rearCliff,
                                          bool rearWall) {
  if (!isOwnRobot(fullJid)) return;
  ui_.leftWallLabel->setText(OnOff(lWall));
  ui_.rightWallLabel->setText(OnOff(rWall));
  ui_.leftCliffLabel->setText(OnOff(lCliff));
  ui_.rightCliffLabel->setText(OnOff(rCliff));
  ui_.tableLabel->setText(OnOff(table));
  ui_.rearLabel->setText(OnOff(rearCliff));
  ui_.rearWallLabel->setText(OnOff(rearWall));
}

void DebugDialog::motionStateChangedHandler(const std::string& callId,
                                            mox::UiPolicyMotionNotifications::MotionState state) {
  if (!isOwnCall(callId)) return;
  // Switched on as an int, so a value outside the three handled here falls to Unknown.
  switch (static_cast<int>(state)) {
    case 0: ui_.motionStateLabel->setText(QStringLiteral("Stopped")); break;
    case 1: ui_.motionStateLabel->setText(QStringLiteral("Moving")); break;
    case 2: ui_.motionStateLabel->setText(QStringLiteral("Halted")); break;
    default: ui_.motionStateLabel->setText(QStringLiteral("Unknown")); break;
  }
}

void DebugDialog::motorOverCurrentHandler(const std::string& callId, bool left, bool right) {
  if (!isOwnCall(callId)) return;
  ui_.mocLeftLabel->setText(OnOff(left));
  ui_.mocRightLabel->setText(OnOff(right));
}

void DebugDialog::motorStuckHandler(const std::string& callId, bool left, bool right) {
  if (!isOwnCall(callId)) return;
  ui_.motorStuckLeftLabel->setText(OnOff(left));
  ui_.motorStuckRightLabel->setText(OnOff(right));
}

void DebugDialog::emergencyStopHandler(const std::string& callId,
                                       mox::UiPolicyMotionNotifications::EStopReason) {
  if (!isOwnCall(callId)) return;
  ui_.emergencyStopLabel->setText(QStringLiteral("Stopped"));
}

void DebugDialog::parkedHandler(const std::string& callId, bool parked) {
  if (!isOwnCall(callId)) return;
  ui_.parkedLabel->setText(OnOff(parked));
}

void DebugDialog::northStarInRangeHandler(const std::string& callId, bool inRange, float angle,
                                          float distance) {
  if (!isOwnCall(callId)) return;
  ui_.northStarInRangeLabel->setText(OnOff(inRange));
  ui_.northStarAngleLabel->setText(QStringLiteral("%1").arg(angle));
  ui_.northStarDistanceLabel->setText(QStringLiteral("%1").arg(distance, 0, 'g'));
}

void DebugDialog::foundDockHandler(const std::string& callId, float angle, float distance) {
  if (!isOwnCall(callId)) return;
  ui_.dockAngleLabel->setText(QStringLiteral("%1").arg(angle));
  ui_.dockDistanceLabel->setText(QStringLiteral("%1").arg(distance, 0, 'g'));
}

// --- Remote audio --------------------------------------------------------------------------------

bool DebugDialog::canRequestAudio() const {
  // Asks for a robot JID rather than a call, so audio requests can also go to the contact's active
  // resource outside a call. The slots that send audio requests check this first.
  return remoteAudioProxy_ && chat_ && !chatrobot::RobotJid(chat_).empty();
}

void DebugDialog::on_updateRemoteAudioBtn_pressed() {
  // Sends both boxes as they stand, so Apply with both clear asks for neither. A grant or refusal
  // comes to remoteAudioControlUpdated, which sets the boxes again.
  if (!canRequestAudio()) return;
  remoteAudioProxy_->RequestRemoteAudioControl(chatrobot::RobotJid(chat_),
                                               ui_.acquireRemoteAudioCB->isChecked(),
                                               ui_.subscribeRemoteAudioCB->isChecked());
}

// Brings the audio page in line with a grant or refusal. Both boxes follow the grant, so a refusal
// clears what the user ticked. The text is chosen for a refusal and the label is shown for a
// reason other than 0: a refusal with reason 4 shows "Another resource has claimed (or kept)
// control".
void DebugDialog::showRemoteAudioGrant(bool granted, int reason) {
  ui_.remoteSpeakerLevelGB->setEnabled(granted);
  ui_.micSelectGB->setEnabled(granted);
  ui_.acquireRemoteAudioCB->setChecked(granted);
  ui_.subscribeRemoteAudioCB->setChecked(granted);
  if (!granted) {
    switch (reason) {
      case 0: ui_.requestAudioReason->setText(QStringLiteral("Value is what was requested ")); break;
      case 1:
        ui_.requestAudioReason->setText(QStringLiteral("The other side doesn't know how to do this"));
        break;
      case 2: ui_.requestAudioReason->setText(QStringLiteral("You are not allowed (not in a call?)")); break;
      case 3: ui_.requestAudioReason->setText(QStringLiteral("The control channel is not available")); break;
      case 4:
        ui_.requestAudioReason->setText(QStringLiteral("Another resource has claimed (or kept) control"));
        break;
      default:
        ui_.requestAudioReason->setText(QStringLiteral("Received value doesn't match any known constants"));
        break;
    }
  }
  ui_.requestAudioReason->setVisible(reason != 0);
}

void DebugDialog::remoteAudioControlUpdated(const std::string& fulljid, bool granted,
                                            mox::UiPolicyRemoteAudioNotifications::RevokeReason reason) {
  if (!isOwnRobot(fulljid)) return;
  showRemoteAudioGrant(granted, static_cast<int>(reason));
  // The controls have just been enabled but may hold old values, so the robot is asked for its
  // level and microphone choice; remoteSpeakerLevelUpdated and remoteMicSelectionUpdated show
  // them.
  if (granted && canRequestAudio()) {
    const std::string robot = chatrobot::RobotJid(chat_);
    remoteAudioProxy_->RequestRemoteSpeakerLevel(robot);
    remoteAudioProxy_->RequestRemoteMicSelection(robot);
  }
}

void DebugDialog::on_remoteSpeakerLevel_sliderMoved(int value) {
  // sliderMoved comes from the user's drag and not from setValue, so a level reported by the robot
  // is not sent back to it. Position 40 goes out as 0.4 and shows as "40%".
  if (!canRequestAudio()) return;
  remoteAudioProxy_->SetRemoteSpeakerLevel(chatrobot::RobotJid(chat_),
                                           qBound(0.0f, static_cast<float>(value) / 100.0f, 1.0f));
  ui_.remoteSpeakerLevelValue->setText(QStringLiteral("%1%").arg(value));
}

void DebugDialog::remoteSpeakerLevelUpdated(const std::string& fulljid, float level) {
  // A report that arrives during a drag is ignored, or it would pull the handle away from the
  // user.
  if (!isOwnRobot(fulljid) || ui_.remoteSpeakerLevel->isSliderDown()) return;
  // Must come before the cast below, since turning NaN into an int is undefined. The clamp then
  // handles finite values: 1.5 becomes 1.0, which gives position 100 and "100%".
  if (!std::isfinite(level)) return;
  level = qBound(0.0f, level, 1.0f);
  ui_.remoteSpeakerLevel->setValue(static_cast<int>(level * 100));
  ui_.remoteSpeakerLevelValue->setText(QStringLiteral("%1%").arg(level * 100, 0, 'g'));
}

void DebugDialog::on_frontMicRB_pressed() {
  // pressed is emitted for the user's click but not by setChecked, so showing the robot's choice
  // in remoteMicSelectionUpdated sends no request.
  if (!canRequestAudio()) return;
  remoteAudioProxy_->SetRemoteMicSelection(chatrobot::RobotJid(chat_), mox::MicSelection::FrontMics);
}

void DebugDialog::on_allMicRB_pressed() {
  if (!canRequestAudio()) return;
  remoteAudioProxy_->SetRemoteMicSelection(chatrobot::RobotJid(chat_), mox::MicSelection::AllMics);
}

void DebugDialog::remoteMicSelectionUpdated(const std::string& fulljid,
                                            mox::MicSelection::Enum selection) {
  if (!isOwnRobot(fulljid)) return;
  // Radio buttons in one group box exclude each other, so checking one clears the other. A value
  // that is neither leaves both as they are.
  if (selection == mox::MicSelection::FrontMics) ui_.frontMicRB->setChecked(true);
  if (selection == mox::MicSelection::AllMics) ui_.allMicRB->setChecked(true);
}

// --- Simulated reports ---------------------------------------------------------------------------

void DebugDialog::simulateProximity(QCheckBox* changed, int state) {
  // A proximity report carries seven flags at once, so the other boxes are read along with the
  // changed one: with tableCB ticked, ticking rearCB reports both as on. The report enters at the
  // status proxy under the far end's JID.
  RemoteStatusControlProxy* status = statusProxy();
  if (!chat_ || !status) return;
  auto on = [&](QCheckBox* box) { return box == changed ? state == Qt::Checked : box->isChecked(); };
  status->ProximitySensors(remoteJid(), on(ui_.leftWallCB), on(ui_.rightWallCB), on(ui_.leftCliffCB),
                           on(ui_.rightCliffCB), on(ui_.tableCB), on(ui_.rearCB), on(ui_.rearWallCB));
}

void DebugDialog::simulateWifi(int level, bool edge) {
  // The other Wi-Fi boxes are not read here: level and edge flag come from the box that changed,
  // so ticking netEdgeCB sends level 1 even with lowWifiCB ticked.
  RemoteStatusControlProxy* status = statusProxy();
  if (!chat_ || !status) return;
  status->WifiStrength(remoteJid(), Level(level), ConnType(kSimWifiType), edge);
}

void DebugDialog::on_tableCB_stateChanged(int state) { simulateProximity(ui_.tableCB, state); }
void DebugDialog::on_rearCB_stateChanged(int state) { simulateProximity(ui_.rearCB, state); }
void DebugDialog::on_rearWallCB_stateChanged(int state) { simulateProximity(ui_.rearWallCB, state); }
void DebugDialog::on_leftWallCB_stateChanged(int state) { simulateProximity(ui_.leftWallCB, state); }
void DebugDialog::on_rightWallCB_stateChanged(int state) { simulateProximity(ui_.rightWallCB, state); }
void DebugDialog::on_leftCliffCB_stateChanged(int state) { simulateProximity(ui_.leftCliffCB, state); }
void DebugDialog::on_rightCliffCB_stateChanged(int state) {
  simulateProximity(ui_.rightCliffCB, state);
}

void DebugDialog::on_leftBumpCB_stateChanged(int state) {
  // Without a call remoteJid is empty, which isOwnRobot does not match, so this dialog's bumper
  // labels do not change then.
  RemoteStatusControlProxy* status = statusProxy();
  if (chat_ && status) status->BumperSensors(remoteJid(), state == Qt::Checked, false);
}

void DebugDialog::on_rightBumpCB_stateChanged(int state) {
  RemoteStatusControlProxy* status = statusProxy();
  if (chat_ && status) status->BumperSensors(remoteJid(), false, state == Qt::Checked);
}

void DebugDialog::on_lowBatteryCB_stateChanged(int state) {
  RemoteStatusControlProxy* status = statusProxy();
  if (!chat_ || !status) return;
  // The level alone differs between ticked and cleared; charge and voltage are sent as 0 in both
  // cases.
  status->PowerInfo(remoteJid(), Level(state == Qt::Checked ? 4 : 1), 0, 0.0f, false, 0.0f, false,
                    false);
}

void DebugDialog::on_lowWifiCB_stateChanged(int state) {
  simulateWifi(state == Qt::Checked ? 4 : 1, true);
}

void DebugDialog::on_netSwitchCB_stateChanged(int state) {
  // Ticking sends level 5 and clearing returns to level 1, the level that the other two Wi-Fi
  // boxes also send when cleared.
  simulateWifi(state == Qt::Checked ? 5 : 1, false);
}

void DebugDialog::on_netEdgeCB_stateChanged(int state) { simulateWifi(1, state == Qt::Checked); }
