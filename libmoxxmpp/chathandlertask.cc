/*
 * Holds incoming message stanzas in a bounded queue and raises one signal for each as the task
 * steps, while the sending half builds chat stanzas and hands them to SendStanza. HandleStanza
 * only claims and queues; ProcessStart later reads and reports. The count queued_ ties the two,
 * rising in the first and falling in the second.
 */
#include "libmoxxmpp/chathandlertask.h"

#include <memory>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/xmppnames.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmppclient.h"

namespace mox {

ChatHandlerTask::ChatHandlerTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_THIRD) {
  if (jabber::XmppClient* client = GetXmppClient())
    client->SignalStateChange.connect(this, &ChatHandlerTask::OnConnectionState);
}

bool ChatHandlerTask::HandleStanza(const jabber::XmlElement* stanza) {
  MessageClaim claim = ClaimMessage(stanza, kMaxTextBytes);
  if (claim == MessageClaim::LEFT) return false;
  // Claimed either way: a refused message is not left to other handlers.
  const std::string& from = stanza->Attr(jabber::QN_FROM);
  if (claim == MessageClaim::TOO_LONG) {
    MOXLOG(4) << "Message from " << from
              << " refused: its body or subject passes the bound of " << kMaxTextBytes;
    return true;
  }
  // With 256 stanzas waiting the next is refused; at 255 it is still queued and the count becomes
  // 256.
  if (queued_ >= kMaxQueuedMessages) {
    MOXLOG(4) << "Message from " << from << " refused: " << queued_
              << " messages are waiting already";
    return true;
  }
  ++queued_;
  QueueStanza(stanza);
  return true;
}

void ChatHandlerTask::RequestStop() {
  // Set before the wake, so that the step Wake brings about finds it; a task blocked on an empty
  // queue would otherwise not notice.
  stopped_ = true;
  Wake();
}

int ChatHandlerTask::ProcessStart() {
  if (stopped_) return STATE_DONE;
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  // The count is unsigned: the test keeps zero from wrapping to a huge value that would refuse
  // later messages.
  if (queued_ > 0) --queued_;
  // Without a client the domain is empty, and only an untyped message with no sender then becomes
  // a headline.
  jabber::XmppClient* client = GetXmppClient();
  const ReceivedMessage m = ReadMessage(stanza, client ? client->jid().domain() : std::string());
  if (m.type == MessageType::CHAT) {
    GuardedCall([&] { SignalChatMessage(m.body, m.from, m.state, m.stamp); },
                "Slot threw unknown exception");
  } else {
    GuardedCall([&] { SignalMessage(m.subject, m.body, m.from, m.type, m.stamp); },
                "Slot threw unknown exception");
  }
  // Asks for another step, so a burst drains one stanza at a time, with stopped_ looked at before
  // each.
  return STATE_START;
}

jabber::XmppReturnStatus ChatHandlerTask::SendChatText(const std::string& target,
                                                       const std::string& text,
                                                       bool add_active) {
  jabber::XmlElement message(jabber::QN_MESSAGE);
  message.AddAttr(jabber::QN_TO, target);
  message.AddAttr(jabber::QN_TYPE, jabber::STR_CHAT);
  // The message takes over the children made with new, while it lives on the stack itself.
  jabber::XmlElement* body = new jabber::XmlElement(jabber::QN_BODY, true);
  body->SetBodyText(text);
  message.AddElement(body);
  if (add_active) message.AddElement(new jabber::XmlElement(jabber::QN_CHATSTATE_ACTIVE));
  return SendStanza(&message);
}

void ChatHandlerTask::SendChatState(const std::string& target, ChatState::Type state) {
  std::string name = ChatStateToString(state);
  if (name.empty()) return;
  jabber::XmlElement message(jabber::QN_MESSAGE);
  message.AddAttr(jabber::QN_TO, target);
  message.AddAttr(jabber::QN_TYPE, jabber::STR_CHAT);
  message.AddElement(
      new jabber::XmlElement(jabber::QName(jabber::NS_CHATSTATE, name.c_str()), true));
  SendStanza(&message);
}

void ChatHandlerTask::OnConnectionState(jabber::XmppEngine::State state) {
  GuardedCall([&] { SignalConnectionState(state); }, "Slot threw unknown exception");
}

}  // namespace mox
