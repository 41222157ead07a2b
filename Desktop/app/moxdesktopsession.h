// The desktop program's session model: MoxSession with the owner of the
// chat windows, which it closes before each sign-out and each closed
// session and which the automation server's chat commands reach, and the
// main window the model's own boxes belong to.
//
// UI thread only; owned by the main window, made over its proxy root (not
// owned, outlives it).
#ifndef DESKTOP_APP_MOXDESKTOPSESSION_H_
#define DESKTOP_APP_MOXDESKTOPSESSION_H_

#include "Common/Application/moxsession.h"
#include "Desktop/app/remoteprocedureserver.h"

class ChatWindowManager;
class PolicyProxy;
class QWidget;

class MoxDesktopSession : public MoxSession, public RemoteProcedureChatWindows {
  Q_OBJECT

 public:
  MoxDesktopSession(PolicyProxy* proxy, QWidget* mainWindow, QObject* parent = nullptr);
  // Deletes the chat window manager, then the base goes.
  ~MoxDesktopSession() override;

  ChatWindowManager* chatWindowManager() const { return chatWindowManager_; }
  QWidget* mainWindow() const override { return mainWindow_; }

  // Each closes every chat window first.
  void logout() override;

  // The automation server's chat-window commands, through the chat window
  // manager's window of the contact.
  bool closeChatWindow(const QString& contactId) override;
  bool sendChatText(const QString& contactId, const QString& text) override;
  bool chatWindowCallId(const QString& contactId, QString* callId) override;

 public Q_SLOTS:
  void SessionClosedHandler(mox::UiPolicySessionNotifications::SessionCloseReason reason,
                            int extraCode) override;

 private:
  ChatWindowManager* chatWindowManager_;  // Owned; no Qt parent.
  QWidget* const mainWindow_;             // Not owned.
};

#endif  // DESKTOP_APP_MOXDESKTOPSESSION_H_
