// The owner of the open chat windows. Until the chat windows themselves
// exist it holds no window of its own making: windows registered with it
// are closed together when the session ends (sign-out or a closed
// session), between resetStarted() and resetFinished().
//
// UI thread only; made by the desktop session with the session and no
// parent, deleted by the session's destructor. The session is not owned.
#ifndef COMMON_UI_CHATWINDOWMANAGER_H_
#define COMMON_UI_CHATWINDOWMANAGER_H_

#include <QList>
#include <QObject>
#include <QPointer>

class MoxSession;
class Window;

class ChatWindowManager : public QObject {
  Q_OBJECT

 public:
  explicit ChatWindowManager(MoxSession* session, QObject* parent = nullptr);
  ~ChatWindowManager() override;

  // Keeps |window| (not owned) until it is closed or goes.
  void addChatWindow(Window* window);
  int chatWindowCount() const;
  MoxSession* session() const { return session_; }

  // Emits resetStarted(), closes every window, forgets them all, then
  // emits resetFinished().
  void CloseAllChatWindows();

 Q_SIGNALS:
  void resetStarted();
  void resetFinished();

 private:
  MoxSession* const session_;       // Not owned.
  QList<QPointer<Window>> windows_;  // Not owned; null once a window went.
};

#endif  // COMMON_UI_CHATWINDOWMANAGER_H_
