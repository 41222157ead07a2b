#include "Desktop/app/moxdesktopsession.h"

#include "Common/UI/chatwindowmanager.h"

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
