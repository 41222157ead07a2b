#include "basepolicy/statsmanager.h"

#include <algorithm>
#include <utility>

#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/logmessage.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/moxconstants.h"

namespace mox {
namespace policy {

namespace {

const char kCategory[] = "BasePolicy";
#define STATSLOG(level) MOX_LOG(kCategory, (level))

// The user part of |resource|'s JID; empty without one.
std::string UserPart(const ResourcePtr& resource) {
  JidPtr jid = resource ? resource->jid() : nullptr;
  return jid ? jid->node() : std::string();
}

jabber::XmlElement* TextElement(const jabber::QName& name, const std::string& text) {
  auto* element = new jabber::XmlElement(name, true);
  if (!text.empty()) element->SetBodyText(text);
  return element;
}

}  // namespace

// The task ---------------------------------------------------------------

StatsXmppTask::StatsXmppTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_THIRD) {}

void StatsXmppTask::SendCdrCallState(CdrStateInfo record) {
  const jabber::QName* state = nullptr;
  switch (record.type) {
    case CdrStateInfo::INITIATE: state = &jabber::QN_CDR_INITIATE; break;
    case CdrStateInfo::ACCEPT: state = &jabber::QN_CDR_ACCEPT; break;
    case CdrStateInfo::UPDATE: state = &jabber::QN_CDR_UPDATE; break;
    case CdrStateInfo::TERMINATE: state = &jabber::QN_CDR_TERMINATE; break;
    default:
      STATSLOG(4) << "StatsXmppTask::SendCdrCallState - bad type: " << record.type;
      return;
  }
  jabber::XmppClient* client = GetClient();
  const std::string id = client ? client->NextId() : std::string();
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(jabber::STR_GET, jabber::JID_EMPTY, id));
  auto* query = new jabber::XmlElement(jabber::QN_CDR_QUERY, true);
  auto* body = new jabber::XmlElement(*state, true);
  body->AddElement(TextElement(jabber::QN_CDR_CALLID, record.callid));
  if (record.type == CdrStateInfo::INITIATE) {
    body->AddElement(TextElement(jabber::QN_CDR_CALLER, record.caller));
    body->AddElement(TextElement(jabber::QN_CDR_CALLEE, record.callee));
  }
  if (record.type == CdrStateInfo::TERMINATE)
    body->AddElement(TextElement(jabber::QN_CDR_REASON, record.reason));
  query->AddElement(body);
  iq->AddElement(query);
  if (id.empty() || SendStanza(iq.get()) != jabber::RETURN_OK) {
    STATSLOG(4) << "StatsXmppTask::SendCdrCallState - Failed to SendStanza.";
    return;
  }
  awaited_.push_back(id);
  if (awaited_.size() > kMaxAwaitedAnswers) awaited_.pop_front();
}

bool StatsXmppTask::HandleStanza(const jabber::XmlElement* stanza) {
  const std::string& id = stanza->Attr(jabber::QN_ID);
  auto it = std::find(awaited_.begin(), awaited_.end(), id);
  if (it == awaited_.end()) return false;
  // From the user's server only: the id alone could come from anyone.
  if (!MatchResponseIq(stanza, jabber::JID_EMPTY, id)) return false;
  awaited_.erase(it);
  QueueStanza(stanza);
  return true;
}

int StatsXmppTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  std::string text = stanza->Str();
  if (text.size() > kMaxLoggedAnswer) text = text.substr(0, kMaxLoggedAnswer) + "...";
  STATSLOG(2) << "StatsXmppTask:HandleStanza() " << text;
  return STATE_START;
}

// The manager ------------------------------------------------------------

StatsManager::~StatsManager() {
  std::shared_ptr<SessionImpl> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (registered_) session = std::dynamic_pointer_cast<SessionImpl>(session_);
    registered_ = false;
  }
  if (session) session->RemoveService(this);
}

std::string StatsManager::GetName() { return jabber::NS_STATISTICS; }

void StatsManager::Init() {
  SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  auto impl = std::dynamic_pointer_cast<SessionImpl>(session);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = session;
    registered_ = impl != nullptr;
  }
  // Not under the lock: the session starts its services under its own.
  if (impl) impl->AddService(this);
  if (!m_policy) return;
  m_policy->SignalCallStarted.connect(this, &StatsManager::OnCallCreated);
  m_policy->SignalCallEnded.connect(this, &StatsManager::OnCallDestroyed);
}

void StatsManager::Shutdown() {
  std::shared_ptr<SessionImpl> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (registered_) session = std::dynamic_pointer_cast<SessionImpl>(session_);
    registered_ = false;
    session_.reset();
  }
  if (session) session->RemoveService(this);
  if (!m_policy) return;
  m_policy->SignalCallStarted.disconnect(this);
  m_policy->SignalCallEnded.disconnect(this);
}

netbase::Thread* StatsManager::XmppThread() {
  SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  return session ? session->GetXmppThread() : nullptr;
}

void StatsManager::StartMoxService() {
  SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  auto impl = std::dynamic_pointer_cast<SessionImpl>(session);
  if (!impl) return;
  auto* task = new StatsXmppTask(impl.get());
  task->SignalTaskInvalid.connect(this, &StatsManager::OnTaskDone);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = task;
  }
  if (netbase::Thread* xmpp = impl->GetXmppThread()) xmpp->Post(this, MSG_XMPP_START_TASK);
}

void StatsManager::StopMoxService() {
  StatsXmppTask* task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task = task_;
    task_ = nullptr;
  }
  if (task) {
    task->SignalTaskInvalid.disconnect(this);
    task->Abort();
  }
  if (netbase::Thread* xmpp = XmppThread()) xmpp->Clear(this);
  std::lock_guard<std::mutex> lock(track_mutex_);
  if (netbase::Thread* worker = m_policy ? m_policy->GetWorkerThread() : nullptr)
    worker->Clear(this);
}

void StatsManager::OnTaskDone(MoxXmppTask* task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (task_ == task) task_ = nullptr;
}

void StatsManager::OnCallCreated(std::string callId, std::string) {
  CallPtr call = m_policy ? m_policy->FindCall(callId) : nullptr;
  SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  // Asked before the lock: the call and the session answer under their own.
  const std::string remote = call ? UserPart(call->Remote()) : std::string();
  const std::string from = session ? UserPart(session->GetLocalResource()) : std::string();
  const bool outgoing = call && call->IsInitiator();
  const std::string session_id = call ? call->GetSessionId() : std::string();
  {
    std::lock_guard<std::mutex> lock(track_mutex_);
    if (!policy_call_id_.empty()) return;  // One call at a time.
    if (!call) {
      STATSLOG(3) << "No call " << callId << " among the session's calls: not tracked";
      return;
    }
    policy_call_id_ = callId;
    cdr_call_id_ = session_id;
    tracked_ = call;
    ended_ = false;
    from_ = from;
    caller_ = outgoing ? from : remote;
    callee_ = outgoing ? remote : from;
    // The initiating side reports the initiation.
    if (outgoing) {
      CdrStateInfo record;
      record.type = CdrStateInfo::INITIATE;
      record.callid = cdr_call_id_;
      record.caller = caller_;
      record.callee = callee_;
      PostRecord(record);
    }
    if (netbase::Thread* worker = m_policy->GetWorkerThread())
      worker->PostDelayed(update_period_ms_, this, MSG_CDR_UPDATE);
  }
  call->Subscribe(shared_from_this());
}

void StatsManager::OnCallDestroyed(std::string callId) {
  CallPtr call;
  {
    std::lock_guard<std::mutex> lock(track_mutex_);
    if (callId != policy_call_id_) return;
    policy_call_id_.clear();
    from_.clear();
    cdr_call_id_.clear();
    call.swap(tracked_);
    // Records posted already (the terminate) still go out.
    if (netbase::Thread* worker = m_policy ? m_policy->GetWorkerThread() : nullptr)
      worker->Clear(this, MSG_CDR_UPDATE);
    else
      STATSLOG(4) << "No worker thread to stop the updates of call " << callId;
  }
  STATSLOG(2) << "OnCallDestroyed callid=" << callId;
  if (call)
    call->Unsubscribe(shared_from_this());
  else
    STATSLOG(3) << "Call already destroyed. callid=" << callId;
}

void StatsManager::CallState(CallPtr call, int state) {
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    if (!call) return;
    if (!call->Remote()) STATSLOG(3) << "Remote() is NULL";
    std::lock_guard<std::mutex> lock(track_mutex_);
    if (call != tracked_) return;
    // The session sends its own terminate after a rejection either way
    // (and a far end's terminate may be answered alike): once the call has
    // ended, a later terminate is not reported, so each call has at most
    // one terminate record, from the side that ended it.
    switch (state) {
      case CallSessionState::STATE_SENTACCEPT:
        PostRecord(CdrStateInfo::ACCEPT, std::string());
        break;
      case CallSessionState::STATE_SENTREJECT:
        if (!ended_) PostRecord(CdrStateInfo::TERMINATE, "rejected");
        ended_ = true;
        break;
      case CallSessionState::STATE_SENTTERMINATE:
        if (!ended_) PostRecord(CdrStateInfo::TERMINATE, "normal");
        ended_ = true;
        break;
      case CallSessionState::STATE_RECEIVEDREJECT:
      case CallSessionState::STATE_RECEIVEDTERMINATE:
        ended_ = true;
        break;
      default:
        break;
    }
  });
}

void StatsManager::PostRecord(int type, const std::string& reason) {
  CdrStateInfo record;
  record.type = type;
  record.callid = cdr_call_id_;
  record.reason = reason;
  PostRecord(record);
}

void StatsManager::PostRecord(const CdrStateInfo& record) {
  if (netbase::Thread* xmpp = XmppThread())
    xmpp->Post(this, MSG_XMPP_SEND_CDR_STATE, new CdrMessage(record));
}

void StatsManager::OnMessage(netbase::Message* msg) {
  std::unique_ptr<netbase::MessageData> data(msg->pdata);
  msg->pdata = nullptr;
  const CallSite site = POLICY_CALL_SITE(kCategory);
  GuardedCall(site, [&] {
    switch (msg->message_id) {
      case MSG_XMPP_START_TASK:
      case MSG_XMPP_SEND_CDR_STATE: {
        if (netbase::Thread::Current() != XmppThread())
          LogAssertion(site, "netbase::Thread::Current() == m_session->GetXmppThread()");
        StatsXmppTask* task;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          task = task_;
        }
        // The task lives on this thread: nothing deletes it meanwhile.
        if (msg->message_id == MSG_XMPP_START_TASK) {
          if (task) task->Start();
          break;
        }
        auto* cdr = static_cast<CdrMessage*>(data.get());
        if (!task) {
          STATSLOG(2) << "StatsManager::OnMessage - m_statsTask is NULL, aborting "
                         "MSG_XMPP_SEND_CDR_STATE";
        } else if (cdr) {
          task->SendCdrCallState(cdr->data());
        }
        break;
      }
      case MSG_CDR_UPDATE: {
        netbase::Thread* worker = m_policy ? m_policy->GetWorkerThread() : nullptr;
        if (netbase::Thread::Current() != worker)
          LogAssertion(site, "netbase::Thread::Current() == m_policy->GetWorkerThread()");
        std::lock_guard<std::mutex> lock(track_mutex_);
        if (cdr_call_id_.empty()) break;  // The call ended: the timer stops.
        PostRecord(CdrStateInfo::UPDATE, std::string());
        if (worker) worker->PostDelayed(update_period_ms_, this, MSG_CDR_UPDATE);
        break;
      }
      default:
        STATSLOG(3) << "Unhandled message: " << msg->message_id;
        break;
    }
  });
}

}  // namespace policy
}  // namespace mox
