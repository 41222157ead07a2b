// The owner of the open chat windows. For each chat the model starts (the
// user asks for one, or a text arrives) it shows a window of its own with
// the chat's text pane, raised when it is open already; a window the user
// closed is only hidden, keeps its transcript and comes back with the next
// received line. It goes when the chat ends. Windows made here or registered with it are closed
// together when the session ends (sign-out or a closed session), between
// resetStarted() and resetFinished().
//
// UI thread only; made by the desktop session with the session and no
// parent, deleted by the session's destructor. The session is not owned.
#ifndef COMMON_UI_CHATWINDOWMANAGER_H_
#define COMMON_UI_CHATWINDOWMANAGER_H_

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class MoxSession;
class TextChatView;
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
  // The open window of the chat with |bareJid|, or null; and its pane.
  Window* chatWindow(const QString& bareJid) const;
  TextChatView* textChatView(const QString& bareJid) const;

  // Emits resetStarted(), closes every window, forgets them all, then
  // emits resetFinished().
  void CloseAllChatWindows();

 Q_SIGNALS:
  void resetStarted();
  void resetFinished();

 private Q_SLOTS:
  void chatStartedHandler(QString bareJid);
  void chatEndingHandler(QString bareJid);

 private:
  MoxSession* const session_;       // Not owned.
  QList<QPointer<Window>> windows_;  // Not owned; null once a window went.
  void deleteChatWindows();

  // The windows made here, by the chat's bare JID; owned, deleted when
  // their chat ends or the session resets.
  QMap<QString, QPointer<Window>> chatWindows_;
};

#endif  // COMMON_UI_CHATWINDOWMANAGER_H_
