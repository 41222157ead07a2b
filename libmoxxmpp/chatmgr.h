// One-to-one text chat as the policy sees it. Chat text and chat states are
// delivered on the session's XMPP thread; the policy may call back into the
// chat manager from inside them.
#ifndef LIBMOXXMPP_CHATMGR_H_
#define LIBMOXXMPP_CHATMGR_H_

#include <memory>
#include <string>

#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/publisher.h"

namespace mox {

namespace ChatState {
enum Type {
  UNKNOWN = -1,   // An element name that is none of the states.
  NONE = 0,       // No chat-state element.
  ACTIVE = 1,     // "active"
  COMPOSING = 2,  // "composing"
  PAUSED = 3,     // "paused"
  INACTIVE = 4,   // "inactive"
  GONE = 5,       // "gone"
};
}  // namespace ChatState

namespace MessageType {
enum Type {
  UNKNOWN = -1,    // A type text that is none of these.
  NORMAL = 0,      // "normal"
  CHAT = 1,        // "chat"
  GROUPCHAT = 2,   // "groupchat"
  HEADLINE = 3,    // "headline"
  ERROR = 4,       // "error"
  NONE = 5,        // Attribute absent or empty.
};
}  // namespace MessageType

class ChatMgrNotifications {
 public:
  virtual ~ChatMgrNotifications() {}
  // |from| as the stanza gave it.
  virtual void MessageReceived(const std::string& from, const std::string& subject,
                               const std::string& body, MessageType::Type type) {}
  virtual void ReceivedChatState(const std::string& from, ChatState::Type state) {}
  virtual void ReceivedChatText(const std::string& from, const std::string& text) {}
};

class ChatMgr : public Publisher<ChatMgrNotifications> {
 public:
  virtual void SendChatText(ContactPtr contact, const std::string text) = 0;
  virtual void SendChatState(ContactPtr contact, ChatState::Type state) = 0;
};
typedef std::shared_ptr<ChatMgr> ChatMgrPtr;

}  // namespace mox

#endif  // LIBMOXXMPP_CHATMGR_H_
