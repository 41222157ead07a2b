#include "Common/UI/chatwindowmanager.h"

#include "Common/UI/window.h"

ChatWindowManager::ChatWindowManager(MoxSession* session, QObject* parent)
    : QObject(parent), session_(session) {}

ChatWindowManager::~ChatWindowManager() = default;

void ChatWindowManager::addChatWindow(Window* window) {
  if (window) windows_.append(QPointer<Window>(window));
}

int ChatWindowManager::chatWindowCount() const {
  int count = 0;
  for (const QPointer<Window>& w : windows_) count += w ? 1 : 0;
  return count;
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
  Q_EMIT resetFinished();
}
