/*
 * Sends disco#info queries and turns their answers into signals. Discover counts a request and
 * asks the QueryPacer for a place; the ticket callback then starts a DiscoGetTask, which sends the
 * query and waits. A matching answer is queued on the parent, whose ProcessStart reads it and
 * raises SignalFeatures or SignalFailed, while send failures and timeouts go straight to
 * ReportFailure. Settle takes the request off the parent's count and hands the ticket back.
 */
#include "libmoxxmpp/featurediscoverytask.h"

#include <memory>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/querypacer.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmppclient.h"

FeatureDiscoveryTask::FeatureDiscoveryTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_THIRD), stop_requested_(false) {
  MOXLOG(1) << "FeatureDiscoveryTask()";
}

FeatureDiscoveryTask::~FeatureDiscoveryTask() {
  MOXLOG(1) << "~FeatureDiscoveryTask()";
  // Queued callbacks hold a raw pointer to this task, so they must be withdrawn before it goes.
  if (QueryPacer* pacer = GetQueryPacer()) pacer->Forget(this);
}

void FeatureDiscoveryTask::Discover(const std::string& target) {
  if (in_flight_ >= kMaxRequestsInFlight) {
    MOXLOG(3) << "FeatureDiscoveryTask: " << in_flight_
              << " requests wait for an answer; refused " << target;
    return;
  }
  // Counted before the pacer is asked, so requests still in its queue use up the limit too. A
  // refusal by Ask, or a stop before the ticket comes, takes the count back.
  ++in_flight_;
  QueryPacer* pacer = GetQueryPacer();
  if (!pacer) {
    (new DiscoGetTask(this, target, nullptr, QueryPacer::Ticket()))->Start();
    return;
  }
  // Behind the client's other queries of its own; a task that ends first
  // takes its queued ones back (the destructor's Forget).
  const bool queued = pacer->Ask(this, [this, pacer, target](QueryPacer::Ticket ticket) {
    // The ticket came after StopDiscovery: no child is made, so the place is handed back here.
    if (stop_requested_) {
      --in_flight_;
      pacer->Done(&ticket);
      return;
    }
    (new DiscoGetTask(this, target, pacer, ticket))->Start();
  });
  if (!queued) --in_flight_;
}

void FeatureDiscoveryTask::StopDiscovery() {
  stop_requested_ = true;
  // Wakes the blocked task so that it sees the flag and ends.
  Wake();
}

int FeatureDiscoveryTask::ProcessStart() {
  if (stop_requested_) return STATE_DONE;
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  const jabber::XmlElement* query = stanza->FirstNamed(jabber::QN_DISCO_INFO_QUERY);
  // Both conditions are needed: an error answer may echo the query element, and a result may lack
  // it. Either one counts as a failure.
  if (query && stanza->Attr(jabber::QN_TYPE) == jabber::STR_RESULT) {
    std::vector<std::string> features;
    for (const jabber::XmlElement* f = query->FirstNamed(jabber::QN_DISCO_INFO_FEATURE); f;
         f = f->NextNamed(jabber::QN_DISCO_INFO_FEATURE)) {
      const std::string& var = f->Attr(jabber::QN_VAR);
      if (!var.empty()) features.push_back(var);
    }
    SignalFeatures(jabber::Jid(stanza->Attr(jabber::QN_FROM)), features);
  } else {
    ReportFailure(jabber::Jid(stanza->Attr(jabber::QN_FROM)));
  }
  // Runs this step again until NextStanza has nothing left, so several queued answers are all
  // reported.
  return STATE_START;
}

void FeatureDiscoveryTask::ReportFailure(const jabber::Jid& target) {
  if (!stop_requested_) SignalFailed(target);
}

int FeatureDiscoveryTask::ProcessResponse() {
  return stop_requested_ ? STATE_DONE : STATE_BLOCKED;
}

FeatureDiscoveryTask::DiscoGetTask::DiscoGetTask(FeatureDiscoveryTask* parent,
                                                 const std::string& target, QueryPacer* pacer,
                                                 QueryPacer::Ticket ticket)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST),
      owner_(parent),
      target_(target),
      answered_(false),
      pacer_(pacer),
      ticket_(ticket) {
  MOXLOG(1) << "DiscoGetTask()";
}

FeatureDiscoveryTask::DiscoGetTask::~DiscoGetTask() {
  MOXLOG(1) << "~DiscoGetTask()";
  // Aborted with its parent, unanswered: its place goes to the next query.
  if (pacer_) pacer_->Done(&ticket_);
}

int FeatureDiscoveryTask::DiscoGetTask::ProcessStart() {
  // Starts as an error, so an exception inside the guarded call ends the request just as a failed
  // send does.
  int next = STATE_ERROR;
  mox::GuardedCall(
      [&] {
        jabber::XmppClient* client = GetXmppClient();
        jabber::Jid user = client ? client->jid() : jabber::Jid();
        destination_ = target_.empty() ? jabber::Jid(user.domain()) : jabber::Jid(target_);
        std::unique_ptr<jabber::XmlElement> iq(
            MakeIq(jabber::STR_GET, destination_, task_id()));
        iq->AddElement(new jabber::XmlElement(jabber::QN_DISCO_INFO_QUERY, true));
        next = SendStanza(iq.get()) == jabber::RETURN_OK ? STATE_RESPONSE : STATE_ERROR;
      },
      "Slot threw unknown exception");
  if (next == STATE_ERROR) {
    // Settling comes before the report, so a slot that calls Discover again finds the place free:
    // with 64 in flight the count is already 63.
    Settle();
    owner_->ReportFailure(destination_);
  } else {
    set_timeout_seconds(owner_->answer_timeout_seconds_);
  }
  return next;
}

int FeatureDiscoveryTask::DiscoGetTask::OnTimeout() {
  MOXLOG(3) << "DiscoGetTask: no answer from " << destination_.Str() << " within "
            << owner_->answer_timeout_seconds_ << " s; given up";
  Settle();
  owner_->ReportFailure(destination_);
  return STATE_DONE;
}

void FeatureDiscoveryTask::DiscoGetTask::Settle() {
  // Keeps the count from dropping twice for one request.
  if (settled_) return;
  settled_ = true;
  --owner_->in_flight_;
  if (pacer_) pacer_->Done(&ticket_);
}

bool FeatureDiscoveryTask::DiscoGetTask::HandleStanza(const jabber::XmlElement* stanza) {
  // A server answers a request to its own domain from that domain, or from
  // no address at all.
  if (!MatchResponseIq(stanza, destination_, task_id()) &&
      !(target_.empty() && MatchResponseIq(stanza, jabber::Jid(), task_id())))
    return false;
  answered_ = true;
  Settle();
  // The parent reports the answer in its own step; this child only marks itself answered and ends.
  owner_->QueueStanza(stanza);
  Wake();
  return true;
}

int FeatureDiscoveryTask::DiscoGetTask::ProcessResponse() {
  return answered_ ? STATE_DONE : STATE_BLOCKED;
}
