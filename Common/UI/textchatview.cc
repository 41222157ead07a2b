/*
 * Builds the chat pane and keeps it in step with one chat at a time. setChat() swaps the chat's
 * signal connections, and textControlChangedHandler() swaps those of its text control whenever
 * that object changes. Typed text goes through sendText() to the control and is echoed in the
 * message view, while received lines arrive through showReceived() and notices through
 * showStatus(). These three share lastDirection_, which decides whether a line continues the run
 * above it or opens a new one. Until setChat() is given a chat, typing sends nothing.
 */
#include "Common/UI/textchatview.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "Common/Application/accountdetails.h"
#include "Common/Application/avatar.h"
#include "Common/Application/chat.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/UI/messagestyle.h"
#include "Common/UI/messageview.h"
#include "Common/UI/multilineedit.h"
#include "net/xmpp/moxconstants.h"

namespace {

// When the last offline notice was shown; invalid when it is forgotten.
QElapsedTimer& OfflineNoticeClock() {
  // One clock serves the whole process. A default-constructed QElapsedTimer is invalid, so the
  // first offline notice is due at once.
  static QElapsedTimer clock;
  return clock;
}

// The "ap" part switches the hours to the 12-hour clock: 14:05 becomes "02:05:pm".
QString Now() { return QTime::currentTime().toString("hh:mm:ap"); }

// A picture's cache file as an address the page can load.
QString PictureUrl(const QString& fileName) {
  // Empty stays empty, because ownIconPath() and contactIconPath() test for that to choose the
  // default picture.
  return fileName.isEmpty() ? QString() : QUrl::fromLocalFile(fileName).toString();
}

// The rules select by object name, so "#sendTextEdit" must match the name set in buildForm(). The
// border widths equal the slices cut from the picture, which keeps its corners unscaled.
const char kSendTextEditStyle[] =
    "#sendTextEdit {\n\tbackground: transparent;\n"
    "\tborder-image: url(:/MoxDesktop/Resources/roundedFrame2.png) 5 7 5 7;\n"
    "\tborder-width: 5px 7px 5px 7px;\n"
    "\tpadding-left: -5px;\n\tpadding-right: -5px;\n"
    "\tpadding-top: -4px;\n\tpadding-bottom: -4px;\n}\n"
    "#sendTextEdit:focus {\n"
    "\tborder-image: url(:/MoxDesktop/Resources/roundedFrame2active.png) 5 7 5 7;\n}\n";

}  // namespace

// The timer is left repeating, not single-shot, which is what makes activityTimeout() report again
// and again while text waits.
TextChatView::TextChatView(QWidget* parent) : QWidget(parent) {
  buildForm();
  activityTimer_ = new QTimer(this);
  connect(activityTimer_, &QTimer::timeout, this, &TextChatView::activityTimeout);
  setMinimumSize(250, 75);
}

// Ends delivery before the child widgets are destroyed. The QObject destructor would drop the
// connections too, but only after the children are gone.
TextChatView::~TextChatView() {
  dropConnections(&textConnections_);
  dropConnections(&chatConnections_);
}

// The object names are functional: the style sheets select by them, and the by-name connection at
// the end finds the field's slots through "sendTextEdit". Renaming one means changing its style
// rule and slot names as well.
void TextChatView::buildForm() {
  setObjectName("TextChatPanel");
  setWindowTitle("TextChatPanel");
  resize(506, 449);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setStyleSheet("#TextChatPanel {\n\tbackground:transparent;\n}\n\n");
  auto* verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName("verticalLayout");
  auto* wrapper = new QFrame(this);
  wrapper->setObjectName("wrapper");
  wrapper->setFrameShape(QFrame::StyledPanel);
  wrapper->setFrameShadow(QFrame::Raised);
  wrapper->setStyleSheet("#wrapper {\n\tborder:none;\n\tbackground: rgb(25,25,25);\n}");
  verticalLayout->addWidget(wrapper);
  auto* verticalLayout2 = new QVBoxLayout(wrapper);
  verticalLayout2->setObjectName("verticalLayout_2");
  auto* messageViewFrame = new QFrame(wrapper);
  messageViewFrame->setObjectName("messageViewFrame");
  messageViewFrame->setFrameShape(QFrame::StyledPanel);
  messageViewFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  messageViewFrame->setStyleSheet(
      "#messageViewFrame {\n\tbackground-color: transparent;\n\tborder: none;\n"
      "\tpadding: 0px;\n\tbackground: white;\n}");
  auto* gridLayout = new QGridLayout(messageViewFrame);
  gridLayout->setObjectName("gridLayout");
  messageView_ = new MessageView(messageViewFrame);
  messageView_->setObjectName("messageView");
  messageView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  gridLayout->addWidget(messageView_, 0, 0);
  auto* sendTextWrapper = new QFrame(wrapper);
  sendTextWrapper->setObjectName("sendTextWrapper");
  sendTextWrapper->setFrameShape(QFrame::StyledPanel);
  sendTextWrapper->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sendTextWrapper->setMinimumSize(0, 0);
  sendTextWrapper->setMaximumSize(16777215, 16777215);
  sendTextWrapper->setStyleSheet(
      "#sendTextWrapper { \t\n\tborder:none;\n\tpadding: 8px 8px;\n"
      "\tbackground-color:#f0f0f0;\n\tbackground: white;\n}");
  auto* gridLayout3 = new QGridLayout(sendTextWrapper);
  gridLayout3->setObjectName("gridLayout_3");
  sendTextEdit_ = new MultiLineEdit(sendTextWrapper);
  sendTextEdit_->setObjectName("sendTextEdit");
  sendTextEdit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  sendTextEdit_->setAcceptDrops(false);
  sendTextEdit_->setFrameShape(QFrame::StyledPanel);
  sendTextEdit_->setFrameShadow(QFrame::Sunken);
  sendTextEdit_->setBackgroundVisible(false);
  sendTextEdit_->setStyleSheet(kSendTextEditStyle);
  gridLayout3->addWidget(sendTextEdit_, 0, 0);
  verticalLayout2->addWidget(messageViewFrame);
  verticalLayout2->addWidget(sendTextWrapper);
  // Layouts start with margins and spacing from the style; zeroing them leaves the distances to
  // the style sheets' padding. The casts give the list one element type, since the box and grid
  // pointers differ.
  for (QLayout* l : {static_cast<QLayout*>(verticalLayout), static_cast<QLayout*>(verticalLayout2),
                     static_cast<QLayout*>(gridLayout), static_cast<QLayout*>(gridLayout3)}) {
    l->setSpacing(0);
    l->setContentsMargins(0, 0, 0, 0);
  }
  // The slots named after the field's signals; the inherited textChanged()
  // is the one the pane listens to.
  QMetaObject::connectSlotsByName(this);
}

// Disconnecting a connection whose sender has already been destroyed does nothing, so the lists
// may hold stale entries.
void TextChatView::dropConnections(QList<QMetaObject::Connection>* connections) {
  for (const QMetaObject::Connection& c : *connections) disconnect(c);
  connections->clear();
}

// Old connections go first, so binding the same chat twice does not deliver its lines twice. With
// null the function stops before initPage(), so the old transcript stays visible.
void TextChatView::setChat(Chat* chat) {
  dropConnections(&textConnections_);
  dropConnections(&chatConnections_);
  chat_ = chat;
  if (!chat) return;
  lastDirection_ = 0;
  Contact* contact = chat->contact();
  messageView_->initPage(contact ? contact->displayName() : chat->bareJid());
  if (MoxSession* session = chat->session()) {
    chatConnections_ << connect(session->accountDetails()->avatar(), &Avatar::avatarChanged, this,
                                &TextChatView::accountAvatarChanged);
  }
  chatConnections_ << connect(chat, &Chat::textControlChanged, this,
                              &TextChatView::textControlChangedHandler);
  // A chat may have no contact. The page is then titled with the bare JID, and no presence or
  // picture changes are followed.
  if (contact) {
    chatConnections_ << connect(contact, &Contact::avatarChanged, this,
                                &TextChatView::contactAvatarChanged);
    chatConnections_ << connect(contact, &Contact::presenceChanged, this,
                                &TextChatView::presenceChanged);
  }
  // The signal reports only later changes, so the control the chat already has is picked up by a
  // direct call.
  textControlChangedHandler();
}

// Dropping the old control's connections first ensures that lines are taken from the current
// control alone. When there is none, the run ends and the next line opens a new block.
void TextChatView::textControlChangedHandler() {
  dropConnections(&textConnections_);
  TextControl* text = chat_ ? chat_->textControl() : nullptr;
  if (!text) {
    lastDirection_ = 0;
    return;
  }
  textConnections_ << connect(text, &TextControl::incomingChat, this,
                              &TextChatView::incomingChatHandler);
  textConnections_ << connect(text, &TextControl::incomingMessage, this,
                              &TextChatView::incomingMessageHandler);
  // Signal and slot are both overloaded, so qOverload has to name the variant on each side.
  textConnections_ << connect(
      text, qOverload<TextControl::ChatActivity>(&TextControl::incomingActivity), this,
      qOverload<TextControl::ChatActivity>(&TextChatView::incomingActivityHandler));
  textConnections_ << connect(text, qOverload<QString>(&TextControl::incomingActivity), this,
                              qOverload<QString>(&TextChatView::incomingActivityHandler));
}

// Sends the trimmed line and echoes it locally. The timer is stopped first, so no paused report
// follows a line that has just gone out.
void TextChatView::sendText(const QString& typed) {
  const QString text = typed.trimmed();
  if (text.isEmpty() || !chat_) return;
  if (activityTimer_->isActive()) activityTimer_->stop();
  TextControl* control = chat_->textControl();
  if (!control) return;
  control->sendChat(text, false, QString());
  ChatMessage message;
  if (MoxSession* session = chat_->session()) {
    message.sender = Jid(session->accountDetails()->userName()).bare();
  }
  message.message = text;
  message.userIconPath = ownIconPath();
  message.time = Now();
  // Sending twice, receiving once and sending again gives Outgoing, OutgoingNext, Incoming,
  // Outgoing.
  if (lastDirection_ == 1) {
    message.type = ChatMessage::OutgoingNext;
  } else {
    lastDirection_ = 1;
    message.type = ChatMessage::Outgoing;
  }
  messageView_->appendMessage(message);
  // Clearing the field emits textChanged(), so on_sendTextEdit_textChanged() runs here and reports
  // the active state, after the line has been sent.
  sendTextEdit_->clear();

  Contact* contact = chat_->contact();
  if (!contact) return;
  // The name goes into a notice that is itself shown unencoded.
  const QString name = MessageStyle::encode(contact->displayName(), false);
  // Sends to an offline contact at 0, 3000 and 5000 ms give a notice, none, and a notice. As the
  // clock is shared, a notice for one contact also holds back one for another, while a send to a
  // contact with an active resource resets it for all.
  QElapsedTimer& clock = OfflineNoticeClock();
  bool offlineShown = false;
  if (!contact->activeResource()) {
    if (!clock.isValid() || clock.elapsed() >= kOfflineNoticeMs) {
      control->appendStatusMessage(
          QString("%1 is offline. Your messages will not be delivered.").arg(name));
      clock.start();
      offlineShown = true;
    }
  } else {
    clock.invalidate();
  }
  // At most one notice follows a line. If the offline notice was held back by the clock,
  // offlineShown is still false and this one may appear.
  if (!offlineShown &&
      contact->capabilities().contains(QString::fromStdString(jabber::NS_MOX_MIRLA.str())) &&
      !chat_->inCall()) {
    control->appendStatusMessage(
        QString("<font color='#770000'>You must be in a call with %1 to send messages.</font>")
            .arg(name));
  }
}

void TextChatView::on_sendTextEdit_returnPressed() { sendText(sendTextEdit_->toPlainText()); }

// Every change restarts the timer, so the pause counts from the last one: changes at 0 and 3000 ms
// give the paused report at 7000 ms, not at 4000. An emptied field leaves the timer stopped.
void TextChatView::on_sendTextEdit_textChanged() {
  TextControl* control = chat_ ? chat_->textControl() : nullptr;
  if (!control) return;
  if (activityTimer_->isActive()) activityTimer_->stop();
  if (!sendTextEdit_->toPlainText().isEmpty()) {
    control->sendChatActivity(TextControl::ChatComposing);
    activityTimer_->start(kActivityMs);
  } else {
    control->sendChatActivity(TextControl::ChatActive);
  }
}

// The chat and its control are looked up at each tick, since either may have changed since the
// timer was started.
void TextChatView::activityTimeout() {
  TextControl* control = chat_ ? chat_->textControl() : nullptr;
  if (control && !sendTextEdit_->toPlainText().isEmpty()) {
    control->sendChatActivity(TextControl::ChatPaused);
  }
}

// Chat and message signals are displayed alike; the markup flag and the language are ignored.
void TextChatView::incomingChatHandler(QString text, bool, QString) { showReceived(text); }

void TextChatView::incomingMessageHandler(TextControl::MessageType, QString text, bool, QString) {
  showReceived(text);
}

// The mirror of the echo in sendText(), with direction 2. The signal comes last, so its receivers
// find the line already handed to the message view.
void TextChatView::showReceived(const QString& text) {
  if (!chat_) return;
  Contact* contact = chat_->contact();
  ChatMessage message;
  message.sender = contact ? contact->displayName() : chat_->bareJid();
  message.message = text;
  message.userIconPath = contactIconPath(true);
  message.time = Now();
  if (lastDirection_ == 2) {
    message.type = ChatMessage::IncomingNext;
  } else {
    lastDirection_ = 2;
    message.type = ChatMessage::Incoming;
  }
  messageView_->appendMessage(message);
  Q_EMIT lineReceived();
}

// Resetting the direction makes the next line open a new block, even if it comes from the same
// side as the one before the notice. Unlike a chat line, a notice gets no default picture.
void TextChatView::showStatus(const QString& text, bool systemText) {
  Contact* contact = chat_ ? chat_->contact() : nullptr;
  ChatMessage message;
  message.type = ChatMessage::Status;
  message.sender = contact ? contact->displayName() : QString();
  message.message = text;
  message.time = Now();
  message.userIconPath = contactIconPath(false);
  message.systemText = systemText;
  messageView_->appendMessage(message);
  lastDirection_ = 0;
}

// Only the other side's leaving is shown; all other activity states are dropped here.
void TextChatView::incomingActivityHandler(TextControl::ChatActivity activity) {
  if (activity != TextControl::ChatGone || !chat_) return;
  Contact* contact = chat_->contact();
  showStatus((contact ? contact->displayName() : chat_->bareJid()) + " has left the conversation.",
             false);
}

void TextChatView::incomingActivityHandler(QString text) {
  if (text.isEmpty()) return;
  showStatus(text, true);
}

// A sign-in is announced only when the previous presence was offline or unknown, so becoming
// available again from another state stays silent. The last presence is recorded even when nothing
// is shown, as the next call depends on it.
void TextChatView::presenceChanged(Resource::Presence presence) {
  Contact* contact = chat_ ? chat_->contact() : nullptr;
  if (contact) {
    if (presence == Resource::Offline) {
      showStatus(contact->displayName() + " signed out", false);
    } else if (presence == Resource::Available &&
               (lastPresence_ == Resource::Offline || lastPresence_ == Resource::Unknown)) {
      showStatus(contact->displayName() + " signed in", false);
    }
  }
  lastPresence_ = presence;
}

// The flag passed to updateUserImage() names the side: false for the contact, true for the user's
// own lines.
void TextChatView::contactAvatarChanged() {
  if (chat_ && chat_->contact()) messageView_->updateUserImage(false, contactIconPath(true));
}

void TextChatView::accountAvatarChanged() {
  if (chat_ && chat_->session()) messageView_->updateUserImage(true, ownIconPath());
}

QString TextChatView::ownIconPath() const {
  QString path;
  if (chat_ && chat_->session()) {
    path = PictureUrl(chat_->session()->accountDetails()->avatar()->cacheFileName());
  }
  return path.isEmpty() ? Contact::iconUrl(nullptr, true) : path;
}

QString TextChatView::contactIconPath(bool withDefault) const {
  Contact* contact = chat_ ? chat_->contact() : nullptr;
  QString path = contact ? PictureUrl(contact->avatar()->cacheFileName()) : QString();
  if (path.isEmpty() && withDefault) path = Contact::iconUrl(contact, true);
  return path;
}

void TextChatView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  sendTextEdit_->setFocus();
}

// Returning to the window puts the cursor back in the field. The event still goes on to the base
// class.
bool TextChatView::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) sendTextEdit_->setFocus();
  return QWidget::event(e);
}
