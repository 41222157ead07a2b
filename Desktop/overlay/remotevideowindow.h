// The far end of a call: the media engine paints the call's video, the
// user's own camera as a picture-in-picture and the overlay bitmap into
// this window. It keeps the overlay layers over the robot's video (the
// drive controls "Drive", the drive notices "DriveStatus" with the notice
// bar's mirror, the call notices "CallStatus", stacked in that order in one
// OverlayGroup), owns the motion manager and the motion sources that drive
// the robot (the drive overlay, the arrow keys, the gamepads and the
// process-wide automation server, in that order), and forwards their drive
// and camera commands with the call's id to the motion and camera proxies.
// The drive controls hide 3000 ms after the pointer last moved (500 ms
// after it left) unless a press or a drive is under way.
//
// Every drive gesture that the window ends (video stopped, driving
// disabled, the window destroyed) ends with one Stop for the call; the
// keyboard's own stop on focus loss goes the same way. Robot reports
// change driving only when they name this call's far end.
//
// UI thread only. Made, sized and owned by the call view; the chat and the
// session are not owned (a deleted one is forgotten). Without a session or
// its proxies nothing is sent and nothing connected; the log says so once.
#ifndef DESKTOP_OVERLAY_REMOTEVIDEOWINDOW_H_
#define DESKTOP_OVERLAY_REMOTEVIDEOWINDOW_H_

#include <string>
#include <vector>

#include <QCursor>
#include <QPointer>
#include <QString>
#include <QTimeLine>
#include <QTimer>

#include "Common/Application/chat.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/overlay/videowindow.h"

class CallStatusOverlay;
class DriveOverlay;
class DriveStatusOverlay;
class GameMotionControl;
class KeyboardMotionControl;
class OverlayGroup;

class RemoteVideoWindow : public VideoWindow {
  Q_OBJECT

 public:
  // The self-view layouts (setLocalVideoMode); any other value lays out as
  // kRemoteWithLocal.
  enum VideoMode { kNoVideo = 0, kLocalOnly = 1, kRemoteOnly = 2, kRemoteWithLocal = 3 };
  static constexpr int kControlsHideMs = 3000;
  static constexpr int kControlsLeaveHideMs = 500;
  static constexpr int kFadeMs = 100;
  // The gamepad's speed feedback: the high-frequency motor at speed x this.
  static constexpr float kVibrationPerSpeed = 0.15f;

  explicit RemoteVideoWindow(QWidget* parent = nullptr);
  ~RemoteVideoWindow() override;

  // Binds to |chat| (not owned; null unbinds), undoing the previous
  // binding's motion connections first.
  void setChat(Chat* chat);
  Chat* chat() const { return chat_; }
  void setCallId(const QString& callId);
  QString callId() const { return QString::fromStdString(callId_); }
  // Nothing when |mode| is in force.
  void setLocalVideoMode(int mode);
  int localVideoMode() const { return localVideoMode_; }
  bool isLocalVideoVisible() const { return localVideoVisible_; }
  bool drivingActive() const { return drivingActive_; }

  void setVideoActive(bool active) override;

  DriveOverlay* driveOverlay() const { return driveOverlay_; }
  DriveStatusOverlay* driveStatusOverlay() const { return driveStatusOverlay_; }
  CallStatusOverlay* callStatusOverlay() const { return callStatusOverlay_; }
  OverlayGroup* overlays() const { return overlays_; }
  KeyboardMotionControl* keyboardControl() const { return keyboardControl_; }
  GameMotionControl* gameControl() const { return gameControl_; }
  MotionManager* motionManager() { return &motionManager_; }
  const QTimeLine& localVideoFade() const { return localVideoFade_; }
  bool controlsTimerActive() const { return controlsTimer_.isActive(); }
  // The widget the drive notices mirror (the notice bar; not owned).
  void setStatusWidget(QWidget* widget);

 Q_SIGNALS:
  // A lights command went to a robot with a camera.
  void cameraLightsChanged(bool on, bool wickedBright);

 public Q_SLOTS:
  // Switches the drive layers and the keyboard and gamepad sources; with or
  // without a session.
  void setDrivingEnabled(bool enabled);
  bool drivingEnabled() const { return drivingEnabled_; }
  // The robot's camera one step up or down.
  void cameraUpHandler();
  void cameraDownHandler();
  // Whether drives may ask for the automatic camera.
  void autoTiltChangedHandler(bool value);
  void showControls(bool show, bool startTimer);
  // Stores the wish; with video running, shows or hides the own picture,
  // faded over 100 ms with |fade|.
  void setLocalVideoVisible(bool visible, bool fade);

 protected Q_SLOTS:
  void startVideo() override;
  void stopVideo() override;
  void resizeVideo();
  void overlayChangedHandler();

 protected:
  void applyOverlay(float alpha) override;
  void removeOverlay() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private Q_SLOTS:
  void localVideoFadeChanged(qreal value);
  void localVideoFadeFinished();
  void overlayTimerExpired();
  void activatedHandler(bool activated);
  void driveHandler(float speed, float angle, bool autoCamera);
  void turnHandler(float speed);
  void moveHandler(float speed);
  void cameraTiltHandler(float value);
  void cameraLightHandler(bool on, bool wickedBright);
  void setCursorHandler(QCursor cursor);
  void dockHandler(bool enabled);
  void handleMotionChanged(std::string callId, float speed, float turn);
  void cameraSelectHandler(QString cameraId);
  void handleCameraUpdate(std::string callId, std::vector<std::string> cameras,
                          std::string cameraId);

 private:
  // The robot's lights off and its obstacle avoidance on, for a robot.
  void prepareRobot();
  void setVibration(float speed);
  void stopVibration();
  // One Stop for the call, and the pad at rest.
  void endDrive();
  void disconnectMotionProxy();
  // True when |jid| is the far end of this window's call.
  bool isFarEnd(const std::string& jid) const;

  QPointer<Chat> chat_;
  OverlayGroup* overlays_;                    // Qt child.
  DriveOverlay* driveOverlay_;                // Qt child; layer "Drive".
  DriveStatusOverlay* driveStatusOverlay_;    // Qt child; layer "DriveStatus".
  CallStatusOverlay* callStatusOverlay_;      // Qt child; layer "CallStatus".
  QTimer controlsTimer_;
  std::string callId_;
  int localVideoMode_ = kNoVideo;
  QTimeLine localVideoFade_;
  bool drivingActive_ = false;
  bool localVideoVisible_ = true;
  bool drivingEnabled_ = false;
  bool autoCameraHud_ = false;
  KeyboardMotionControl* keyboardControl_;    // Qt child.
  GameMotionControl* gameControl_;            // Qt child.
  MotionManager motionManager_;
  bool mousePressed_ = false;
  // While driving is being switched off: the sources' own stops are
  // counted here instead of sent, so that one Stop goes.
  bool endingDrive_ = false;
  int stopsWhileEnding_ = 0;
  QPointer<QObject> motionProxy_;  // The bound chat's session's; not owned.
  QPointer<QWidget> statusWidget_;
};

#endif  // DESKTOP_OVERLAY_REMOTEVIDEOWINDOW_H_
