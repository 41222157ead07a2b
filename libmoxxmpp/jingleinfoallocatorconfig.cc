/*
 * Asks for relay and STUN settings in rounds, resolves the host names in each answer and keeps the
 * result for the services it creates. The query and the lookup run on the XMPP thread, while the
 * stored settings belong to the worker thread, so each resolved answer crosses over as a message
 * unless both are the same thread. A service made by the factory hands out the settings it was
 * built with and asks nobody itself.
 */
#include "libmoxxmpp/jingleinfoallocatorconfig.h"

#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/threadbarrier.h"
#include "net/base/thread.h"

// JingleInfoAllocatorConfigService ---------------------------------------------

JingleInfoAllocatorConfigService::JingleInfoAllocatorConfigService(
    const std::string& relay_token, const std::vector<std::string>& relay_hosts,
    const std::vector<netbase::SocketAddress>& stun_addresses)
    : relay_token_(relay_token), relay_hosts_(relay_hosts), stun_addresses_(stun_addresses) {}

// Answers from inside the call, so listeners must be connected to SignalConfigReady before it.
void JingleInfoAllocatorConfigService::RequestConfig() {
  SignalConfigReady(relay_token_, relay_hosts_, stun_addresses_);
}

// JingleInfoAllocatorConfigFactory ---------------------------------------------

JingleInfoAllocatorConfigFactory::JingleInfoAllocatorConfigFactory(MoxXmppTaskParent* session,
                                                                   netbase::Thread* worker)
    : m_session(session),
      m_workerThread(worker),
      m_jingleInfoTask(nullptr),
      request_period_ms_(kRequestPeriodMs),
      resolve_wait_ms_(kResolveWaitMs),
      resolver_(mox::HostLookup::ResolveByDns) {
  // Posted, not called, because RequestJingleInfo must run on the XMPP thread; each round then
  // schedules the next.
  m_session->GetXmppThread()->Post(this, MSG_REQUEST_JINGLE_INFO);
}

JingleInfoAllocatorConfigFactory::~JingleInfoAllocatorConfigFactory() {
  m_workerThread->Clear(this);
  netbase::Thread* xmpp = m_session->GetXmppThread();
  if (xmpp) xmpp->Clear(this);
  // The lookup's callback holds this object; deleting the lookup drops its report too.
  lookup_.reset();
  // The worker may be inside one of our handlers right now.
  mox::WaitForHandler(m_workerThread);
  disconnect_all();
}

// The factory keeps no pointer to the new service, so the caller has to delete it. Until the first
// SaveJingleInfo it carries no answer.
JingleInfoAllocatorConfigService* JingleInfoAllocatorConfigFactory::CreateConfigService() {
  MOX_ASSERT(m_workerThread->IsCurrent());
  return new JingleInfoAllocatorConfigService(relay_token_, relay_hosts_, stun_addresses_);
}

// All three pointers are written unconditionally and must not be null.
void JingleInfoAllocatorConfigFactory::GetConfigInfo(
    std::string* relay_token, std::vector<std::string>* relay_hosts,
    std::vector<netbase::SocketAddress>* stun_addresses) {
  MOX_ASSERT(m_workerThread->IsCurrent());
  *relay_token = relay_token_;
  *relay_hosts = relay_hosts_;
  *stun_addresses = stun_addresses_;
}

void JingleInfoAllocatorConfigFactory::OnMessage(netbase::Message* msg) {
  switch (msg->message_id) {
    case MSG_REQUEST_JINGLE_INFO:
      RequestJingleInfo();
      break;
    case MSG_RESOLVE_JINGLE_INFO: {
      netbase::Thread* xmpp = m_session->GetXmppThread();
      if (xmpp && !xmpp->IsCurrent()) {
        // The lookups are waited for from the XMPP thread only.
        xmpp->Post(this, MSG_RESOLVE_JINGLE_INFO, msg->pdata);
        // The reposted message now owns the data; clearing the pointer keeps it from being deleted
        // through this one as well.
        msg->pdata = nullptr;
        return;
      }
      ResolveMessageData* data = static_cast<ResolveMessageData*>(msg->pdata);
      if (data) ResolveJingleInfo(data->relay_token, data->relay_hosts, data->stun_servers);
      break;
    }
    case MSG_SAVE_JINGLE_INFO: {
      SignalMessageData* data = static_cast<SignalMessageData*>(msg->pdata);
      if (data) SaveJingleInfo(data->relay_token, data->relay_hosts, data->stun_addresses);
      break;
    }
    default:
      MOX_ASSERT(false);
  }
  // Reached by the cases that break, so a handler must copy what it wants to keep. A request
  // carries no data, and deleting null does nothing.
  delete msg->pdata;
  msg->pdata = nullptr;
}

void JingleInfoAllocatorConfigFactory::RequestJingleInfo() {
  netbase::Thread* xmpp = m_session->GetXmppThread();
  MOX_ASSERT(netbase::Thread::Current() == m_session->GetXmppThread());
  // Without a client (the stream closed) there is nobody to ask now; the
  // next round asks again.
  if (m_session->GetXmppClient()) {
    // One task serves all rounds until OnTaskInvalid clears the pointer; the next round that finds
    // a client then makes a new one.
    if (!m_jingleInfoTask) {
      m_jingleInfoTask = new JingleInfoTask(m_session);
      m_jingleInfoTask->SignalJingleInfoReceived.connect(
          this, &JingleInfoAllocatorConfigFactory::OnJingleInfo);
      m_jingleInfoTask->SignalTaskInvalid.connect(this,
                                                  &JingleInfoAllocatorConfigFactory::OnTaskInvalid);
      m_jingleInfoTask->Start();
    }
    m_jingleInfoTask->SendJingleInfoQuery();
  }
  // Outside the client check on purpose of the cycle: a round that finds the stream closed must
  // still schedule the next, or the requests would end there.
  xmpp->PostDelayed(request_period_ms_, this, MSG_REQUEST_JINGLE_INFO);
}

void JingleInfoAllocatorConfigFactory::OnJingleInfo(const std::string& relay_token,
                                                    const std::vector<std::string>& relay_hosts,
                                                    const StunServerList& stun_servers) {
  ResolveJingleInfo(relay_token, relay_hosts, stun_servers);
}

void JingleInfoAllocatorConfigFactory::OnTaskInvalid(MoxXmppTask* task) {
  // A late signal from an earlier task must not clear the pointer to the current one.
  if (task != m_jingleInfoTask) return;
  MOXLOG(2) << "Client session is closed. m_jingleInfoTask is no longer valid";
  m_jingleInfoTask = nullptr;
}

void JingleInfoAllocatorConfigFactory::ResolveJingleInfo(
    const std::string& relay_token, const std::vector<std::string>& relay_hosts,
    const StunServerList& stun_servers) {
  MOX_ASSERT(netbase::Thread::Current() == m_session->GetXmppThread());
  // Relay and STUN names share one lookup and so one wait. HostLookup skips repeats: relays a and
  // b with STUN servers b and c make four entries but three lookups.
  std::vector<std::string> names(relay_hosts);
  for (const auto& stun : stun_servers) names.push_back(stun.first);
  // A newer answer replaces one whose names are still out.
  lookup_.reset(new mox::HostLookup(resolver_));
  // The callback runs from a later message, after the arguments of this call are gone, so it
  // captures copies of them.
  lookup_->Start(names, resolve_wait_ms_, [this, relay_token, relay_hosts, stun_servers] {
    OnResolved(relay_token, relay_hosts, stun_servers);
  });
}

void JingleInfoAllocatorConfigFactory::OnResolved(const std::string& relay_token,
                                                  const std::vector<std::string>& relay_hosts,
                                                  const StunServerList& stun_servers) {
  // Taken out of the member so that it lives through the reads below and is deleted on return,
  // inside its own callback. HostLookup allows that: it moves the callback to a local before
  // calling it, so the references passed in here stay valid too.
  std::unique_ptr<mox::HostLookup> lookup(std::move(lookup_));
  std::vector<std::string> kept_hosts;
  for (const std::string& host : relay_hosts) {
    // Zero covers both a failed name and one still unanswered when the wait ran out. If a resolves
    // and b does not, only a is kept, and b gets another chance with the next answer.
    if (lookup->ip(host) == 0) {
      MOXLOG(3) << "Unable to resolve " << host << ", discarding";
      continue;
    }
    kept_hosts.push_back(host);  // A name stays a name.
  }
  std::vector<netbase::SocketAddress> kept_stuns;
  for (const auto& stun : stun_servers) {
    const uint32_t ip = lookup->ip(stun.first);
    if (ip == 0) {
      MOXLOG(3) << "Unable to resolve " << stun.first << ":" << stun.second << ", discarding";
      continue;
    }
    // The name, its address and the port, as a resolved address carries them.
    netbase::SocketAddress address(stun.first, stun.second, false);
    address.SetIPKeepingHostname(ip);
    kept_stuns.push_back(address);
  }
  // When one thread plays both roles there is nothing to hand over.
  if (m_workerThread->IsCurrent()) {
    SaveJingleInfo(relay_token, kept_hosts, kept_stuns);
    return;
  }
  // Freed at the end of OnMessage, once the worker has saved its contents.
  SignalMessageData* data = new SignalMessageData;
  data->relay_token = relay_token;
  data->relay_hosts = kept_hosts;
  data->stun_addresses = kept_stuns;
  m_workerThread->Post(this, MSG_SAVE_JINGLE_INFO, data);
}

void JingleInfoAllocatorConfigFactory::SaveJingleInfo(
    const std::string& relay_token, const std::vector<std::string>& relay_hosts,
    const std::vector<netbase::SocketAddress>& stun_addresses) {
  MOX_ASSERT(m_workerThread->IsCurrent());
  // Each answer replaces the previous settings whole, even with empty lists. No lock is taken:
  // these fields are written here and read in CreateConfigService and GetConfigInfo, all on the
  // worker thread.
  relay_token_ = relay_token;
  relay_hosts_ = relay_hosts;
  stun_addresses_ = stun_addresses;
}
