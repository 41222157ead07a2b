/*
 * Moves Jingle iq stanzas between the session manager and the XMPP stream as tasks. Each outgoing
 * stanza gets its own send task: Send copies it and settles its id, Start runs it, and a "set"
 * then waits until a matching reply or the timeout is reported to the manager. Incoming stanzas
 * the manager recognises are queued by HandleStanza and delivered when the task next runs.
 */
#include "libmoxxmpp/sessionsendtask.h"

#include "libmoxxmpp/moxlog.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmppclient.h"

namespace p2p {

SessionSendTask::SessionSendTask(netbase::Task* parent, SessionManager* manager,
                                 int timeout_seconds)
    : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), manager_(manager) {
  set_timeout_seconds(timeout_seconds);
}

// Emitted from the destructor, so a listener hears of the end however the task ended, and must not
// keep the pointer.
SessionSendTask::~SessionSendTask() { SignalDone(this); }

void SessionSendTask::Send(const jabber::XmlElement* stanza) {
  MOX_ASSERT(stanza_.get() == NULL);
  MOX_ASSERT(stanza->Name() == jabber::QN_IQ);
  MOX_ASSERT(stanza->HasAttr(jabber::QN_TYPE));
  if (stanza->Attr(jabber::QN_TYPE) == jabber::STR_SET) {
    MOX_ASSERT(!stanza->HasAttr(jabber::QN_ID));
  } else {
    MOX_ASSERT((stanza->Attr(jabber::QN_TYPE) == "result") ||
               (stanza->Attr(jabber::QN_TYPE) == "error"));
    MOX_ASSERT(stanza->HasAttr(jabber::QN_ID));
  }
  stanza_.reset(new jabber::XmlElement(*stanza));
  // HandleStanza matches replies by task_id(), so both ids must agree: an answer keeps its
  // request's id, a "set" takes the task's own.
  if (stanza_->HasAttr(jabber::QN_ID)) {
    set_task_id(stanza_->Attr(jabber::QN_ID));
  } else {
    stanza_->SetAttr(jabber::QN_ID, task_id());
  }
}

int SessionSendTask::ProcessStart() {
  if (!stanza_) return STATE_DONE;
  SendStanza(stanza_.get());
  return stanza_->Attr(jabber::QN_TYPE) == jabber::STR_SET ? STATE_RESPONSE : STATE_DONE;
}

bool SessionSendTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!stanza_ || !MatchResponseIq(stanza, jabber::Jid(stanza_->Attr(jabber::QN_TO)), task_id()))
    return false;
  QueueStanza(stanza);
  return true;
}

int SessionSendTask::ProcessResponse() {
  jabber::XmppClient* client = GetClient();
  // Must come before any use of manager_, which does not outlive the open stream; a late reply is
  // dropped.
  if (!client || client->GetState() != jabber::XmppEngine::STATE_OPEN) return STATE_DONE;
  const jabber::XmlElement* reply = NextStanza();
  if (!reply) return STATE_BLOCKED;
  if (reply->Attr(jabber::QN_TYPE) == jabber::STR_RESULT) {
    manager_->OnIncomingResponse(stanza_.get(), reply);
  } else {
    MOXLOG(3) << "Received error response: " << stanza_->Str();
    manager_->OnFailedSend(stanza_.get(), reply);
  }
  return STATE_DONE;
}

int SessionSendTask::OnTimeout() {
  // A closed connection has taken its session manager with it.
  jabber::XmppClient* client = GetClient();
  if (!client || client->GetState() != jabber::XmppEngine::STATE_OPEN) return STATE_DONE;
  MOXLOG(3) << "No response for message!";
  // The null reply tells a timeout from an error stanza.
  manager_->OnFailedSend(stanza_.get(), nullptr);
  return STATE_DONE;
}

SessionManagerTask::SessionManagerTask(netbase::Task* parent, SessionManager* manager,
                                       int send_timeout_seconds)
    : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST),
      manager_(manager),
      send_timeout_seconds_(send_timeout_seconds) {}

void SessionManagerTask::OnOutgoingMessage(const jabber::XmlElement* stanza) {
  SessionSendTask* send = new SessionSendTask(GetParent(), manager_, send_timeout_seconds_);
  send->Send(stanza);
  send->Start();
}

bool SessionManagerTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!manager_->IsSessionMessage(stanza)) return false;
  QueueStanza(stanza);
  return true;
}

int SessionManagerTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  manager_->OnIncomingMessage(stanza);
  // Runs this step again, so queued stanzas are delivered one by one, in order, until none is left
  // and the task blocks.
  return STATE_START;
}

}  // namespace p2p
