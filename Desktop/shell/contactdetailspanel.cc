/*
 * Shows one contact at a time with buttons for chat, voice and video. showDetails always goes
 * through clear(), which undoes everything tied to the previous contact before the next is
 * connected. The contact's updated signal refills the widgets, and a button click passes the bare
 * address to the session's chat manager. For the user's own robot the panel also keeps a status
 * subscription, bound to the robot's active resource and moved along when that resource changes.
 */
#include "Desktop/shell/contactdetailspanel.h"

#include <QCommandLinkButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/presentationhelpers.h"
#include "Common/Application/resource.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"

namespace {

// The object name is more than a label: connectSlotsByName uses it to find the click handler, so
// "textBtn" leads to on_textBtn_clicked. Renaming one without the other leaves the button dead.
QCommandLinkButton* bigButton(QWidget* parent, const char* name, const char* icon,
                              const QString& text, const QString& description) {
  auto* button = new QCommandLinkButton(text, description, parent);
  button->setObjectName(QLatin1String(name));
  button->setIcon(QIcon(QLatin1String(icon)));
  button->setIconSize(QSize(36, 36));
  button->setFixedHeight(50);
  return button;
}

}  // namespace

ContactDetailsPanel::ContactDetailsPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ContactDetailsPanel"));
  resize(506, 366);
  setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* mainFrame = new QFrame(this);
  mainFrame->setObjectName(QStringLiteral("mainFrame"));
  mainFrame->setFrameShape(QFrame::StyledPanel);
  mainFrame->setStyleSheet(QStringLiteral("#mainFrame { background-color: white; border: none; }"));
  outer->addWidget(mainFrame);
  auto* mainLayout = new QVBoxLayout(mainFrame);
  container_ = new QFrame(mainFrame);
  container_->setObjectName(QStringLiteral("DetailsContainer"));
  mainLayout->addWidget(container_);
  mainLayout->addStretch();
  auto* containerLayout = new QVBoxLayout(container_);
  containerLayout->setSpacing(2);

  auto* detailsFrame = new QFrame(container_);
  detailsFrame->setObjectName(QStringLiteral("DetailsFrame"));
  auto* detailsLayout = new QHBoxLayout(detailsFrame);
  detailsLayout->setSpacing(0);
  detailsLayout->setContentsMargins(8, 8, 8, 8);
  auto* avatarFrame = new QFrame(detailsFrame);
  avatarFrame->setObjectName(QStringLiteral("AvatarFrame"));
  avatarFrame->setFixedSize(50, 50);
  auto* avatarLayout = new QVBoxLayout(avatarFrame);
  avatarLayout->setContentsMargins(0, 0, 0, 0);
  avatarView_ = new QLabel(avatarFrame);
  avatarView_->setObjectName(QStringLiteral("AvatarView"));
  // Pictures of any size are stretched to the fixed 50 by 50 frame.
  avatarView_->setScaledContents(true);
  avatarLayout->addWidget(avatarView_);
  detailsLayout->addWidget(avatarFrame, 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout;
  names->setSpacing(4);
  displayName_ = new QLabel(detailsFrame);
  displayName_->setObjectName(QStringLiteral("DisplayName"));
  // Rich text is needed for the presence icon beside the name, so anything a contact supplies must
  // be escaped before it is set here.
  displayName_->setTextFormat(Qt::RichText);
  displayName_->setStyleSheet(QStringLiteral(
      "font-size: 16px; font-weight: bold; color: #333333; padding-left: 2px; margin-top: 4px;"));
  statusMessage_ = new QLabel(detailsFrame);
  statusMessage_->setObjectName(QStringLiteral("statusMessage"));
  // Plain text, so a status message needs no escaping and cannot bring in markup.
  statusMessage_->setTextFormat(Qt::PlainText);
  statusMessage_->setWordWrap(false);
  statusMessage_->setStyleSheet(QStringLiteral("color: #666666; padding-left: 22px;"));
  names->addWidget(displayName_);
  names->addWidget(statusMessage_);
  detailsLayout->addLayout(names, 1);
  containerLayout->addWidget(detailsFrame);

  auto* buttons = new QFrame(container_);
  buttons->setObjectName(QStringLiteral("frame"));
  buttons->setFrameShape(QFrame::StyledPanel);
  buttons->setFrameShadow(QFrame::Raised);
  auto* buttonLayout = new QVBoxLayout(buttons);
  buttonLayout->setSpacing(4);
  buttonLayout->setContentsMargins(8, 4, 8, 4);
  textBtn_ = bigButton(buttons, "textBtn", ":/MoxDesktop/Resources/textIcon.png", tr("Chat"),
                       tr("Start an IM conversation"));
  callBtn_ = bigButton(buttons, "callBtn", ":/MoxDesktop/Resources/callIcon.png", tr("Voice"),
                       tr("Make a voice call"));
  videoBtn_ = bigButton(buttons, "videoBtn", ":/MoxDesktop/Resources/videoIcon.png", tr("Video"),
                        tr("Make a video call"));
  buttonLayout->addWidget(textBtn_);
  buttonLayout->addWidget(callBtn_);
  buttonLayout->addWidget(videoBtn_);
  buttonLayout->addStretch();
  containerLayout->addWidget(buttons);
  // Hidden until showDetails receives a contact.
  container_->hide();
  // Has to come after all buttons exist and carry their names, because it searches the children
  // present at this moment.
  QMetaObject::connectSlotsByName(this);
}

// Going through clear() ends a running status subscription before the panel disappears.
ContactDetailsPanel::~ContactDetailsPanel() { clear(); }

// Does nothing unless the contact is the user's own robot, has an active resource, and the
// session's proxies exist. The request names the full address of the resource active right now, so
// an unsubscribe reaches the right one only if it is sent before the resource changes. The session
// is the global instance here, while the buttons use session_.
void ContactDetailsPanel::subscribeStatus(bool subscribe) {
  MoxSession* session = MoxSession::instance();
  Contact* contact = contact_;
  if (!session || !contact || contact->type() != Contact::OwnRobot) return;
  Resource* active = contact->activeResource();
  if (!active || !session->policyProxy() || !session->policyProxy()->remoteStatusControl()) return;
  session->policyProxy()->remoteStatusControl()->SubscribeStatus(active->jid().full().toStdString(),
                                                                 subscribe);
}

void ContactDetailsPanel::clear() {
  if (!contact_) return;
  // Must precede resetting contact_, which subscribeStatus reads to find the resource.
  subscribeStatus(false);
  disconnect(contact_, nullptr, this, nullptr);
  contact_ = nullptr;
  // Without this the old picture would remain if the next contact's avatar fails to load, since
  // contactUpdatedHandler replaces it only on success.
  avatarView_->setPixmap(QPixmap());
}

// Showing the same contact again is fine: clear() drops the old connections first, so no handler
// runs twice per signal. Null empties the panel and hides it.
void ContactDetailsPanel::showDetails(Contact* contact) {
  clear();
  contact_ = contact;
  if (!contact) {
    container_->hide();
    return;
  }
  connect(contact, &Contact::updated, this, &ContactDetailsPanel::contactUpdatedHandler);
  // The signal reports later changes only, so the first fill is done by hand.
  contactUpdatedHandler();
  // Only own robots have a subscription to move, so other contacts do not need the resource
  // signals.
  if (contact->type() == Contact::OwnRobot) {
    connect(contact, &Contact::activeResourceChanging, this,
            &ContactDetailsPanel::activeResourceChanging);
    connect(contact, &Contact::activeResourceChanged, this,
            &ContactDetailsPanel::activeResourceChanged);
    subscribeStatus(true);
  }
  container_->show();
}

void ContactDetailsPanel::contactUpdatedHandler() {
  Contact* contact = contact_;
  if (!contact) return;
  QPixmap picture;
  // If the data cannot be decoded, the picture already shown for this contact stays.
  if (picture.loadFromData(contact->avatar()->image(0))) avatarView_->setPixmap(picture);
  displayName_->setText("<img src=\"" + presenceIconPath(contact).toHtmlEscaped() +
                        "\"/>&nbsp;<b style='font-size:13pt;'>" +
                        contact->displayName().toHtmlEscaped() + "</b>");
  Resource* active = contact->activeResource();
  // All three buttons depend on the active resource and are disabled without one. If it can call
  // but not do video, Chat and Voice are enabled and Video is grey.
  textBtn_->setEnabled(active);
  callBtn_->setEnabled(active && active->canCall());
  videoBtn_->setEnabled(active && active->canVideo());
  // An offline contact shows just "Offline", even if it still has a status message, and the early
  // return makes sure the previous tooltip goes too.
  if (contact->presence() == Resource::Offline) {
    statusMessage_->setText(tr("Offline"));
    statusMessage_->setToolTip(QString());
    return;
  }
  QString status = contact->statusMessage();
  // An online contact without a message of its own shows the name of its presence instead.
  if (status.isEmpty()) status = presenceName(contact->presence());
  statusMessage_->setText(status);
  // As plain text inside rich text, so that markup in it shows literally.
  statusMessage_->setToolTip(Qt::convertFromPlainText(status));
}

void ContactDetailsPanel::on_textBtn_clicked() {
  // The address is taken as a string here and lives until the handler returns, so it stays valid
  // even if a listener to actionPerformed makes the panel show another contact.
  if (contact_) textRequestHandler(contact_->jid().bare());
}

void ContactDetailsPanel::on_callBtn_clicked() {
  if (contact_) callRequestHandler(contact_->jid().bare(), false);
}

void ContactDetailsPanel::on_videoBtn_clicked() {
  if (contact_) callRequestHandler(contact_->jid().bare(), true);
}

void ContactDetailsPanel::textRequestHandler(const QString& address) {
  // Emitted before the chat starts, and also when there is no session or chat manager to start
  // one.
  Q_EMIT actionPerformed();
  if (session_ && session_->chatManager()) session_->chatManager()->startChat(address, false, false);
}

void ContactDetailsPanel::callRequestHandler(const QString& address, bool enableVideo) {
  Q_EMIT actionPerformed();
  if (session_ && session_->chatManager()) {
    // Voice and video differ only in the last argument; a text chat passes false for both flags.
    session_->chatManager()->startChat(address, true, enableVideo);
  }
}

// Relies on the contact still reporting its old resource when this signal arrives;
// activeResourceChanged then subscribes to the new one. If there is no new resource,
// subscribeStatus simply returns.
void ContactDetailsPanel::activeResourceChanging() { subscribeStatus(false); }

void ContactDetailsPanel::activeResourceChanged() { subscribeStatus(true); }
