/*
 * Builds the form in code and relays between its controls and the proxies of the bound chat. From
 * the robot, data arrives in stages: binding a chat requests remote audio control, the grant
 * enables the microphone group and requests the current selection, and the reported selection
 * moves the radio buttons. Towards the robot, the slots connected by name look up the proxy
 * through chat_. That pointer is the shared state: reset() needs it to drop the old connections
 * before clearing it, and setChat() resets before storing a new one.
 */
#include "Desktop/app/devicecontroldialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Desktop/app/chatrobot.h"
#include "net/xmpp/moxconstants.h"

// Each widget gets a parent here, so the dialog's Qt tree deletes them and the plain pointers need
// no cleanup.
void Ui_DeviceControlDialog::setupUi(QDialog* dialog) {
  dialog->setObjectName(QStringLiteral("DeviceControlDialog"));
  dialog->resize(400, 443);
  dialog->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  dialog->setWindowTitle(QStringLiteral("Tovo Controls"));
  verticalLayout = new QVBoxLayout(dialog);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

  micSelectGB = new QGroupBox(QStringLiteral("Microphone Selection"), dialog);
  micSelectGB->setObjectName(QStringLiteral("micSelectGB"));
  verticalLayout_7 = new QVBoxLayout(micSelectGB);
  verticalLayout_7->setObjectName(QStringLiteral("verticalLayout_7"));
  widget = new QWidget(micSelectGB);
  widget->setObjectName(QStringLiteral("widget"));
  widget->setStyleSheet(QStringLiteral("QLabel { margin-left: 16px; color: #303030; }\n"
                                       "QRadioButton { font-weight: bold; font-size: 12px; }"));
  verticalLayout_3 = new QVBoxLayout(widget);
  verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
  verticalLayout_3->setSpacing(6);
  verticalLayout_3->setContentsMargins(4, 4, 4, 4);
  allMicBtn = new QRadioButton(QStringLiteral("All Mics"), widget);
  allMicBtn->setObjectName(QStringLiteral("allMicBtn"));
  label = new QLabel(QStringLiteral("Enable full 360 degree microphone input on the Tovo. Use this "
                                    "setting to hear your environment from all directions."),
                     widget);
  label->setObjectName(QStringLiteral("label"));
  label->setWordWrap(true);
  label->setBuddy(allMicBtn);
  frontMicBtn = new QRadioButton(QStringLiteral("Front Mics Only"), widget);
  frontMicBtn->setObjectName(QStringLiteral("frontMicBtn"));
  label_2 = new QLabel(QStringLiteral("Enable front microphones on the Tovo. Use this setting in "
                                      "noisy environments to improve the quality of your "
                                      "conversation."),
                       widget);
  label_2->setObjectName(QStringLiteral("label_2"));
  label_2->setWordWrap(true);
  label_2->setBuddy(frontMicBtn);
  verticalLayout_3->addWidget(allMicBtn);
  verticalLayout_3->addWidget(label);
  verticalLayout_3->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));
  verticalLayout_3->addWidget(frontMicBtn);
  verticalLayout_3->addWidget(label_2);
  verticalLayout_7->addWidget(widget);
  verticalLayout->addWidget(micSelectGB);

  groupBox = new QGroupBox(QStringLiteral("Stair Detection"), dialog);
  groupBox->setObjectName(QStringLiteral("groupBox"));
  groupBox->setFixedHeight(65);
  horizontalLayout = new QHBoxLayout(groupBox);
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setContentsMargins(13, 13, 13, 13);
  cliffCB = new QCheckBox(QStringLiteral("Stop Tovo when a stair is detected."), groupBox);
  cliffCB->setObjectName(QStringLiteral("cliffCB"));
  warningIcon = new QLabel(groupBox);
  warningIcon->setObjectName(QStringLiteral("warningIcon"));
  const QPixmap warning(QStringLiteral(":/MoxDesktop/Resources/warningIcon.png"));
  warningIcon->setPixmap(warning);
  // A pixmap that fails to load has width 0, which would collapse the label, so 22 pixels are
  // reserved in that case.
  warningIcon->setFixedWidth(warning.isNull() ? 22 : warning.width());
  horizontalLayout->addWidget(cliffCB);
  horizontalLayout->addWidget(warningIcon);
  verticalLayout->addWidget(groupBox);
  // Takes up the leftover height, so the groups stay at the top even when setChat() hides the
  // microphone group.
  verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  // The warning shows exactly while stair detection is off.
  QObject::connect(cliffCB, &QCheckBox::toggled, warningIcon, &QLabel::setHidden);
  // Connects the on_<object name>_<signal> slots to the children found at this moment, so it must
  // come after all of them are created and named.
  QMetaObject::connectSlotsByName(dialog);
}

// The check box is already connected to on_cliffCB_toggled when reset() checks it, but chat_ is
// still null from its initializer, so that first toggle sends nothing.
DeviceControlDialog::DeviceControlDialog(QWidget* parent) : QDialog(parent) {
  ui_.setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  reset();
}

DeviceControlDialog::DeviceControlDialog(Chat* chat, QWidget* parent) : DeviceControlDialog(parent) {
  setChat(chat);
}

void DeviceControlDialog::setChat(Chat* chat) {
  reset();
  if (!chat) return;
  chat_ = chat;
  Resource* resource = chatrobot::RobotResource(chat);
  // Without a robot resource or the capability the microphone group is hidden, while the chat
  // stays bound for the stair switch.
  const bool audioControl =
      resource && resource->capabilities().contains(QString::fromStdString(jabber::NS_AUDIOCTRL.str()));
  ui_.micSelectGB->setVisible(audioControl);
  if (!audioControl) return;
  RemoteAudioControlProxy* audio = chatrobot::ProxyOf(chat, &PolicyProxy::remoteAudioControl);
  if (!audio) return;
  // Connected before the request, so an answer given at once is not missed. The connection lasts
  // until reset(), which lets later grants and revokes arrive too.
  connect(audio, &RemoteAudioControlProxy::SignalRemoteAudioControlUpdated, this,
          &DeviceControlDialog::remoteAudioControlUpdated, Qt::UniqueConnection);
  audio->RequestRemoteAudioControl(chatrobot::RobotJid(chat), true, true);
}

void DeviceControlDialog::reset() {
  if (chat_) {
    // Runs before chat_ is cleared because the old chat leads to the proxy. The wildcard drops
    // both the grant and the microphone selection connections.
    if (RemoteAudioControlProxy* audio = chatrobot::ProxyOf(chat_, &PolicyProxy::remoteAudioControl))
      disconnect(audio, nullptr, this, nullptr);
    chat_ = nullptr;
  }
  // setChecked() does not emit clicked, so on_allMicBtn_clicked does not run and no selection is
  // sent.
  ui_.allMicBtn->setChecked(true);
  ui_.micSelectGB->setEnabled(false);
  // Unbound now, so the toggle below reaches no robot.
  ui_.cliffCB->setChecked(true);
  // toggled fires only on a change, so the icon is hidden directly for a check box that was
  // already checked.
  ui_.warningIcon->setHidden(true);
}

// toggled is delivered synchronously, inside the flagged section: on_cliffCB_toggled sees the flag
// and returns, while the separate connection to the warning icon still runs. Blocking the check
// box's signals instead would leave the icon behind.
void DeviceControlDialog::enableCliffSensors(bool enabled) {
  reflecting_ = true;
  ui_.cliffCB->setChecked(enabled);
  reflecting_ = false;
}

// toggled also fires for changes made by code, hence the flag. A direct call sends |checked|
// without moving the check box.
void DeviceControlDialog::on_cliffCB_toggled(bool checked) {
  if (reflecting_ || !chat_) return;
  if (MotionControlProxy* motion = chatrobot::ProxyOf(chat_, &PolicyProxy::motionControl)) {
    motion->EnableIrObstacleAvoidance(chatrobot::CallId(chat_), checked);
  }
}

void DeviceControlDialog::remoteAudioControlUpdated(
    const std::string& fulljid, bool granted, mox::UiPolicyRemoteAudioNotifications::RevokeReason) {
  // Only the bound robot's grant counts: another robot's or another
  // resource's leaves the group as it is.
  const std::string robot = chatrobot::RobotJid(chat_);
  // Without the empty test, a chat that has no robot address would match a report carrying an
  // empty one.
  if (!chat_ || robot.empty() || robot != fulljid) return;
  ui_.micSelectGB->setEnabled(granted);
  RemoteAudioControlProxy* audio = chatrobot::ProxyOf(chat_, &PolicyProxy::remoteAudioControl);
  if (!audio) return;
  if (granted) {
    // A repeated grant adds no second connection, but it does ask for the selection again.
    connect(audio, &RemoteAudioControlProxy::SignalRemoteMicSelectionUpdated, this,
            &DeviceControlDialog::remoteMicSelectionUpdated, Qt::UniqueConnection);
    audio->RequestRemoteMicSelection(robot);
  } else {
    // Just the selection reports stop. The grant connection stays, so a later grant can enable the
    // group again.
    disconnect(audio, &RemoteAudioControlProxy::SignalRemoteMicSelectionUpdated, this,
               &DeviceControlDialog::remoteMicSelectionUpdated);
  }
}

// Moves the buttons without an echo, since the send slots listen to clicked. A selection other
// than these two leaves both buttons as they are.
void DeviceControlDialog::remoteMicSelectionUpdated(const std::string& fulljid,
                                                    mox::MicSelection::Enum selection) {
  const std::string robot = chatrobot::RobotJid(chat_);
  if (robot.empty() || robot != fulljid) return;
  if (selection == mox::MicSelection::FrontMics) ui_.frontMicBtn->setChecked(true);
  if (selection == mox::MicSelection::AllMics) ui_.allMicBtn->setChecked(true);
}

void DeviceControlDialog::selectMics(mox::MicSelection::Enum selection) {
  const std::string robot = chatrobot::RobotJid(chat_);
  RemoteAudioControlProxy* audio = chatrobot::ProxyOf(chat_, &PolicyProxy::remoteAudioControl);
  if (audio && !robot.empty()) audio->SetRemoteMicSelection(robot, selection);
}

// clicked comes from the user and not from setChecked(), so these slots need no flag like
// reflecting_. Clicking the button that is already chosen sends the same selection again.
void DeviceControlDialog::on_frontMicBtn_clicked() { selectMics(mox::MicSelection::FrontMics); }
void DeviceControlDialog::on_allMicBtn_clicked() { selectMics(mox::MicSelection::AllMics); }
