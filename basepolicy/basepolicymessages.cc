// The chat layer of the base policy: the user's chat texts and chat states
// to roster contacts, and received chats, chat states and other messages to
// the single message subscriber. No history is kept here.
#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/jid.h"

namespace mox {
namespace policy {

namespace {

const char kCategory[] = "BasePolicy";

// The UI's activity v is the IM library's chat state v + 1.
int ActivityOfChatState(int state) {
  return state >= ChatState::COMPOSING && state <= ChatState::GONE ? state - 1 : 0;
}

bool ChatStateOfActivity(int activity, ChatState::Type* state) {
  if (activity < 0 || activity > 4) return false;
  *state = static_cast<ChatState::Type>(activity + 1);
  return true;
}

int MapMessageType(int type) {
  switch (type) {
    case MessageType::CHAT: return 3;
    case MessageType::GROUPCHAT: return 2;
    case MessageType::HEADLINE: return 1;
    default: return 0;
  }
}

std::string BareText(const std::string& jid) {
  JidPtr parsed = ParseJid(jid);
  JidPtr bare = parsed ? parsed->BareJid() : JidPtr();
  return bare ? bare->Str() : std::string();
}

}  // namespace

void BasePolicy::Subscribe(UiPolicyMessageNotifications* subscriber) {
  m_messageNotifications.Subscribe(POLICY_CALL_SITE(kCategory), subscriber);
}

void BasePolicy::Unsubscribe(UiPolicyMessageNotifications* subscriber) {
  m_messageNotifications.Unsubscribe(POLICY_CALL_SITE(kCategory), subscriber);
}

void BasePolicy::SendChat(const std::string& bareJid, const std::string& text, bool,
                          const std::string&) {
  ContactPtr contact = FindRosterContact(bareJid);
  if (!contact) return;
  if (ChatMgrPtr chat = session_->GetChatMgr()) chat->SendChatText(contact, text);
}

void BasePolicy::SendChatActivity(const std::string& bareJid, ChatActivity activity) {
  ChatState::Type state;
  if (!ChatStateOfActivity(activity, &state)) return;
  ContactPtr contact = FindRosterContact(bareJid);
  if (!contact) return;
  if (ChatMgrPtr chat = session_->GetChatMgr()) chat->SendChatState(contact, state);
}

// Without a subscriber these are dropped without a line, and the chat text
// signal is not raised either.

void BasePolicy::MessageReceived(const std::string& from, const std::string& subject,
                                 const std::string& body, MessageType::Type type) {
  m_messageNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyMessageNotifications* s) {
    s->ReceivedMessage(
        static_cast<UiPolicyMessageNotifications::MessageType>(MapMessageType(type)), from,
        subject, body, false, std::string());
  });
}

void BasePolicy::ReceivedChatState(const std::string& from, ChatState::Type state) {
  m_messageNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyMessageNotifications* s) {
    s->ReceivedChatActivity(BareText(from), static_cast<ChatActivity>(ActivityOfChatState(state)));
  });
}

void BasePolicy::ReceivedChatText(const std::string& from, const std::string& text) {
  m_messageNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyMessageNotifications* s) {
    SignalChatTextReceived(from, text);
    s->ReceivedChat(BareText(from), text, false, std::string());
  });
}

}  // namespace policy
}  // namespace mox
