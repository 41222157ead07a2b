// The XMPP task that receives every message stanza the IM library deals
// with and sends the chat manager's chat texts and chat states. Messages of
// type chat are reported with their chat state (the chat-states element, or
// the old "jabber:x:event" composing request); every other message with its
// subject and type. Both reports carry the delay stamp, so that the chat
// manager can mark a message the server kept for later.
//
// Made by the chat manager on each start, on the XMPP thread, with the
// session as task parent; it lives in the client's task tree (which deletes
// it) until the client closes or RequestStop. Its signals are raised on the XMPP
// thread. What a peer fills is bounded here: a body or subject longer than
// kMaxTextBytes and the stanzas past kMaxQueuedMessages not yet handled are
// refused with a log line.
#ifndef LIBMOXXMPP_CHATHANDLERTASK_H_
#define LIBMOXXMPP_CHATHANDLERTASK_H_

#include <cstddef>
#include <string>

#include "libmoxxmpp/chatmessage.h"
#include "libmoxxmpp/chatmgr.h"
#include "libmoxxmpp/moxxmpptask.h"
#include "net/base/sigslot.h"

namespace mox {

class ChatHandlerTask : public MoxXmppTask {
 public:
  // A body or subject longer than this, in bytes, makes the message refused.
  static constexpr size_t kMaxTextBytes = 32 * 1024;
  // Received messages waiting for the task's step; a peer that floods the
  // stream past this loses the rest of the burst.
  static constexpr size_t kMaxQueuedMessages = 256;

  // |parent| (not owned) outlives the task. On the XMPP thread.
  explicit ChatHandlerTask(MoxXmppTaskParent* parent);

  // Claims a message of type chat, or one with a body or a subject.
  bool HandleStanza(const jabber::XmlElement* stanza) override;
  // The task ends at its next step. (Task::Stop is the runtime's own end of
  // a task, so the request has a name of its own.)
  void RequestStop();

  // Sends a chat message with |text| to |target|, with an active element
  // when |add_active|. Any thread; the stanza is copied when it has to cross
  // to the XMPP thread. RETURN_OK once given to the client on the XMPP
  // thread, MoxXmppTask::RETURN_PENDING when posted there.
  jabber::XmppReturnStatus SendChatText(const std::string& target, const std::string& text,
                                        bool add_active);
  // Sends a chat message whose only child is the element of |state|;
  // nothing for NONE or UNKNOWN. Any thread.
  void SendChatState(const std::string& target, ChatState::Type state);

  // (body, from, state, stamp): one per received message of type chat.
  sigs::signal4<const std::string&, const std::string&, ChatState::Type, const std::string&,
                sigs::multi_threaded_local>
      SignalChatMessage;
  // (subject, body, from, type, stamp): one per other received message.
  sigs::signal5<const std::string&, const std::string&, const std::string&, MessageType::Type,
                const std::string&, sigs::multi_threaded_local>
      SignalMessage;
  // The client's connection changed (a jabber::XmppEngine::State), on the
  // XMPP thread: the chat manager holds its texts while the connection is
  // being made again.
  sigs::signal1<int, sigs::multi_threaded_local> SignalConnectionState;

 protected:
  int ProcessStart() override;

 private:
  void OnConnectionState(jabber::XmppEngine::State state);

  bool stopped_ = false;
  size_t queued_ = 0;  // Claimed stanzas not taken by a step yet; XMPP thread.
};

}  // namespace mox

#endif  // LIBMOXXMPP_CHATHANDLERTASK_H_
