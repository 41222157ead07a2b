// The owner of the open chat windows: one ChatWindow per contact, opened
// (or restored and raised when it is open) when the chat manager announces
// that a chat started, closed when the chat ends or the contact is
// removed, forgotten when it closes, and all closed together between
// resetStarted() and resetFinished() when the session resets or signs out.
//
// UI thread only; made by the desktop session with the session and no
// parent, deleted by the session's destructor. The session is not owned;
// the windows delete themselves when closed.
#ifndef COMMON_UI_CHATWINDOWMANAGER_H_
#define COMMON_UI_CHATWINDOWMANAGER_H_

#include <QList>
#include <QObject>
#include <QString>

class Chat;
class ChatWindow;
class Contact;
class MoxSession;
class TextChatView;

class ChatWindowManager : public QObject {
  Q_OBJECT

 public:
  explicit ChatWindowManager(MoxSession* session, QObject* parent = nullptr);
  // Closes every window.
  ~ChatWindowManager() override;

  MoxSession* session() const { return session_; }
  // The open windows, in the order they were opened.
  QList<ChatWindow*> windows() const { return windows_; }
  // The last open window whose contact has the JID of |bareJid|, or null.
  ChatWindow* findWindow(const QString& bareJid) const;
  // A new window for |chat|, listed and watched; null without a contact.
  ChatWindow* createWindow(Chat* chat);
  // findWindow's window as a Window, and its text pane (null without).
  ChatWindow* chatWindow(const QString& bareJid) const { return findWindow(bareJid); }
  TextChatView* textChatView(const QString& bareJid) const;

  // Emits resetStarted(), closes every window until none is listed, then
  // emits resetFinished().
  void CloseAllChatWindows();

 Q_SIGNALS:
  void resetStarted();
  void resetFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void chatStartedHandler(QString bareJid);
  void chatEndingHandler(QString bareJid);
  void buddyBeingRemoved(Contact* contact);
  void windowClosingHandler(ChatWindow* window);

 private:
  MoxSession* const session_;   // Not owned.
  QList<ChatWindow*> windows_;  // Open windows; each deletes itself.
};

#endif  // COMMON_UI_CHATWINDOWMANAGER_H_
