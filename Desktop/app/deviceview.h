// The robot's device pane under a call's video, in its least form: it
// keeps the chat it serves, shows the connection's health as an icon with
// its tool tip, the current speed, the focus indicator and the camera
// lights, and offers the four signals the chat view wires (the text-chat
// toggle, camera tilt and auto tilt). Its robot controls come with the
// device view's own work.
//
// UI thread only. Made by the chat view; the session and the chat are not
// owned, and a chat deleted while bound is forgotten.
#ifndef DESKTOP_APP_DEVICEVIEW_H_
#define DESKTOP_APP_DEVICEVIEW_H_

#include <QPointer>
#include <QString>
#include <QWidget>

#include "Common/Application/chat.h"
#include "Common/Application/moxsession.h"

class QLabel;

class DeviceView : public QWidget {
  Q_OBJECT

 public:
  // The connection's health as the icon shows it.
  enum NetworkHealth { kHealthGood = 0, kHealthPoor = 1, kHealthBad = 2 };

  explicit DeviceView(QWidget* parent = nullptr);

  void setChat(MoxSession* session, Chat* chat);
  Chat* chat() const { return chat_; }
  // Forgets the chat and the shown state.
  void reset();
  // Active while a robot's video call shows the pane.
  void setActive(bool active);
  bool isActive() const { return active_; }
  // 0 good, 1 poor, 2 bad; other values count as good.
  void setNetworkHealth(int health);
  int networkHealth() const { return health_; }
  QString networkHealthToolTip() const;
  void setCliffDetectionEnabled(bool enabled) { cliffDetection_ = enabled; }
  bool cliffDetectionEnabled() const { return cliffDetection_; }
  bool focusIndicator() const { return focus_; }
  float currentSpeed() const { return speed_; }
  bool frontLightOn() const { return frontLight_; }
  bool rearLightOn() const { return rearLight_; }

 public Q_SLOTS:
  void setFocusIndicator(bool on);
  void setCurrentSpeed(float speed);
  void setCameraLightsState(bool front, bool rear);

 Q_SIGNALS:
  void toggleTextChat(bool show);
  void cameraTiltUp();
  void cameraTiltDown();
  void autoTiltChanged(bool on);

 private:
  QPointer<MoxSession> session_;
  QPointer<Chat> chat_;
  QLabel* healthIcon_;  // Qt child.
  QLabel* speedLabel_;  // Qt child.
  bool active_ = false;
  int health_ = kHealthGood;
  bool cliffDetection_ = true;
  bool focus_ = false;
  float speed_ = 0.f;
  bool frontLight_ = false;
  bool rearLight_ = false;
};

#endif  // DESKTOP_APP_DEVICEVIEW_H_
