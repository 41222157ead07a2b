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

#include <QFrame>
#include <QString>

class MoxSession;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QCommandLinkButton;
class QLabel;
class QPushButton;
class QTabWidget;

class OptionsPanel : public QFrame {
  Q_OBJECT

 public:
  OptionsPanel(MoxSession* session, QWidget* parent);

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
};

#endif  // DESKTOP_APP_OPTIONSPANEL_H_
