#include "libmoxxmpp/chatmgrimpl.h"

#include <utility>
#include <vector>

#include "libmoxxmpp/chathandlertask.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/xmpppingtask.h"
#include "net/base/thread.h"
#include "net/xmpp/xmppclient.h"

namespace mox {

namespace {

const char kChatStates[] = "http://jabber.org/protocol/chatstates";

// The bare JID text of |jid|; empty for a text that is no JID.
std::string BareOf(const std::string& jid) { return ParseJid(jid)->BareJid()->Str(); }

std::string BareOf(const ContactPtr& contact) {
  if (!contact || !contact->jid()) return std::string();
  return contact->jid()->BareJid()->Str();
}

// A ping to the server whose answer shows that the texts written before it
// were read: the server answers in the order it reads.
class ChatBarrierTask : public XmppPingTask {
 public:
  ChatBarrierTask(MoxXmppTaskParent* parent, uint64_t number)
      : XmppPingTask(parent, ChatMgrImpl::kBarrierTimeoutSeconds, std::string()),
        number_(number) {
    SignalResponse.connect(this, &ChatBarrierTask::OnAnswer);
    SignalTimeout.connect(this, &ChatBarrierTask::OnNoAnswer);
  }
  // (number, answered): on the XMPP thread.
  sigs::signal2<uint64_t, bool> SignalBarrier;

 private:
  void OnAnswer(const std::string&) { SignalBarrier(number_, true); }
  void OnNoAnswer(const std::string&) { SignalBarrier(number_, false); }
  const uint64_t number_;
};

}  // namespace

std::string WithDelayPrefix(const std::string& stamp, const std::string& body) {
  if (stamp.empty()) return body;
  return "[Originally sent " + stamp + "] " + body;
}

// Every message of the manager carries the manager itself, so a manager with
// queued messages is not destroyed before they are handled. Message 1 also
// carries one received message that is not a chat (XmppMessageData).
struct ChatMgrImpl::Payload : public netbase::MessageData {
  std::shared_ptr<ChatMgrImpl> manager;
  std::string subject;
  std::string body;
  std::string from;
  MessageType::Type type = MessageType::NONE;
};

ChatMgrImpl::ChatMgrImpl(const std::shared_ptr<Session>& session) : session_(session) {
  if (session) session->AddFeature(kChatStates);
}

ChatMgrImpl::~ChatMgrImpl() {
  // Queued messages hold the manager, so none is left to clear.
}

std::shared_ptr<SessionImpl> ChatMgrImpl::GetSession() const {
  return std::dynamic_pointer_cast<SessionImpl>(session_.lock());
}

void ChatMgrImpl::Post(bool xmpp, uint32_t id, Payload* payload) {
  std::unique_ptr<Payload> owned(payload ? payload : new Payload);
  std::shared_ptr<SessionImpl> session = GetSession();
  std::shared_ptr<ChatMgrImpl> self = weak_from_this().lock();
  if (!session || !self) return;
  netbase::Thread* thread = xmpp ? session->GetXmppThread() : session->GetNotifierThread();
  if (!thread) return;
  owned->manager = self;
  thread->Post(this, id, owned.release());
}

void ChatMgrImpl::Subscribe(const std::shared_ptr<ChatMgrNotifications>& subscriber) {
  subscribers_.Add(subscriber);
}

void ChatMgrImpl::Unsubscribe(const std::shared_ptr<ChatMgrNotifications>& subscriber) {
  subscribers_.Remove(subscriber);
}

void ChatMgrImpl::StartMoxService() {
  // No lock: the session calls this holding its own, which comes after ours.
  Post(true, MSG_START);
}

void ChatMgrImpl::StopMoxService() {
  {
    CritScope hold(&crit_);
    // The task itself is ended by the closing client.
    m_chatHandler = nullptr;
    outbox_.ConnectionLost();
    barrier_in_flight_ = 0;
  }
  Post(true, MSG_CLEAR_CHATS);
}

size_t ChatMgrImpl::chat_count() {
  CritScope hold(&crit_);
  return chats_.size();
}

std::string ChatMgrImpl::chat_target(const std::string& bare_jid) {
  CritScope hold(&crit_);
  auto it = chats_.find(bare_jid);
  return it == chats_.end() ? std::string() : it->second.target;
}

size_t ChatMgrImpl::outbox_size() {
  CritScope hold(&crit_);
  return outbox_.size();
}

// The XMPP-thread operations below make, wire and start tasks and write
// stanzas with no lock of ours held, taking it only around the records: all
// of that takes the client's signal and socket locks, and the client holds
// those while it reports a state change to us (which takes ours). The
// handler pointer changes only on this thread, so it stays valid here
// between two holds of the lock.
void ChatMgrImpl::OnStart() {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session) {
    MOX_ASSERT(session);
    return;
  }
  MOX_ASSERT(session->IsConnected());
  MOX_ASSERT(session->GetClient());
  if (!session->GetClient()) return;
  ChatHandlerTask* task = new ChatHandlerTask(session.get());
  task->SignalTaskInvalid.connect(this, &ChatMgrImpl::OnChatHandlerClosed);
  task->SignalChatMessage.connect(this, &ChatMgrImpl::OnChatText);
  task->SignalMessage.connect(this, &ChatMgrImpl::OnMessageStanza);
  task->SignalConnectionState.connect(this, &ChatMgrImpl::OnConnectionState);
  {
    CritScope hold(&crit_);
    MOX_ASSERT(!m_chatHandler);
    m_chatHandler = task;
  }
  task->Start();
  // Texts sent while the stream was down go now, those of this account.
  DropOtherAccountsTexts(session->GetAccountJid());
  Flush();
}

void ChatMgrImpl::ReportUnsent(const ChatOutbox::Text& text) {
  Payload* p = new Payload;
  p->from = text.target;
  p->body = text.text;
  p->type = MessageType::ERROR;
  Post(false, MSG_NOTIFY_MESSAGE, p);
}

void ChatMgrImpl::DropOtherAccountsTexts(const std::string& account) {
  std::deque<ChatOutbox::Text> dropped;
  {
    CritScope hold(&crit_);
    dropped = outbox_.TakeOthersThan(account);
  }
  for (const ChatOutbox::Text& text : dropped) {
    MOXLOG(3) << "Text to " << text.target << " not sent: written as " << text.account
              << ", and " << account << " signed in";
    ReportUnsent(text);
  }
}

void ChatMgrImpl::OnChatHandlerClosed(MoxXmppTask* task) {
  CritScope hold(&crit_);
  if (task != m_chatHandler) return;
  m_chatHandler = nullptr;
  outbox_.ConnectionLost();
  barrier_in_flight_ = 0;
}

void ChatMgrImpl::OnConnectionState(int state) {
  switch (state) {
    case jabber::XmppEngine::STATE_OPEN:
      Flush();
      break;
    case jabber::XmppEngine::STATE_RECONNECT:
    case jabber::XmppEngine::STATE_CLOSED: {
      // What was written on the lost connection and not answered after may
      // never have reached the server.
      CritScope hold(&crit_);
      outbox_.ConnectionLost();
      barrier_in_flight_ = 0;
      break;
    }
    default:
      break;
  }
}

void ChatMgrImpl::ClearChats() {
  CritScope hold(&crit_);
  chats_.clear();
}

void ChatMgrImpl::UpdateChatTarget(ChatRecord* record, const std::string& jid) {
  CritScope hold(&crit_);
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session || record->target == jid) return;
  record->target = jid;
  RosterPtr roster = session->GetRoster();
  ResourcePtr resource = roster ? roster->GetResource(jid) : nullptr;
  if (!resource) return;
  record->chat_states = resource->HasCapability(kChatStates) || resource->HasFeature(kChatStates);
}

void ChatMgrImpl::OnChatText(const std::string& body, const std::string& from,
                             ChatState::Type state, const std::string& stamp) {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session) return;
  const std::string key = BareOf(from);
  std::vector<std::shared_ptr<ChatMgrNotifications>> subscribers;
  {
    CritScope hold(&crit_);
    auto it = chats_.find(key);
    if (it == chats_.end()) {
      RosterPtr roster = session->GetRoster();
      ContactPtr contact = (roster && !key.empty()) ? roster->GetContact(from) : nullptr;
      // A stranger's chat is dropped without a word.
      if (!contact) return;
      if (chats_.size() >= kMaxChats) {
        MOXLOG(4) << "Chat from " << from << " dropped: " << chats_.size()
                  << " chats are open already";
        return;
      }
      ChatRecord record;
      record.contact = contact;
      record.target = BareOf(contact);
      it = chats_.emplace(key, record).first;
    }
    UpdateChatTarget(&it->second, from);
    if (state == ChatState::GONE) chats_.erase(it);
    subscribers = subscribers_.Snapshot();
  }
  const std::string text = WithDelayPrefix(stamp, body);
  for (const auto& s : subscribers) {
    GuardedCall(
        [&] {
          if (!body.empty()) s->ReceivedChatText(from, text);
          if (state != ChatState::NONE && state != ChatState::UNKNOWN)
            s->ReceivedChatState(from, state);
        },
        "Chat handler threw unknown exception");
  }
}

void ChatMgrImpl::OnMessageStanza(const std::string& subject, const std::string& body,
                                  const std::string& from, MessageType::Type type,
                                  const std::string& stamp) {
  Payload* p = new Payload;
  p->subject = subject;
  p->body = WithDelayPrefix(stamp, body);
  p->from = from;
  p->type = type;
  Post(false, MSG_NOTIFY_MESSAGE, p);
}

void ChatMgrImpl::NotifyMessageReceived(const Payload& p) {
  for (const auto& s : subscribers_.Snapshot()) s->MessageReceived(p.from, p.subject, p.body, p.type);
}

void ChatMgrImpl::SendChatText(ContactPtr contact, const std::string text) {
  const std::string key = BareOf(contact);
  if (key.empty()) return;
  bool on_xmpp_thread = false;
  std::shared_ptr<SessionImpl> session = GetSession();
  // The text belongs to the account the session names now, signed in or not.
  const std::string account = session ? session->GetAccountJid() : std::string();
  {
    CritScope hold(&crit_);
    ChatRecord scratch;
    ChatRecord* record = &scratch;
    auto it = chats_.find(key);
    if (it != chats_.end()) {
      record = &it->second;
    } else {
      scratch.contact = contact;
      UpdateChatTarget(&scratch, key);
      if (chats_.size() < kMaxChats) {
        record = &chats_.emplace(key, scratch).first->second;
      } else {
        MOXLOG(3) << "Text to " << key << " sent without a chat record: " << chats_.size()
                  << " chats are open already";
      }
    }
    ChatOutbox::Text out;
    out.target = record->target;
    out.text = text;
    out.add_active = record->chat_states && record->last_sent != ChatState::ACTIVE;
    out.account = account;
    record->last_sent = ChatState::ACTIVE;
    if (!outbox_.Add(out)) {
      MOXLOG(4) << "Text to " << out.target << " failed: " << outbox_.size()
                << " texts are waiting for the server already";
      ReportUnsent(out);
      return;
    }
    on_xmpp_thread = session && session->GetXmppThread()->IsCurrent();
  }
  if (on_xmpp_thread) {
    Flush();
  } else {
    Post(true, MSG_FLUSH);
  }
}

void ChatMgrImpl::SendChatState(ContactPtr contact, ChatState::Type state) {
  const std::string key = BareOf(contact);
  CritScope hold(&crit_);
  auto it = chats_.find(key);
  if (it == chats_.end()) return;
  ChatRecord& record = it->second;
  if (!record.chat_states || state == record.last_sent) return;
  record.last_sent = state;
  if (m_chatHandler) {
    ChatHandlerTask* task = m_chatHandler;
    std::string target = record.target;
    GuardedCall([&] { task->SendChatState(target, state); },
                "Chat state handler threw unknown exception");
  }
  if (state == ChatState::GONE) chats_.erase(key);
}

void ChatMgrImpl::Flush() {
  // A write may lose the connection and call back here (OnConnectionState),
  // so the state is read again before each text.
  while (true) {
    ChatHandlerTask* task = nullptr;
    {
      CritScope hold(&crit_);
      task = m_chatHandler;
    }
    if (!task) break;
    jabber::XmppClient* client = task->GetXmppClient();
    if (!client || client->GetState() != jabber::XmppEngine::STATE_OPEN) return;
    ChatOutbox::Text text;
    {
      CritScope hold(&crit_);
      if (!outbox_.TakeNext(&text)) break;
    }
    GuardedCall([&] { task->SendChatText(text.target, text.text, text.add_active); },
                "Chat handler threw unknown exception");
  }
  MaybeBarrier();
}

void ChatMgrImpl::MaybeBarrier() {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session || !session->GetClient()) return;
  uint64_t number = 0;
  {
    CritScope hold(&crit_);
    if (barrier_in_flight_ != 0 || !m_chatHandler) return;
    number = outbox_.Barrier();
    if (number == 0) return;
    barrier_in_flight_ = number;
  }
  ChatBarrierTask* task = new ChatBarrierTask(session.get(), number);
  task->SignalBarrier.connect(this, &ChatMgrImpl::OnBarrier);
  task->Start();
}

void ChatMgrImpl::OnBarrier(uint64_t number, bool answered) {
  {
    CritScope hold(&crit_);
    if (answered) outbox_.Confirmed(number);
    if (number != barrier_in_flight_) return;
    barrier_in_flight_ = 0;
  }
  // Texts written while this one was on its way need a barrier of their own.
  if (answered) MaybeBarrier();
}

void ChatMgrImpl::OnMessage(netbase::Message* msg) {
  std::unique_ptr<Payload> payload(static_cast<Payload*>(msg->pdata));
  msg->pdata = nullptr;
  uint32_t id = msg->message_id;
  GuardedCall(
      [&] {
        switch (id) {
          case MSG_NOTIFY_MESSAGE:
            if (!payload) {
              const netbase::MessageData* msgData = nullptr;
              MOX_ASSERT(msgData);
              break;
            }
            NotifyMessageReceived(*payload);
            break;
          case MSG_START:
            OnStart();
            break;
          case MSG_CLEAR_CHATS:
            ClearChats();
            break;
          case MSG_FLUSH:
            Flush();
            break;
          default:
            MOX_ASSERT(false);
        }
      },
      "threw unknown exception in messge handler");
  // The queue drops the manager's reference, never this handler.
  if (payload && payload->manager && netbase::Thread::Current())
    netbase::Thread::Current()->Dispose(
        new std::shared_ptr<ChatMgrImpl>(std::move(payload->manager)));
}

}  // namespace mox
