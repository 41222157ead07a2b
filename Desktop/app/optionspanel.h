// The settings page of the main window: one tab widget with the tabs
// General, Driving, Audio, Video, Notifications, Port Tester and About.
// Every control stores its value the moment it changes and hands it down at
// once (property nodes, call manager, logger, file-transfer manager, the
// XDG autostart entry, the multimedia manager's devices and levels); there
// is no OK or Apply step and no cached setting.
//
// Loading fills the controls with their signals blocked and applies each
// stored value once, so that it rewrites nothing the user stored: an index
// outside its list shows the list's first entry and stays stored.
//
// The Audio and Video tabs list the multimedia manager's devices only while
// a session is open, and no device changes while a call is up; the camera
// preview ends with a call, with the panel's hiding and at sign-out.
//
// UI thread only; a child of the main window. The session is not owned.
#ifndef DESKTOP_APP_OPTIONSPANEL_H_
#define DESKTOP_APP_OPTIONSPANEL_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QFrame>
#include <QString>

#include "Desktop/diag/probe.h"
#include "basepolicy/uipolicycallmanager.h"
#include "basepolicy/uipolicysessionmanager.h"

class MoxSession;
class MultimediaManagerProxy;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QCommandLinkButton;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QWidget;
class VideoWindow;

class OptionsPanel : public QFrame, public IProbeResultNotifier {
  Q_OBJECT

 public:
  // Makes the port test's probe of |index| (0 HTTP, 1 HTTPS, 2 STUN,
  // 3 XMPP) for |port|; a null probe leaves the test unavailable.
  using ProbeFactory = std::function<std::unique_ptr<Probe>(int index, uint16_t port)>;
  // The network diagnostics' probe of |index|; the XMPP probe's stream goes
  // to the sign-in domain ("login/domain", else the service's domain).
  static std::unique_ptr<Probe> makeDiagnosticsProbe(int index, uint16_t port);

  // The port test's target of probe |index|: its host and port settings
  // (tovo::hostnames' kPortTest*Key), else the service's host and port.
  struct ProbeTarget {
    std::string host;
    uint16_t port;
  };
  static ProbeTarget probeTarget(int index);

  // The probes are made for the targets' ports as the panel is built (a
  // probe's port is its own); each run starts them on the hosts the
  // settings name at that moment.
  OptionsPanel(MoxSession* session, QWidget* parent, const ProbeFactory& probes = ProbeFactory());
  // Deletes the probes in order, each waiting for its worker thread.
  ~OptionsPanel() override;

  // Any thread: queues the result to the UI thread.
  void ProbeResultNotification(ProbeResult result, std::string host,
                               std::string kind) override;

 Q_SIGNALS:
  void SIG_ProbeResultNotification(ProbeResult result, QString host, QString type);

 public:

  // The autostart entry, $XDG_CONFIG_HOME/autostart/tovoapp.desktop.
  static QString autostartEntryPath();
  // The entry that starts |program| with no arguments, made from the
  // installed desktop entry (or a built-in one when none is installed).
  static QByteArray autostartEntry(const QString& program);
  // |program| as one argument of an Exec= value (quoted when it must be).
  static QString execArgument(const QString& program);

 public Q_SLOTS:
  // The device page follows the session: filled when it opens, emptied and
  // disabled (the preview stopped) when it closes.
  virtual void SessionOpenHandler(const std::string& fullJid);
  virtual void SessionClosedHandler(mox::UiPolicySessionNotifications::SessionCloseReason reason,
                                    int extraCode);
  // No device changes while a call is up; the lists come back when the
  // last call ends.
  void callCreatedHandler(const std::string& fullJid, const std::string& callId, bool initiator,
                          bool audio, bool video);
  void callDestroyedHandler(const std::string& callId, mox::CallDisposition::Enum disposition);
  void callDeviceArrivedHandler(const std::string& device);
  void callDeviceRemovedHandler(const std::string& device);
  // Switches the camera preview to the opposite of its state.
  void previewVideo();
  // The level sliders (0 to 100 stands for 0.0 to 1.0) and the levels the
  // manager reports; each pair has a guard, so that neither echoes the
  // other.
  void micSliderChanged(int value);
  void micSliderMoved(int value);
  void micSliderReleased();
  void volumeSliderChanged(int value);
  void volumeSliderMoved(int value);
  void volumeSliderReleased();
  void micGainChangedHandler(float level);
  void speakerLevelChangedHandler(float level);

  // Writes the autostart entry for the running program (only when its
  // text differs) or removes it.
  void launchAtStartup(bool enable);
  // The port test: every line back to idle; runs the current probe; takes
  // the current probe's result and starts the next or closes the run.
  void resetTest();
  void startTest();
  void ProbeResultNotificationSlot(ProbeResult result, QString host, QString type);

 private Q_SLOTS:
  void on_launchAtStartupCB_toggled(bool checked);
  void on_displayNetworkEdgeCB_toggled(bool checked);
  void on_autoAnswerCB_currentIndexChanged(int index);
  void on_maximumVideoBitrateCB_currentIndexChanged(int index);
  void on_encryptionCB_toggled(bool checked);
  void on_turboModeCB_toggled(bool checked);
  void on_autoCameraHudCB_toggled(bool checked);
  void on_invertCameraTiltCB_toggled(bool checked);
  void on_snapToNeutralCB_toggled(bool checked);
  void on_driveBtnBeginner_clicked();
  void on_driveBtnIntermediate_clicked();
  void on_driveBtnAdvanced_clicked();
  void on_enableCallSounds_toggled(bool checked);
  void on_enableIMSounds_toggled(bool checked);
  void on_resetNotificationsBtn_clicked();
  void on_fileLLCombo_currentIndexChanged(int index);
  void on_consoleLLCombo_currentIndexChanged(int index);
  void on_fileTransferBrowseBtn_clicked();
  void on_fileTransferOpenBtn_clicked();
  void on_cmdStartPortTest_clicked();
  void on_inputDeviceCB_activated(const QString& text);
  void on_outputDeviceCB_activated(const QString& text);
  void on_videoCaptureCB_activated(const QString& text);
  void on_inputDeviceCB_currentIndexChanged(const QString& text);
  void on_outputDeviceCB_currentIndexChanged(const QString& text);
  void on_videoCaptureCB_currentIndexChanged(const QString& text);

 public:
  // Fills the device lists from the multimedia manager (empties and
  // disables them without an open session); a stored device that is gone
  // is replaced by the first of its list, which is stored.
  void loadDevices();
  void disableDevices();
  // The chats of the session that hold a call.
  int activeCallCount() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildAudioTab(QWidget* page);
  void buildVideoTab(QWidget* page);
  void connectSession();
  void connectLevels();
  void resetDevicePage();
  void setPreviewActive(bool on);
  bool previewActive() const;
  MultimediaManagerProxy* media() const;

  void buildForm();
  void loadSettings();
  void applyBitrate(const QString& text);
  void applyAutoAnswer(int index);
  void applyFileLevel(int level);
  void settleFolder();
  void setFolder(const QString& folder);
  void showAcceleration();
  void showVersion();
  void buildPortTest(QWidget* page);
  void showProbeLine(int index, int state);

  MoxSession* const session_;  // Not owned; may be null in tests.
  QTabWidget* optionsWidget_ = nullptr;
  QLabel* fileTransferFolderLabel_ = nullptr;
  QCheckBox* launchAtStartupCB_ = nullptr;
  QCheckBox* displayNetworkEdgeCB_ = nullptr;
  QComboBox* maximumVideoBitrateCB_ = nullptr;
  QComboBox* autoAnswerCB_ = nullptr;
  QCheckBox* encryptionCB_ = nullptr;
  QCheckBox* autoCameraHudCB_ = nullptr;
  QCheckBox* invertCameraTiltCB_ = nullptr;
  QCheckBox* snapToNeutralCB_ = nullptr;
  QCheckBox* turboModeCB_ = nullptr;
  QButtonGroup* buttonGroup_ = nullptr;
  QCommandLinkButton* driveBtnBeginner_ = nullptr;
  QCommandLinkButton* driveBtnIntermediate_ = nullptr;
  QCommandLinkButton* driveBtnAdvanced_ = nullptr;
  QCheckBox* enableCallSounds_ = nullptr;
  QCheckBox* enableIMSounds_ = nullptr;
  QComboBox* fileLLCombo_ = nullptr;
  QComboBox* consoleLLCombo_ = nullptr;
  QLabel* appNameLabel_ = nullptr;
  QLabel* versionLabel_ = nullptr;

  bool micGuard = false;      // Set while a microphone level goes either way.
  bool speakerGuard = false;  // The same for the speakers.
  QComboBox* inputDeviceCB_ = nullptr;
  QComboBox* outputDeviceCB_ = nullptr;
  QComboBox* videoCaptureCB_ = nullptr;
  QWidget* inputPanel_ = nullptr;
  QWidget* outputPanel_ = nullptr;
  QSlider* inputLevelSlider_ = nullptr;
  QSlider* outputLevelSlider_ = nullptr;
  QLabel* inputLevelLabel_ = nullptr;
  QLabel* outputLevelLabel_ = nullptr;
  QPushButton* videoPreviewBtn_ = nullptr;
  QFrame* videoPreviewFrame_ = nullptr;
  VideoWindow* videoPreview_ = nullptr;
  // The camera last handed to the manager by the loader; a load passes
  // the choice down only when it differs. Forgotten at sign-out.
  bool cameraPassed_ = false;
  std::string cameraPassedDown_;

  std::array<std::unique_ptr<Probe>, 4> probes_;  // Owned; HTTP, HTTPS, STUN, XMPP.
  std::array<QLabel*, 4> probeIcons_{};
  std::array<QLabel*, 4> probeLabels_{};
  QLabel* lblPortTestResult_ = nullptr;
  QPushButton* cmdStartPortTest_ = nullptr;
  int currentProbe_ = 0;
  int probeState_ = 0;  // 1 testing, 2 passed, 3 failed.
  int testState_ = 0;   // 0 idle, 1 running, 2 all passed, 3 some failed.
};

#endif  // DESKTOP_APP_OPTIONSPANEL_H_
