// The session's chat manager: one-to-one text chat. It keeps one chat record
// per correspondent (bare JID) with where replies go (the full JID that
// wrote last, else the bare JID) and whether that resource speaks chat
// states, turns the chat handler task's reports into notifications, and
// sends texts and chat states through the task.
//
// Threads: chat text and chat states are delivered on the XMPP thread, other
// messages on "Session Notifications"; the public operations may be called
// from any thread. One recursive lock guards the records, the outbox and the
// handler pointer; subscribers are called with no lock held. Lock order:
// chat, then session, then roster; the client's signal and socket locks come
// before it (the client reports to us holding them), so nothing is written
// to the client and no task is made with it held.
//
// A text is kept in the outbox until the server has shown it read it (see
// ChatOutbox): one sent while the stream is down waits for the next
// connection; one past the outbox's bound is reported failed, as a message
// of type error from its target. Every queued message holds the manager, so
// it is never destroyed inside its own handler.
//
// Made by the session (through a shared pointer) and kept for its lifetime.
#ifndef LIBMOXXMPP_CHATMGRIMPL_H_
#define LIBMOXXMPP_CHATMGRIMPL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "libmoxxmpp/chatmgr.h"
#include "libmoxxmpp/chatoutbox.h"
#include "libmoxxmpp/criticalsection.h"
#include "libmoxxmpp/service.h"
#include "libmoxxmpp/session.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

class MoxXmppTask;

namespace mox {

class ChatHandlerTask;
class SessionImpl;

class ChatMgrImpl : public ChatMgr,
                    public Service,
                    public sigs::has_slots<sigs::multi_threaded_local>,
                    public std::enable_shared_from_this<ChatMgrImpl>,
                    public netbase::MessageHandler {
 public:
  // Chat records kept at most; a message from one more correspondent is
  // dropped with a log line, and a text to one is sent without a record.
  static constexpr size_t kMaxChats = 1000;
  // The wait for the answer that shows the server read the texts before it.
  static constexpr int kBarrierTimeoutSeconds = 30;

  // Adds the chat-states feature to |session|'s advertised features.
  explicit ChatMgrImpl(const std::shared_ptr<Session>& session);
  ~ChatMgrImpl() override;

  // mox::Publisher
  void Subscribe(const std::shared_ptr<ChatMgrNotifications>& subscriber) override;
  void Unsubscribe(const std::shared_ptr<ChatMgrNotifications>& subscriber) override;
  // mox::ChatMgr; any thread.
  void SendChatText(ContactPtr contact, const std::string text) override;
  void SendChatState(ContactPtr contact, ChatState::Type state) override;

  // Service
  std::string GetFeatureNamespace() override { return std::string(); }
  void StartMoxService() override;
  void StopMoxService() override;

  // For tests: the records and the texts waiting for the server.
  size_t chat_count();
  std::string chat_target(const std::string& bare_jid);
  size_t outbox_size();

  // Slots of the chat handler task, on the XMPP thread.
  void OnChatText(const std::string& body, const std::string& from, ChatState::Type state,
                  const std::string& stamp);
  void OnMessageStanza(const std::string& subject, const std::string& body,
                       const std::string& from, MessageType::Type type,
                       const std::string& stamp);
  void OnChatHandlerClosed(MoxXmppTask* task);
  void OnConnectionState(int state);
  void OnBarrier(uint64_t number, bool answered);

  void OnMessage(netbase::Message* msg) override;

 private:
  enum {
    MSG_NOTIFY_MESSAGE = 1,  // To the notification thread: MessageReceived.
    MSG_START = 2,
    MSG_CLEAR_CHATS = 3,
    MSG_FLUSH = 4,           // Writes the outbox's texts.
  };
  struct ChatRecord {
    ContactPtr contact;
    ChatState::Type last_sent = ChatState::NONE;
    std::string target;
    bool chat_states = false;
  };
  struct Payload;

  std::shared_ptr<SessionImpl> GetSession() const;
  void Post(bool xmpp, uint32_t id, Payload* payload = nullptr);
  void OnStart();
  void ClearChats();
  void NotifyMessageReceived(const Payload& payload);
  // Called with the lock held.
  void UpdateChatTarget(ChatRecord* record, const std::string& jid);
  // XMPP thread, without the lock held: they write stanzas and start tasks,
  // which take the client's locks.
  void Flush();
  void MaybeBarrier();
  // Tells the subscribers that |text| was not sent: an error message from
  // its target with its text, on the notification thread.
  void ReportUnsent(const ChatOutbox::Text& text);
  // The texts another account wrote while signed out are never sent on
  // this account's stream: each is dropped and reported. XMPP thread.
  void DropOtherAccountsTexts(const std::string& account);

  CriticalSection crit_;  // Guards the members below (not the subscribers).
  std::map<std::string, ChatRecord> chats_;
  ChatOutbox outbox_;
  ChatHandlerTask* m_chatHandler = nullptr;  // Not owned: the client's task tree.
  uint64_t barrier_in_flight_ = 0;           // 0: none.
  SubscriberList<ChatMgrNotifications> subscribers_;
  const std::weak_ptr<Session> session_;
};

// "[Originally sent <stamp>] <body>" for a delayed message, else |body|.
std::string WithDelayPrefix(const std::string& stamp, const std::string& body);

}  // namespace mox

#endif  // LIBMOXXMPP_CHATMGRIMPL_H_
