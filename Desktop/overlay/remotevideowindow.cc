#include "Desktop/overlay/remotevideowindow.h"

#include <QPainter>

#include "Common/Application/contact.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Desktop/drive/gamemotioncontrol.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/drivestatusoverlay.h"
#include "Desktop/overlay/overlaygroup.h"
#include "net/xmpp/moxconstants.h"

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
}

void VideoWindow::setSession(MoxSession* session) {
  session_ = session;
  sessionChanged();
}

void VideoWindow::setActive(bool active) {
  active_ = active;
  // The engine's compositor paints every pixel of the window while active.
  // Painting on screen is left out: Qt then cannot grab the window, and the
  // compositor is a Qt widget that needs none of it.
  setAttribute(Qt::WA_OpaquePaintEvent, active);
  setAttribute(Qt::WA_NoSystemBackground, active);
  setAutoFillBackground(!active);
}

RemoteVideoWindow::RemoteVideoWindow(QWidget* parent)
    : VideoWindow(parent),
      motionManager_(new MotionManager(this)),
      gameMotionControl_(new GameMotionControl(this)),
      overlays_(new OverlayGroup(this)),
      callStatusOverlay_(new CallStatusOverlay(this)) {
  motionManager_->add(gameMotionControl_);
  overlays_->addOverlay(QStringLiteral("CallStatus"), callStatusOverlay_);
  connect(overlays_, &OverlayGroup::overlayChanged, this, QOverload<>::of(&QWidget::update));
}

RemoteVideoWindow::~RemoteVideoWindow() { motionManager_->clear(); }

PolicyProxy* RemoteVideoWindow::proxies() const {
  return session() ? session()->policyProxy() : nullptr;
}

void RemoteVideoWindow::setChat(Chat* chat) { chat_ = chat; }

void RemoteVideoWindow::sessionChanged() {
  if (driveStatusOverlay_ || !session()) return;
  // The drive notices lie under the call notices: the group keeps the
  // order layers are added in, so the call layer is taken out and put back.
  overlays_->removeOverlay(QStringLiteral("CallStatus"));
  driveStatusOverlay_ = new DriveStatusOverlay(this);
  overlays_->addOverlay(QStringLiteral("DriveStatus"), driveStatusOverlay_);
  overlays_->addOverlay(QStringLiteral("CallStatus"), callStatusOverlay_);
  if (statusWidget_) driveStatusOverlay_->setNotificationWidget(statusWidget_, this);
}

void RemoteVideoWindow::setStatusWidget(QWidget* widget) {
  statusWidget_ = widget;
  if (driveStatusOverlay_) driveStatusOverlay_->setNotificationWidget(widget, this);
}

void RemoteVideoWindow::setVideoActive(bool active) {
  videoActive_ = active;
  setActive(active);
  PolicyProxy* p = proxies();
  if (!p) return;
  const std::string id = callId_.toStdString();
  if (active) {
    p->multimediaManager()->sw_SetVideoWindow(reinterpret_cast<mox::NativeHandle>(winId()));
    p->multimediaManager()->sw_ShowCaptureVideo(localVideoVisible_);
    p->callManager()->sw_ShowVideo(id, true);
    Contact* contact = chat_ ? chat_->contact() : nullptr;
    if (contact && contact->capabilities().contains(QString::fromStdString(jabber::NS_MOX_MIRLA.str()))) {
      p->cameraControl()->RequestCameraNotifications(id, true);
    }
  } else {
    p->callManager()->sw_ShowVideo(id, false);
    p->multimediaManager()->sw_ShowCaptureVideo(false);
  }
}

void RemoteVideoWindow::setLocalVideoVisible(bool visible, bool /*animated*/) {
  localVideoVisible_ = visible;
  if (PolicyProxy* p = proxies(); p && videoActive_) {
    p->multimediaManager()->sw_ShowCaptureVideo(visible);
  }
}

void RemoteVideoWindow::setVideoMode(int mode) {
  videoMode_ = mode;
  PolicyProxy* p = proxies();
  if (!p) return;
  if (mode == kRemoteWithLocal) {
    p->multimediaManager()->sw_SetCaptureWindowPosition(0.79f, 0.01f, 0.2f, 0.2f);
  } else {
    p->multimediaManager()->sw_SetCaptureWindowPosition(0.0f, 0.0f, 1.0f, 1.0f);
  }
}

void RemoteVideoWindow::setDrivingEnabled(bool enabled) {
  drivingEnabled_ = enabled;
  gameMotionControl_->setEnabled(enabled);
}

void RemoteVideoWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!isActive()) painter.fillRect(rect(), Qt::black);
  painter.drawImage(0, 0, *overlays_->overlay());
}

void RemoteVideoWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  callStatusOverlay_->layoutItems();
  if (driveStatusOverlay_) driveStatusOverlay_->layoutItems();
  overlays_->overlayChangedHandler();
}

void RemoteVideoWindow::cameraUpHandler() {
  PolicyProxy* p = proxies();
  if (p && p->cameraControl() && !callId_.isEmpty()) {
    p->cameraControl()->CameraUp(callId_.toStdString());
  }
}

void RemoteVideoWindow::cameraDownHandler() {
  PolicyProxy* p = proxies();
  if (p && p->cameraControl() && !callId_.isEmpty()) {
    p->cameraControl()->CameraDown(callId_.toStdString());
  }
}

void RemoteVideoWindow::autoTiltChangedHandler(bool on) {
  PolicyProxy* p = proxies();
  if (p && p->cameraControl() && !callId_.isEmpty()) {
    p->cameraControl()->EnableAutoCamera(callId_.toStdString(), on);
  }
}
