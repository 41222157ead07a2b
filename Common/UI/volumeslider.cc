/*
 * Shows a small popup whose slider sets the speaker volume of a chat's robot. setChat() asks the
 * audio proxy for control, and only a grant arriving in remoteAudioControlUpdated() enables the
 * dialog and connects the level reports, which remoteSpeakerLevelUpdated() turns into slider
 * positions. The user's moves go the other way, through the slider's valueChanged slot to the
 * proxy. m_updating separates the two directions, so a position set by code is not sent out as the
 * user's choice. DetachChannel() restores the disabled state at zero, and setChat() begins with
 * it.
 */
#include "Common/UI/volumeslider.h"

#include <cmath>

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QVBoxLayout>

#include "Common/Application/jid.h"
#include "Common/Application/resource.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Desktop/app/chatrobot.h"
#include "net/xmpp/moxconstants.h"

namespace {

RemoteAudioControlProxy* AudioProxy(Chat* chat) {
  return chatrobot::ProxyOf(chat, &PolicyProxy::remoteAudioControl);
}

// The level slider position |position| stands for, as sent to the robot.
float LevelOf(int position) { return static_cast<float>(position * 5) / 100; }

QLabel* Picture(const char* name, const char* path, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFixedSize(22, 22);
  label->setPixmap(QPixmap(QString::fromLatin1(path)));
  return label;
}

}  // namespace

VolumeSlider::VolumeSlider(QWidget* parent) : VolumeSlider(nullptr, parent) {}

// The form has to exist before the event filter and DetachChannel() touch its slider and label.
// Both branches end in DetachChannel(), since setChat() calls it itself.
VolumeSlider::VolumeSlider(Chat* chat, QWidget* parent) : QDialog(parent) {
  buildForm();
  remoteSpeakerLevel_->installEventFilter(this);
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  // The queued connection hides the dialog from the event loop, after the slider's focus event has
  // been handled, not in the middle of it.
  connect(this, &VolumeSlider::hideMe, this, &QWidget::hide, Qt::QueuedConnection);
  if (chat) setChat(chat);
  else DetachChannel();
}

void VolumeSlider::buildForm() {
  setObjectName(QStringLiteral("VolumeSlider"));
  setFixedSize(400, 72);
  setStyleSheet(QStringLiteral(
      "#VolumeSlider {\n\tbackground:#232323;\n\tborder:3px solid #cccccc;\n\tborder-radius:3px;\n}"));
  auto* verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(0);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QStringLiteral("Tovo Volume"), this);
  label->setObjectName(QStringLiteral("label"));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral(
      "#label {\n\tfont-family:\"sans\";\n\tfont-size:18px;\n\tfont-weight:bold;\n\tcolor:#cccccc;\n}"));
  auto* wrapper = new QFrame(this);
  wrapper->setObjectName(QStringLiteral("wrapper"));
  wrapper->setFixedSize(400, 50);
  wrapper->setFrameShape(QFrame::StyledPanel);
  wrapper->setFrameShadow(QFrame::Raised);
  wrapper->setStyleSheet(QStringLiteral(
      "#wrapper {\n\tborder:1px solid #888888;\n\tbackground:qlineargradient(x1:0, y1:1, x2:0, "
      "y2:0, stop:0 rgba(190,190,190,255), stop:1 rgba(239,239,239,255));\n}"));
  auto* row = new QHBoxLayout(wrapper);
  row->setObjectName(QStringLiteral("horizontalLayout_4"));
  row->setSpacing(0);
  row->setContentsMargins(3, 3, 3, 3);
  remoteSpeakerLevel_ = new QSlider(Qt::Horizontal, wrapper);
  remoteSpeakerLevel_->setObjectName(QStringLiteral("remoteSpeakerLevel"));
  // Each of the 21 positions stands for 5 percent: position 7 is 35, position 20 is 100.
  remoteSpeakerLevel_->setRange(0, 20);
  remoteSpeakerLevel_->setSingleStep(1);
  remoteSpeakerLevel_->setPageStep(1);
  remoteSpeakerLevel_->setTickPosition(QSlider::NoTicks);
  remoteSpeakerLevel_->setTickInterval(5);
  remoteSpeakerLevelValue_ = new QLabel(QStringLiteral("Value"), wrapper);
  remoteSpeakerLevelValue_->setObjectName(QStringLiteral("remoteSpeakerLevelValue"));
  remoteSpeakerLevelValue_->setFixedWidth(35);
  row->addWidget(Picture("spkrLeft", ":/MoxDesktop/Resources/Speaker.png", wrapper));
  row->addWidget(remoteSpeakerLevel_);
  row->addWidget(Picture("spkrRight", ":/MoxDesktop/Resources/Sound.png", wrapper));
  row->addWidget(remoteSpeakerLevelValue_);
  verticalLayout->addWidget(label);
  verticalLayout->addWidget(wrapper);
  // This must follow the naming of the slider, as on_remoteSpeakerLevel_valueChanged() is found
  // through that object name.
  QMetaObject::connectSlotsByName(this);
}

QString VolumeSlider::valueText() const { return remoteSpeakerLevelValue_->text(); }

// Worked out from the bound chat on each call and not stored; the callers take an empty result to
// mean that there is no robot to address.
QString VolumeSlider::resourceJid() const {
  return QString::fromStdString(chatrobot::RobotJid(m_chat));
}

// If the robot is absent or lacks the audio control capability, the chat stays bound but the popup
// remains disabled at zero.
void VolumeSlider::setChat(Chat* chat) {
  DetachChannel();
  if (!chat) return;
  m_chat = chat;
  Resource* resource = chatrobot::RobotResource(chat);
  RemoteAudioControlProxy* proxy = AudioProxy(chat);
  if (!resource || !proxy ||
      !resource->capabilities().contains(QString::fromStdString(jabber::NS_AUDIOCTRL.str()))) {
    return;
  }
  // Connected before the request goes out, so that even an immediate answer is received.
  m_grantConnections.append(connect(proxy, &RemoteAudioControlProxy::SignalRemoteAudioControlUpdated,
                                    this, &VolumeSlider::remoteAudioControlUpdated));
  proxy->RequestRemoteAudioControl(resourceJid().toStdString(), true, true);
}

void VolumeSlider::DetachChannel() {
  if (m_chat) {
    for (const QMetaObject::Connection& c : m_grantConnections) disconnect(c);
    m_grantConnections.clear();
    disconnect(m_levelConnection);
    m_chat = nullptr;
  }
  setEnabled(false);
  // setValue() emits valueChanged() synchronously. The flag makes that slot return at once, so the
  // reset does not count as a move by the user, and the label therefore has to be set separately.
  m_updating = true;
  remoteSpeakerLevel_->setValue(0);
  m_updating = false;
  remoteSpeakerLevelValue_->setText(QStringLiteral("0"));
}

void VolumeSlider::remoteAudioControlUpdated(
    std::string fulljid, bool granted, mox::UiPolicyRemoteAudioNotifications::RevokeReason) {
  // A grant or revocation of another robot must not switch this popup: the
  // JID is checked before anything changes.
  RemoteAudioControlProxy* proxy = AudioProxy(m_chat);
  const QString own = resourceJid();
  // Both sides pass through Jid, so the full JIDs are compared in the same form.
  if (!m_chat || !proxy || own.isEmpty() ||
      Jid(own).full() != Jid(QString::fromStdString(fulljid)).full()) {
    return;
  }
  setEnabled(granted);
  // Without this, a second grant would add a second connection and each level report would be
  // handled twice.
  disconnect(m_levelConnection);
  if (!granted) return;
  m_levelConnection = connect(proxy, &RemoteAudioControlProxy::SignalRemoteSpeakerLevelUpdated,
                              this, &VolumeSlider::remoteSpeakerLevelUpdated);
  // Listed with the grant connections too, so that DetachChannel() drops it with them. It may then
  // be disconnected twice, which is harmless.
  m_grantConnections.append(m_levelConnection);
  proxy->RequestRemoteSpeakerLevel(own.toStdString());
}

// Applies a level reported by the robot, provided it comes from the bound one and the user is not
// dragging.
void VolumeSlider::remoteSpeakerLevelUpdated(std::string fulljid, float level) {
  const QString own = resourceJid();
  if (own.isEmpty() || Jid(own).full() != Jid(QString::fromStdString(fulljid)).full()) return;
  // The user's drag wins over a report; a level that is no number is none.
  if (remoteSpeakerLevel_->isSliderDown() || std::isnan(level)) return;
  // The robot answers the user's level with the level it now has: that is
  // the very float this position sends, and truncating 0.35f would move the
  // user's 35 back to 34, one position down. The position and its percent
  // stand.
  const int position = remoteSpeakerLevel_->value();
  if (level == LevelOf(position)) {
    remoteSpeakerLevelValue_->setText(QString::number(position * 5));
    return;
  }
  // In double, as the robot sent it: 0.35f is just below 0.35 and reads 34.
  const int percent = static_cast<int>(qBound(0.0, static_cast<double>(level), 1.0) * 100);
  m_updating = true;
  remoteSpeakerLevel_->setValue(percent / 5);
  remoteSpeakerLevelValue_->setText(QString::number(percent));
  m_updating = false;
}

// Position 7 is sent as 0.35f and labelled 35. Without a proxy or a robot JID nothing is sent and
// the label keeps its text.
void VolumeSlider::on_remoteSpeakerLevel_valueChanged(int value) {
  if (m_updating) return;
  RemoteAudioControlProxy* proxy = AudioProxy(m_chat);
  const QString own = resourceJid();
  if (!proxy || own.isEmpty()) return;
  proxy->SetRemoteSpeakerLevel(own.toStdString(), LevelOf(value));
  remoteSpeakerLevelValue_->setText(QString::number(value * 5));
}

// The slider needs the focus from the start, because its losing the focus is what closes the
// popup.
void VolumeSlider::showEvent(QShowEvent* event) {
  remoteSpeakerLevel_->setFocus();
  QDialog::showEvent(event);
}

// Only watches: the result of the base class is returned, so the slider still receives its focus
// event.
bool VolumeSlider::eventFilter(QObject* watched, QEvent* event) {
  if (watched == remoteSpeakerLevel_ && event->type() == QEvent::FocusOut) Q_EMIT hideMe();
  return QDialog::eventFilter(watched, event);
}
