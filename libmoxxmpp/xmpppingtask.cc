/*
 * Implements both sides of the XMPP ping as task state machines. The sender's ProcessStart sends
 * the request, HandleStanza queues the matching answer, and ProcessResponse or OnTimeout signals
 * the outcome and ends the task. The responder instead returns to its start state after each
 * reply.
 */
#include "libmoxxmpp/xmpppingtask.h"

#include <memory>

#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/xmppnames.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

XmppPingTask::XmppPingTask(MoxXmppTaskParent* parent, int timeout_seconds,
                           const std::string& target)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), target_(target) {
  set_timeout_seconds(timeout_seconds);
}

int XmppPingTask::ProcessStart() {
  std::unique_ptr<jabber::XmlElement> iq(
      MakeIq(jabber::STR_GET, jabber::Jid(target_), task_id()));
  iq->AddElement(new jabber::XmlElement(mox::QN_PING, true));
  return SendStanza(iq.get()) == jabber::RETURN_OK ? STATE_RESPONSE : STATE_ERROR;
}

bool XmppPingTask::HandleStanza(const jabber::XmlElement* stanza) {
  // Sender and task id must both match, so other stanzas are left for other tasks.
  if (!MatchResponseIq(stanza, jabber::Jid(target_), task_id())) return false;
  QueueStanza(stanza);
  return true;
}

int XmppPingTask::ProcessResponse() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  // An error answer raises two signals, SignalError here and SignalResponse below, because it
  // still shows that the target was reached.
  if (type == jabber::STR_ERROR) SignalError(target_);
  MOX_ASSERT(type == jabber::STR_RESULT || type == jabber::STR_ERROR);
  SignalResponse(target_);
  return STATE_DONE;
}

int XmppPingTask::OnTimeout() {
  SignalTimeout(target_);
  return STATE_DONE;
}

XmppPingResponderTask::XmppPingResponderTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_THIRD) {}

bool XmppPingResponderTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchRequestIq(stanza, jabber::STR_GET, mox::QN_PING)) return false;
  QueueStanza(stanza);
  return true;
}

int XmppPingResponderTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  std::unique_ptr<jabber::XmlElement> result(MakeIqResult(stanza));
  if (SendStanza(result.get()) != jabber::RETURN_OK) return STATE_ERROR;
  // Goes round again for the next queued ping, until an empty queue blocks the task.
  return STATE_START;
}
