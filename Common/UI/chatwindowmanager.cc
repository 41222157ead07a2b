/*
 * Opens a window when the chat manager starts a chat, or brings the existing one forward, and
 * closes it when the chat ends or the contact is removed. Closing goes through the event filter,
 * which sees the Close event before the window does, takes the window off windows_ and schedules
 * its deletion; the window's own closeEvent then lets go of the chat.
 */
#include "Common/UI/chatwindowmanager.h"

#include <QEvent>

#include "Common/Application/buddymanager.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/UI/chatview.h"
#include "Common/UI/chatwindow.h"

ChatWindowManager::ChatWindowManager(MoxSession* session, QObject* parent)
    : QObject(parent), session_(session) {
  if (session && session->chatManager()) {
    connect(session->chatManager(), &ChatManager::chatStarted, this,
            &ChatWindowManager::chatStartedHandler);
    connect(session->chatManager(), &ChatManager::chatEnding, this,
            &ChatWindowManager::chatEndingHandler);
  }
  if (session && session->buddyManager()) {
    connect(session->buddyManager(), &BuddyManager::removingBuddy, this,
            &ChatWindowManager::buddyBeingRemoved);
  }
}

ChatWindowManager::~ChatWindowManager() { CloseAllChatWindows(); }

ChatWindow* ChatWindowManager::findWindow(const QString& bareJid) const {
  const Jid jid(bareJid);
  ChatWindow* found = nullptr;
  // A window that has let go of its chat is skipped; if two match, the one added later wins.
  for (ChatWindow* w : windows_) {
    Chat* chat = w->chat();
    if (chat && chat->contact() && chat->contact()->jid() == jid) found = w;
  }
  return found;
}

ChatWindow* ChatWindowManager::createWindow(Chat* chat) {
  if (!chat || !chat->contact()) return nullptr;
  auto* window = new ChatWindow(session_, chat, nullptr);
  windows_.append(window);
  // This is how the manager learns that the user closed the window; without it windows_ would keep
  // a pointer to a deleted one.
  window->installEventFilter(this);
  return window;
}

TextChatView* ChatWindowManager::textChatView(const QString& bareJid) const {
  ChatWindow* w = findWindow(bareJid);
  return w && w->chatView() ? w->chatView()->ui().textChatView : nullptr;
}

void ChatWindowManager::CloseAllChatWindows() {
  Q_EMIT resetStarted();
  // The first entry is read afresh each round, because close() shrinks the list through the event
  // filter.
  while (!windows_.isEmpty()) {
    ChatWindow* first = windows_.first();
    first->close();
    // A window whose close was refused or that stayed listed goes anyway,
    // so that the loop ends.
    if (!windows_.isEmpty() && windows_.first() == first) windowClosingHandler(first);
  }
  windows_.clear();
  Q_EMIT resetFinished();
}

void ChatWindowManager::chatStartedHandler(QString bareJid) {
  if (ChatWindow* open = findWindow(bareJid)) {
    // Clears the minimized bit alone, so a maximized window comes back maximized.
    open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
    open->show();
    open->raise();
    open->activateWindow();
    return;
  }
  Chat* chat = session_ && session_->chatManager() ? session_->chatManager()->findChat(bareJid)
                                                    : nullptr;
  if (!chat) return;
  if (ChatWindow* window = createWindow(chat)) {
    window->show();
    window->activateWindow();
  }
}

void ChatWindowManager::chatEndingHandler(QString bareJid) {
  // The chat manager deletes the chat right after this: the window lets
  // go of it without ending it again.
  if (ChatWindow* w = findWindow(bareJid)) w->closeEndedChat();
}

void ChatWindowManager::buddyBeingRemoved(Contact* contact) {
  if (!contact) return;
  // Plain close(), unlike chatEndingHandler, so the window's closeEvent also ends the chat.
  if (ChatWindow* w = findWindow(contact->jid().bare())) w->close();
}

void ChatWindowManager::windowClosingHandler(ChatWindow* window) {
  if (!windows_.removeAll(window)) return;
  window->removeEventFilter(this);
  window->deleteLater();
}

bool ChatWindowManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close) {
    if (auto* w = qobject_cast<ChatWindow*>(watched)) windowClosingHandler(w);
    // False lets the event go on to closeEvent. The window is off the list by then, so a
    // chatEnding signal raised while it ends the chat finds no window to close again.
    return false;
  }
  return QObject::eventFilter(watched, event);
}
