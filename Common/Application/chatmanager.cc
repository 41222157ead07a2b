/*
 * Keeps the list of open chats and turns user requests, call news and incoming messages into
 * chats, announcing each step with signals. Lookups go by contact or by call id, and
 * getOrCreateChat() makes a chat only for a JID the roster knows. A call the user places gets its
 * control when callCreatedHandler() hears of it, not in startChat(). Messages from the account's
 * own server skip the chats and appear one at a time in a message box, with the others waiting in
 * a bounded queue.
 */
#include "Common/Application/chatmanager.h"

#include <QDateTime>
#include <QMessageBox>
#include <QRegularExpression>
#include <QVersionNumber>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/chat.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/textcontrol.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "logger/logmessage.h"
#include "version/moxversion.h"

ChatManager::ChatManager(MoxSession* session, QObject* parent)
    : QObject(parent), session_(session) {
  CallManagerProxy* calls = session_->policyProxy()->callManager();
  connect(calls, &CallManagerProxy::SignalCallCreated, this, &ChatManager::callCreatedHandler);
  connect(calls, &CallManagerProxy::SignalCallDestroyed, this,
          &ChatManager::callDestroyedHandler);
  connect(calls, &CallManagerProxy::SignalCallStateChanged, this,
          &ChatManager::callStateChangedHandler);
  MessageProxy* messages = session_->policyProxy()->messageManager();
  connect(messages, &MessageProxy::SignalReceivedChat, this, &ChatManager::receivedChatHandler);
  connect(messages, &MessageProxy::SignalReceivedMessage, this,
          &ChatManager::receivedMessageHandler);
}

ChatManager::~ChatManager() { reset(); }

// A chat whose contact was deleted is passed over, so it cannot be found by JID any more; reset()
// still ends it, as it walks the list itself.
Chat* ChatManager::findChat(const QString& bareJid) const {
  const Jid jid(bareJid);
  for (Chat* chat : chats_) {
    if (chat->contact() && chat->contact()->jid() == jid) return chat;
  }
  return nullptr;
}

// A chat without a call reports an empty id and so never matches a real one.
Chat* ChatManager::findChatByCallId(const QString& callId) const {
  for (Chat* chat : chats_) {
    if (chat->callId() == callId) return chat;
  }
  return nullptr;
}

// Accepts a full or bare JID; the resource is cut off, so all resources of a contact share one
// chat. Returns null when the roster has no such contact.
Chat* ChatManager::getOrCreateChat(const QString& jid) {
  const QString bare = Jid(jid).bare();
  if (Chat* chat = findChat(bare)) return chat;
  Contact* contact = session_->buddyManager()->find(Jid(bare));
  if (!contact) return nullptr;
  auto* chat = new Chat(session_, contact);
  chats_.append(chat);
  return chat;
}

void ChatManager::endChat(Chat* chat) {
  if (!chat) return;
  // The kept text: the contact may be gone.
  const QString jid = chat->bareJid();
  Q_EMIT chatEnding(jid);
  // Unlisted before it is deleted, because the destructor hangs up and emits signals, and a slot
  // that looks up a chat then must not get one half destroyed.
  chats_.removeOne(chat);
  delete chat;
  Q_EMIT chatEnded(jid);
}

void ChatManager::endChat(QString bareJid) { endChat(findChat(bareJid)); }

// Each endChat() takes its chat off the list, which is what ends the loop. The destructor comes
// through here too, so the reset signals are also emitted then.
void ChatManager::reset() {
  Q_EMIT resetStarted();
  while (!chats_.isEmpty()) endChat(chats_.first());
  Q_EMIT resetFinished();
}

// chatStarting is not always followed by chatStarted: a missing contact or resource ends the
// attempt with a log line, and a refused call with callNotPlaced. The chat made above stays listed
// in each case.
void ChatManager::startChat(QString bareJid, bool withAudio, bool withVideo) {
  Chat* chat = getOrCreateChat(bareJid);
  if (!chat) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_INFO)
        << "ChatManager::startChat could not allocate chat object for: " << bareJid.toStdString();
    return;
  }
  Q_EMIT chatStarting(bareJid);
  if (withAudio || withVideo) {
    Contact* contact = session_->buddyManager()->find(Jid(bareJid));
    if (!contact) {
      MOX_LOG("TovoApp", mox::logger::LEVEL_INFO)
          << "ChatManager::startChat no contact found for: " << bareJid.toStdString();
      return;
    }
    if (contact->resources().isEmpty()) {
      MOX_LOG("TovoApp", mox::logger::LEVEL_INFO)
          << "ChatManager::startChat - No resource for: " << contact->jid().full().toStdString();
      return;
    }
    // Calls the first resource in the contact's list, which need not be the active one.
    const std::string full = contact->resources().first()->jid().full().toStdString();
    if (!session_->policyProxy()->callManager()->Call(full, withVideo)) {
      MOX_LOG("TovoApp", mox::logger::LEVEL_INFO)
          << "ChatManager::startChat - No call could be placed to: " << full;
      Q_EMIT callNotPlaced(bareJid);
      return;
    }
  }
  Q_EMIT chatStarted(bareJid);
}

void ChatManager::callCreatedHandler(std::string fullJid, std::string callId, bool initiator,
                                     bool audio, bool video) {
  const QString full = QString::fromStdString(fullJid);
  Chat* chat = getOrCreateChat(full);
  if (!chat) return;
  const QString bare = Jid(full).bare();
  // For a call the user placed, startChat() has already emitted chatStarting.
  if (!initiator) Q_EMIT chatStarting(bare);
  chat->startCall(full, QString::fromStdString(callId), initiator, audio, video);
  Q_EMIT chatStarted(bare);
}

// Passes remoteEnded as true, since the policy has already dropped the call and no hang-up is
// needed. The chat stays open for text. If startCall() has meanwhile replaced the call, the old id
// matches no chat and the new call is left alone.
void ChatManager::callDestroyedHandler(std::string callId,
                                       mox::CallDisposition::Enum disposition) {
  if (Chat* chat = findChatByCallId(QString::fromStdString(callId))) {
    chat->endCall(disposition, true);
  }
}

void ChatManager::callStateChangedHandler(std::string callId,
                                          mox::UiPolicyCallNotifications::CallState state) {
  Chat* chat = findChatByCallId(QString::fromStdString(callId));
  if (!chat) return;
  const int value = static_cast<int>(state);
  // Shifts the policy's numbering by one to leave 0 for NoState: 0 becomes Initiated (1), 5
  // becomes InProgress (6), 7 becomes Terminated (8), and a value outside 0 to 7 becomes NoState.
  chat->setCallState(value >= 0 && value <= 7 ? value + 1 : 0);
}

void ChatManager::receivedChatHandler(std::string fromBareJid, std::string text, bool isXhtml,
                                      std::string lang) {
  const QString from = QString::fromStdString(fromBareJid);
  if (findChat(from)) return;  // Its text control has the text already.
  // Emitted before the roster is consulted, so a sender who is not in it causes chatStarting
  // without chatStarted, and the text is not shown.
  Q_EMIT chatStarting(from);
  Chat* chat = getOrCreateChat(from);
  if (!chat) return;
  // Comes before the text is handed over, so a window opened directly on this signal is there to
  // receive it.
  Q_EMIT chatStarted(from);
  // The new text control was not connected when the text was emitted.
  chat->textControl()->receivedChatHandler(fromBareJid, text, isXhtml, lang);
}

bool ChatManager::isFromOwnServer(const QString& from) const {
  const Jid account(session_->accountDetails()->userName());
  const Jid sender(from);
  return account.isValid() && sender.isValid() && sender.node().isEmpty() &&
         sender.resource().isEmpty() &&
         sender.domain().compare(account.domain(), Qt::CaseInsensitive) == 0;
}

// A non-empty programVersion_ takes precedence over the module's version. The text is copied into
// a QString before Release(), after which |info| must not be used.
QString ChatManager::programVersion() const {
  if (!programVersion_.isEmpty()) return programVersion_;
  IMoxVersionInfo* info = GetMoxVersionInfo(MoxProgramModule());
  if (!info) return QString();
  const QString version = QString::fromStdString(info->GetVersion());
  info->Release();
  return version;
}

void ChatManager::receivedMessageHandler(mox::UiPolicyMessageNotifications::MessageType,
                                         std::string from, std::string subject,
                                         std::string text, bool, std::string) {
  const QString sender = QString::fromStdString(from);
  // Only the account's server speaks to every user this way; from anyone
  // else such a box would let a stranger put text into the program's own
  // windows.
  if (!isFromOwnServer(sender)) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "ChatManager::receivedMessageHandler ignored a message from " << from
        << ": not the account's server";
    return;
  }
  QString title = QStringLiteral("Message");
  if (!sender.isEmpty()) title += QStringLiteral(" from ") + sender;
  const QDateTime now = QDateTime::currentDateTime();
  // The body is HTML, so the subject and text are escaped; otherwise markup in them would be
  // rendered.
  QString body = QStringLiteral("<strong>Date:</strong> ") +
                 now.date().toString(QStringLiteral("ddd MMMM d yyyy")) + QStringLiteral("<br>") +
                 QStringLiteral("<strong>Time:</strong> ") +
                 now.time().toString(QStringLiteral("h:m:s ap")) + QStringLiteral("<br>");
  if (!subject.empty()) {
    body += QStringLiteral("<strong>Subject:</strong> ") +
            QString::fromStdString(subject).toHtmlEscaped() + QStringLiteral("<br>");
  }
  if (!text.empty()) body += QStringLiteral("<br>") + QString::fromStdString(text).toHtmlEscaped();

  static const QRegularExpression kUpdateTag(
      QStringLiteral("\\[VersionUpdate=(\\d+\\.\\d+\\.\\d+\\.\\d+)\\]"));
  // Escaping leaves brackets, digits and dots alone, so the tag is still found here, in the
  // subject as well as in the text.
  const QRegularExpressionMatch match = kUpdateTag.match(body);
  body.remove(kUpdateTag);
  // Versions compare by their numbers: 3.0.10.1 is newer than 3.0.9.0.
  if (match.hasMatch() && QVersionNumber::fromString(programVersion()) >=
                              QVersionNumber::fromString(match.captured(1))) {
    return;
  }

  if (serviceBox_) {
    // The limit counts waiting messages, not the box on screen. When it is reached the newest
    // message is dropped and the older ones keep their place.
    if (pendingServiceMessages_.size() >= kMaxQueuedServiceMessages) {
      MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
          << "ChatManager::receivedMessageHandler dropped a message from " << from << ": "
          << kMaxQueuedServiceMessages << " are waiting";
      return;
    }
    pendingServiceMessages_.enqueue(qMakePair(title, body));
    return;
  }
  // Goes through the queue even with no box open: a message may still be waiting between one box's
  // end and the queued call that opens the next, and the oldest must be shown first.
  pendingServiceMessages_.enqueue(qMakePair(title, body));
  showNextServiceMessage();
}

void ChatManager::showNextServiceMessage() {
  // Makes extra calls harmless. If a new message has already opened a box, the queued call from
  // the previous box ends here, and the next message waits for the new box to close.
  if (serviceBox_ || pendingServiceMessages_.isEmpty()) return;
  const QPair<QString, QString> next = pendingServiceMessages_.dequeue();
  auto* box = new QMessageBox(QMessageBox::Information, next.first, next.second, QMessageBox::Ok,
                              session_->mainWindow(),
                              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  box->setTextFormat(Qt::RichText);
  box->setWindowModality(Qt::NonModal);
  // Closing the box deletes it, and its destroyed signal then moves the queue on; without this the
  // box would only be hidden and the waiting messages would stay unseen.
  box->setAttribute(Qt::WA_DeleteOnClose);
  serviceBox_ = box;
  // Queued because destroyed is emitted from inside the old box's destructor; the next box is made
  // from the event loop, once that has finished.
  connect(box, &QObject::destroyed, this, &ChatManager::showNextServiceMessage,
          Qt::QueuedConnection);
  box->show();
}
