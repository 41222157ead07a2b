// What the chat layer reads of one received message stanza: whether it
// takes it at all, and the type, chat state, sender, texts and delay stamp
// it carries. Plain functions of the stanza, so that they are fuzzed alone.
#ifndef LIBMOXXMPP_CHATMESSAGE_H_
#define LIBMOXXMPP_CHATMESSAGE_H_

#include <cstddef>
#include <string>

#include "libmoxxmpp/chatmgr.h"

namespace jabber {
class XmlElement;
}

namespace mox {

// The chat state named |name| (the local name of a chat-states element):
// NONE for an empty name, UNKNOWN for a name that is none of the five.
ChatState::Type ChatStateFromString(const std::string& name);
// The element name of |state|; empty for NONE, UNKNOWN and other values.
std::string ChatStateToString(ChatState::Type state);
// The message type of a type attribute: NONE when absent or empty, UNKNOWN
// for a text that is none of the five.
MessageType::Type MessageTypeFromString(const std::string& text);
// The type attribute of |type|; empty for NONE, UNKNOWN and other values.
std::string MessageTypeToString(MessageType::Type type);

enum class MessageClaim {
  LEFT,      // Not a message the chat layer deals with: other handlers may take it.
  TAKEN,     // A message of type chat, or one with a body or a subject.
  TOO_LONG,  // Taken, but its body or subject passes the bound: refused.
};
// How the chat layer answers |stanza|; |max_text_bytes| bounds the body and
// the subject each.
MessageClaim ClaimMessage(const jabber::XmlElement* stanza, size_t max_text_bytes);

struct ReceivedMessage {
  MessageType::Type type = MessageType::NONE;
  ChatState::Type state = ChatState::NONE;  // For type CHAT.
  std::string from, body, subject, stamp;   // Empty when absent.
};
// Reads a taken message. A message without a type from |server_domain|
// (the domain of the user's JID) or without a from is a headline.
ReceivedMessage ReadMessage(const jabber::XmlElement* stanza, const std::string& server_domain);

}  // namespace mox

#endif  // LIBMOXXMPP_CHATMESSAGE_H_
