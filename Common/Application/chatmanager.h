// All the user's open chats: made on demand (the user starts a chat or a
// call, a call arrives, a chat text arrives), with the call manager proxy's
// call news routed to the chat of the call. Messages that are not chats
// and come from the account's own server are shown in a message box, one
// at a time; an announced program update is shown only when it is newer
// than this program.
//
// Lives on the UI thread, a child of MoxSession, which resets it when the
// session closes. It owns its chats (no Qt parent). The proxies emit on the
// policy's threads; the default connections queue their news to this thread.
#ifndef COMMON_APPLICATION_CHATMANAGER_H_
#define COMMON_APPLICATION_CHATMANAGER_H_

#include <string>

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QString>

#include "basepolicy/uipolicycallmanager.h"
#include "basepolicy/uipolicymessagemanager.h"

class Chat;
class MoxSession;


class ChatManager : public QObject {
  Q_OBJECT

 public:
  // Service messages waiting behind the one shown; more are dropped.
  static constexpr int kMaxQueuedServiceMessages = 16;

  explicit ChatManager(MoxSession* session, QObject* parent = nullptr);
  // Ends every chat.
  ~ChatManager() override;
  ChatManager(const ChatManager&) = delete;
  ChatManager& operator=(const ChatManager&) = delete;

  // In the order they were made.
  QList<Chat*> chats() const { return chats_; }
  // The first chat whose contact's JID equals |bareJid|; chats whose
  // contact was deleted are skipped. Null when none.
  Chat* findChat(const QString& bareJid) const;
  // The first chat whose call id equals |callId| exactly, or null.
  Chat* findChatByCallId(const QString& callId) const;
  // The chat with the contact of |jid|'s bare JID, made when there is none;
  // null when the roster has no such contact.
  Chat* getOrCreateChat(const QString& jid);
  // Ends |chat| (may be null), hanging up its call.
  void endChat(Chat* chat);

  // The service message shown now, or null; and how many wait behind it.
  QMessageBox* serviceMessageBox() const { return serviceBox_; }
  int queuedServiceMessages() const { return pendingServiceMessages_.size(); }
  // The program version announced updates are compared with; empty (the
  // default) reads the program's own version record.
  void setProgramVersion(const QString& version) { programVersion_ = version; }

 public Q_SLOTS:
  void reset();
  void startChat(QString bareJid, bool withAudio = false, bool withVideo = false);
  void endChat(QString bareJid);

 Q_SIGNALS:
  void chatStarting(QString bareJid);
  void chatStarted(QString bareJid);
  // startChat asked for a call and none could be placed (refused, or the
  // call library made none): no call control comes, and no chatStarted.
  void callNotPlaced(QString bareJid);
  void chatEnding(QString bareJid);
  void chatEnded(QString bareJid);
  void resetStarted();
  void resetFinished();

 private Q_SLOTS:
  void callCreatedHandler(std::string fullJid, std::string callId, bool initiator, bool audio,
                          bool video);
  void callDestroyedHandler(std::string callId, mox::CallDisposition::Enum disposition);
  void callStateChangedHandler(std::string callId,
                               mox::UiPolicyCallNotifications::CallState state);
  void receivedChatHandler(std::string fromBareJid, std::string text, bool isXhtml,
                           std::string lang);
  void receivedMessageHandler(mox::UiPolicyMessageNotifications::MessageType type,
                              std::string from, std::string subject, std::string text,
                              bool isXhtml, std::string lang);
  // Shows the next waiting service message, if any.
  void showNextServiceMessage();

 private:
  // Whether |from| is the account's server: its bare domain JID.
  bool isFromOwnServer(const QString& from) const;
  QString programVersion() const;

  MoxSession* const session_;  // Not owned; outlives this.
  QList<Chat*> chats_;         // Owned; in the order they were made.
  QString programVersion_;
  QPointer<QMessageBox> serviceBox_;  // Deletes itself when closed.
  QQueue<QPair<QString, QString>> pendingServiceMessages_;  // Title and body.
};

#endif  // COMMON_APPLICATION_CHATMANAGER_H_
