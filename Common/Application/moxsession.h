// The root of the user interface's model while the program runs: it owns
// the account details, the buddy manager, the chat manager and the
// file-transfer manager, knows the policy proxy,
// tracks whether the user is signed in, and keeps the account's own
// presence and picture in step with the policy. One at a time, reachable
// through instance().
//
// Lives on the UI thread; made by the main window, which owns it, on a
// proxy (not owned) that outlives it. The proxies emit on the policy's
// threads; the default connections queue their news to this thread.
#ifndef COMMON_APPLICATION_MOXSESSION_H_
#define COMMON_APPLICATION_MOXSESSION_H_

#include <string>

#include <QObject>
#include <QString>

#include "Common/Application/resource.h"
#include "basepolicy/uipolicysessionmanager.h"

class AccountDetails;
class BuddyManager;
class ChatManager;
class FileTransferManager;
class PolicyProxy;
class QWidget;

class MoxSession : public QObject {
  Q_OBJECT

 public:
  // Makes the children, connects them and becomes the current session.
  explicit MoxSession(PolicyProxy* proxy, QObject* parent = nullptr);
  // Ends the chats first, while the rest of the model is whole; then no
  // longer the current session.
  ~MoxSession() override;
  MoxSession(const MoxSession&) = delete;
  MoxSession& operator=(const MoxSession&) = delete;

  // The current session, or null.
  static MoxSession* instance();

  virtual AccountDetails* accountDetails() const { return accountDetails_; }
  virtual PolicyProxy* policyProxy() const { return policyProxy_; }
  virtual BuddyManager* buddyManager() const { return buddyManager_; }
  virtual ChatManager* chatManager() const { return chatManager_; }
  virtual FileTransferManager* fileTransferManager() const { return fileTransferManager_; }
  // Asks the policy to sign out; SessionClosedHandler follows.
  virtual void logout();
  virtual bool isLoggedIn() const { return loggedIn_; }

 public Q_SLOTS:
  // Signed in; the JID is not used.
  virtual void SessionOpenHandler(const std::string& fullJid);
  // Ends the chats, empties the roster and is signed out.
  virtual void SessionClosedHandler(mox::UiPolicySessionNotifications::SessionCloseReason reason,
                                    int extraCode);
  // The user's own picture (any letter case of the user name); others'
  // belong to the buddy manager.
  virtual void SignalReceivedAvatarHandler(const std::string& bareJid,
                                           const std::string& mimeType,
                                           const std::string& base64Data);
  // Each sends the account's presence, priority 103 and status message.
  virtual void accountStatusMessageChangedHandler(QString statusMessage);
  virtual void accountPresenceChangedHandler(Resource::Presence presence);

 public:
  // The window the model's own boxes belong to; none here, the desktop
  // session's main window there.
  virtual QWidget* mainWindow() const { return nullptr; }

 private:
  void sendPresence(const QString& statusMessage);

  PolicyProxy* const policyProxy_;  // Not owned.
  AccountDetails* accountDetails_;  // A child.
  ChatManager* chatManager_;        // A child.
  BuddyManager* buddyManager_;      // A child.
  FileTransferManager* fileTransferManager_;  // A child.
  bool loggedIn_ = false;
};

#endif  // COMMON_APPLICATION_MOXSESSION_H_
