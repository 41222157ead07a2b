// The "Tovo Controls" dialog of a call with a robot: which of the robot's
// microphones send (all of them, or the front ones for noisy places) and
// the robot's stair detection (its IR obstacle avoidance). Bound to a chat
// it asks the robot for remote audio control; the microphone group is
// enabled only while the robot grants it.
//
// Only the user's click on the stair check box, or the local automation
// server's request (connected to on_cliffCB_toggled by the device pane),
// sends the switch to the robot: a state the robot reports
// (enableCliffSensors) moves the check box without echoing it back, and a
// reset sends nothing. Remote audio reports change the dialog only when
// they name this chat's robot.
//
// Reaches the policy only through the remote audio and motion proxies of
// the chat's session. UI thread only. Made by the robot's device pane (its
// Qt parent), which binds and resets it; the bound chat is not owned.
#ifndef DESKTOP_APP_DEVICECONTROLDIALOG_H_
#define DESKTOP_APP_DEVICECONTROLDIALOG_H_

#include <string>

#include <QDialog>

#include "basepolicy/uipolicyremoteaudiocontrol.h"
#include "basepolicy/uipolicytypes.h"

class Chat;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QRadioButton;
class QVBoxLayout;

// The dialog's form: the object names are binding (slots connect by them).
class Ui_DeviceControlDialog {
 public:
  void setupUi(QDialog* dialog);

  QVBoxLayout* verticalLayout;
  QGroupBox* micSelectGB;
  QVBoxLayout* verticalLayout_7;
  QWidget* widget;
  QVBoxLayout* verticalLayout_3;
  QRadioButton* allMicBtn;
  QLabel* label;
  QRadioButton* frontMicBtn;
  QLabel* label_2;
  QGroupBox* groupBox;
  QHBoxLayout* horizontalLayout;
  QCheckBox* cliffCB;
  QLabel* warningIcon;
};

class DeviceControlDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DeviceControlDialog(QWidget* parent = nullptr);
  DeviceControlDialog(Chat* chat, QWidget* parent);
  DeviceControlDialog(const DeviceControlDialog&) = delete;
  DeviceControlDialog& operator=(const DeviceControlDialog&) = delete;

  // Resets, then binds |chat| (null: stays unbound) and asks its robot for
  // remote audio control when the robot offers it.
  void setChat(Chat* chat);
  // Unbinds; sends nothing.
  void reset();
  Chat* chat() const { return chat_; }
  const Ui_DeviceControlDialog& ui() const { return ui_; }

 public Q_SLOTS:
  // The robot's reported stair-detection state: moves the check box (and
  // the warning icon) and sends nothing.
  void enableCliffSensors(bool enabled);
  // The user's switch (the check box) or the automation server's: sends
  // the state to the call's robot.
  void on_cliffCB_toggled(bool checked);

 private Q_SLOTS:
  void remoteAudioControlUpdated(const std::string& fulljid, bool granted,
                                 mox::UiPolicyRemoteAudioNotifications::RevokeReason reason);
  void remoteMicSelectionUpdated(const std::string& fulljid, mox::MicSelection::Enum selection);
  void on_frontMicBtn_clicked();
  void on_allMicBtn_clicked();

 private:
  void selectMics(mox::MicSelection::Enum selection);

  Ui_DeviceControlDialog ui_;
  Chat* chat_ = nullptr;  // Not owned; null while unbound.
  bool reflecting_ = false;  // The check box is being moved, not clicked.
};

#endif  // DESKTOP_APP_DEVICECONTROLDIALOG_H_
