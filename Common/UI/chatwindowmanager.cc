#include "Common/UI/chatwindowmanager.h"

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/moxsession.h"
#include "Common/UI/textchatview.h"
#include "Common/UI/window.h"

ChatWindowManager::ChatWindowManager(MoxSession* session, QObject* parent)
    : QObject(parent), session_(session) {
  if (session && session->chatManager()) {
    connect(session->chatManager(), &ChatManager::chatStarted, this,
            &ChatWindowManager::chatStartedHandler);
    connect(session->chatManager(), &ChatManager::chatEnding, this,
            &ChatWindowManager::chatEndingHandler);
  }
}

ChatWindowManager::~ChatWindowManager() { deleteChatWindows(); }

void ChatWindowManager::deleteChatWindows() {
  const QList<QPointer<Window>> windows = chatWindows_.values();
  chatWindows_.clear();
  for (const QPointer<Window>& w : windows) delete w.data();
}

void ChatWindowManager::addChatWindow(Window* window) {
  if (window) windows_.append(QPointer<Window>(window));
}

int ChatWindowManager::chatWindowCount() const {
  int count = 0;
  for (const QPointer<Window>& w : windows_) count += w ? 1 : 0;
  return count;
}

Window* ChatWindowManager::chatWindow(const QString& bareJid) const {
  return chatWindows_.value(bareJid).data();
}

TextChatView* ChatWindowManager::textChatView(const QString& bareJid) const {
  Window* w = chatWindow(bareJid);
  return w ? qobject_cast<TextChatView*>(w->contentWidget()) : nullptr;
}

void ChatWindowManager::chatStartedHandler(QString bareJid) {
  Chat* chat = session_->chatManager()->findChat(bareJid);
  if (!chat) return;
  Window* window = chatWindow(bareJid);
  if (!window) {
    window = new Window;
    auto* view = new TextChatView;
    window->setContentWidget(view);
    Contact* contact = chat->contact();
    window->setTitle(contact ? contact->displayName() : bareJid);
    chatWindows_.insert(bareJid, window);
    addChatWindow(window);
    // A line that arrives while the user closed the window shows it again.
    connect(view, &TextChatView::lineReceived, window, [window] {
      if (!window->isVisible()) window->show();
    });
  }
  TextChatView* view = textChatView(bareJid);
  if (view && view->chat() != chat) view->setChat(chat);
  window->show();
  window->raise();
  window->activateWindow();
}

void ChatWindowManager::chatEndingHandler(QString bareJid) {
  QPointer<Window> window = chatWindows_.take(bareJid);
  if (!window) return;
  // The chat goes right after this: the pane lets go of it first.
  if (auto* view = qobject_cast<TextChatView*>(window->contentWidget())) view->setChat(nullptr);
  window->close();
  window->deleteLater();
}

void ChatWindowManager::CloseAllChatWindows() {
  Q_EMIT resetStarted();
  // Closing may delete a window and run code that registers another: close
  // from a copy, then forget the lot.
  const QList<QPointer<Window>> windows = windows_;
  for (const QPointer<Window>& w : windows) {
    if (w) w->close();
  }
  windows_.clear();
  deleteChatWindows();
  Q_EMIT resetFinished();
}
