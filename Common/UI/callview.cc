/*
 * Shows a call's video inside a chat view and turns call state and robot reports into notices.
 * setChat() is the hub: it undoes the old binding, stores the chat and its session, and
 * connectCallControl() then hooks up the call and the policy proxies. From there signals drive the
 * code: stateChangedHandler() starts and stops the video, remoteVideoAvailable() brings in the far
 * end's picture, and the sensor, power and Wi-Fi handlers first ask forThisCall(). m_remoteJidText
 * also records which far end is subscribed, so it has to change together with the subscription.
 */
#include "Common/UI/callview.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>

#include "Common/Application/contact.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/devicestatusmanager.h"
#include "Desktop/app/statuswidget.h"
#include "Desktop/drive/gamecontroller.h"
#include "Desktop/drive/gamemotioncontrol.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/drivestatusoverlay.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "logger/logmessage.h"
#include "net/xmpp/moxconstants.h"

#define CALLVIEWLOG(level) MOX_LOG("TovoApp", level)

using Level = mox::UiPolicyRemoteStatusNotifications::Level;

namespace {

// Level 4 is tested for both battery and Wi-Fi reports, level 5 for Wi-Fi alone. The two
// notification numbers below go to the drive overlay, where 0 is passed to take a notification
// away.
constexpr int kCritical = 4;
constexpr int kSwitchingNetworks = 5;
constexpr int kCrashNotification = 1;
constexpr int kWifiRangeNotification = 2;

}  // namespace

// Nests view, MediaPanel and VideoWrapper, each filling its parent through a grid without margins.
// Hiding MediaPanel therefore removes the whole video area while the view itself stays. The
// pointers are owned by the Qt parents given at construction.
void Ui_CallView::setupUi(QWidget* view) {
  view->setObjectName(QStringLiteral("CallView"));
  view->resize(551, 394);
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  view->setStyleSheet(QStringLiteral("#CallView { background: rgb(0, 0, 0); }"));
  // A QWidget subclass does not paint a style sheet background on its own; this attribute makes it
  // do so. VideoWrapper sets it too, for the black bars around the picture.
  view->setAttribute(Qt::WA_StyledBackground);
  gridLayout = new QGridLayout(view);
  gridLayout->setObjectName(QStringLiteral("gridLayout"));
  gridLayout->setSpacing(0);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  MediaPanel = new QFrame(view);
  MediaPanel->setObjectName(QStringLiteral("MediaPanel"));
  MediaPanel->setFrameShape(QFrame::StyledPanel);
  MediaPanel->setLineWidth(0);
  MediaPanel->setStyleSheet(QStringLiteral("#MediaPanel { border: none; }"));
  gridLayout_3 = new QGridLayout(MediaPanel);
  gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
  gridLayout_3->setSpacing(0);
  gridLayout_3->setContentsMargins(0, 0, 0, 0);
  VideoWrapper = new QWidget(MediaPanel);
  VideoWrapper->setObjectName(QStringLiteral("VideoWrapper"));
  VideoWrapper->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  VideoWrapper->setMinimumHeight(240);
  VideoWrapper->setAttribute(Qt::WA_StyledBackground);
  VideoWrapper->setStyleSheet(QStringLiteral("#VideoWrapper { background: rgb(0, 0, 0); }"));
  // The RemoteVideoWindow is not added to this grid here: updateVideoLayout() places it with
  // setGeometry(), since a grid cell would stretch it out of 4:3.
  gridLayout_2 = new QGridLayout(VideoWrapper);
  gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
  gridLayout_2->setSpacing(0);
  gridLayout_2->setContentsMargins(0, 0, 0, 0);
  gridLayout_3->addWidget(VideoWrapper, 0, 0);
  gridLayout->addWidget(MediaPanel, 0, 0);
}

// The notice bar is made before the video window is given its widget. The view starts with
// MediaPanel hidden and a fixed height policy; stateChangedHandler() shows the panel and switches
// to Expanding when a video call starts ringing.
CallView::CallView(QWidget* parent) : QWidget(parent) {
  ui_.setupUi(this);
  // A null chat makes setChat() return before it uses m_remoteVideoWindow, which has no value yet
  // at this point.
  setChat(nullptr);
  // Over the chat view's top edge; a view made alone keeps it inside.
  m_statusManager = new DeviceStatusManager(parent ? parent : this);
  m_remoteVideoWindow = new RemoteVideoWindow(ui_.VideoWrapper);
  connect(m_remoteVideoWindow->motionManager(), &MotionManager::drive, this,
          &CallView::motionChangeHandler);
  connect(m_remoteVideoWindow->motionManager(), &MotionManager::activated, this,
          &CallView::motionActivatedHandler);
  m_remoteVideoWindow->setStatusWidget(m_statusManager->statusWidget());
  ui_.MediaPanel->hide();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_layoutTimer = new QTimer(this);
  // Single shot and restarted by each resize in eventFilter(): dragging the window edge leads to
  // one layout 100 ms after the resizing pauses, not one per step.
  m_layoutTimer->setSingleShot(true);
  m_layoutTimer->setInterval(kLayoutDelayMs);
  connect(m_layoutTimer, &QTimer::timeout, this, &CallView::updateVideoLayout);
  // Queued, so that emitting the signal inside bumperSensorsHandler() gives the event loop a turn
  // instead of calling the handler recursively.
  connect(this, &CallView::requeueBumperEvent, this, &CallView::bumperSensorsHandler,
          Qt::QueuedConnection);
}

CallView::~CallView() {
  setChat(nullptr);
  // The bar and its manager live under the parent widget: they go with the
  // view, not with the chat view.
  if (m_statusManager && m_statusManager->parent() != this) {
    // The widget is fetched through the manager, so it goes first. A manager parented to this view
    // is left to Qt's child cleanup.
    delete m_statusManager->statusWidget();
    delete m_statusManager;
  }
}

// Drops all connections from these proxies to this view, whatever the signal. The proxies are
// reached through the session, so this has to run while m_session still names the old one.
void CallView::disconnectProxies() {
  PolicyProxy* p = m_session ? m_session->policyProxy() : nullptr;
  if (!p) return;
  disconnect(p->cameraControl(), nullptr, this, nullptr);
  disconnect(p->callManager(), nullptr, this, nullptr);
  disconnect(p->remoteStatusControl(), nullptr, this, nullptr);
}

void CallView::setChat(Chat* chat) {
  // The old call, motion control, contact and subscription are reached through m_chat and
  // m_session, so they are released before either pointer changes. m_chat is a QPointer: a chat
  // already deleted reads as null and the block is skipped.
  if (m_chat) {
    if (CallControl* call = m_chat->callControl()) disconnect(call, nullptr, this, nullptr);
    if (MotionControl* motion = m_chat->motionControl()) disconnect(motion, nullptr, this, nullptr);
    if (Contact* contact = m_chat->contact()) disconnect(contact, nullptr, this, nullptr);
    disconnect(m_chat, nullptr, this, nullptr);
    if (!m_remoteJidText.empty() && m_session && m_session->policyProxy()) {
      m_session->policyProxy()->remoteStatusControl()->SubscribeStatus(m_remoteJidText, false);
    }
    disconnectProxies();
  }
  m_remoteJid.clear();
  m_remoteJidText.clear();
  // connectCallControl() reads both pointers, so they are set before it runs. With a null chat the
  // far end stays empty and forThisCall() turns down each report.
  m_chat = chat;
  m_session = chat ? chat->session() : nullptr;
  if (!chat) return;
  m_remoteVideoWindow->setChat(chat);
  connectCallControl();
  // Called directly to take over the motion access the chat has now; the connection made below
  // covers a later change of the control.
  motionControlChangedHandler();
  connect(chat, &Chat::callControlChanged, this, &CallView::callControlChangedHandler,
          Qt::UniqueConnection);
  connect(chat, &Chat::motionControlChanged, this, &CallView::motionControlChangedHandler,
          Qt::UniqueConnection);
  if (Contact* contact = chat->contact()) {
    connect(contact, &Contact::presenceChanged, this, &CallView::presenceChanged,
            Qt::UniqueConnection);
    connect(contact, &Contact::callSupportChanged, this, &CallView::callSupportChanged,
            Qt::UniqueConnection);
  }
  // Installing a filter that is already there just moves it in Qt, so binding one chat after
  // another does not make eventFilter() run twice per resize.
  ui_.VideoWrapper->installEventFilter(this);
  Contact* contact = chat->contact();
  m_remoteVideoWindow->callStatusOverlay()->setRemoteName(
      contact ? contact->displayName() : QStringLiteral("Far End"));
}

void CallView::connectCallControl() {
  PolicyProxy* p = m_session ? m_session->policyProxy() : nullptr;
  CallControl* call = m_chat ? m_chat->callControl() : nullptr;
  // Without a call the subscription is cancelled before m_remoteJidText is cleared, because that
  // text names what to cancel.
  if (!call || !p) {
    if (p) disconnect(p->callManager(), nullptr, this, nullptr);
    if (!m_remoteJidText.empty() && p) {
      p->remoteStatusControl()->SubscribeStatus(m_remoteJidText, false);
    }
    if (p) {
      disconnect(p->remoteStatusControl(), nullptr, this, nullptr);
      disconnect(p->cameraControl(), nullptr, this, nullptr);
    }
    m_remoteJid.clear();
    m_remoteJidText.clear();
    return;
  }
  if (!m_remoteJidText.empty() && m_remoteJid != call->remoteJid()) {
    // Another call's far end: its subscription goes with it.
    p->remoteStatusControl()->SubscribeStatus(m_remoteJidText, false);
  }
  m_remoteJid = call->remoteJid();
  m_remoteJidText = m_remoteJid.toStdString();
  // This method runs at binding and again on each callControlChanged. Unique connections keep a
  // handler from being attached twice to the same sender, which would make it run twice per
  // signal.
  const auto unique = Qt::UniqueConnection;
  connect(call, &CallControl::stateChanged, this, &CallView::stateChangedHandler, unique);
  connect(call, &CallControl::audioMuted, this, &CallView::audioMutedHandler, unique);
  connect(call, &CallControl::videoMuted, this, &CallView::videoMutedHandler, unique);
  connect(call, &CallControl::onHold, this, &CallView::onHoldHandler, unique);
  connect(call, &CallControl::remoteAudioMuted, this, &CallView::remoteAudioMutedHandler, unique);
  connect(call, &CallControl::remoteVideoMuted, this, &CallView::remoteVideoMutedHandler, unique);
  connect(call, &CallControl::remoteOnHold, this, &CallView::remoteOnHoldHandler, unique);
  connect(call, &CallControl::speakerUpdate, this, &CallView::speakerUpdateHandler, unique);

  RemoteStatusControlProxy* status = p->remoteStatusControl();
  status->SubscribeStatus(m_remoteJidText, true);
  connect(status, &RemoteStatusControlProxy::SignalBumperSensors, this,
          &CallView::bumperSensorsHandler, unique);
  connect(status, &RemoteStatusControlProxy::SignalProximitySensors, this,
          &CallView::proximitySensorsHandler, unique);
  connect(status, &RemoteStatusControlProxy::SignalPowerInfo, this, &CallView::powerInfoHandler,
          unique);
  connect(status, &RemoteStatusControlProxy::SignalWifiStrength, this,
          &CallView::wifiStrengthHandler, unique);
  connect(p->cameraControl(), &CameraControlProxy::SignalCameraSelectionUpdated, this,
          &CallView::cameraSwitchCompleteHandler, unique);
  connect(p->cameraControl(), &CameraControlProxy::SignalCameraSelectionInitiated, this,
          &CallView::cameraSwitchHandler, unique);
  connect(p->callManager(), &CallManagerProxy::SignalRemoteVideoAvailable, this,
          &CallView::remoteVideoAvailable, unique);
}

// setChat(nullptr) leaves the RemoteVideoWindow alone, so the picture and the call notices are
// stopped here; otherwise the last video would stay active in an unbound view.
void CallView::detach() {
  m_remoteVideoWindow->setVideoActive(false);
  m_remoteVideoWindow->callStatusOverlay()->clearAllStatus();
  setChat(nullptr);
}

void CallView::setLocalVideoVisible(bool visible, bool animated) {
  m_localVideoVisible = visible;
  m_remoteVideoWindow->setLocalVideoVisible(visible, animated);
}

// The video window is hidden during the grab, and repaint() redraws the wrapper at once rather
// than on the next event loop turn. The window is shown again even if there was no call to grab
// from.
void CallView::grabVideoImage(const QString& path) {
  m_remoteVideoWindow->hide();
  ui_.VideoWrapper->repaint();
  if (m_chat && m_chat->callControl()) {
    m_chat->callControl()->grabVideoImage(path.toLocal8Bit().toStdString(), std::string());
  }
  m_remoteVideoWindow->show();
}

// Lays out at once rather than through the timer, so a new mode does not wait for the 100 ms
// delay.
void CallView::setVideoMode(int mode) {
  m_remoteVideoWindow->setLocalVideoMode(mode);
  updateVideoLayout();
}

void CallView::disableSensorNotifications(bool disable) { m_statusManager->setEnabled(!disable); }

void CallView::callControlChangedHandler() { connectCallControl(); }

void CallView::motionControlChangedHandler() {
  MotionControl* motion = m_chat ? m_chat->motionControl() : nullptr;
  if (!motion) return;
  motionAccessChanged(motion->hasAccess());
  connect(motion, &MotionControl::accessChanged, this, &CallView::motionAccessChanged,
          Qt::UniqueConnection);
}

void CallView::motionAccessChanged(bool access) { m_remoteVideoWindow->setDrivingEnabled(access); }

void CallView::motionChangeHandler(float speed, float angle, bool autoCamera) {
  emit drive(speed, angle, autoCamera);
}

// When driving ends, zero speed and angle are sent so that listeners do not keep the last motion.
void CallView::motionActivatedHandler(bool active) {
  if (!active) emit drive(0, 0, false);
}

// For a voice call, or with no call, this just disables the status manager. A ringing video call
// already gets the video window in local-only mode; the far end's picture follows in
// remoteVideoAvailable().
void CallView::stateChangedHandler(CallControl::CallState state) {
  CallControl* call = m_chat ? m_chat->callControl() : nullptr;
  const bool video = call && call->hasVideo();
  m_statusManager->setEnabled(video);
  if (!video) return;
  switch (state) {
    case CallControl::Initiated:
    case CallControl::Incoming:
      ui_.MediaPanel->show();
      // The session and call id are handed over before the video is made active. The 640 by 480
      // size is a 4:3 start value, which setVideoMode() replaces if the wrapper already has a
      // size.
      m_remoteVideoWindow->setSession(m_session);
      m_remoteVideoWindow->setCallId(call->callId());
      m_remoteVideoWindow->resize(640, 480);
      m_remoteVideoWindow->setVideoActive(true);
      setVideoMode(RemoteVideoWindow::kLocalOnly);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      break;
    case CallControl::Rejected:
    case CallControl::HungUp:
    case CallControl::Terminated:
      // Cleared so that the first remote video of the next call gets past the m_videoShown test in
      // remoteVideoAvailable().
      m_videoShown = false;
      ui_.MediaPanel->hide();
      m_remoteVideoWindow->setVideoActive(false);
      updateVideoLayout();
      update();
      m_statusManager->refresh();
      break;
    default:
      break;
  }
}

void CallView::remoteVideoAvailable(const std::string& callId, int /*channelId*/, bool available) {
  if (!m_chat) {
    CALLVIEWLOG(mox::logger::LEVEL_WARNING) << "m_chat is NULL!";
    return;
  }
  CallControl* call = m_chat->callControl();
  // The signal names its call, so the id is compared. m_videoShown lets the first matching report
  // of a call through; later ones would otherwise reset the mode and take the focus again.
  if (!call || call->callId().toStdString() != callId || !available || m_videoShown) return;
  m_videoShown = true;
  if (!call->hasVideo()) return;
  setVideoMode(RemoteVideoWindow::kRemoteWithLocal);
  Contact* contact = m_chat->contact();
  const bool robot =
      contact && contact->capabilities().contains(QString::fromStdString(jabber::NS_MOX_MIRLA.str()));
  // The video takes the keyboard focus for a robot the user may drive. Without access the focus
  // stays where it was.
  if (robot && m_chat->motionControl() && m_chat->motionControl()->hasAccess()) {
    m_remoteVideoWindow->setFocus();
  }
}

// Audio and video muting share this one opacity, 0.3 or 1.0, so the handler that ran last decides
// it.
void CallView::setCaptureOpacity(bool muted) {
  if (m_session && m_session->policyProxy()) {
    m_session->policyProxy()->multimediaManager()->sw_SetCaptureWindowOpacity(muted ? 0.3f : 1.0f);
  }
}

void CallView::audioMutedHandler(bool muted) { setCaptureOpacity(muted); }

void CallView::videoMutedHandler(bool muted) { setCaptureOpacity(muted); }

void CallView::remoteMuted(bool muted) {
  CallControl* call = m_chat ? m_chat->callControl() : nullptr;
  if (!call || !call->hasVideo()) return;
  if (muted) {
    m_remoteVideoWindow->callStatusOverlay()->showStatus(kRemoteMuted);
  } else {
    m_remoteVideoWindow->callStatusOverlay()->clearStatus(kRemoteMuted);
  }
}

void CallView::remoteAudioMutedHandler(bool muted) { remoteMuted(muted); }

void CallView::remoteVideoMutedHandler(bool muted) { remoteMuted(muted); }

// Fits the largest 4:3 rectangle into the wrapper and centres it. A 1000 by 600 wrapper has ratio
// 1.67, so the width becomes 600 * 4 / 3 = 800 and x is 500 - 400 = 100. A 600 by 600 wrapper has
// ratio 1, so the height becomes 450 and y is 300 - 225 = 75.
void CallView::updateVideoLayout() {
  // A direct call serves a waiting timer as well, so the same layout is not done again later.
  m_layoutTimer->stop();
  ++m_layouts;
  const int w = ui_.VideoWrapper->width();
  const int h = ui_.VideoWrapper->height();
  // A wrapper without height would divide by zero below.
  if (w <= 0 || h <= 0) return;
  const float ratio = static_cast<float>(w) / static_cast<float>(h);
  const float fourThirds = 4.0f / 3.0f;
  int width = w, height = h;
  if (ratio > fourThirds) {
    width = h * 4 / 3;
  } else if (ratio < fourThirds) {
    height = w * 3 / 4;
  }
  m_remoteVideoWindow->setGeometry(w / 2 - width / 2, h / 2 - height / 2, width, height);
}

bool CallView::eventFilter(QObject* watched, QEvent* event) {
  // Starting a running timer restarts its delay. Returning false lets the wrapper still handle its
  // own resize.
  if (watched == ui_.VideoWrapper && event->type() == QEvent::Resize) m_layoutTimer->start();
  return false;
}

bool CallView::forThisCall(const std::string& fullJid) const {
  // An unbound view has an empty m_remoteJidText, which would equal a report with an empty name,
  // hence the separate test. The full JID is compared, so another resource of the same account
  // does not match.
  return m_chat && m_chat->callControl() && !m_remoteJidText.empty() && fullJid == m_remoteJidText;
}

// The notice bar is updated first, so the bumpers show there even while the drive overlay is still
// missing. A requeued report passes through here again and writes the same values.
void CallView::bumperSensorsHandler(const std::string& fullJid, bool lBumper, bool rBumper) {
  if (!forThisCall(fullJid)) return;
  m_statusManager->setStatus(kLeftBumper, lBumper);
  m_statusManager->setStatus(kRightBumper, rBumper);
  DriveStatusOverlay* overlay = m_remoteVideoWindow->driveStatusOverlay();
  if (!overlay) {
    // The drive layers come with the call's session; the report waits for
    // them through the event queue a few times at most.
    if (m_bumperRequeues < kMaxBumperRequeues) {
      // With a limit of 5, a report arriving at count 0 is requeued at counts 0 to 4; the pass
      // that finds 5 drops it and resets the count for the next report.
      ++m_bumperRequeues;
      emit requeueBumperEvent(fullJid, lBumper, rBumper);
    } else {
      CALLVIEWLOG(mox::logger::LEVEL_WARNING)
          << "Bumper report for " << fullJid << " dropped: no drive overlay";
      m_bumperRequeues = 0;
    }
    return;
  }
  m_bumperRequeues = 0;
  // The pad may be null or unplugged, so it is checked before each rumble call. Both bumpers clear
  // means notification 0 and vibration stopped.
  GameController* pad = m_remoteVideoWindow->gameControl()->controller(0);
  const bool padConnected = pad && pad->isConnected();
  if (lBumper || rBumper) {
    overlay->setNotification(kCrashNotification);
    if (padConnected) pad->vibrate(0.8f, 0.0f, 200);
  } else {
    overlay->setNotification(0);
    if (padConnected) pad->setVibration(0, 0);
  }
}

void CallView::proximitySensorsHandler(const std::string& fullJid, bool lWall, bool rWall,
                                       bool lCliff, bool rCliff, bool table, bool rearCliff,
                                       bool rearWall) {
  if (!forThisCall(fullJid)) return;
  // Each report carries all the states and each is written, false included, so the same path
  // raises a notice and takes it back.
  m_statusManager->setStatus(kLeftWall, lWall);
  m_statusManager->setStatus(kRightWall, rWall);
  m_statusManager->setStatus(kLeftCliff, lCliff);
  m_statusManager->setStatus(kRightCliff, rCliff);
  m_statusManager->setStatus(kTable, table);
  m_statusManager->setStatus(kRearCliff, rearCliff);
  m_statusManager->setStatus(kRearWall, rearWall);
}

void CallView::powerInfoHandler(const std::string& fullJid, Level level, unsigned short /*percent*/,
                                float /*voltage*/, bool charging, float /*involts*/, bool docked,
                                bool extpower) {
  if (!forThisCall(fullJid)) return;
  // A critical level counts just while the robot runs on its battery: level 4 with docked true
  // clears the notice.
  m_statusManager->setStatus(kBatteryCritical,
                             level == kCritical && !charging && !docked && !extpower);
}

void CallView::wifiStrengthHandler(const std::string& fullJid, Level level,
                                   mox::UiPolicyRemoteStatusNotifications::ConnectionType /*type*/,
                                   bool networkEdge) {
  if (!forThisCall(fullJid)) return;
  // Two critical reports in a row are needed, so one bad reading raises nothing. Levels 1, 4, 4
  // give false, false, true. This line has to read m_lastWifiLevel before it is overwritten
  // further down.
  m_statusManager->setStatus(kWifiCritical, level == kCritical && m_lastWifiLevel == kCritical);
  const bool showEdge =
      openUiSettings()->value(QStringLiteral("displayNetworkEdge"), true).toBool();
  if (DriveStatusOverlay* overlay = m_remoteVideoWindow->driveStatusOverlay()) {
    if (!showEdge) {
      overlay->setNotification(0);
    } else if (networkEdge) {
      overlay->setNotification(kWifiRangeNotification);
    } else if (overlay->notification() == kWifiRangeNotification) {
      // Clears the range notification alone: a crash notification set by the bumpers stays when
      // the robot is simply not at the network edge.
      overlay->setNotification(0);
    }
  }
  m_lastWifiLevel = level;
  if (level == kSwitchingNetworks) {
    m_remoteVideoWindow->callStatusOverlay()->showStatus(kNetworkSwitch);
  } else {
    m_remoteVideoWindow->callStatusOverlay()->clearStatus(kNetworkSwitch);
  }
}

void CallView::cameraSwitchHandler(const std::string& callId, const std::string& /*camera*/) {
  // The switch notice stays up from here until cameraSwitchCompleteHandler() gets a report for the
  // same call id.
  if (!m_chat || m_chat->callId().toStdString() != callId) return;
  m_remoteVideoWindow->callStatusOverlay()->showStatus(kCameraSwitch);
}

void CallView::cameraSwitchCompleteHandler(const std::string& callId,
                                           const std::vector<std::string>& /*cameras*/,
                                           const std::string& /*camera*/) {
  if (!m_chat || m_chat->callId().toStdString() != callId) return;
  m_remoteVideoWindow->callStatusOverlay()->clearStatus(kCameraSwitch);
}
