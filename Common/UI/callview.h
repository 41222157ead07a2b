// The video area of a chat view: the call's RemoteVideoWindow, kept at 4:3
// inside its wrapper, and the robot's notice bar (DeviceStatusManager). It
// binds both to the chat's call: starts and stops the video with the call
// state, dims the local picture while the user is muted, shows the far
// end's mute, network switch and camera switch on the call notices, and
// turns the robot's reports (bumpers, proximity and cliff sensors, battery,
// Wi-Fi, network edge) into notices, drive notifications and gamepad
// rumble. Reports name the robot's full JID; only those of the bound call's
// far end change anything.
//
// UI thread only. The chat view makes it; the chat (not owned) is forgotten
// if it is deleted while bound. The notice bar is a child of the view's
// parent widget, so that it lies over the top edge of the chat view.
#ifndef COMMON_UI_CALLVIEW_H_
#define COMMON_UI_CALLVIEW_H_

#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/resource.h"
#include "basepolicy/uipolicyremotestatuscontrol.h"

class DeviceStatusManager;
class QFrame;
class QGridLayout;
class RemoteVideoWindow;

// The view's form: the object names are binding.
class Ui_CallView {
 public:
  void setupUi(QWidget* view);

  QGridLayout* gridLayout;
  QFrame* MediaPanel;
  QGridLayout* gridLayout_3;
  QWidget* VideoWrapper;
  QGridLayout* gridLayout_2;
};

class CallView : public QWidget {
  Q_OBJECT

 public:
  // How often a bumper report that finds no drive overlay yet comes back
  // through the event queue before it is dropped.
  static constexpr int kMaxBumperRequeues = 5;
  static constexpr int kLayoutDelayMs = 100;
  // The call notices this view shows.
  enum CallStatus { kRemoteMuted = 1, kNetworkSwitch = 3, kCameraSwitch = 5 };
  // Its notice kinds on the status manager.
  enum Kind {
    kTable = 1, kRearCliff = 2, kRearWall = 3, kLeftWall = 4, kRightWall = 5,
    kLeftBumper = 6, kRightBumper = 7, kLeftCliff = 8, kRightCliff = 9,
    kBatteryCritical = 10, kWifiCritical = 11,
  };

  explicit CallView(QWidget* parent = nullptr);
  ~CallView() override;
  CallView(const CallView&) = delete;
  CallView& operator=(const CallView&) = delete;

  // Binds to |chat| (not owned; null unbinds), undoing the previous
  // binding first.
  void setChat(Chat* chat);
  Chat* chat() const { return m_chat; }
  // Follows the chat's call control: with one, listens to it and
  // subscribes to its far end's status; without, lets both go.
  void connectCallControl();
  // Stops the video, clears the call notices and unbinds.
  void detach();
  RemoteVideoWindow* remoteVideoWindow() const { return m_remoteVideoWindow; }
  DeviceStatusManager* statusManager() const { return m_statusManager; }
  void setLocalVideoVisible(bool visible, bool animated);
  bool localVideoVisible() const { return m_localVideoVisible; }
  // Writes the far end's current picture to |path| (through the call).
  void grabVideoImage(const QString& path);
  void setVideoMode(int mode);
  QString remoteJid() const { return m_remoteJid; }
  const Ui_CallView& ui() const { return ui_; }
  // How often the video has been laid out; whether a layout waits.
  int layouts() const { return m_layouts; }
  bool layoutPending() const { return m_layoutTimer->isActive(); }

 Q_SIGNALS:
  void drive(float speed, float angle, bool autoCamera);
  void showDiagnostics();
  void requeueBumperEvent(const std::string& fullJid, bool lBumper, bool rBumper);

 public Q_SLOTS:
  void disableSensorNotifications(bool disable);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void callControlChangedHandler();
  void motionControlChangedHandler();
  void motionAccessChanged(bool access);
  void motionChangeHandler(float speed, float angle, bool autoCamera);
  void motionActivatedHandler(bool active);
  void toggleVideo() {}
  void presenceChanged(Resource::Presence) {}
  void callSupportChanged(Resource::CallSupport) {}
  void onHoldHandler(bool) {}
  void remoteOnHoldHandler(bool) {}
  void speakerUpdateHandler(bool, float) {}
  void stateChangedHandler(CallControl::CallState state);
  void remoteVideoAvailable(const std::string& callId, int channelId, bool available);
  void audioMutedHandler(bool muted);
  void videoMutedHandler(bool muted);
  void remoteAudioMutedHandler(bool muted);
  void remoteVideoMutedHandler(bool muted);
  void updateVideoLayout();
  void bumperSensorsHandler(const std::string& fullJid, bool lBumper, bool rBumper);
  void proximitySensorsHandler(const std::string& fullJid, bool lWall, bool rWall, bool lCliff,
                               bool rCliff, bool table, bool rearCliff, bool rearWall);
  void powerInfoHandler(const std::string& fullJid,
                        mox::UiPolicyRemoteStatusNotifications::Level level,
                        unsigned short percent, float voltage, bool charging, float involts,
                        bool docked, bool extpower);
  void wifiStrengthHandler(const std::string& fullJid,
                           mox::UiPolicyRemoteStatusNotifications::Level level,
                           mox::UiPolicyRemoteStatusNotifications::ConnectionType type,
                           bool networkEdge);
  void cameraSwitchHandler(const std::string& callId, const std::string& camera);
  void cameraSwitchCompleteHandler(const std::string& callId,
                                   const std::vector<std::string>& cameras,
                                   const std::string& camera);

 private:
  // True when |fullJid| is the bound call's far end.
  bool forThisCall(const std::string& fullJid) const;
  void disconnectProxies();
  void setCaptureOpacity(bool muted);
  void remoteMuted(bool muted);

  Ui_CallView ui_;
  RemoteVideoWindow* m_remoteVideoWindow;  // Qt child of VideoWrapper.
  QPointer<Chat> m_chat;
  QPointer<MoxSession> m_session;  // The bound chat's.
  QString m_remoteJid;
  std::string m_remoteJidText;  // m_remoteJid once converted: compared per report.
  bool m_videoShown = false;
  bool m_localVideoVisible = true;
  int m_lastWifiLevel = 1;
  int m_bumperRequeues = 0;
  int m_layouts = 0;
  QTimer* m_layoutTimer;                   // Qt child.
  DeviceStatusManager* m_statusManager;    // Qt child of the parent widget.
};

#endif  // COMMON_UI_CALLVIEW_H_
