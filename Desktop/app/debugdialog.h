// The diagnostics window of one conversation's call: the call's video and
// audio statistics, refreshed once a second and copied to the clipboard as
// plain text; and, for a robot when "TOVO_DEBUG" is set to a non-empty
// value, the "Tovo Device" tab of engineering controls: the on-screen
// joystick through the drive script, the camera tilt, the IR switch and the
// acceleration, the robot's read-outs, remote audio requests, and the Sim
// page, which hands made-up status reports to the remote status proxy so
// that every window listening to it reacts as to the robot's own.
//
// The drive script is the built-in one. Only while the device tab exists is
// a "drive.js" beside the user's settings file read (and only when the user
// owns it and nobody else may write it) or written (by Apply); the
// program's folder is never written. What the script gives is clamped to
// [-1, 1] before it drives; a script that fails or runs past its bound
// sends a stop instead. Reports change a read-out only when their JID or
// call id is this call's.
//
// Reaches the policy only through the proxies of the chat's session. UI
// thread only. Made hidden by the chat view, which owns it (a top-level
// window without parent) and deletes it when it lets go of its chat; the
// chat (not owned) must outlive it.
#ifndef DESKTOP_APP_DEBUGDIALOG_H_
#define DESKTOP_APP_DEBUGDIALOG_H_

#include <memory>
#include <string>

#include <QString>
#include <QWidget>

#include "Desktop/drive/motionmanager.h"
#include "basepolicy/uipolicymotioncontrol.h"
#include "basepolicy/uipolicyremoteaudiocontrol.h"
#include "basepolicy/uipolicyremotestatuscontrol.h"
#include "basepolicy/uipolicytypes.h"

class CameraControlProxy;
class Chat;
class Joystick;
class MotionControlProxy;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QJSEngine;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTimer;
class QVBoxLayout;
class RemoteAudioControlProxy;
class RemoteStatusControlProxy;

// The dialog's form: the object names are binding (slots connect by them).
class Ui_DebugDialogClass {
 public:
  void setupUi(QWidget* dialog);

  QVBoxLayout* verticalLayout_2;
  QTabWidget* tabWidget;
  QWidget* videoTab;
  QGroupBox* groupBox;
  QTableWidget* videoStatsTable;
  QWidget* widget_2;
  QPushButton* videoClipboardBtn;
  QWidget* audioTab;
  QGroupBox* groupBox_2;
  QTableWidget* audioStatsTable;
  QPushButton* audioClipboardBtn;
  QWidget* deviceTab;
  QGridLayout* gridLayout_8;
  QPushButton* driveBtn;
  QPushButton* sensorsBtn;
  QPushButton* motionBtn;
  QPushButton* remoteBtn;
  QPushButton* simBtn;
  QStackedWidget* deviceStackedWidget;
  // Drive page.
  QWidget* page;
  QLabel* label_18;
  QLabel* label_21;
  Joystick* joystick;
  QWidget* widget_6;
  QSlider* cameraSlider;
  QLabel* cameraValue;
  QLabel* label_19;
  QPlainTextEdit* driveScript;
  QLabel* validScriptLabel;
  QLabel* speedAngleLabel;
  QPushButton* defaultScriptBtn;
  QPushButton* applyScriptBtn;
  // Sensors page.
  QWidget* sensorsPage;
  QLabel* leftBumperLabel;
  QLabel* rightBumperLabel;
  QLabel* leftWallLabel;
  QLabel* rightWallLabel;
  QLabel* leftCliffLabel;
  QLabel* rightCliffLabel;
  QLabel* tableLabel;
  QLabel* rearLabel;
  QLabel* rearWallLabel;
  // Motion page.
  QWidget* motionPage;
  QCheckBox* disableIR;
  QSlider* accelDuration;
  QLabel* accelLabel;
  QLabel* currentSpeed;
  QLabel* currentAngle;
  QLabel* motionStateLabel;
  QLabel* mocLeftLabel;
  QLabel* mocRightLabel;
  QLabel* motorStuckLeftLabel;
  QLabel* motorStuckRightLabel;
  QLabel* emergencyStopLabel;
  QLabel* parkedLabel;
  QLabel* northStarInRangeLabel;
  QLabel* northStarAngleLabel;
  QLabel* northStarDistanceLabel;
  QLabel* dockDistanceLabel;
  QLabel* dockAngleLabel;
  // Remote page.
  QWidget* page_2;
  QGroupBox* requestAudioCtlGB;
  QCheckBox* acquireRemoteAudioCB;
  QCheckBox* subscribeRemoteAudioCB;
  QPushButton* updateRemoteAudioBtn;
  QLabel* requestAudioReason;
  QGroupBox* remoteSpeakerLevelGB;
  QSlider* remoteSpeakerLevel;
  QLabel* remoteSpeakerLevelValue;
  QGroupBox* micSelectGB;
  QRadioButton* frontMicRB;
  QRadioButton* allMicRB;
  // Sim page, one box per row.
  QWidget* simPage;
  QCheckBox* tableCB;
  QCheckBox* rearCB;
  QCheckBox* rearWallCB;
  QCheckBox* leftWallCB;
  QCheckBox* rightWallCB;
  QCheckBox* leftBumpCB;
  QCheckBox* rightBumpCB;
  QCheckBox* leftCliffCB;
  QCheckBox* rightCliffCB;
  QCheckBox* lowBatteryCB;
  QCheckBox* lowWifiCB;
  QCheckBox* netSwitchCB;
  QCheckBox* netEdgeCB;
};

class DebugDialog : public QWidget {
  Q_OBJECT

 public:
  // Largest drive script read from the user's file; a larger one is
  // refused with a log line and the built-in script is used.
  static constexpr qint64 kMaxScriptBytes = 256 * 1024;

  DebugDialog(Chat* chat, QWidget* parent = nullptr);
  ~DebugDialog() override;
  DebugDialog(const DebugDialog&) = delete;
  DebugDialog& operator=(const DebugDialog&) = delete;

  // True starts the refresh unless it runs; false stops it.
  void setCallActive(bool active);
  bool callActive() const { return callActive_; }
  // The robot's reported speed and angle, on the motion page.
  void setMotion(float speed, float angle);
  bool statsRefreshing() const;
  const Ui_DebugDialogClass& ui() const { return ui_; }
  // Where the user's drive script is kept: beside the settings file.
  static QString userDriveScriptPath();
  // The built-in script, ":/MoxDesktop/Resources/drive.js".
  static QString builtInDriveScript();

 public Q_SLOTS:
  // Showing on tab 0 or 1 (re)starts the refresh; hiding stops it.
  void setVisible(bool visible) override;

 private Q_SLOTS:
  void updateStats();
  void on_videoClipboardBtn_clicked();
  void on_audioClipboardBtn_clicked();
  void on_tabWidget_currentChanged(int) {}

  void on_driveBtn_clicked();
  void on_sensorsBtn_clicked();
  void on_motionBtn_clicked();
  void on_remoteBtn_clicked();
  void on_simBtn_clicked();
  void driveHandler(float speed, float angle, bool autoCamera);
  void activatedHandler(bool activated);
  void on_applyScriptBtn_clicked();
  void on_defaultScriptBtn_clicked();
  void on_driveScript_textChanged();
  void on_cameraSlider_valueChanged(int value);
  void on_disableIR_stateChanged(int state);
  void on_accelDuration_valueChanged(int value);
  void on_accelDuration_sliderMoved(int value);

  void bumperSensorsHandler(const std::string& fullJid, bool lBumper, bool rBumper);
  void proximitySensorsHandler(const std::string& fullJid, bool lWall, bool rWall, bool lCliff,
                               bool rCliff, bool table, bool rearCliff, bool rearWall);
  void batteryLevelHandler(const std::string&, mox::UiPolicyRemoteStatusNotifications::Level) {}
  void wifiStrengthHandler(const std::string&, mox::UiPolicyRemoteStatusNotifications::Level,
                           mox::UiPolicyRemoteStatusNotifications::ConnectionType, bool) {}
  void motionDetectedHandler(const std::string&) {}
  void cameraTiltUpdatedHandler(const std::string&, float) {}
  void motionChangeHandler(const std::string&, float, float) {}
  void motionStateChangedHandler(const std::string& callId,
                                 mox::UiPolicyMotionNotifications::MotionState state);
  void motorOverCurrentHandler(const std::string& callId, bool left, bool right);
  void motorStuckHandler(const std::string& callId, bool left, bool right);
  void emergencyStopHandler(const std::string& callId,
                            mox::UiPolicyMotionNotifications::EStopReason reason);
  void parkedHandler(const std::string& callId, bool parked);
  void northStarInRangeHandler(const std::string& callId, bool inRange, float angle,
                               float distance);
  void foundDockHandler(const std::string& callId, float angle, float distance);

  void remoteAudioControlUpdated(const std::string& fulljid, bool granted,
                                 mox::UiPolicyRemoteAudioNotifications::RevokeReason reason);
  void remoteSpeakerLevelUpdated(const std::string& fulljid, float level);
  void remoteMicSelectionUpdated(const std::string& fulljid, mox::MicSelection::Enum selection);
  void on_remoteSpeakerLevel_sliderMoved(int value);
  void on_frontMicRB_pressed();
  void on_allMicRB_pressed();
  void on_updateRemoteAudioBtn_pressed();

  void on_tableCB_stateChanged(int state);
  void on_rearCB_stateChanged(int state);
  void on_rearWallCB_stateChanged(int state);
  void on_leftWallCB_stateChanged(int state);
  void on_rightWallCB_stateChanged(int state);
  void on_leftBumpCB_stateChanged(int state);
  void on_rightBumpCB_stateChanged(int state);
  void on_leftCliffCB_stateChanged(int state);
  void on_rightCliffCB_stateChanged(int state);
  void on_lowBatteryCB_stateChanged(int state);
  void on_lowWifiCB_stateChanged(int state);
  void on_netSwitchCB_stateChanged(int state);
  void on_netEdgeCB_stateChanged(int state);

 private:
  void initialise();
  void attach(Chat* chat);
  // The editor's first text: the user's file when it may be used, else the
  // built-in script.
  QString loadDriveScript();
  // Installs the editor's text as the drive script and, when |save|, writes
  // it to the user's file.
  void applyScript(bool save);
  // Fills |table| with |stats| in key order.
  static void fillTable(QTableWidget* table, const mox::StatisticsMap& stats);
  void copyStats(bool video);
  // The grant's look, whoever it came from.
  void showRemoteAudioGrant(bool granted, int reason);
  bool isOwnCall(const std::string& callId) const;
  bool isOwnRobot(const std::string& fullJid) const;
  // True when a remote audio request may go out: a proxy and a robot.
  bool canRequestAudio() const;
  // The proximity report of the Sim page with |changed| at |state|.
  void simulateProximity(QCheckBox* changed, int state);
  void simulateWifi(int level, bool edge);
  std::string remoteJid() const;
  RemoteStatusControlProxy* statusProxy() const;

  Ui_DebugDialogClass ui_;
  Chat* chat_ = nullptr;  // Not owned.
  CameraControlProxy* cameraProxy_ = nullptr;            // Not owned; null but for a robot.
  MotionControlProxy* motionProxy_ = nullptr;            // Same.
  RemoteStatusControlProxy* remoteStatusProxy_ = nullptr;  // Same.
  RemoteAudioControlProxy* remoteAudioProxy_ = nullptr;  // Same.
  QTimer* statsTimer_ = nullptr;  // Qt child, 1000 ms.
  QWidget* devicePage_ = nullptr;  // The form's third tab page; a Qt child.
  bool deviceTabShown_ = false;
  QString driveScriptPath_;  // Empty without the device tab.
  bool callActive_ = false;
  bool scriptFileRefused_ = false;  // The user's file was there but not used.
  // Makes the process-wide drive filter; connected to nothing.
  MotionManager driveFilter_;
  std::unique_ptr<QJSEngine> syntaxEngine_;  // Parses, never runs, the editor's text.
};

#endif  // DESKTOP_APP_DEBUGDIALOG_H_
