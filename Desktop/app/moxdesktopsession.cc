/*
 * Puts the chat windows ahead of the base class at both ends of a session, so that no window
 * outlives the session it belongs to. The automation commands reduce the given id to its bare
 * form, look up that contact's window or chat view, and return false when there is none.
 */
#include "Desktop/app/moxdesktopsession.h"

#include "Common/Application/chat.h"
#include "Common/Application/jid.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "Common/UI/textchatview.h"

MoxDesktopSession::MoxDesktopSession(PolicyProxy* proxy, QWidget* mainWindow, QObject* parent)
    : MoxSession(proxy, parent),
      chatWindowManager_(new ChatWindowManager(this)),
      mainWindow_(mainWindow) {}

MoxDesktopSession::~MoxDesktopSession() {
  delete chatWindowManager_;
  chatWindowManager_ = nullptr;
}

void MoxDesktopSession::logout() {
  chatWindowManager_->CloseAllChatWindows();
  MoxSession::logout();
}

void MoxDesktopSession::SessionClosedHandler(
    mox::UiPolicySessionNotifications::SessionCloseReason reason, int extraCode) {
  chatWindowManager_->CloseAllChatWindows();
  MoxSession::SessionClosedHandler(reason, extraCode);
}

bool MoxDesktopSession::closeChatWindow(const QString& contactId) {
  ChatWindow* window = chatWindowManager_->findWindow(Jid(contactId).bare());
  if (!window) return false;
  window->close();
  return true;
}

bool MoxDesktopSession::sendChatText(const QString& contactId, const QString& text) {
  TextChatView* view = chatWindowManager_->textChatView(Jid(contactId).bare());
  if (!view) return false;
  view->sendText(text);
  return true;
}

// A window without a chat still counts as found: the result is true and the call id empty. With no
// window, |callId| is left untouched.
bool MoxDesktopSession::chatWindowCallId(const QString& contactId, QString* callId) {
  ChatWindow* window = chatWindowManager_->findWindow(Jid(contactId).bare());
  if (!window) return false;
  *callId = window->chat() ? window->chat()->callId() : QString();
  return true;
}
