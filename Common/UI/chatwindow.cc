/*
 * Shows one chat in a top-level window and keeps its title, icon and task bar alerts in step with
 * signals from the chat, its contact and the current text control. The text control's connections
 * have their own list because they are remade whenever that control changes, while the others last
 * until the close. Teardown happens in closeEvent: it cuts the connections, deletes the view,
 * drops the chat pointer and last of all ends the chat, unless closeEndedChat has marked that as
 * under way.
 */
#include "Common/UI/chatwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/UI/chatview.h"

ChatWindow::ChatWindow(MoxSession* session, Chat* chat, QWidget* parent)
    : Window(parent), m_session(session), m_chat(chat) {
  setObjectName(QStringLiteral("ChatWindow"));
  setTitle(QString());
  Contact* contact = chat ? chat->contact() : nullptr;
  if (contact) setAvatarIcon(contact->avatar()->mimeType(), contact->avatar()->image(0));
  m_chatView = new ChatView(session, chat, this);
  setContentWidget(m_chatView);
  setAttribute(Qt::WA_DeleteOnClose);
  if (contact) {
    m_connections << connect(contact, &Contact::avatarChanged, this, &ChatWindow::avatarChangedHandler)
                  << connect(contact, &Contact::nicknameChanged, this,
                             &ChatWindow::nicknameChangedHandler)
                  << connect(contact, &Contact::activeResourceChanged, this,
                             &ChatWindow::activeResourceChanged);
  }
  if (chat) {
    m_connections << connect(chat, &Chat::textControlChanged, this,
                             &ChatWindow::textControlChangedHandler)
                  << connect(chat, &Chat::callControlChanged, this,
                             &ChatWindow::callControlChangedHandler);
  }
  if (session && session->policyProxy() && session->policyProxy()->sessionManager()) {
    m_connections << connect(session->policyProxy()->sessionManager(),
                             &SessionManagerProxy::SignalSessionClosed, this, &QWidget::close);
  }
  // The signal reports later changes, so a text control the chat already has is connected here by
  // hand.
  textControlChangedHandler();
  restoreWindowGeometry();
}

ChatWindow::~ChatWindow() = default;

void ChatWindow::setTitle(const QString& suffix) {
  Contact* contact = m_chat ? m_chat->contact() : nullptr;
  const QString name = contact ? contact->displayName() : QString();
  // Both values go into one arg() call, so a name that itself contains %2 stays as it is. "Ann"
  // with "(Offline)" gives "Ann (Offline)".
  const QString title = suffix.isEmpty() ? name : QStringLiteral("%1 %2").arg(name, suffix);
  setWindowTitle(title);
  Window::setTitle(title);
}

void ChatWindow::setAvatarIcon(const QString&, const QByteArray& data) {
  QPixmap picture;
  if (data.isEmpty() || !picture.loadFromData(data)) {
    setWindowIcon(QIcon(QStringLiteral(":/MoxDesktop/Resources/TovoIcon.png")));
    return;
  }
  setWindowIcon(QIcon(picture));
}

void ChatWindow::avatarChangedHandler(QString type, const QByteArray& data) {
  setAvatarIcon(type, data);
}

void ChatWindow::nicknameChangedHandler(QString) { setTitle(QString()); }

void ChatWindow::activeResourceChanged() {
  Contact* contact = m_chat ? m_chat->contact() : nullptr;
  if (!contact) return;
  const bool online = contact->activeResource() != nullptr;
  setTitle(online ? QString() : tr("(Offline)"));
  setAvatarIcon(contact->avatar()->mimeType(), contact->avatar()->image(online ? 0 : 1));
}

// Runs once from the constructor and again at each change. The old connections go first, or a
// control handed over again would raise two alerts for one message.
void ChatWindow::textControlChangedHandler() {
  for (const QMetaObject::Connection& c : m_textConnections) disconnect(c);
  m_textConnections.clear();
  TextControl* text = m_chat ? m_chat->textControl() : nullptr;
  if (!text) return;
  m_textConnections
      << connect(text, qOverload<TextControl::ChatActivity>(&TextControl::incomingActivity), this,
                 &ChatWindow::incomingActivityHandler)
      << connect(text, &TextControl::incomingChat, this, &ChatWindow::incomingChatHandler)
      << connect(text, &TextControl::incomingMessage, this, &ChatWindow::incomingMessageHandler);
}

void ChatWindow::callControlChangedHandler() {
  // A change that leaves the chat without a call control must not bring the window forward.
  if (!m_chat || !m_chat->hasCallControl()) return;
  if (isMinimized()) showNormal();
  activateWindow();
  raise();
  QApplication::alert(this, 0);
}

void ChatWindow::incomingChatHandler(QString, bool, QString) { QApplication::alert(this, 0); }

void ChatWindow::incomingMessageHandler(TextControl::MessageType, QString, bool, QString) {
  QApplication::alert(this, 0);
}

void ChatWindow::closeEndedChat() {
  m_chatEnded = true;
  close();
}

void ChatWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && isFullScreen() && m_chatView) {
    m_chatView->setFullScreen(false);
  }
  // Accepted whatever the key, without calling the base class.
  event->accept();
}

void ChatWindow::paintEvent(QPaintEvent* event) {
  Window::paintEvent(event);
  QPainter painter(this);
  painter.fillRect(rect(), QColor(25, 25, 25));
  // One pixel smaller, because the outline reaches x + width: in a window 800 wide it ends at
  // column 799, the last one.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The teardown runs once: m_chat is null afterwards, so a second close event just saves the
// geometry and is accepted.
void ChatWindow::closeEvent(QCloseEvent* event) {
  saveWindowGeometry();
  if (m_chat && m_chat->contact()) {
    // Copied now, because m_chat is already cleared when endChat needs the address.
    const QString jid = m_chat->contact()->jid().bare();
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    for (const QMetaObject::Connection& c : m_textConnections) disconnect(c);
    m_textConnections.clear();
    if (m_chatView) {
      m_chatView->detach();
      disconnect(m_chatView, nullptr, nullptr, nullptr);
      setContentWidget(nullptr);
      delete m_chatView;
      // The window lives on until the event loop deletes it, so the key handler and chatView()
      // must find null here, not a deleted view.
      m_chatView = nullptr;
    }
    m_chat = nullptr;
    if (!m_chatEnded && m_session && m_session->chatManager()) {
      m_session->chatManager()->endChat(jid);
    }
  }
  event->accept();
}
