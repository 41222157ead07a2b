// Chat with contacts: messages and chat states out and in. Implemented by
// the base policy; it keeps a single subscriber (the message proxy).
// Operations are called on the UI thread; notifications arrive on the
// signalling thread.
#ifndef BASEPOLICY_UIPOLICYMESSAGEMANAGER_H_
#define BASEPOLICY_UIPOLICYMESSAGEMANAGER_H_

#include <cstdint>
#include <string>

namespace mox {

class UiPolicyMessageNotifications;

class UiPolicyMessageManager {
 public:
  // A chat state; activity v is the IM library's chat state v + 1 in both
  // directions.
  enum ChatActivity : int32_t {
    ChatActive = 0,
    ChatComposing = 1,
    ChatPaused = 2,
    ChatInactive = 3,
    ChatGone = 4,
  };

  virtual ~UiPolicyMessageManager() {}
  // Sets the single subscriber (not owned).
  virtual void Subscribe(UiPolicyMessageNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyMessageNotifications* subscriber) = 0;
  virtual void SendChat(const std::string& bareJid, const std::string& text, bool isXhtml,
                        const std::string& lang) = 0;
  virtual void SendChatActivity(const std::string& bareJid, ChatActivity activity) = 0;
};

class UiPolicyMessageNotifications {
 public:
  // The type of a message that is not a chat, 0 to 3, converted from the IM
  // library's message type.
  enum MessageType : int32_t {
    MessageNormal = 0,
  };

  virtual ~UiPolicyMessageNotifications() {}
  virtual void ReceivedChat(const std::string& fromBareJid, const std::string& text, bool isXhtml,
                            const std::string& lang) = 0;
  virtual void ReceivedChatActivity(const std::string& fromBareJid,
                                    UiPolicyMessageManager::ChatActivity activity) = 0;
  virtual void ReceivedMessage(MessageType type, const std::string& from,
                               const std::string& subject, const std::string& text, bool isXhtml,
                               const std::string& lang) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYMESSAGEMANAGER_H_
