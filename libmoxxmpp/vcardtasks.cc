/*
 * Asks for vCards and takes the ones the server pushes, with one way out for both. A query task
 * sends the request, knows its answer by the task id and puts it into its parent's queue, where
 * pushes land too. The handler raises one queued stanza per step, until it finds the queue empty
 * and blocks.
 */
#include "libmoxxmpp/vcardtasks.h"

#include <memory>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace mox {

VCardHandlerTask::VCardHandlerTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_THIRD) {}

void VCardHandlerTask::RequestVCard(const std::string& jid) {
  (new VCardQueryTask(this, jid))->Start();
}

void VCardHandlerTask::StopHandling() {
  // Set before the wake: a handler blocked on an empty queue looks at the flag only when its next
  // step runs.
  stop_ = true;
  Wake();
}

bool VCardHandlerTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (stanza->Name() != jabber::QN_IQ) return false;
  const jabber::XmlElement* first = stanza->FirstElement();
  if (!first || first->Name() != jabber::QN_VCARD_VCARD) return false;
  // Only a set counts as a push; a result that carries a vCard is left to the query that asked for
  // it.
  if (!stanza->HasAttr(jabber::QN_TYPE) || stanza->Attr(jabber::QN_TYPE) != jabber::STR_SET)
    return false;
  QueueStanza(stanza);
  return true;
}

int VCardHandlerTask::ProcessStart() {
  if (stop_) return STATE_DONE;
  RequestVCard(std::string());
  return STATE_RESPONSE;
}

int VCardHandlerTask::ProcessResponse() {
  if (stop_) return STATE_DONE;
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  GuardedCall([&] { SignalVCard(stanza); });
  return STATE_RESPONSE;
}

VCardQueryTask::VCardQueryTask(MoxXmppTask* parent, const std::string& jid)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), parent_(parent), target_(jid) {
  MOXLOG(1) << "VCardQueryTask()";
}

VCardQueryTask::~VCardQueryTask() { MOXLOG(1) << "~VCardQueryTask()"; }

int VCardQueryTask::ProcessStart() {
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(jabber::STR_GET, target_, task_id()));
  iq->AddElement(new jabber::XmlElement(jabber::QN_VCARD_VCARD, true));
  if (SendStanza(iq.get()) != jabber::RETURN_OK) return STATE_ERROR;
  set_timeout_seconds(kAnswerTimeoutSeconds);
  return STATE_RESPONSE;
}

int VCardQueryTask::OnTimeout() {
  MOXLOG(3) << "vCard query to " << (target_.IsValid() ? target_.Str() : "the own account")
            << " got no answer within " << kAnswerTimeoutSeconds << " s; given up";
  // An answer that comes later raises no signal: its query is over, and the handler refuses a
  // result.
  return STATE_DONE;
}

bool VCardQueryTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchResponseIq(stanza, target_, task_id())) return false;
  parent_->QueueStanza(stanza);
  done_ = true;
  Wake();
  return true;
}

}  // namespace mox
