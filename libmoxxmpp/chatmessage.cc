/*
 * Turns one message stanza into the plain values the chat layer works with. ClaimMessage first
 * decides from the name, type and text sizes whether the stanza is taken, and ReadMessage then
 * pulls the fields out of a taken one. Both look at the first body and the first subject, so the
 * sizes checked are those of the texts read. Nothing is kept between calls.
 */
#include "libmoxxmpp/chatmessage.h"

#include "libmoxxmpp/xmppnames.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace mox {

namespace {

const char kChatStates[] = "http://jabber.org/protocol/chatstates";

struct NamedState {
  const char* name;
  ChatState::Type state;
};
// Searched in both directions, by name and by state. Names match exactly, case included: "Active"
// is not found and ends as UNKNOWN.
const NamedState kStates[] = {
    {"active", ChatState::ACTIVE},     {"composing", ChatState::COMPOSING},
    {"paused", ChatState::PAUSED},     {"inactive", ChatState::INACTIVE},
    {"gone", ChatState::GONE},
};

struct NamedType {
  const char* text;
  MessageType::Type type;
};
const NamedType kTypes[] = {
    {"normal", MessageType::NORMAL},     {"chat", MessageType::CHAT},
    {"groupchat", MessageType::GROUPCHAT}, {"headline", MessageType::HEADLINE},
    {"error", MessageType::ERROR},
};

// The body text of the first child named |name|, or empty.
std::string ChildText(const jabber::XmlElement* stanza, const jabber::QName& name) {
  const jabber::XmlElement* child = stanza->FirstNamed(name);
  return child ? child->BodyText() : std::string();
}

// The delay stamp: the old "jabber:x:delay" one, else the one current
// servers write ("urn:xmpp:delay"); empty when the message was not delayed.
std::string DelayStamp(const jabber::XmlElement* stanza) {
  // An old-style element settles the matter even when it has no stamp: the newer one is then not
  // consulted.
  if (const jabber::XmlElement* x = stanza->FirstNamed(jabber::QN_DELAY_X))
    return x->Attr(jabber::QN_STAMP);
  if (const jabber::XmlElement* d = stanza->FirstNamed(QN_URN_DELAY))
    return d->Attr(jabber::QN_STAMP);
  return std::string();
}

// The chat state's element name: the first chat-states child whatever its
// name, else the first child of an old event element.
std::string StateName(const jabber::XmlElement* stanza) {
  if (const jabber::XmlElement* s = stanza->FirstWithNamespace(kChatStates))
    return s->Name().LocalPart();
  // An event whose first child is "composing" ends as COMPOSING, one that starts with "id" as
  // UNKNOWN, and one without children as NONE.
  if (const jabber::XmlElement* x = stanza->FirstNamed(QN_EVENT_X)) {
    if (const jabber::XmlElement* first = x->FirstElement()) return first->Name().LocalPart();
  }
  return std::string();
}

}  // namespace

ChatState::Type ChatStateFromString(const std::string& name) {
  if (name.empty()) return ChatState::NONE;
  for (const NamedState& s : kStates)
    if (name == s.name) return s.state;
  return ChatState::UNKNOWN;
}

std::string ChatStateToString(ChatState::Type state) {
  for (const NamedState& s : kStates)
    if (state == s.state) return s.name;
  return std::string();
}

MessageType::Type MessageTypeFromString(const std::string& text) {
  if (text.empty()) return MessageType::NONE;
  for (const NamedType& t : kTypes)
    if (text == t.text) return t.type;
  return MessageType::UNKNOWN;
}

std::string MessageTypeToString(MessageType::Type type) {
  for (const NamedType& t : kTypes)
    if (type == t.type) return t.text;
  return std::string();
}

MessageClaim ClaimMessage(const jabber::XmlElement* stanza, size_t max_text_bytes) {
  if (stanza->Name() != jabber::QN_MESSAGE) return MessageClaim::LEFT;
  const jabber::XmlElement* body = stanza->FirstNamed(jabber::QN_BODY);
  const jabber::XmlElement* subject = stanza->FirstNamed(jabber::QN_SUBJECT);
  // A chat message passes with no texts at all, since it may carry only a chat state; a groupchat
  // with neither body nor subject is left.
  if (stanza->Attr(jabber::QN_TYPE) != jabber::STR_CHAT && !body && !subject)
    return MessageClaim::LEFT;
  // The bound itself is allowed: at 32768, a body of 32768 bytes is taken and one of 32769 is
  // refused.
  if ((body && body->BodyText().size() > max_text_bytes) ||
      (subject && subject->BodyText().size() > max_text_bytes))
    return MessageClaim::TOO_LONG;
  return MessageClaim::TAKEN;
}

ReceivedMessage ReadMessage(const jabber::XmlElement* stanza, const std::string& server_domain) {
  ReceivedMessage m;
  m.from = stanza->Attr(jabber::QN_FROM);
  m.body = ChildText(stanza, jabber::QN_BODY);
  // Missing and unknown types stay apart: only NONE can become a headline below, so type "foo"
  // from the server remains UNKNOWN.
  m.type = MessageTypeFromString(stanza->Attr(jabber::QN_TYPE));
  // A message without a type from the server itself is its announcement.
  if (m.type == MessageType::NONE && (m.from.empty() || m.from == server_domain))
    m.type = MessageType::HEADLINE;
  m.stamp = DelayStamp(stanza);
  // The subject of a chat message is not read and stays empty; other types keep the state NONE.
  if (m.type == MessageType::CHAT)
    m.state = ChatStateFromString(StateName(stanza));
  else
    m.subject = ChildText(stanza, jabber::QN_SUBJECT);
  return m;
}

}  // namespace mox
