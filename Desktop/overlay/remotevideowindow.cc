/*
 * Joins a call's video picture, the controls drawn over it and the robot's motion and camera
 * proxies. The motion sources feed motionManager_, whose signals arrive in the handlers here and
 * go on to the proxies under callId_. Layer changes pass through the OverlayGroup to
 * applyOverlay(), which hands the composite to the call manager. Camera reports decide
 * drivingEnabled_ and the sources decide drivingActive_; stopping an active video switches driving
 * off first. Where proxies() gives null, the engine calls are skipped.
 */
#include "Desktop/overlay/remotevideowindow.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QSettings>
#include <QStringList>
#include <QWheelEvent>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/gamecontroller.h"
#include "Desktop/drive/gamemotioncontrol.h"
#include "Desktop/drive/imotioncontrol.h"
#include "Desktop/drive/keyboardmotioncontrol.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/drivestatusoverlay.h"
#include "Desktop/overlay/overlaygroup.h"
#include "logger/logmessage.h"
#include "net/xmpp/moxconstants.h"

#define VIDEOLOG(level) MOX_LOG("TovoApp", level)

namespace {

// About 62 opacity steps a second (1000 / 16).
constexpr int kFadeUpdateMs = 16;

// A null contact counts as one without the feature.
bool HasCapability(const Contact* contact, const jabber::LazyString& feature) {
  return contact && contact->capabilities().contains(QString::fromStdString(feature.str()));
}

// A null at either step is passed on, so the caller has one pointer to test.
CameraControlProxy* CameraProxyOf(MoxSession* session) {
  PolicyProxy* proxy = session ? session->policyProxy() : nullptr;
  return proxy ? proxy->cameraControl() : nullptr;
}

}  // namespace

RemoteVideoWindow::RemoteVideoWindow(QWidget* parent)
    : VideoWindow(parent), localVideoFade_(1000) {
  localVideoFade_.setDuration(kFadeMs);
  localVideoFade_.setUpdateInterval(kFadeUpdateMs);
  CameraControlProxy* camera = CameraProxyOf(MoxSession::instance());
  keyboardControl_ = new KeyboardMotionControl(this, camera);
  gameControl_ = new GameMotionControl(this);
  driveOverlay_ = new DriveOverlay(this);
  driveStatusOverlay_ = new DriveStatusOverlay(this);
  callStatusOverlay_ = new CallStatusOverlay(this);
  overlays_ = new OverlayGroup(this);
  // Added last, drawn last: the call notices lie over everything.
  overlays_->addOverlay(QStringLiteral("Drive"), driveOverlay_);
  overlays_->addOverlay(QStringLiteral("DriveStatus"), driveStatusOverlay_);
  overlays_->addOverlay(QStringLiteral("CallStatus"), callStatusOverlay_);
  // The on-screen controls and the keyboard stay off until handleCameraUpdate() switches driving
  // on.
  driveOverlay_->setEnabled(false);
  driveStatusOverlay_->setEnabled(false);
  keyboardControl_->setEnabled(false);

  connect(overlays_, &OverlayGroup::overlayChanged, this, &RemoteVideoWindow::overlayChangedHandler);
  connect(&localVideoFade_, &QTimeLine::valueChanged, this, &RemoteVideoWindow::localVideoFadeChanged);
  connect(&localVideoFade_, &QTimeLine::finished, this, &RemoteVideoWindow::localVideoFadeFinished);
  connect(&controlsTimer_, &QTimer::timeout, this, &RemoteVideoWindow::overlayTimerExpired);
  connect(driveOverlay_, &DriveOverlay::setCursor, this, &RemoteVideoWindow::setCursorHandler);

  motionManager_.add(driveOverlay_);
  motionManager_.add(keyboardControl_);
  motionManager_.add(gameControl_);
  // The automation server drives every window once it is a motion source;
  // until then adding it would only be refused.
  if (qobject_cast<IMotionControl*>(RemoteProcedureServer::instance())) {
    motionManager_.add(RemoteProcedureServer::instance());
  }
  connect(&motionManager_, &MotionManager::drive, this, &RemoteVideoWindow::driveHandler);
  connect(&motionManager_, &MotionManager::turn, this, &RemoteVideoWindow::turnHandler);
  connect(&motionManager_, &MotionManager::move, this, &RemoteVideoWindow::moveHandler);
  connect(&motionManager_, &MotionManager::cameraUp, this, &RemoteVideoWindow::cameraUpHandler);
  connect(&motionManager_, &MotionManager::cameraDown, this, &RemoteVideoWindow::cameraDownHandler);
  connect(&motionManager_, &MotionManager::cameraTilt, this, &RemoteVideoWindow::cameraTiltHandler);
  connect(&motionManager_, &MotionManager::activated, this, &RemoteVideoWindow::activatedHandler);
  connect(&motionManager_, &MotionManager::cameraLight, this, &RemoteVideoWindow::cameraLightHandler);
  connect(&motionManager_, &MotionManager::dock, this, &RemoteVideoWindow::dockHandler);
  connect(&motionManager_, &MotionManager::setCamera, this, &RemoteVideoWindow::cameraSelectHandler);

  if (camera) {
    connect(camera, &CameraControlProxy::SignalCameraSelectionUpdated, this,
            &RemoteVideoWindow::handleCameraUpdate);
  } else {
    VIDEOLOG(mox::logger::LEVEL_WARNING)
        << "No session with a camera proxy: the window follows no robot's cameras";
  }

  // Without tracking, Qt sends move events only while a button is held, and mouseMoveEvent() has
  // to show the controls on a plain hover.
  setMouseTracking(true);
  stopVibration();
  // Key events go to the focused widget; this policy lets the window take the focus by click as
  // well as by Tab.
  setFocusPolicy(Qt::StrongFocus);
}

RemoteVideoWindow::~RemoteVideoWindow() {
  // Inside the destructor this reaches this class's own version, while the overlays and motion
  // sources it uses still exist.
  setVideoActive(false);
  // A drive the video's stop did not end (video never started) ends here,
  // before the sources go.
  if (drivingActive_) endDrive();
  // The handlers are cut off first, so that nothing emitted while the sources are being removed
  // runs in a window that is going away.
  disconnect(&motionManager_, nullptr, this, nullptr);
  motionManager_.clear();
  disconnectMotionProxy();
}

void RemoteVideoWindow::setChat(Chat* chat) {
  // Without this, a second chat on the same proxy would connect the slots again and run each of
  // them twice per report. A null chat leaves the window with no motion connections.
  if (chat_) disconnectMotionProxy();
  chat_ = chat;
  if (!chat) return;
  PolicyProxy* proxy = chat->session() ? chat->session()->policyProxy() : nullptr;
  MotionControlProxy* motion = proxy ? proxy->motionControl() : nullptr;
  if (!motion) {
    VIDEOLOG(mox::logger::LEVEL_WARNING) << "The chat's session has no motion proxy: no robot reports";
    return;
  }
  motionProxy_ = motion;
  connect(motion, &MotionControlProxy::SignalMotionChange, this,
          &RemoteVideoWindow::handleMotionChanged);
  // Queued, so the controls react from the event loop and not inside the proxy's emit.
  connect(motion, &MotionControlProxy::SignalTurboModeActive, driveOverlay_,
          &DriveOverlay::turboModeActive, Qt::QueuedConnection);
  connect(motion, &MotionControlProxy::SignalTurboModeActive, keyboardControl_,
          &KeyboardMotionControl::turboModeActive, Qt::QueuedConnection);
  // Read only once a motion proxy is found; without one the earlier value stays.
  // autoTiltChangedHandler() can replace it later.
  autoCameraHud_ =
      DriveSettings::userSettings()->value(QStringLiteral("driving/autoCameraHud"), false).toBool();
}

void RemoteVideoWindow::disconnectMotionProxy() {
  if (!motionProxy_) return;
  // setChat() connects three receivers to the proxy, and a disconnect that names one receiver
  // leaves the others connected. A new connection there needs its counterpart here.
  disconnect(motionProxy_, nullptr, this, nullptr);
  disconnect(motionProxy_, nullptr, driveOverlay_, nullptr);
  disconnect(motionProxy_, nullptr, keyboardControl_, nullptr);
  motionProxy_ = nullptr;
}

void RemoteVideoWindow::setCallId(const QString& callId) {
  const std::string id = callId.toStdString();
  if (id != callId_) callId_ = id;
}

void RemoteVideoWindow::setStatusWidget(QWidget* widget) {
  statusWidget_ = widget;
  driveStatusOverlay_->setNotificationWidget(widget, this);
}

// Video start and stop.

void RemoteVideoWindow::setVideoActive(bool active) {
  if (active) {
    prepareRobot();
    startVideo();
  } else {
    stopVideo();
  }
  // The flag changes last: startVideo() returns early once it is set and stopVideo() returns early
  // once it is clear, so setting it first would skip the work of both. A repeated start still runs
  // prepareRobot().
  VideoWindow::setVideoActive(active);
}

void RemoteVideoWindow::prepareRobot() {
  PolicyProxy* p = proxies();
  // Contacts without this capability, and a window that has no chat yet, get no robot commands.
  if (!p || !chat_ || !HasCapability(chat_->contact(), jabber::NS_MOX_MIRLA)) return;
  p->cameraControl()->SetLights(callId_, mox::UiPolicyCameraControl::Off);
  p->motionControl()->EnableIrObstacleAvoidance(callId_, true);
  driveOverlay_->resetDriveMode();
}

void RemoteVideoWindow::startVideo() {
  PolicyProxy* p = proxies();
  if (!p || isVideoActive()) return;
  p->multimediaManager()->sw_SetVideoWindow(windowHandle());
  p->multimediaManager()->sw_ShowCaptureVideo(true);
}

void RemoteVideoWindow::stopVideo() {
  if (!isVideoActive()) return;
  // Driving ends before the picture goes, so a stop owed to the robot is sent while the video is
  // still counted as active.
  setDrivingEnabled(false);
  removeOverlay();
  setLocalVideoMode(kNoVideo);
  if (PolicyProxy* p = proxies()) p->multimediaManager()->sw_SetVideoWindow(nullptr);
  stopVibration();
}

void RemoteVideoWindow::resizeVideo() {
  if (PolicyProxy* p = proxies()) {
    // This call takes pixels, while the sw_ position calls in setLocalVideoMode() take fractions
    // of the window.
    p->callManager()->SetVideoWindowPosition(callId_, nullptr, 0.0f, 0.0f,
                                             static_cast<float>(width()),
                                             static_cast<float>(height()));
  }
  // Mouse positions in window pixels map one to one onto the controls.
  driveOverlay_->setReferenceSize(width(), height());
}

void RemoteVideoWindow::paintEvent(QPaintEvent*) {
  if (PolicyProxy* p = proxies()) p->callManager()->RepaintVideo(callId_);
}

void RemoteVideoWindow::resizeEvent(QResizeEvent* event) {
  VideoWindow::resizeEvent(event);
  // The layers are brought to the new size first and composited last. The explicit composite at
  // the end resizes the group's image even if no layer reports a change.
  resizeVideo();
  callStatusOverlay_->layoutItems();
  driveStatusOverlay_->layoutItems();
  driveOverlay_->repaint(true);
  overlays_->overlayChangedHandler();
}

// The overlay bitmap.

void RemoteVideoWindow::overlayChangedHandler() { applyOverlay(1.0f); }

void RemoteVideoWindow::applyOverlay(float alpha) {
  PolicyProxy* p = proxies();
  if (!p) return;
  // The group's own image, premultiplied ARGB: the engine copies it.
  QImage* image = overlays_->overlay();
  p->callManager()->sw_SetVideoBitmapOverlay(callId_, nullptr, image, image->bytesPerLine(),
                                             image->width(), image->height(), qRgb(0, 0, 0), 32,
                                             alpha);
}

void RemoteVideoWindow::removeOverlay() {
  driveStatusOverlay_->setNotification(0);
  // The reset follows setNotification(0), so anything that call caused to be drawn is blanked too.
  overlays_->reset();
  if (PolicyProxy* p = proxies()) {
    p->callManager()->sw_SetVideoBitmapOverlay(callId_, nullptr, nullptr, 0, 0, qRgb(0, 0, 0), 0,
                                               0.0f);
  }
}

// The self view.

void RemoteVideoWindow::setLocalVideoMode(int mode) {
  // The same mode again sends nothing to the engine.
  if (mode == localVideoMode_) return;
  localVideoMode_ = mode;
  PolicyProxy* p = proxies();
  if (!p) return;
  MultimediaManagerProxy* own = p->multimediaManager();
  // Without a call ID only the own picture is changed.
  CallManagerProxy* call = callId_.empty() ? nullptr : p->callManager();
  // The far end's picture, hidden at (0, 0, 0, 0) or filling the window;
  // it follows the own picture's calls.
  const auto remote = [&](bool show) {
    if (!call) return;
    call->sw_ShowVideo(callId_, show);
    call->sw_SetVideoWindowPosition(callId_, 0.0f, 0.0f, show ? 1.0f : 0.0f, show ? 1.0f : 0.0f);
  };
  switch (mode) {
    case kNoVideo:
      own->sw_ShowCaptureVideo(false);
      if (call) call->sw_ShowVideo(callId_, false);
      break;
    case kLocalOnly:
      // A fade may have left the own picture transparent, so full opacity is set again before it
      // fills the window.
      own->sw_SetCaptureWindowOpacity(1.0f);
      own->sw_SetCaptureWindowPosition(0.0f, 0.0f, 1.0f, 1.0f);
      own->sw_ShowCaptureVideo(true);
      remote(false);
      break;
    case kRemoteOnly:
      own->sw_ShowCaptureVideo(false);
      own->sw_SetCaptureWindowPosition(0.0f, 0.0f, 0.0f, 0.0f);
      remote(true);
      break;
    default:
      own->sw_ShowCaptureVideo(true);
      // A fifth of the window each way, at the top right: 0.79 + 0.2 = 0.99 leaves the same 0.01
      // margin at the right as at the top.
      own->sw_SetCaptureWindowPosition(0.79f, 0.01f, 0.2f, 0.2f);
      remote(true);
      break;
  }
}

void RemoteVideoWindow::setLocalVideoVisible(bool visible, bool fade) {
  // Stored before the checks, because localVideoFadeFinished() takes its end value from it.
  localVideoVisible_ = visible;
  if (!isVideoActive()) return;
  PolicyProxy* p = proxies();
  if (!p) return;
  if (!fade) {
    p->multimediaManager()->sw_SetCaptureWindowOpacity(visible ? 1.0f : 0.0f);
    return;
  }
  // QTimeLine ignores start() while it is running, so a fade in progress has to be stopped first.
  // start() then begins at 0 when going forward and at the full duration when going backward,
  // which makes the value run from 0 to 1 or from 1 to 0.
  localVideoFade_.stop();
  localVideoFade_.setEasingCurve(visible ? QEasingCurve::InCurve : QEasingCurve::OutCurve);
  localVideoFade_.setDirection(visible ? QTimeLine::Forward : QTimeLine::Backward);
  localVideoFade_.start();
}

void RemoteVideoWindow::localVideoFadeChanged(qreal value) {
  if (PolicyProxy* p = proxies()) p->multimediaManager()->sw_SetCaptureWindowOpacity(float(value));
}

void RemoteVideoWindow::localVideoFadeFinished() {
  // The time line's last step may fall short of its end: the end is exact.
  localVideoFadeChanged(localVideoVisible_ ? 1.0 : 0.0);
}

// The drive controls.

void RemoteVideoWindow::showControls(bool show, bool startTimer) {
  setOverlayShown(show);
  driveOverlay_->setVisible(show, true);
  if (show && startTimer) controlsTimer_.start(kControlsHideMs);
}

void RemoteVideoWindow::mouseMoveEvent(QMouseEvent* event) {
  // Shown before the event is passed on, so that this same move already meets visible controls.
  if (driveOverlay_->isEnabled() && !driveOverlay_->isVisible()) showControls(true, false);
  overlays_->mouseMoveEvent(event);
  // Starting a running timer begins its countdown again, so each plain move puts the hiding off by
  // the full time. During a drag or a drive the timer is left as it is.
  if (!drivingActive_ && event->buttons() == Qt::NoButton) controlsTimer_.start(kControlsHideMs);
}

void RemoteVideoWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  mousePressed_ = true;
  // The controls must not vanish under a held button; the release starts the countdown again.
  controlsTimer_.stop();
  if (driveOverlay_->isEnabled() && !driveOverlay_->isVisible()) showControls(true, false);
  overlays_->mousePressEvent(event);
}

// Qt sends a double click in place of the second press. Without this the second of two quick
// clicks would be lost, and its release dropped as well.
void RemoteVideoWindow::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void RemoteVideoWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Drops a release whose press was not taken here, or whose drag setDrivingEnabled() has already
  // ended.
  if (!mousePressed_) return;
  mousePressed_ = false;
  overlays_->mouseReleaseEvent(event);
  controlsTimer_.start(kControlsHideMs);
}

void RemoteVideoWindow::enterEvent(QEvent*) {
  if (driveOverlay_->isEnabled() && !driveOverlay_->isVisible()) showControls(true, true);
}

void RemoteVideoWindow::leaveEvent(QEvent*) { controlsTimer_.start(kControlsLeaveHideMs); }

void RemoteVideoWindow::overlayTimerExpired() {
  // A QTimer repeats unless told otherwise, so returning without stopping it lets a later timeout
  // try again once the drag or the drive is over.
  if (mousePressed_ || drivingActive_ || !driveOverlay_->isEnabled() || !driveOverlay_->isVisible())
    return;
  controlsTimer_.stop();
  showControls(false, true);
}

// Driving.

void RemoteVideoWindow::setDrivingEnabled(bool enabled) {
  // Camera reports call this each time they arrive; one that changes nothing must not disturb a
  // drive in progress.
  if (enabled == drivingEnabled_) return;
  drivingEnabled_ = enabled;
  // Kept now, because switching the sources off below can clear drivingActive_ through
  // activatedHandler().
  const bool wasDriving = drivingActive_;
  // While this is set, activatedHandler() counts stops and does not act on them. If the controls
  // and the keyboard both report one, the count reaches 2 and the single endDrive() at the end
  // still sends one stop to the robot.
  endingDrive_ = !enabled;
  stopsWhileEnding_ = 0;
  if (!enabled && driveOverlay_->isPressed()) {
    // The drag ends here, while the controls still take its release: a
    // later release finds nothing to end.
    mousePressed_ = false;
    // Its reference size is the window's: window pixels are its own.
    driveOverlay_->mouseReleased(mapFromGlobal(QCursor::pos()), true);
  }
  // The pending release has to come before this, since the sources are switched off from here on.
  driveOverlay_->setEnabled(enabled);
  driveStatusOverlay_->setEnabled(enabled);
  keyboardControl_->setEnabled(enabled);
  gameControl_->setEnabled(enabled);
  if (enabled) return;
  endingDrive_ = false;
  // A drag still held ends here too: its release would find the controls
  // switched off.
  if (wasDriving || drivingActive_ || stopsWhileEnding_ > 0) endDrive();
}

void RemoteVideoWindow::activatedHandler(bool activated) {
  drivingActive_ = activated;
  if (activated) return;
  if (endingDrive_) {
    ++stopsWhileEnding_;
    return;
  }
  // Outside a switch-off, a source that lets go stops the robot at once.
  endDrive();
}

void RemoteVideoWindow::endDrive() {
  // Cleared here as well, because the destructor and setDrivingEnabled() can arrive without a
  // report from any source.
  drivingActive_ = false;
  if (PolicyProxy* p = proxies()) p->motionControl()->Stop(callId_);
  stopVibration();
}

// A source's wish for the automatic camera counts only while autoCameraHud_ is on too.
void RemoteVideoWindow::driveHandler(float speed, float angle, bool autoCamera) {
  PolicyProxy* p = proxies();
  if (!p) return;
  // The speeds that reach the window are final: the policy's curve is
  // bypassed.
  p->motionControl()->Drive(callId_, speed, angle, autoCamera && autoCameraHud_, true);
  setVibration(speed);
}

void RemoteVideoWindow::turnHandler(float speed) {
  PolicyProxy* p = proxies();
  if (!p) return;
  p->motionControl()->Turn(callId_, speed);
  setVibration(speed);
}

void RemoteVideoWindow::moveHandler(float speed) {
  PolicyProxy* p = proxies();
  if (!p) return;
  p->motionControl()->Move(callId_, speed);
  setVibration(speed);
}

void RemoteVideoWindow::setVibration(float speed) {
  // Only controller 0 shakes, in proportion to the speed. With no pad connected the drive goes on
  // without it.
  GameController* pad = gameControl_->controller(0);
  if (pad && pad->isConnected()) pad->setVibration(0.0f, speed * kVibrationPerSpeed);
}

void RemoteVideoWindow::stopVibration() {
  GameController* pad = gameControl_->controller(0);
  if (pad && pad->isConnected()) pad->setVibration(0.0f, 0.0f);
}

void RemoteVideoWindow::dockHandler(bool enabled) {
  if (PolicyProxy* p = proxies()) p->motionControl()->EnableAutoDocking(callId_, enabled);
}

void RemoteVideoWindow::handleMotionChanged(std::string, float, float) {
  // The keyboard source keeps its own speed; the robot's report changes
  // nothing there.
}

void RemoteVideoWindow::autoTiltChangedHandler(bool value) { autoCameraHud_ = value; }

void RemoteVideoWindow::setCursorHandler(QCursor cursor) { setCursor(cursor); }

// The camera.

void RemoteVideoWindow::cameraUpHandler() {
  if (PolicyProxy* p = proxies()) p->cameraControl()->CameraUp(callId_);
}

void RemoteVideoWindow::cameraDownHandler() {
  if (PolicyProxy* p = proxies()) p->cameraControl()->CameraDown(callId_);
}

void RemoteVideoWindow::cameraTiltHandler(float value) {
  if (PolicyProxy* p = proxies()) p->cameraControl()->SetCameraTilt(callId_, value);
}

void RemoteVideoWindow::cameraSelectHandler(QString cameraId) {
  if (PolicyProxy* p = proxies()) p->cameraControl()->SelectCamera(callId_, cameraId.toStdString());
}

void RemoteVideoWindow::wheelEvent(QWheelEvent* event) {
  // Accepted even when the camera does not move, so that a parent widget does not handle the same
  // turn.
  event->accept();
  const int delta = event->angleDelta().y();
  // A purely sideways scroll has no vertical part; without this it would count as a turn away from
  // the user.
  if (delta == 0) return;
  // The key has to match the stored setting letter for letter; a missing value counts as true.
  const bool inverted =
      DriveSettings::userSettings()->value(QStringLiteral("driving/invetTiltAxis"), true).toBool();
  // A turn toward the user has a negative delta.
  if ((delta < 0) == inverted) {
    // With the setting true, a delta of -120 compares true with true and comes here, while +120
    // goes to the other branch. With it false the two change places.
    cameraUpHandler();
  } else {
    cameraDownHandler();
  }
}

void RemoteVideoWindow::cameraLightHandler(bool on, bool wickedBright) {
  PolicyProxy* p = proxies();
  ChatManager* chats = p ? session()->chatManager() : nullptr;
  // The chat is looked up by call ID and not taken from chat_. Without a match or the camera
  // capability, no lights command goes out and cameraLightsChanged is not emitted.
  Chat* chat = chats ? chats->findChatByCallId(callId()) : nullptr;
  if (!chat || !HasCapability(chat->contact(), jabber::NS_MOX_CAMERA)) return;
  // wickedBright matters only while the light is on: off with wickedBright set still gives Off,
  // though the signal below carries both values as they came.
  const auto level = !on ? mox::UiPolicyCameraControl::Off
                         : wickedBright ? mox::UiPolicyCameraControl::High
                                        : mox::UiPolicyCameraControl::Low;
  p->cameraControl()->SetLights(callId_, level);
  Q_EMIT cameraLightsChanged(on, wickedBright);
}

bool RemoteVideoWindow::isFarEnd(const std::string& jid) const {
  CallControl* call = chat_ ? chat_->callControl() : nullptr;
  // An empty name never matches, not even a call whose own remote JID is empty. The comparison is
  // exact, so the resource part has to agree as well.
  return call && !jid.empty() && call->remoteJid().toStdString() == jid;
}

void RemoteVideoWindow::handleCameraUpdate(std::string callId, std::vector<std::string> cameras,
                                           std::string cameraId) {
  // The camera component names the robot's full JID here: another robot's
  // report, or a stranger's, changes nothing.
  if (!isFarEnd(callId)) return;
  const QString current = QString::fromStdString(cameraId);
  // Stays 0 when no entry holds the current camera, which then counts as camera 0 and switches
  // driving on.
  int number = 0;
  for (const std::string& entry : cameras) {
    // The first field is the camera's number. With rear as the current camera, an entry 1~rear
    // gives 1 and switches driving off; with front, 0~front gives 0 and switches it on. If several
    // entries match, the last one counts.
    const QStringList parts = QString::fromStdString(entry).split(QLatin1Char('~'));
    // An entry without a separator has no field besides its number and is passed over.
    if (parts.size() < 2) continue;
    // The current camera may be reported by any of the entry's fields.
    if (parts.contains(current)) number = parts.first().toInt();
  }
  // Only camera 0 looks where the robot drives.
  setDrivingEnabled(number == 0);
}
