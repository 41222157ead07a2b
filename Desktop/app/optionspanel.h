// The settings page of the main window: one tab widget with the tabs
// General, Driving, Audio, Video, Notifications, Port Tester and About.
// Every control stores its value the moment it changes and hands it down at
// once (property nodes, call manager, logger, file-transfer manager, the
// XDG autostart entry); there is no OK or Apply step and no cached setting.
//
// Loading fills the controls with their signals blocked and applies each
// stored value once, so that it rewrites nothing the user stored: an index
// outside its list shows the list's first entry and stays stored.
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

class MoxSession;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QCommandLinkButton;
class QLabel;
class QPushButton;
class QTabWidget;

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

 private:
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
