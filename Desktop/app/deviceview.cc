/*
 * Shows a robot's state (battery, signal, dock, speed, volume, cameras) and turns the pane's
 * buttons and menus into commands for it. attachChat() stores the chat and builds the menu once;
 * setActive(true), which does nothing without a chat, then subscribes to the call, the robot's
 * reports and the automation server, and setActive(false) undoes that. Reports pass a robot
 * address or call id test before they change a widget. Reported values are displayed by ways that
 * do not trigger the sending slots, so the robot does not get its own state back as a command.
 */
#include "Desktop/app/deviceview.h"

#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>

#include "Common/Application/chat.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Common/UI/volumeslider.h"
#include "Desktop/app/chatrobot.h"
#include "Desktop/app/devicecontroldialog.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "net/xmpp/moxconstants.h"

namespace {

constexpr char kHighlight[] = "#ff9806";
constexpr char kTurboHighlight[] = "#ff2222";

// The option menu's entries, by their data.
enum OptionData { kShowLocalVideo = 0, kDiagnostics = 1, kFrontMics = 2, kStairDetection = 3 };

QString Mark(const QString& mark, bool highlighted, const char* colour) {
  if (!highlighted) return mark;
  return QStringLiteral("<span style='color:%1;'>").arg(QLatin1String(colour)) + mark +
         QStringLiteral("</span>");
}

using chatrobot::ProxyOf;
using chatrobot::RobotResource;

// The callers below test the returned pointer before using it.
CameraControlProxy* Camera(Chat* chat) { return ProxyOf(chat, &PolicyProxy::cameraControl); }
MotionControlProxy* Motion(Chat* chat) { return ProxyOf(chat, &PolicyProxy::motionControl); }
RemoteStatusControlProxy* RemoteStatus(Chat* chat) {
  return ProxyOf(chat, &PolicyProxy::remoteStatusControl);
}
RemoteAudioControlProxy* RemoteAudio(Chat* chat) {
  return ProxyOf(chat, &PolicyProxy::remoteAudioControl);
}

}  // namespace

DeviceView::DeviceView(QWidget* parent) : QWidget(parent) {
  ui.setupUi(this);
  // The table is shared by all panes. An empty text in row 0 means it is not filled yet, so later
  // panes keep the rows already there.
  if (connectionType(0).text.isEmpty()) {
    connectionType(0).text = QStringLiteral("?");
    connectionType(1).text = QStringLiteral("1x");
    connectionType(2).text = QStringLiteral("3G");
    connectionType(3).text = QStringLiteral("4G LTE");
    connectionType(4).text = QStringLiteral("WiFi");
  }
  // Made once here, not at every reset: one blink step per tick.
  connect(&m_dockBlinkTimer, &QTimer::timeout, this, &DeviceView::updateDockButtonAnimation,
          Qt::UniqueConnection);
}

DeviceView::~DeviceView() = default;

// operator[] inserts a default row for an unknown type, so the reference is valid for any number,
// with empty text and a null pixmap when nothing was filled in.
DeviceView::ConnectionTypeInfo& DeviceView::connectionType(int type) {
  static QMap<int, ConnectionTypeInfo> table;
  return table[type];
}

// Levels run from 1, the best, to 4, the worst; any other number, 0 included, reads as unknown.
QString DeviceView::levelWord(int level) {
  switch (level) {
    case 1: return QStringLiteral("excellent");
    case 2: return QStringLiteral("good");
    case 3: return QStringLiteral("low");
    case 4: return QStringLiteral("critical");
    default: return QStringLiteral("unknown");
  }
}

// Style sheet rules that select by a dynamic property are evaluated when a widget is polished, so
// a changed property does not show until the style is applied again.
void DeviceView::repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

// Tells whether the property really changed, which lets callers skip the repolish when a periodic
// report repeats the same state.
bool DeviceView::setLook(QWidget* widget, const char* name, const QVariant& value) {
  if (widget->property(name) == value) return false;
  widget->setProperty(name, value);
  return true;
}

std::string DeviceView::callId() const { return chatrobot::CallId(m_chat); }

std::string DeviceView::robotJid() const { return chatrobot::RobotJid(m_chat); }

// An unknown own address matches nothing, not even a report whose address is empty too.
bool DeviceView::isOwnRobot(const std::string& fullJid) const {
  const std::string own = robotJid();
  return !own.empty() && own == fullJid;
}

// reset() runs while m_chat is still the previous chat, so it is the old audio proxy that gets
// disconnected. A null |chat| is ignored and leaves the current one attached.
void DeviceView::attachChat(Chat* chat) {
  if (!chat) return;
  reset();
  m_chat = chat;
  // Built for the first chat and reused for later ones. Creating it again would add duplicate
  // entries and connections.
  if (!m_optionMenu) {
    m_optionMenu = new QMenu(this);
    QAction* mics = m_optionMenu->addAction(QStringLiteral("Front Mics Only"));
    mics->setCheckable(true);
    mics->setData(kFrontMics);
    m_stairDetectionAction = m_optionMenu->addAction(QStringLiteral("Stair Detection"));
    m_stairDetectionAction->setCheckable(true);
    m_stairDetectionAction->setChecked(true);
    m_stairDetectionAction->setData(kStairDetection);
    QAction* local = m_optionMenu->addAction(QStringLiteral("Show Local Video"));
    local->setCheckable(true);
    local->setChecked(true);
    local->setData(kShowLocalVideo);
    m_cameraMenu = m_optionMenu->addMenu(QStringLiteral("Tovo Cameras"));
    m_optionMenu->addSeparator();
    m_optionMenu->addAction(QStringLiteral("Diagnostics..."))->setData(kDiagnostics);
    // A QMenu also emits triggered for actions of its submenus, so choosing a camera reaches both
    // slots; optionMenuTriggered tells them apart by the action's parent.
    connect(m_optionMenu, &QMenu::triggered, this, &DeviceView::optionMenuTriggered);
    connect(m_cameraMenu, &QMenu::triggered, this, &DeviceView::cameraSelectMenuTriggered);
    // Stays hidden until cameraSelectUpdated has more than one camera to offer.
    m_cameraMenu->menuAction()->setVisible(false);
    ui.deviceCtrlBtn->setMenu(m_optionMenu);
    ui.deviceCtrlBtn->setArrowType(Qt::NoArrow);
  }
  // Queued delivery runs the slots later from the event loop, when the call may have changed;
  // their id test covers that. These connections belong to the attached chat, and setActive(false)
  // leaves them in place.
  if (MotionControlProxy* motion = Motion(chat)) {
    connect(motion, &MotionControlProxy::SignalTurboModeActive, this, &DeviceView::turboModeActive,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(motion, &MotionControlProxy::SignalTurboModeEnabled, this,
            &DeviceView::turboModeEnabled,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
  }
  if (CameraControlProxy* camera = Camera(chat)) {
    connect(camera, &CameraControlProxy::SignalCameraSelectionUpdated, this,
            &DeviceView::cameraSelectUpdated, Qt::UniqueConnection);
  }
}

// Deactivating keeps m_chat, so the pane can be activated again without another attachChat().
void DeviceView::setActive(bool active) {
  if (!m_chat) return;
  if (active) {
    reset();
    // The signals connected below announce changes only, so the handlers are run once by hand to
    // pick up a call and motion control that already exist.
    callControlChangedHandler();
    motionControlChangedHandler();
    callStateChangedHandler(CallControl::NoState);
    dockStatusUpdated(false, false, false);
    connect(m_chat, &Chat::callControlChanged, this, &DeviceView::callControlChangedHandler,
            Qt::UniqueConnection);
    connect(m_chat, &Chat::motionControlChanged, this, &DeviceView::motionControlChangedHandler,
            Qt::UniqueConnection);
    RemoteProcedureServer* automation = RemoteProcedureServer::instance();
    // The automation server uses the same slots as the buttons, so the zoom limits checked there
    // hold for it too.
    connect(automation, &RemoteProcedureServer::zoomIn, this, &DeviceView::on_zoomInBtn_clicked,
            Qt::UniqueConnection);
    connect(automation, &RemoteProcedureServer::zoomOut, this, &DeviceView::on_zoomOutBtn_clicked,
            Qt::UniqueConnection);
    // The microphones and stair-detection dialog: shown by nobody here, kept
    // bound to the pane's chat; the automation server switches stair
    // detection through it as a click would.
    if (!m_deviceControlDialog) {
      m_deviceControlDialog = new DeviceControlDialog(m_chat, this);
    } else {
      // The reset() above has unbound the dialog, so it must be bound again even when the chat is
      // the same.
      m_deviceControlDialog->setChat(m_chat);
    }
    // The receiver is the dialog and not this pane, which is why deactivation needs a separate
    // disconnect for it.
    connect(automation, &RemoteProcedureServer::cliffSensors, m_deviceControlDialog,
            &DeviceControlDialog::on_cliffCB_toggled, Qt::UniqueConnection);
    if (!m_volumeSlider) {
      m_volumeSlider = new VolumeSlider(m_chat, this);
    } else {
      m_volumeSlider->setChat(m_chat);
    }
    connect(automation, &RemoteProcedureServer::volume, this, &DeviceView::handleChangeVolume,
            Qt::UniqueConnection);
    Resource* resource = RobotResource(m_chat);
    RemoteAudioControlProxy* audio = RemoteAudio(m_chat);
    // Asked for only when the robot lists the capability. reset() has dropped the earlier audio
    // connection, so it is made anew here, before the request, to be ready for the answer.
    if (resource && audio && resource->capabilities().contains(QString::fromStdString(jabber::NS_AUDIOCTRL.str()))) {
      connect(audio, &RemoteAudioControlProxy::SignalRemoteAudioControlUpdated, this,
              &DeviceView::remoteAudioControlUpdated, Qt::UniqueConnection);
      audio->RequestRemoteAudioControl(robotJid(), true, true);
    }
    return;
  }
  // The senders are found through m_chat and cut off before reset(), so that no late report
  // overwrites the cleared widgets.
  if (CallControl* call = m_chat->callControl()) disconnect(call, nullptr, this, nullptr);
  if (MotionControl* motion = m_chat->motionControl()) disconnect(motion, nullptr, this, nullptr);
  if (RemoteStatusControlProxy* status = RemoteStatus(m_chat)) disconnect(status, nullptr, this, nullptr);
  disconnect(m_chat, nullptr, this, nullptr);
  disconnect(RemoteProcedureServer::instance(), nullptr, this, nullptr);
  if (m_deviceControlDialog) {
    disconnect(RemoteProcedureServer::instance(), nullptr, m_deviceControlDialog, nullptr);
  }
  reset();
  if (m_deviceControlDialog) m_deviceControlDialog->hide();
  if (m_volumeSlider) m_volumeSlider->hide();
  if (RemoteAudioControlProxy* audio = RemoteAudio(m_chat)) disconnect(audio, nullptr, this, nullptr);
}

// Puts the pane in its neutral state without commanding the robot. It runs on attaching and on
// both activation and deactivation.
void DeviceView::reset() {
  ui.lightsBtn->setChecked(false);
  ui.batteryMeter->setValue(0);
  ui.wifiMeter->setValue(0);
  m_dockBlinkTimer.setInterval(1000);
  m_blinkClock.start();
  m_dockBlinkTimer.start();
  if (RemoteAudioControlProxy* audio = RemoteAudio(m_chat)) disconnect(audio, nullptr, this, nullptr);
  {
    // The reset itself sends no level.
    QSignalBlocker quiet(ui.remoteSpeakerLevel);
    ui.remoteSpeakerLevel->setValue(0);
  }
  ui.batteryMeter->setProperty("mode", false);
  ui.wifiMeter->setProperty("mode", false);
  repolish(ui.batteryMeter);
  repolish(ui.wifiMeter);
  ui.dockBtn->setEnabled(false);
  // Shows stair detection as on, the state assumed until the robot reports otherwise.
  enableIRSensors(true);
  // Unbound: the dialog's own reset sends nothing, and the popup's detach
  // moves its slider without sending a level.
  if (m_deviceControlDialog) m_deviceControlDialog->reset();
  if (m_volumeSlider) m_volumeSlider->DetachChannel();
  QSettings settings;
  // setChecked() does not emit clicked, so restoring the saved choice does not emit
  // autoTiltChanged.
  ui.autoTiltBtn->setChecked(settings.value(QStringLiteral("driving/autoCameraHud"), false).toBool());
  m_turboActive = false;
  m_currentSpeed = 0.0f;
}

// 1 is poor and 2 is bad. Any other value is stored as 0 and shown as good, so m_networkHealth
// stays within 0 to 2.
void DeviceView::setNetworkHealth(int health) {
  m_networkHealth = health == 1 || health == 2 ? health : 0;
  if (health == 1) {
    ui.networkHealth->setPixmap(QPixmap(QStringLiteral(":/MoxDesktop/Resources/NetQuality_Poor.png")));
    ui.networkHealth->setToolTip(tr("Your connection is poor.\nYou may experience problems."));
  } else if (health == 2) {
    ui.networkHealth->setPixmap(QPixmap(QStringLiteral(":/MoxDesktop/Resources/NetQuality_Bad.png")));
    ui.networkHealth->setToolTip(tr("Your connection is bad.\nYou may lose your connection."));
  } else {
    ui.networkHealth->setPixmap(QPixmap(QStringLiteral(":/MoxDesktop/Resources/NetQuality_Good.png")));
    ui.networkHealth->setToolTip(tr("Your connection is good."));
  }
  repolish(ui.wifiTitle);
}

QString DeviceView::networkHealthToolTip() const { return ui.networkHealth->toolTip(); }

// Zoom has the steps 0 to 3. Enabling respects the ends: at step 0 just zoom in becomes usable, at
// step 3 just zoom out.
void DeviceView::setZoomControlsEnabled(bool enabled) {
  ui.zoomOutBtn->setEnabled(enabled && m_zoomStep > 0);
  ui.zoomInBtn->setEnabled(enabled && m_zoomStep < 3);
}

// Shows a reported state: setChecked() does not emit clicked, so no light command goes out.
void DeviceView::setCameraLightsState(bool on, bool) { ui.lightsBtn->setChecked(on); }

// Translates the speed into a gear-like mark. Upper bounds are inclusive: 0.3 marks 2, 0.4 marks
// 3, and 1.0 marks 5. A negative speed marks R, while 0 and values above 1 mark nothing.
void DeviceView::setCurrentSpeed(float speed) {
  m_currentSpeed = speed;
  int mark = 0;  // 1 to 5, -1 for R, 0 none.
  if (speed < 0.0f) mark = -1;
  else if (speed == 0.0f || speed > 1.0f) mark = 0;
  else if (speed <= 0.15f) mark = 1;
  else if (speed <= 0.3f) mark = 2;
  else if (speed <= 0.5f) mark = 3;
  else if (speed <= 0.7f) mark = 4;
  else mark = 5;
  // Rich text folds runs of spaces into one; white-space:pre keeps the two between the marks.
  QString text = QStringLiteral("<span style='white-space:pre;'>");
  for (int i = 1; i <= 5; ++i) text += Mark(QString::number(i), mark == i, kHighlight) + QStringLiteral("  ");
  if (m_turboEnabled)
    text += Mark(QStringLiteral("T"), m_turboActive, kTurboHighlight) + QStringLiteral("  ");
  text += Mark(QStringLiteral("R"), mark == -1, kHighlight) + QStringLiteral("</span>");
  ui.speedLabel->setText(text);
}

void DeviceView::enableIRSensors(bool enabled) {
  // A reported state: shown, never sent back to the robot.
  if (m_deviceControlDialog) m_deviceControlDialog->enableCliffSensors(enabled);
  // The action is missing until the first attachChat() has built the menu. Setting its check state
  // does not emit triggered, so optionMenuTriggered stays out of it.
  if (m_stairDetectionAction) m_stairDetectionAction->setChecked(enabled);
  ui.warningIcon->setVisible(!enabled);
}

// Here the mode property holds the text 0 or 1, whereas the meters keep a bool under the same
// name; style rules must match the form used.
void DeviceView::setFocusIndicator(bool enabled) {
  ui.speedLabel->setProperty("mode", enabled ? QStringLiteral("0") : QStringLiteral("1"));
  repolish(ui.speedLabel);
}

// Passes the value on unscaled, unlike the pane's own slider, which converts its steps first.
void DeviceView::handleChangeVolume(float value) {
  RemoteAudioControlProxy* audio = RemoteAudio(m_chat);
  if (audio && !robotJid().empty()) audio->SetRemoteSpeakerLevel(robotJid(), value);
}

// With the setting at its default of true, a delta of -120 tilts up and +120 tilts down; false
// swaps them. A purely horizontal turn emits nothing, yet the event is accepted and does not
// travel on to the parent.
void DeviceView::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  QSettings settings;
  const bool inverted = settings.value(QStringLiteral("driving/invetTiltAxis"), true).toBool();
  if (delta != 0) {
    if ((delta < 0) == inverted) {
      Q_EMIT cameraTiltUp();
    } else {
      Q_EMIT cameraTiltDown();
    }
  }
  event->accept();
}

// Without a call the status reports are dropped. With one, the unique connections make it harmless
// to run this again for the same call.
void DeviceView::callControlChangedHandler() {
  CallControl* call = m_chat ? m_chat->callControl() : nullptr;
  RemoteStatusControlProxy* status = RemoteStatus(m_chat);
  if (!call) {
    if (status) disconnect(status, nullptr, this, nullptr);
    return;
  }
  connect(call, &CallControl::stateChanged, this, &DeviceView::callStateChangedHandler,
          Qt::UniqueConnection);
  // Runs on each activation as well as on a call change, so returning to the pane also selects
  // camera 0 again.
  if (CameraControlProxy* camera = Camera(m_chat)) camera->SelectCamera(callId(), "0");
  if (status) {
    connect(status, &RemoteStatusControlProxy::SignalPowerInfo, this, &DeviceView::powerInfoHandler,
            Qt::UniqueConnection);
    connect(status, &RemoteStatusControlProxy::SignalWifiStrength, this,
            &DeviceView::wifiStrengthHandler, Qt::UniqueConnection);
  }
}

// The ended states clear the dock display; other states leave it alone. Encryption is read afresh
// at each state change, and without a call the icon is hidden.
void DeviceView::callStateChangedHandler(CallControl::CallState state) {
  if (state == CallControl::NoState || state == CallControl::Rejected ||
      state == CallControl::HungUp || state == CallControl::Terminated)
    dockStatusUpdated(false, false, false);
  CallControl* call = m_chat ? m_chat->callControl() : nullptr;
  ui.encryptionIcon->setVisible(call && call->isEncrypted());
}

void DeviceView::motionControlChangedHandler() {
  MotionControl* motion = m_chat ? m_chat->motionControl() : nullptr;
  if (motion)
    connect(motion, &MotionControl::autoDockStatusUpdate, this, &DeviceView::dockStatusUpdated,
            Qt::UniqueConnection);
}

// Combines the three flags into the button's look and remembers the first two for
// powerInfoHandler. With just a dock detected the button is enabled, unchecked and says Dock
// found; once docked it is checked but disabled.
void DeviceView::dockStatusUpdated(bool enabled, bool dockDetected, bool docked) {
  m_autoDockEnabled = enabled;
  m_dockDetected = dockDetected;
  ui.dockBtn->setEnabled((dockDetected || enabled) && !docked);
  ui.dockBtn->setChecked(enabled || docked);
  // The enabled and checked states need no new polish: only the
  // properties' selectors are fixed when the button is polished.
  bool changed = false;
  // Tested before docked, so a running auto dock keeps the Docking look even if both flags are
  // set.
  if (enabled) {
    ui.dockBtn->setText(QStringLiteral("Docking"));
    ui.dockBtn->setToolTip(tr("Docking"));
    changed = setLook(ui.dockBtn, "docked", false);
    m_dockBlinkTimer.setInterval(300);
    m_dockBlinkTimer.start();
    m_blinkClock.start();
  } else if (docked) {
    // Text and tooltip are left alone here, because powerInfoHandler sets them before it calls
    // this method.
    m_dockBlinkTimer.stop();
  } else {
    ui.dockBtn->setText(QStringLiteral("Dock"));
    ui.dockBtn->setToolTip(dockDetected ? tr("Dock found") : tr("No dock detected"));
    changed = setLook(ui.dockBtn, "blink", false);
    // setLook() stands on the left of the || on purpose: the other way round, a changed blink
    // would short-circuit it and the docked property would keep its old value.
    changed = setLook(ui.dockBtn, "docked", false) || changed;
    m_dockBlinkTimer.stop();
  }
  if (changed) repolish(ui.dockBtn);
}

// After dockStatusUpdated() the button is both checked and enabled just while auto docking is on
// and the robot is not docked, so the blinking is limited to that time.
void DeviceView::updateDockButtonAnimation() {
  if (!ui.dockBtn->isChecked() || !ui.dockBtn->isEnabled()) return;
  // Skips a tick that follows the last step too closely, as after a delayed one: at the 300 ms
  // interval, anything under 225 ms.
  if (m_blinkClock.elapsed() < 0.75 * m_dockBlinkTimer.interval()) return;
  m_blinkClock.start();
  ui.dockBtn->setProperty("blink", !ui.dockBtn->property("blink").toBool());
  repolish(ui.dockBtn);
}

void DeviceView::powerInfoHandler(const std::string& fullJid,
                                  mox::UiPolicyRemoteStatusNotifications::Level level,
                                  unsigned short percent, float voltage, bool, float involts,
                                  bool docked, bool extpower) {
  if (!isOwnRobot(fullJid)) return;
  ui.batteryMeter->setValue(percent);
  const QString word = levelWord(level);
  // Level 4 is critical and switches the meter to its warning look.
  if (setLook(ui.batteryMeter, "mode", level == 4)) repolish(ui.batteryMeter);
  QString status;
  // Docked takes precedence when external power is reported as well.
  if (docked) {
    status = tr("Docked");
    ui.dockBtn->setToolTip(tr("Docked"));
  } else if (extpower) {
    status = tr("Plugged in");
    ui.dockBtn->setToolTip(tr("Power cord is attached.\nDriving is disabled"));
  } else {
    status = tr("Battery");
  }
  if (docked || extpower) {
    ui.dockBtn->setText(QStringLiteral("Charging"));
    // Both properties are set before the single repolish. Storing the first result keeps the ||
    // from skipping either call.
    const bool blink = setLook(ui.dockBtn, "blink", false);
    if (setLook(ui.dockBtn, "docked", true) || blink) repolish(ui.dockBtn);
  }
  // On external power the button keeps its charging look too: the robot
  // cannot drive to the dock while the cord is in.
  dockStatusUpdated(m_autoDockEnabled, m_dockDetected, docked || extpower);
  // Independent of the branch above: an involts of exactly 15.0 already adds the suffix, even to
  // the plain Battery status.
  if (involts >= 15.0f) status += tr(" (charging)");
  // The first arg() call fills %1 and %2 in one pass. For level 2, docked, 80 percent and 16.5
  // volts, the lines read: Charge level is good, Docked (80%), 16.5 Volts.
  const QString tip = QStringLiteral("Charge level is %1\n%2 (%3%)\n%4 Volts")
                          .arg(word, status)
                          .arg(percent)
                          .arg(static_cast<double>(voltage));
  ui.batteryMeter->setToolTip(tip);
  ui.batteryTitle->setToolTip(tip);
}

void DeviceView::wifiStrengthHandler(const std::string& fullJid,
                                     mox::UiPolicyRemoteStatusNotifications::Level level,
                                     mox::UiPolicyRemoteStatusNotifications::ConnectionType type,
                                     bool) {
  if (!isOwnRobot(fullJid)) return;
  // Indexed by level, so the best level, 1, fills the meter to 100 and the critical level 4 leaves
  // 20. The range test on the next line keeps other levels out of the array and shows 0.
  static const int kMeter[] = {0, 100, 70, 40, 20};
  ui.wifiMeter->setValue(level >= 1 && level <= 4 ? kMeter[level] : 0);
  if (setLook(ui.wifiMeter, "mode", level == 4)) repolish(ui.wifiMeter);
  const ConnectionTypeInfo& row = connectionType(type);
  const QPixmap shown = ui.wifiTitle->pixmap(Qt::ReturnByValue);
  // Cache keys compare pixmaps by identity, without looking at pixels. Together with the text test
  // this leaves the label untouched while the connection type stays the same.
  const bool other_pixmap = !shown.isNull() && shown.cacheKey() != row.pixmap.cacheKey();
  if (ui.wifiTitle->text() != row.text || other_pixmap) {
    ui.wifiTitle->clear();
    if (!row.styleSheet.isEmpty()) ui.wifiTitle->setStyleSheet(row.styleSheet);
    if (row.pixmap.isNull()) {
      ui.wifiTitle->setText(row.text);
    } else {
      ui.wifiTitle->setPixmap(row.pixmap);
    }
  }
  const QString tip = QStringLiteral("%1 signal level is %2").arg(row.text, levelWord(level));
  ui.wifiMeter->setToolTip(tip);
  ui.wifiTitle->setToolTip(tip);
}

// A checkable button has already flipped when clicked arrives, so isChecked() is the state the
// user wants. The robot's status report then settles the final look.
void DeviceView::on_dockBtn_clicked() {
  if (MotionControl* motion = m_chat ? m_chat->motionControl() : nullptr)
    motion->enableAutoDocking(ui.dockBtn->isChecked());
}

void DeviceView::on_lightsBtn_clicked() {
  CameraControlProxy* camera = Camera(m_chat);
  if (!camera) return;
  const bool on = ui.lightsBtn->isChecked();
  camera->SetLights(callId(), on ? mox::UiPolicyCameraControl::High : mox::UiPolicyCameraControl::Off);
  // The tooltip names what the next click will do, hence the opposite of the state just sent.
  ui.lightsBtn->setToolTip(on ? tr("Turn off Tovo camera lights") : tr("Turn on Tovo camera lights"));
}

// Moves the zoom by one of three equal parts: steps 0 to 3 give the factors 0, 1/3, 2/3 and 1,
// shown as 0%, 33%, 66% and 100% because the cast truncates. A step beyond either end sends
// nothing, but the buttons are still brought in line with the limits.
void DeviceView::step(int delta) {
  CameraControlProxy* camera = Camera(m_chat);
  if (!camera) return;
  const int next = m_zoomStep + delta;
  if (next >= 0 && next <= 3) {
    m_zoomStep = next;
    const float factor = static_cast<float>(m_zoomStep) / 3.0f;
    ui.zoomLevel->setText(QString::number(static_cast<int>(factor * 100)) + QLatin1Char('%'));
    camera->SetCameraZoom(callId(), factor);
    (delta > 0 ? ui.zoomOutBtn : ui.zoomInBtn)->setEnabled(true);
  }
  if (m_zoomStep > 2) ui.zoomInBtn->setEnabled(false);
  if (m_zoomStep == 0) ui.zoomOutBtn->setEnabled(false);
}

// A disabled button blocks clicks but not the automation server's direct signal, so the slot tests
// the state itself.
void DeviceView::on_zoomInBtn_clicked() {
  if (ui.zoomInBtn->isEnabled()) step(1);
}

void DeviceView::on_zoomOutBtn_clicked() {
  if (ui.zoomOutBtn->isEnabled()) step(-1);
}

void DeviceView::on_autoTiltBtn_clicked() { Q_EMIT autoTiltChanged(ui.autoTiltBtn->isChecked()); }

void DeviceView::remoteAudioControlUpdated(const std::string& fulljid, bool granted,
                                           mox::UiPolicyRemoteAudioNotifications::RevokeReason) {
  // Another robot's grant or revoke leaves this panel as it is.
  if (!m_chat || !isOwnRobot(fulljid)) return;
  // Disables the whole pane, children included, while control is not granted. The zoom slots then
  // refuse too, since a child of a disabled widget reports itself as disabled.
  setEnabled(granted);
  RemoteAudioControlProxy* audio = RemoteAudio(m_chat);
  if (!audio) return;
  if (!granted) {
    // The grant signal stays connected, so a later grant can enable the pane again.
    disconnect(audio, &RemoteAudioControlProxy::SignalRemoteSpeakerLevelUpdated, this,
               &DeviceView::remoteSpeakerLevelUpdated);
    return;
  }
  connect(audio, &RemoteAudioControlProxy::SignalRemoteSpeakerLevelUpdated, this,
          &DeviceView::remoteSpeakerLevelUpdated, Qt::UniqueConnection);
  audio->RequestRemoteSpeakerLevel(robotJid());
}

// Converts a level from 0 to 1 into slider steps of 5 percent: 0.47 becomes step 9. The flag stops
// valueChanged from sending that back as 0.45. Reports are ignored while the user holds the
// handle, so it does not jump away.
void DeviceView::remoteSpeakerLevelUpdated(const std::string& fulljid, float level) {
  if (!isOwnRobot(fulljid) || ui.remoteSpeakerLevel->isSliderDown()) return;
  m_updatingSpeakerLevel = true;
  ui.remoteSpeakerLevel->setValue(static_cast<int>(level * 100) / 5);
  m_updatingSpeakerLevel = false;
}

// Converts steps back to a level, for example 9 to 0.45. It runs for changes by mouse, keyboard or
// code, hence the flag test.
void DeviceView::on_remoteSpeakerLevel_valueChanged(int value) {
  if (m_updatingSpeakerLevel || !m_chat) return;
  RemoteAudioControlProxy* audio = RemoteAudio(m_chat);
  if (audio && !robotJid().empty())
    audio->SetRemoteSpeakerLevel(robotJid(), static_cast<float>(value * 5 / 100.0));
}

// Just stores the state; the T mark takes its new colour at the next setCurrentSpeed().
void DeviceView::turboModeActive(const std::string& id, bool active) {
  if (id != callId()) return;
  m_turboActive = active;
}

// The T mark appears or disappears with this flag, so the label is rebuilt at once from the last
// known speed.
void DeviceView::turboModeEnabled(const std::string& id, bool enabled) {
  if (id != callId()) return;
  m_turboEnabled = enabled;
  setCurrentSpeed(m_currentSpeed);
}

// The parent test rejects camera entries, whose data is an id text: an id of 2 would otherwise
// convert to kFrontMics and switch the microphones.
void DeviceView::optionMenuTriggered(QAction* action) {
  if (!action || !m_chat || action->parent() != m_optionMenu) return;
  switch (action->data().toInt()) {
    case kFrontMics: {
      RemoteAudioControlProxy* audio = RemoteAudio(m_chat);
      if (audio && !robotJid().empty())
        audio->SetRemoteMicSelection(robotJid(), action->isChecked() ? mox::MicSelection::FrontMics
                                                                     : mox::MicSelection::AllMics);
      break;
    }
    // The command is addressed by call id, so it is sent only while the chat has a call control.
    case kStairDetection: {
      MotionControlProxy* motion = Motion(m_chat);
      if (motion && m_chat->callControl())
        motion->EnableIrObstacleAvoidance(callId(), action->isChecked());
      break;
    }
    case kDiagnostics:
      // The diagnostics window belongs to the enclosing chat view, a class
      // of the chat windows above this panel: reached by its slot's name.
      for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        // Both the class and the slot are matched by name at run time, so renaming either one
        // compiles but makes this entry do nothing.
        if (w->inherits("ChatView")) {
          QMetaObject::invokeMethod(w, "showDebugWin");
          break;
        }
      }
      break;
    default:
      // Local video belongs to the enclosing chat view's call view.
      break;
  }
}

// Rebuilds the camera menu from entries split at the tilde: the first part is the id to select,
// the second is compared with |currentCamera|, the third is the name. For 1~b~Aux with b current,
// the menu shows a checked Aux whose choice sends 1. A name outside the table is shown unchanged.
void DeviceView::cameraSelectUpdated(const std::string& id, const std::vector<std::string>& cameras,
                                     const std::string& currentCamera) {
  if (!m_cameraMenu || id != callId()) return;
  QMap<QString, QString> names;
  names.insert(QString(), QStringLiteral("Main Camera"));
  names.insert(QStringLiteral("USB 2.0 PC Cam"), QStringLiteral("Supereyes Borescope"));
  names.insert(QStringLiteral("HD Pro Webcam C920"), QStringLiteral("Handheld Camera"));
  // Clearing also deletes the old entries, which the menu owns, so no pointer to a camera action
  // may be kept across reports.
  m_cameraMenu->clear();
  m_cameraMenu->menuAction()->setVisible(false);
  const QString current = QString::fromStdString(currentCamera);
  for (const std::string& camera : cameras) {
    const QStringList parts = QString::fromStdString(camera).split(QLatin1Char('~'));
    if (parts.size() < 3) continue;  // Not a camera entry.
    // Action texts are plain text: a robot's name is shown as it is.
    QAction* entry = m_cameraMenu->addAction(names.value(parts[2], parts[2]));
    entry->setCheckable(true);
    entry->setChecked(parts[1] == current);
    entry->setData(parts[0]);
  }
  // Counts the entries actually added, so malformed ones do not make a single camera look like a
  // choice.
  m_cameraMenu->menuAction()->setVisible(m_cameraMenu->actions().size() > 1);
}

// Sends the id stored with the entry, not its visible text. The check marks are rebuilt from the
// next camera report.
void DeviceView::cameraSelectMenuTriggered(QAction* action) {
  CameraControlProxy* camera = Camera(m_chat);
  if (action && camera) camera->SelectCamera(callId(), action->data().toString().toStdString());
}
