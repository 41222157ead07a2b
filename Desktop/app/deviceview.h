// The robot's dashboard strip in the in-call view of a chat with a robot:
// battery, charging and docking, the robot's network link, the call's
// connection health, the encryption and stair-detection indicators and the
// drive speed; and the robot-side controls of a call (zoom, lights, auto
// tilt, dock, the robot's speaker level, the option menu with microphones,
// stair detection, local video and the camera choice).
//
// Talks to the policy only through the chat's model objects and the
// policy proxies. Acts on a robot's report only when it names this chat's
// robot: power and Wi-Fi reports and remote-audio grants by the robot's
// full JID (in a call the call's far end, which another resource of the
// same account signing in does not replace; else the contact's active
// resource), camera lists and turbo reports (which
// carry a call id) by the chat's call id. The local automation server's
// zoom and volume requests reach it only while it is active.
//
// UI thread only; a Qt child of the chat view that creates it.
#ifndef DESKTOP_APP_DEVICEVIEW_H_
#define DESKTOP_APP_DEVICEVIEW_H_

#include <QElapsedTimer>
#include <QMap>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "Common/Application/callcontrol.h"
#include "basepolicy/uipolicyremoteaudiocontrol.h"
#include "basepolicy/uipolicyremotestatuscontrol.h"
#include "ui_deviceview.h"

class Chat;
class DeviceControlDialog;
class QAction;
class VolumeSlider;
class QMenu;

class DeviceView : public QWidget {
  Q_OBJECT

 public:
  // One row of the connection-type table, shared by all panels.
  struct ConnectionTypeInfo {
    QPixmap pixmap;
    QString text;
    QString styleSheet;
  };

  explicit DeviceView(QWidget* parent = nullptr);
  ~DeviceView() override;

  // Binds the panel to |chat| (not owned, not null): resets it and makes
  // the option menu on the first call.
  void attachChat(Chat* chat);
  // Starts (true) or stops the panel for the chat's call; nothing without a
  // chat.
  void setActive(bool active);
  // Back to the idle state; the zoom step and the speed text stay.
  void reset();
  // 1 poor, 2 bad, anything else good.
  void setNetworkHealth(int health);
  // What the health icon shows: 0 good, 1 poor, 2 bad; and its tool tip.
  int networkHealth() const { return m_networkHealth; }
  DeviceControlDialog* deviceControlDialog() const { return m_deviceControlDialog; }
  VolumeSlider* volumeSlider() const { return m_volumeSlider; }
  QString networkHealthToolTip() const;
  void setZoomControlsEnabled(bool enabled);

  // The level word ("excellent" ... "critical", else "unknown").
  static QString levelWord(int level);
  // The connection-type table's row for |type| (an unknown type adds an
  // empty row).
  static ConnectionTypeInfo& connectionType(int type);

 public Q_SLOTS:
  void setCameraLightsState(bool on, bool bright);
  void setCurrentSpeed(float speed);
  void enableIRSensors(bool enabled);
  void setFocusIndicator(bool enabled);
  void handleChangeVolume(float value);

 Q_SIGNALS:
  void toggleTextChat(bool show);
  void cameraTiltUp();
  void cameraTiltDown();
  void autoTiltChanged(bool enabled);

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private Q_SLOTS:
  void callControlChangedHandler();
  void callStateChangedHandler(CallControl::CallState state);
  void motionControlChangedHandler();
  void dockStatusUpdated(bool enabled, bool dockDetected, bool docked);
  void powerInfoHandler(const std::string& fullJid,
                        mox::UiPolicyRemoteStatusNotifications::Level level, unsigned short percent,
                        float voltage, bool charging, float involts, bool docked, bool extpower);
  void wifiStrengthHandler(const std::string& fullJid,
                           mox::UiPolicyRemoteStatusNotifications::Level level,
                           mox::UiPolicyRemoteStatusNotifications::ConnectionType type,
                           bool networkEdge);
  void on_dockBtn_clicked();
  void on_lightsBtn_clicked();
  void on_zoomInBtn_clicked();
  void on_zoomOutBtn_clicked();
  void on_autoTiltBtn_clicked();
  void remoteAudioControlUpdated(const std::string& fulljid, bool granted,
                                 mox::UiPolicyRemoteAudioNotifications::RevokeReason reason);
  void remoteSpeakerLevelUpdated(const std::string& fulljid, float level);
  void on_remoteSpeakerLevel_valueChanged(int value);
  void turboModeActive(const std::string& fullJid, bool active);
  void turboModeEnabled(const std::string& fullJid, bool enabled);
  void optionMenuTriggered(QAction* action);
  void cameraSelectUpdated(const std::string& callId, const std::vector<std::string>& cameras,
                           const std::string& currentCamera);
  void cameraSelectMenuTriggered(QAction* action);
  void updateDockButtonAnimation();

 private:
  // The chat's call id, or "" without a call.
  std::string callId() const;
  // The robot's full JID: the call's far end, else the full JID of the
  // contact's active resource; "" without either.
  std::string robotJid() const;
  // True when |fullJid| names the robot.
  bool isOwnRobot(const std::string& fullJid) const;
  void step(int delta);
  static void repolish(QWidget* widget);
  // Sets the dynamic property |name| of |widget|; true when it changed (the
  // widget then needs a new polish for the style's selectors).
  static bool setLook(QWidget* widget, const char* name, const QVariant& value);

  bool m_dockDetected = false;
  bool m_autoDockEnabled = false;
  QTimer m_dockBlinkTimer;
  QElapsedTimer m_blinkClock;
  Ui_DeviceView ui;
  Chat* m_chat = nullptr;  // Not owned.
  int m_zoomStep = 0;      // 0 to 3; the zoom factor is the step / 3.
  // The robot speaker popup; made on the first activation, a Qt child of
  // the panel, bound to the chat only while the panel is active.
  VolumeSlider* m_volumeSlider = nullptr;
  bool m_updatingSpeakerLevel = false;
  QMenu* m_optionMenu = nullptr;  // A Qt child of the panel.
  // The microphones and stair-detection dialog; made on the first
  // activation, a Qt child of the panel.
  DeviceControlDialog* m_deviceControlDialog = nullptr;
  QAction* m_stairDetectionAction = nullptr;
  QMenu* m_cameraMenu = nullptr;
  bool m_turboActive = false;
  bool m_turboEnabled = false;
  float m_currentSpeed = 0.0f;
  int m_networkHealth = 0;
};

#endif  // DESKTOP_APP_DEVICEVIEW_H_
