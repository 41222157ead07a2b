// The options panel's device page: the Audio and Video tabs, their lists of
// the multimedia manager's devices, the level sliders and the camera
// preview, and how they follow the session and the calls.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/optionspanel.h"
#include "Desktop/overlay/videowindow.h"

namespace {

// Keys of the stored device choices in the UI settings. The audio values hold a device name as the
// manager lists it; the camera value holds the whole entry, including anything after a "~".
// loadDevices compares them by exact text, so a renamed key or another stored form counts as a
// missing device and the first of the list is stored instead.
const QString kMicChoice = QStringLiteral("audio/captureDevice");
const QString kSpeakerChoice = QStringLiteral("audio/renderDevice");
const QString kCameraChoice = QStringLiteral("video/captureDevice");

// A camera entry is a plain name or "display name~identifier"; every "~"
// splits, empty parts kept.
QStringList splitCamera(const QString& entry) { return entry.split(QLatin1Char('~')); }

// Both the lead and the points are escaped here, so callers pass plain text; markup in a
// translated string would show up literally.
QString bullets(const QString& lead, const QStringList& points) {
  QString html = QStringLiteral("<p>%1</p><ul>").arg(lead.toHtmlEscaped());
  for (const QString& point : points) html += QStringLiteral("<li>%1</li>").arg(point.toHtmlEscaped());
  return html + QStringLiteral("</ul>");
}

// The style sheet pins the label to 22 by 22 pixels and the picture is scaled to fit, so the size
// of the resource does not affect the row. The parent owns the label.
QLabel* icon(QWidget* parent, const char* name, const char* picture) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setStyleSheet(QStringLiteral("min-width:22px; max-width:22px; min-height:22px; max-height:22px;"));
  label->setPixmap(QPixmap(QLatin1String(picture)));
  label->setScaledContents(true);
  return label;
}

// A level row: icon, slider 0..100 ticked every 50, icon, read-out.
QWidget* levelPanel(QWidget* parent, const char* name, const char* sliderName, const char* lowName,
                    const char* highName, const char* labelName, QSlider** slider, QLabel** readout) {
  // The slider gets its start value of 100 before connectLevels can have connected it, so that
  // value is not sent to the manager. The read-out has a fixed width, which keeps the slider from
  // changing length when the number appears and is cleared again.
  auto* panel = new QWidget(parent);
  panel->setObjectName(QLatin1String(name));
  panel->setStyleSheet(QStringLiteral("max-width:300px;"));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(icon(panel, lowName, ":/MoxDesktop/Resources/Speaker.png"));
  *slider = new QSlider(Qt::Horizontal, panel);
  (*slider)->setObjectName(QLatin1String(sliderName));
  (*slider)->setRange(0, 100);
  (*slider)->setValue(100);
  (*slider)->setTickPosition(QSlider::TicksAbove);
  (*slider)->setTickInterval(50);
  row->addWidget(*slider, 1);
  row->addWidget(icon(panel, highName, ":/MoxDesktop/Resources/Sound.png"));
  *readout = new QLabel(QStringLiteral("100"), panel);
  (*readout)->setObjectName(QLatin1String(labelName));
  (*readout)->setTextFormat(Qt::PlainText);
  (*readout)->setFixedWidth(25);
  row->addWidget(*readout);
  return panel;
}

// A labelled device list as a row of |form|.
QComboBox* deviceRow(QFormLayout* form, const char* labelName, const QString& text,
                     const char* listName, const QString& help) {
  // The form must already be installed on a widget, since that widget becomes the parent of the
  // list and its label. The list's object name is the middle part of slot names such as
  // on_inputDeviceCB_activated, the pattern Qt uses to connect slots by name, so keep the two in
  // step.
  QWidget* parent = form->parentWidget();
  auto* list = new QComboBox(parent);
  list->setObjectName(QLatin1String(listName));
  list->setWhatsThis(help);
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(labelName));
  form->addRow(label, list);
  return list;
}

// The slider position of a reported level; a level that is no number
// leaves the slider where it is.
bool sliderValue(float level, int* value) {
  // The check comes first because converting a NaN to int is undefined; on false the output is
  // left untouched. Other levels are clamped, then rounded to the nearest step: 0.756 gives 75.6 +
  // 0.5 = 76.1 and so 76, while 1.3 is clamped to 1.0 and gives 100.
  if (!std::isfinite(level)) return false;
  *value = static_cast<int>(std::min(1.0f, std::max(0.0f, level)) * 100.0f + 0.5f);
  return true;
}

}  // namespace

// Creates the audio lists and level rows that connectLevels, loadDevices and disableDevices use
// without a null check, so it has to run before them. Each level row is a widget of its own, which
// lets the loader enable or disable slider, icons and read-out together.
void OptionsPanel::buildAudioTab(QWidget* page) {
  auto* pageLayout = new QVBoxLayout(page);
  auto* group = new QGroupBox(page);
  group->setObjectName(QStringLiteral("groupBox_3"));
  group->setStyleSheet(QStringLiteral("#groupBox_3 { border: none; }"));
  auto* form = new QFormLayout(group);
  form->setSpacing(6);
  form->setContentsMargins(11, 11, 11, 11);
  inputDeviceCB_ = deviceRow(
      form, "label_4", tr("Microphone"), "inputDeviceCB",
      bullets(tr("This is where you select the microphone that is used by the Tovo App."),
              {tr("If there is just one microphone, the Tovo App will select it for you."),
               tr("Many computers have a built-in microphone. In the instance that you have an "
                  "external microphone plugged in, you will need to specify which of those you "
                  "want to use for audio input.")}));
  const QStringList levelNotes = {
      tr("Normally, you shouldn\u2019t have to change the loudness level "),
      tr("Note: some operating systems may change this setting for you automatically")};
  inputPanel_ = levelPanel(group, "inputPanel", "inputLevelSlider", "label_7", "label_8",
                           "inputLevelLabel", &inputLevelSlider_, &inputLevelLabel_);
  inputPanel_->setWhatsThis(
      bullets(tr("The slider enables you to set the microphone loudness level"), levelNotes));
  form->addRow(inputPanel_);
  outputDeviceCB_ = deviceRow(
      form, "label_2", tr("Speakers"), "outputDeviceCB",
      bullets(tr("Enables you to select the speaker source used by the Tovo App.  "),
              {tr("If there is just one set of speakers available, the Tovo App will select it "
                  "for you."),
               tr("Many computers have built in speakers. In the instance you have external "
                  "speakers plugged in, you will need to specify which of those you want to use "
                  "for the audio output.")}));
  outputPanel_ = levelPanel(group, "outputPanel", "outputLevelSlider", "label_9", "label_10",
                            "outputLevelLabel", &outputLevelSlider_, &outputLevelLabel_);
  outputPanel_->setWhatsThis(
      bullets(tr("The slider enables you to set the default speaker loudness level"), levelNotes));
  form->addRow(outputPanel_);
  pageLayout->addWidget(group);
  pageLayout->addStretch(1);
}

// Creates the camera list, the preview button and the preview window, which the other methods use
// without a null check; it has to run before a session, call, show or hide event reaches the
// panel.
void OptionsPanel::buildVideoTab(QWidget* page) {
  auto* pageLayout = new QVBoxLayout(page);
  auto* group = new QGroupBox(page);
  group->setObjectName(QStringLiteral("groupBox_5"));
  group->setStyleSheet(QStringLiteral("#groupBox_5 { border: none; }"));
  auto* groupLayout = new QVBoxLayout(group);
  auto* captureLabel = new QLabel(tr("Capture Device"), group);
  captureLabel->setObjectName(QStringLiteral("label_3"));
  groupLayout->addWidget(captureLabel);
  auto* row = new QWidget(group);
  row->setObjectName(QStringLiteral("widget_3"));
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  videoCaptureCB_ = new QComboBox(row);
  videoCaptureCB_->setObjectName(QStringLiteral("videoCaptureCB"));
  videoCaptureCB_->setWhatsThis(tr("Identifies the camera that is used by the Tovo App."));
  rowLayout->addWidget(videoCaptureCB_, 1);
  videoPreviewBtn_ = new QPushButton(tr("Preview"), row);
  videoPreviewBtn_->setObjectName(QStringLiteral("videoPreviewBtn"));
  // 60 px, or what "Preview" needs in a larger font.
  const int textWidth = std::max(videoPreviewBtn_->fontMetrics().horizontalAdvance(tr("Preview")),
                                 videoPreviewBtn_->fontMetrics().horizontalAdvance(tr("Stop")));
  // The width covers both texts the button can carry, so setPreviewActive can swap them without
  // moving the row. A widest text of 40 px gives 56 and stays at 60; one of 50 px gives 66.
  videoPreviewBtn_->setFixedWidth(std::max(60, textWidth + 16));
  videoPreviewBtn_->setStyleSheet(
      QStringLiteral("padding-top:2px; padding-bottom:2px; margin-top:-1px;"));
  videoPreviewBtn_->setWhatsThis(
      tr("Turns on the camera and displays the image it sees in a window.  This enables you to "
         "see that the camera is working properly."));
  rowLayout->addWidget(videoPreviewBtn_);
  groupLayout->addWidget(row);
  pageLayout->addWidget(group);
  auto* previewArea = new QWidget(page);
  previewArea->setObjectName(QStringLiteral("widget_2"));
  auto* previewLayout = new QHBoxLayout(previewArea);
  videoPreviewFrame_ = new QFrame(previewArea);
  videoPreviewFrame_->setObjectName(QStringLiteral("videoPreviewFrame"));
  // The frame layout's margin of 1 px on each side leaves 320 by 240 for the video window, with
  // the frame's black showing as a border.
  videoPreviewFrame_->setFixedSize(322, 242);
  videoPreviewFrame_->setStyleSheet(QStringLiteral("#videoPreviewFrame { background-color: black; }"));
  auto* frameLayout = new QVBoxLayout(videoPreviewFrame_);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  videoPreview_ = new VideoWindow(videoPreviewFrame_);
  videoPreview_->setObjectName(QStringLiteral("videoPreview"));
  QPalette black = videoPreview_->palette();
  black.setColor(QPalette::Window, Qt::black);
  videoPreview_->setPalette(black);
  // A plain child widget does not paint its palette's window colour by itself; this makes the
  // black set above visible while there is no picture.
  videoPreview_->setAutoFillBackground(true);
  frameLayout->addWidget(videoPreview_);
  previewLayout->addWidget(videoPreviewFrame_);
  previewLayout->addStretch(1);
  pageLayout->addWidget(previewArea);
  pageLayout->addStretch(1);
}

// Looks the manager up afresh on each call and gives null when the session, its proxy or the
// manager is absent. Callers must test the result; the panel keeps no pointer of its own.
MultimediaManagerProxy* OptionsPanel::media() const {
  PolicyProxy* proxy = session_ ? session_->policyProxy() : nullptr;
  return proxy ? proxy->multimediaManager() : nullptr;
}

// Call this once: a second call would connect each signal again and run each handler twice. A
// proxy without one of the managers simply leaves that group unconnected. With the panel as
// receiver, Qt drops the connections when the panel is destroyed.
void OptionsPanel::connectSession() {
  PolicyProxy* proxy = session_ ? session_->policyProxy() : nullptr;
  if (!proxy) return;
  if (CallManagerProxy* calls = proxy->callManager()) {
    connect(calls, &CallManagerProxy::SignalCallCreated, this, &OptionsPanel::callCreatedHandler);
    connect(calls, &CallManagerProxy::SignalCallDestroyed, this, &OptionsPanel::callDestroyedHandler);
  }
  if (MultimediaManagerProxy* devices = proxy->multimediaManager()) {
    connect(devices, &MultimediaManagerProxy::SignalDeviceArrived, this,
            &OptionsPanel::callDeviceArrivedHandler);
    connect(devices, &MultimediaManagerProxy::SignalDeviceRemoved, this,
            &OptionsPanel::callDeviceRemovedHandler);
  }
  if (SessionManagerProxy* sessions = proxy->sessionManager()) {
    connect(sessions, &SessionManagerProxy::SignalSessionOpen, this, &OptionsPanel::SessionOpenHandler);
    connect(sessions, &SessionManagerProxy::SignalSessionClosed, this,
            &OptionsPanel::SessionClosedHandler);
  }
}

// Needs the sliders from buildAudioTab. The signals have separate jobs: valueChanged carries the
// level to the manager, while sliderMoved and sliderReleased only show and clear the number. A
// level reported by the manager outside a drag therefore moves the slider without showing a
// number.
void OptionsPanel::connectLevels() {
  connect(inputLevelSlider_, &QSlider::valueChanged, this, &OptionsPanel::micSliderChanged);
  connect(inputLevelSlider_, &QSlider::sliderMoved, this, &OptionsPanel::micSliderMoved);
  connect(inputLevelSlider_, &QSlider::sliderReleased, this, &OptionsPanel::micSliderReleased);
  connect(outputLevelSlider_, &QSlider::valueChanged, this, &OptionsPanel::volumeSliderChanged);
  connect(outputLevelSlider_, &QSlider::sliderMoved, this, &OptionsPanel::volumeSliderMoved);
  connect(outputLevelSlider_, &QSlider::sliderReleased, this, &OptionsPanel::volumeSliderReleased);
  if (MultimediaManagerProxy* devices = media()) {
    connect(devices, &MultimediaManagerProxy::SignalMicGainChanged, this,
            &OptionsPanel::micGainChangedHandler);
    connect(devices, &MultimediaManagerProxy::SignalSpeakerLevelChanged, this,
            &OptionsPanel::speakerLevelChangedHandler);
  }
  // The read-outs were created with the text "100"; they are emptied here because a number belongs
  // only to a drag in progress.
  inputLevelLabel_->clear();
  outputLevelLabel_->clear();
}

// Asks the chats each time instead of keeping a counter, so it needs no pairing of call-created
// and call-destroyed signals. Without a session or chat manager it gives 0, which callers take as
// "no call".
int OptionsPanel::activeCallCount() const {
  ChatManager* chats = session_ ? session_->chatManager() : nullptr;
  if (!chats) return 0;
  int count = 0;
  for (Chat* chat : chats->chats()) {
    if (chat && chat->hasCallControl()) ++count;
  }
  return count;
}

// Clearing a list can emit currentIndexChanged, but the slots for that signal are empty, so the
// stored choices survive and are found again by the next loadDevices.
void OptionsPanel::disableDevices() {
  inputDeviceCB_->clear();
  outputDeviceCB_->clear();
  videoCaptureCB_->clear();
  for (QWidget* widget : std::initializer_list<QWidget*>{inputPanel_, outputPanel_, videoCaptureCB_,
                                                         videoPreviewBtn_, inputDeviceCB_,
                                                         outputDeviceCB_}) {
    widget->setEnabled(false);
  }
}

// Rebuilds the whole page each time: read the stored choices, fill the lists, replace choices that
// are gone, settle what is enabled, select, and hand the camera down if it changed. It runs at
// session open, on device changes, after a call and whenever the panel is shown, so it must stay
// repeatable. The audio choices are only selected here; the activated slots are what pass them to
// the manager.
void OptionsPanel::loadDevices() {
  MultimediaManagerProxy* devices = media();
  // A manager alone is not enough; the session must be logged in. Returning before the settings
  // are opened keeps a signed-out page from replacing any stored choice.
  if (!session_ || !session_->isLoggedIn() || !devices) {
    disableDevices();
    return;
  }
  const bool previewAllowed = activeCallCount() == 0;
  std::unique_ptr<QSettings> settings = openUiSettings();
  QString micChoice = settings->value(kMicChoice, QString()).toString();
  QString speakerChoice = settings->value(kSpeakerChoice, QString()).toString();
  QString cameraChoice = settings->value(kCameraChoice, QString()).toString();
  settings.reset();
  // Filling the lists is none of the user's choosing.
  const QSignalBlocker blockMic(inputDeviceCB_);
  // The blockers last until the function returns, so the setCurrentIndex calls near the end are
  // silent as well.
  const QSignalBlocker blockSpeaker(outputDeviceCB_);
  const QSignalBlocker blockCamera(videoCaptureCB_);
  inputDeviceCB_->clear();
  outputDeviceCB_->clear();
  videoCaptureCB_->clear();

  // An audio list: entries in the manager's order; a stored name no longer
  // listed gives way to the first, which is stored.
  auto fillAudio = [](QComboBox* list, QWidget* panel, const std::vector<std::string>& names,
                      const QString& key, QString* choice) {
    // With "USB Mic" stored and a list of "Built-in" and "Headset", nothing matches: the choice
    // becomes "Built-in", is stored, and is selected further down. With an empty list the choice
    // becomes empty and nothing is written, so the stored name is still there when devices come
    // back.
    bool matched = false;
    for (const std::string& name : names) {
      const QString text = QString::fromStdString(name);
      list->addItem(text);
      if (!choice->isEmpty() && text == *choice) matched = true;
    }
    // The level row depends on the list having entries and not on calls, so the loudness can still
    // be changed during a call.
    panel->setEnabled(list->count() > 0);
    if (matched) return;
    *choice = list->count() > 0 ? list->itemText(0) : QString();
    if (!choice->isEmpty()) openUiSettings()->setValue(key, *choice);
  };
  fillAudio(inputDeviceCB_, inputPanel_, devices->GetAudioCaptureDevices(), kMicChoice, &micChoice);
  fillAudio(outputDeviceCB_, outputPanel_, devices->GetAudioRenderDevices(), kSpeakerChoice,
            &speakerChoice);

  bool cameraMatched = false;
  for (const std::string& entry : devices->GetVideoCaptureDevices()) {
    const QString whole = QString::fromStdString(entry);
    const QStringList parts = splitCamera(whole);
    // An entry "Front Cam~dev1" is shown as "Front Cam" and keeps the whole text as item data; an
    // entry without "~" is shown as it is. Two cameras with the same display name stay distinct
    // through that data.
    videoCaptureCB_->addItem(parts.size() < 2 ? whole : parts[0], whole);
    if (whole == cameraChoice) cameraMatched = true;
  }
  const bool cameras = videoCaptureCB_->count() > 0;
  videoCaptureCB_->setEnabled(cameras);
  videoPreviewBtn_->setEnabled(cameras && previewAllowed);
  // The same rule as for the audio lists: a camera that is gone gives way to the first entry, and
  // an empty list leaves the stored value alone.
  if (!cameraMatched) {
    cameraChoice = cameras ? videoCaptureCB_->itemData(0).toString() : QString();
    if (!cameraChoice.isEmpty()) openUiSettings()->setValue(kCameraChoice, cameraChoice);
  }

  // A load can happen in the middle of a call, when a device arrives or the panel is shown. The
  // lists are refreshed then, but must stay locked.
  const bool inCall = activeCallCount() > 0;
  inputDeviceCB_->setEnabled(!inCall);
  outputDeviceCB_->setEnabled(!inCall);
  // The camera stays where the preview or a call holds it.
  videoCaptureCB_->setEnabled(cameras && !inCall && !previewActive());
  if (inCall) videoPreviewBtn_->setEnabled(false);

  // A combo box selects its first item by itself while being filled, so the choice has to be set
  // explicitly. For an empty list the lookup gives -1, which means no selection.
  inputDeviceCB_->setCurrentIndex(
      inputDeviceCB_->findText(micChoice, Qt::MatchExactly | Qt::MatchCaseSensitive));
  outputDeviceCB_->setCurrentIndex(
      outputDeviceCB_->findText(speakerChoice, Qt::MatchExactly | Qt::MatchCaseSensitive));
  // Searches the item data, because the visible text may lack the part after the "~".
  videoCaptureCB_->setCurrentIndex(
      videoCaptureCB_->findData(cameraChoice, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
  const QStringList parts = splitCamera(cameraChoice);
  // The manager gets the second part where there is one: "Front Cam~dev1" passes "dev1", and a
  // plain "Front Cam" passes itself. Without any camera the string is empty.
  const std::string down = (parts.size() < 2 ? cameraChoice : parts[1]).toStdString();
  // Handing the manager the camera it has would restart it (and pause a
  // call's media) on every load.
  if (!cameraPassed_ || down != cameraPassedDown_) {
    // The flag is needed beside the string, because an empty string can itself have been handed
    // down and would otherwise look the same as nothing passed yet.
    cameraPassed_ = true;
    cameraPassedDown_ = down;
    devices->SetVideoCaptureDevice(down);
  }
}

// Qt emits activated only for a user's pick, not for setCurrentIndex, so a reload does not come
// through here. The choice is stored even when there is no manager to take it.
void OptionsPanel::on_inputDeviceCB_activated(const QString& text) {
  openUiSettings()->setValue(kMicChoice, text);
  if (MultimediaManagerProxy* devices = media()) devices->SetAudioCaptureDevice(text.toStdString());
}

void OptionsPanel::on_outputDeviceCB_activated(const QString& text) {
  openUiSettings()->setValue(kSpeakerChoice, text);
  if (MultimediaManagerProxy* devices = media()) devices->SetAudioRenderDevice(text.toStdString());
}

// The signal's text is only the display name, so the entry is read from the current item's data
// instead.
void OptionsPanel::on_videoCaptureCB_activated(const QString&) {
  const QString whole = videoCaptureCB_->currentData().toString();
  const QStringList parts = splitCamera(whole);
  if (parts.size() < 2) return;
  openUiSettings()->setValue(kCameraChoice, whole);
  // Records the camera just as loadDevices does. After picking "Front Cam~dev1" the next load
  // works out "dev1" again, finds it equal and leaves the running camera alone.
  cameraPassed_ = true;
  cameraPassedDown_ = parts[1].toStdString();
  if (MultimediaManagerProxy* devices = media()) devices->SetVideoCaptureDevice(cameraPassedDown_);
}

// Changes of index also come from code, for instance when disableDevices clears the lists, so
// nothing is stored or passed down from these three slots; the activated slots do that.
void OptionsPanel::on_inputDeviceCB_currentIndexChanged(const QString&) {}
void OptionsPanel::on_outputDeviceCB_currentIndexChanged(const QString&) {}
void OptionsPanel::on_videoCaptureCB_currentIndexChanged(const QString&) {}

void OptionsPanel::SessionOpenHandler(const std::string&) { loadDevices(); }

// The reason does not matter: any close leads to the same reset.
void OptionsPanel::SessionClosedHandler(mox::UiPolicySessionNotifications::SessionCloseReason, int) {
  resetDevicePage();
}

void OptionsPanel::resetDevicePage() {
  // The capture display ends with the session: no camera stays on for a
  // window nobody sees.
  if (previewActive()) setPreviewActive(false);
  // Must follow the end of the preview, because setPreviewActive(false) can enable the camera list
  // again.
  disableDevices();
  videoPreviewFrame_->hide();
  inputLevelLabel_->clear();
  outputLevelLabel_->clear();
  // Forgetting the camera makes the first load after the next sign-in hand it down even if the
  // choice is unchanged.
  cameraPassed_ = false;
  cameraPassedDown_.clear();
}

// Locks the three lists and the preview button but not the level rows. Ending the preview also
// takes its window away from the engine.
void OptionsPanel::callCreatedHandler(const std::string&, const std::string&, bool, bool, bool) {
  for (QWidget* widget : std::initializer_list<QWidget*>{videoCaptureCB_, inputDeviceCB_,
                                                         outputDeviceCB_, videoPreviewBtn_}) {
    widget->setEnabled(false);
  }
  if (previewActive()) setPreviewActive(false);
}

// Enabling the audio lists is only provisional; loadDevices decides again by the calls that
// remain. If one of two calls ends and the other chat still has its call control, the count is 1
// and the lists end up disabled.
void OptionsPanel::callDestroyedHandler(const std::string&, mox::CallDisposition::Enum) {
  inputDeviceCB_->setEnabled(true);
  outputDeviceCB_->setEnabled(true);
  loadDevices();
}

void OptionsPanel::callDeviceArrivedHandler(const std::string&) { loadDevices(); }

// The name is ignored and everything is read again. If the removed device was the chosen one, the
// load moves the choice to the first entry left and stores it.
void OptionsPanel::callDeviceRemovedHandler(const std::string&) { loadDevices(); }

// The current levels are fetched and sent through the same handlers as reported ones, so the
// sliders are right from the start and the guards keep the values from being sent back.
void OptionsPanel::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  loadDevices();
  if (MultimediaManagerProxy* devices = media()) {
    micGainChangedHandler(devices->GetMicLevel());
    speakerLevelChangedHandler(devices->GetSpeakerLevel());
  }
}

// Qt also delivers this when a parent is hidden, so leaving the page in any such way ends the
// preview. Switching tabs inside the panel does not hide the panel itself and so does not come
// here.
void OptionsPanel::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  if (previewActive()) setPreviewActive(false);
}

// The video window holds the only record of whether the preview runs; setPreviewActive changes it,
// and there is no second flag to keep in step.
bool OptionsPanel::previewActive() const { return videoPreview_->isVideoActive(); }

void OptionsPanel::previewVideo() { setPreviewActive(!previewActive()); }

// The controls and the video window are switched before the manager is looked up, so the panel
// shows the right state even without one. The frame is made visible before the window's native
// handle is requested.
void OptionsPanel::setPreviewActive(bool on) {
  videoPreviewFrame_->setVisible(on);
  videoPreview_->setVideoActive(on);
  MultimediaManagerProxy* devices = media();
  if (on) {
    // The list stays locked while the preview runs; loadDevices keeps to the same rule through
    // previewActive().
    videoCaptureCB_->setEnabled(false);
    videoPreviewBtn_->setText(tr("Stop"));
    if (!devices) return;
    // The engine's window is the preview, the local picture filling it.
    devices->sw_SetVideoWindow(reinterpret_cast<mox::NativeHandle>(videoPreview_->winId()));
    // Position and size are fractions of the window, so 0, 0, 1, 1 covers it whole. Window,
    // position and opacity are set before the picture is turned on.
    devices->SetCaptureWindowPosition(0.0f, 0.0f, 1.0f, 1.0f);
    devices->sw_SetCaptureWindowOpacity(1.0f);
    devices->ShowCaptureVideo(true);
    return;
  }
  // A call keeps the camera list disabled; it comes back when the call ends.
  videoCaptureCB_->setEnabled(videoCaptureCB_->count() > 0 && activeCallCount() == 0);
  videoPreviewBtn_->setText(tr("Preview"));
  if (!devices) return;
  // The reverse of the start: the picture is turned off first, and only then is the window
  // withdrawn.
  devices->ShowCaptureVideo(false);
  // No window: the engine stops showing the camera.
  devices->sw_SetVideoWindow(mox::NativeHandle());
}

// Moving the slider to 40 sends 0.4. If the manager reports a level during that call,
// micGainChangedHandler sees the guard and returns. A report that comes later finds the guard
// clear, but 0.4 maps back to 40, and setting a slider to the value it already has emits nothing.
void OptionsPanel::micSliderChanged(int value) {
  if (micGuard) return;
  micGuard = true;
  if (MultimediaManagerProxy* devices = media()) devices->SetMicLevel(value / 100.0f);
  micGuard = false;
}

// Has its own guard, so a microphone change in progress does not hold back a speaker level.
void OptionsPanel::volumeSliderChanged(int value) {
  if (speakerGuard) return;
  speakerGuard = true;
  if (MultimediaManagerProxy* devices = media()) devices->SetSpeakerLevel(value / 100.0f);
  speakerGuard = false;
}

// The opposite direction: a reported 0.333 moves the slider to 33, and the guard stops the
// resulting valueChanged from sending 0.33 back and altering the level. The guard works because
// slider and panel share a thread, so the slot runs inside setValue.
void OptionsPanel::micGainChangedHandler(float level) {
  int value = 0;
  if (micGuard || !sliderValue(level, &value)) return;
  micGuard = true;
  inputLevelSlider_->setValue(value);
  micGuard = false;
}

void OptionsPanel::speakerLevelChangedHandler(float level) {
  int value = 0;
  if (speakerGuard || !sliderValue(level, &value)) return;
  speakerGuard = true;
  outputLevelSlider_->setValue(value);
  speakerGuard = false;
}

void OptionsPanel::micSliderMoved(int value) { inputLevelLabel_->setText(QString::number(value)); }

void OptionsPanel::micSliderReleased() { inputLevelLabel_->clear(); }

void OptionsPanel::volumeSliderMoved(int value) { outputLevelLabel_->setText(QString::number(value)); }

// The beep sounds once per drag, on release, and not for each step or for levels the manager
// reports.
void OptionsPanel::volumeSliderReleased() {
  outputLevelLabel_->clear();
  QApplication::beep();
}
