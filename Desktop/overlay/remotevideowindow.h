// The call's video windows. VideoWindow is the base: the session it serves
// and whether it shows native video (the media engine then paints the
// call into it through its compositor, a child widget it makes for the
// window's handle) or is an ordinary black widget. RemoteVideoWindow is
// the far end's picture with the local one as a picture-in-picture, the
// overlay layers over the robot's video (the drive notices with the
// notice bar's mirror, the call notices) and the driving input (its
// motion manager and the gamepads).
//
// UI thread only. Made by the call view as a child of its video area; the
// chat and the session are not owned (a deleted chat is forgotten). The
// drive layers are made when the window first gets its session, so before
// a call rings there is no drive status overlay.
#ifndef DESKTOP_OVERLAY_REMOTEVIDEOWINDOW_H_
#define DESKTOP_OVERLAY_REMOTEVIDEOWINDOW_H_

#include <QPointer>
#include <QString>
#include <QWidget>

#include "Common/Application/chat.h"
#include "Common/Application/moxsession.h"

class CallStatusOverlay;
class DriveStatusOverlay;
class GameMotionControl;
class MotionManager;
class OverlayGroup;

class VideoWindow : public QWidget {
  Q_OBJECT

 public:
  explicit VideoWindow(QWidget* parent = nullptr);

  void setSession(MoxSession* session);
  MoxSession* session() const { return session_; }
  // False initially. True: the window is the engine's (opaque, no
  // background of its own); false: an ordinary widget filled black.
  void setActive(bool active);
  bool isActive() const { return active_; }

 protected:
  virtual void sessionChanged() {}

 private:
  QPointer<MoxSession> session_;
  bool active_ = false;
};

class RemoteVideoWindow : public VideoWindow {
  Q_OBJECT

 public:
  // Local video only; far end with the local picture-in-picture.
  enum VideoMode { kLocalOnly = 1, kRemoteWithLocal = 3 };

  explicit RemoteVideoWindow(QWidget* parent = nullptr);
  ~RemoteVideoWindow() override;

  void setChat(Chat* chat);
  Chat* chat() const { return chat_; }
  void setCallId(const QString& callId) { callId_ = callId; }
  QString callId() const { return callId_; }
  // Starts or stops the call's video in this window: the engine gets the
  // window's handle and shows the call; a robot's camera news are asked
  // for.
  void setVideoActive(bool active);
  bool videoActive() const { return videoActive_; }
  // |animated| is taken and not used: the picture appears at once.
  void setLocalVideoVisible(bool visible, bool animated);
  bool localVideoVisible() const { return localVideoVisible_; }
  // 1 or 3 (VideoMode); the local picture is placed for it.
  void setVideoMode(int mode);
  int videoMode() const { return videoMode_; }
  bool drivingEnabled() const { return drivingEnabled_; }

  MotionManager* motionManager() const { return motionManager_; }
  GameMotionControl* gameMotionControl() const { return gameMotionControl_; }
  CallStatusOverlay* callStatusOverlay() const { return callStatusOverlay_; }
  // Null until the window has had a session.
  DriveStatusOverlay* driveStatusOverlay() const { return driveStatusOverlay_; }
  // The widget the drive status overlay mirrors (the notice bar); handed
  // on when that overlay is made. Not owned.
  void setStatusWidget(QWidget* widget);

 public Q_SLOTS:
  void setDrivingEnabled(bool enabled);
  // The robot's camera one step up or down, and its automatic tilt on or
  // off, for the bound call; nothing without one.
  void cameraUpHandler();
  void cameraDownHandler();
  void autoTiltChangedHandler(bool on);

 Q_SIGNALS:
  // The robot's front and rear camera lights as last reported.
  void cameraLightsChanged(bool front, bool rear);

 protected:
  void sessionChanged() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  PolicyProxy* proxies() const;

  QPointer<Chat> chat_;
  QString callId_;
  bool videoActive_ = false;
  bool localVideoVisible_ = true;
  bool drivingEnabled_ = false;
  int videoMode_ = 0;
  MotionManager* motionManager_;            // Qt child.
  GameMotionControl* gameMotionControl_;    // Qt child.
  OverlayGroup* overlays_;                  // Qt child; refers to the layers.
  CallStatusOverlay* callStatusOverlay_;    // Qt child.
  DriveStatusOverlay* driveStatusOverlay_ = nullptr;  // Qt child once made.
  QPointer<QWidget> statusWidget_;
};

#endif  // DESKTOP_OVERLAY_REMOTEVIDEOWINDOW_H_
