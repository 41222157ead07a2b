/*
 * Builds the model's managers around one policy proxy and routes session and account events
 * between them. Opening and closing of the session arrive from the session manager proxy and set
 * loggedIn_; closing also resets chats and roster. Changes in the account details go out through
 * sendPresence, and the user's own avatar comes in from the buddy manager proxy. The managers hold
 * a pointer back to this session, which makes the order of construction and destruction matter.
 */
#include "Common/Application/moxsession.h"

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/filetransfermanager.h"
#include "Common/Application/jid.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/filetransferproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"

namespace {
MoxSession* g_session = nullptr;  // UI thread only.
}  // namespace

// The proxy must not be null, as it is used already in the initializer list. Members are
// initialized in the header's order, so chatManager_ is built while buddyManager_ is not yet set;
// its constructor must not ask the session for it.
MoxSession::MoxSession(PolicyProxy* proxy, QObject* parent)
    : QObject(parent),
      policyProxy_(proxy),
      accountDetails_(new AccountDetails(this)),
      chatManager_(new ChatManager(this, this)),
      buddyManager_(new BuddyManager(this, this)),
      fileTransferManager_(new FileTransferManager(proxy->fileTransferManager(), this, this)) {
  SessionManagerProxy* session = policyProxy_->sessionManager();
  connect(session, &SessionManagerProxy::SignalSessionOpen, this,
          &MoxSession::SessionOpenHandler);
  connect(session, &SessionManagerProxy::SignalSessionClosed, this,
          &MoxSession::SessionClosedHandler);
  connect(policyProxy_->buddyManager(), &BuddyManagerProxy::SignalReceivedAvatar, this,
          &MoxSession::SignalReceivedAvatarHandler);
  connect(accountDetails_, &AccountDetails::statusMessageChanged, this,
          &MoxSession::accountStatusMessageChangedHandler);
  connect(accountDetails_, &AccountDetails::presenceChanged, this,
          &MoxSession::accountPresenceChangedHandler);
  // Set last, so instance() never returns a session whose connections are still being made.
  g_session = this;
}

MoxSession::~MoxSession() {
  // Chats hang up and reach the buddy manager as they end, and the managers
  // call this session's virtual accessors: both must go before the
  // children's automatic deletion, which runs once this is a plain QObject.
  delete chatManager_;
  // Nulled at once, so that chatManager() returns null rather than a dangling pointer while the
  // file-transfer manager is destroyed.
  chatManager_ = nullptr;
  delete fileTransferManager_;
  fileTransferManager_ = nullptr;
  // A session made later may have taken the place already; it must stay current.
  if (g_session == this) g_session = nullptr;
}

MoxSession* MoxSession::instance() { return g_session; }

void MoxSession::logout() { policyProxy_->sessionManager()->Logout(); }

void MoxSession::SessionOpenHandler(const std::string&) { loggedIn_ = true; }

void MoxSession::SessionClosedHandler(mox::UiPolicySessionNotifications::SessionCloseReason,
                                      int) {
  // Chats go first because they still reach the buddy manager as they end; isLoggedIn() stays true
  // until both resets are done.
  chatManager_->reset();
  buddyManager_->reset();
  loggedIn_ = false;
}

void MoxSession::SignalReceivedAvatarHandler(const std::string& bareJid,
                                             const std::string& mimeType,
                                             const std::string& base64Data) {
  const Jid own(accountDetails_->userName());
  if (!own.isValid() || Jid(QString::fromStdString(bareJid)) != own) return;
  QByteArray data;
  // Data that does not decode leaves the current picture in place.
  if (!Avatar::decodeBase64(base64Data, &data)) return;
  accountDetails_->setAvatar(QString::fromStdString(mimeType), data);
}

void MoxSession::accountStatusMessageChangedHandler(QString statusMessage) {
  sendPresence(statusMessage);
}

void MoxSession::accountPresenceChangedHandler(Resource::Presence) {
  // The argument is not needed: sendPresence reads the presence type from the account details at
  // the moment of sending.
  sendPresence(accountDetails_->statusMessage());
}

void MoxSession::sendPresence(const QString& statusMessage) {
  policyProxy_->buddyManager()->SetPresence(accountDetails_->presenceType(),
                                            accountDetails_->priority(),
                                            statusMessage.toStdString());
}
