#include "libmoxxmpp/moxturnportallocator.h"

#include <sstream>

#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/threadbarrier.h"
#include "net/base/helpers.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"

// MoxTurnPortAllocator ---------------------------------------------------------

MoxTurnPortAllocator::MoxTurnPortAllocator(MoxXmppTaskParent* task_parent,
                                           netbase::NetworkManager* network_manager)
    : p2p::BasicPortAllocator(network_manager, nullptr),
      task_parent_(task_parent),
      resolver_thread_(new netbase::Thread(nullptr, "Address resolver")),
      paused_(false),
      relay_query_timeout_seconds_(kRelayQueryTimeoutSeconds),
      resolve_wait_ms_(kResolveWaitMs),
      resolver_(mox::HostLookup::ResolveByDns) {
  resolver_thread_->Start();
}

MoxTurnPortAllocator::~MoxTurnPortAllocator() { resolver_thread_->Stop(); }

p2p::PortAllocatorSession* MoxTurnPortAllocator::CreateSession(const std::string& name,
                                                               const std::string& session_type) {
  if (paused_) {
    MOXLOG(3) << "Port allocator is paused. Can't create session: name=" << name
              << ", session=" << session_type;
    return nullptr;
  }
  MOXLOG(1) << "**** Creating new mox turn port allocator: name=" << name
            << ", session=" << session_type;
  return new MoxTurnPortAllocatorSession(this, name, session_type);
}

// MoxTurnPortAllocatorSession --------------------------------------------------

MoxTurnPortAllocatorSession::MoxTurnPortAllocatorSession(MoxTurnPortAllocator* allocator,
                                                         const std::string& name,
                                                         const std::string& session_type)
    : p2p::BasicPortAllocatorSession(allocator, name, session_type),
      turn_allocator_(allocator),
      jingle_info_pending_(false),
      configuration_done_(false) {}

MoxTurnPortAllocatorSession::~MoxTurnPortAllocatorSession() {
  // The relay-list task may be raising its signal on the XMPP thread: that
  // ends before the connections go, and no slot of ours runs after.
  disconnect_all();
  netbase::Thread* xmpp = turn_allocator_->task_parent()->GetXmppThread();
  if (xmpp) xmpp->Clear(this);
  turn_allocator_->resolver_thread()->Clear(this);
  // A step already taken off a queue may still be running there.
  mox::WaitForHandler(xmpp);
  // The lookup reports to this thread: dropped here, it reports nothing.
  lookup_.reset();
  if (network_thread()) network_thread()->Clear(this);
}

bool MoxTurnPortAllocatorSession::configuration_done() {
  std::lock_guard<std::mutex> hold(lock_);
  return configuration_done_;
}

bool MoxTurnPortAllocatorSession::jingle_info_pending() {
  std::lock_guard<std::mutex> hold(lock_);
  return jingle_info_pending_;
}

void MoxTurnPortAllocatorSession::OnMessage(netbase::Message* msg) {
  switch (msg->message_id) {
    case MSG_REQUEST_RELAY_LIST:
      RequestRelayList();
      break;
    case MSG_RESOLVE_SERVERS:
      ResolveServers();
      break;
    case MSG_SUBMIT_CONFIGURATION:
      SubmitPortConfigurations();
      break;
    default:
      p2p::BasicPortAllocatorSession::OnMessage(msg);
  }
}

void MoxTurnPortAllocatorSession::GetPortConfigurations() {
  MOX_ASSERT(this->network_thread()->IsCurrent());
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (configuration_done_) {
      MOXLOG(1) << "Configuration is done. No more ports to allocate.";
      return;
    }
    if (jingle_info_pending_) {
      MOXLOG(1) << "Pending receipt of jingleinfo from server.";
      return;
    }
  }
  RequestRelayList();
}

void MoxTurnPortAllocatorSession::RequestRelayList() {
  MoxXmppTaskParent* parent = turn_allocator_->task_parent();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (configuration_done_) return;
    jingle_info_pending_ = true;
  }
  if (!parent->GetXmppThread()->IsCurrent()) {
    parent->GetXmppThread()->Post(this, MSG_REQUEST_RELAY_LIST);
    return;
  }
  if (!parent->GetXmppClient()) {
    GiveUp("the client is not signed in");
    return;
  }
  // Not under the lock: the task's signals take their own locks, and the
  // slots they call take this one.
  TovoJingleInfoTask* task = new TovoJingleInfoTask(parent);
  task->SignalTaskInvalid.connect(this, &MoxTurnPortAllocatorSession::OnJingleInfoTaskInvalid);
  task->SignalTimeout.connect(this, &MoxTurnPortAllocatorSession::OnJingleInfoTimeout);
  task->SignalJingleInfoReceived.connect(this, &MoxTurnPortAllocatorSession::OnRelayInfo);
  task->SignalJingleInfoError.connect(this, &MoxTurnPortAllocatorSession::OnJingleInfoError);
  task->SendJingleInfoQuery();
  task->set_timeout_seconds(turn_allocator_->relay_query_timeout_seconds());
  task->Start();
}

void MoxTurnPortAllocatorSession::OnRelayInfo(
    const std::vector<TovoJingleInfoTask::RelayInfo>& relays, const StunServerList& stuns) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (configuration_done_) {
      // The session went on with the host's ports already.
      MOXLOG(3) << "Relay list after the session gave up on it; ignored";
      return;
    }
    stuns_ = stuns;
    relays_ = relays;
  }
  ResolveServers();
}

void MoxTurnPortAllocatorSession::ResolveServers() {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& stun : stuns_) names.push_back(stun.first);
    for (const TovoJingleInfoTask::RelayInfo& relay : relays_) names.push_back(relay.host);
  }
  // Started where the answer arrived (the XMPP thread), reporting to the
  // network thread: the names go to the resolver at once, with no hop to
  // the network thread first, and the resolved configuration is submitted
  // where the report arrives. The names resolve on threads of their own; no
  // thread of the call waits for them.
  std::unique_ptr<mox::HostLookup> lookup(new mox::HostLookup(turn_allocator_->resolver()));
  mox::HostLookup* starting = lookup.get();
  {
    std::lock_guard<std::mutex> hold(lock_);
    lookup_ = std::move(lookup);
  }
  // Not under the lock, and safe without it: the lookup is deleted only on
  // the network thread, after its report or once this slot can no longer
  // run (the destructor disconnects first).
  starting->Start(names, turn_allocator_->resolve_wait_ms(), [this] { OnServersResolved(); },
                  network_thread());
}

void MoxTurnPortAllocatorSession::OnServersResolved() {
  std::unique_ptr<mox::HostLookup> lookup;
  {
    std::lock_guard<std::mutex> hold(lock_);
    lookup = std::move(lookup_);
    if (configuration_done_ || !lookup) return;
    // Only addresses go on: a name that did not resolve in time is
    // dropped, so the network thread never resolves one itself.
    StunServerList stuns;
    for (const auto& stun : stuns_) {
      const uint32_t ip = lookup->ip(stun.first);
      if (ip == 0) {
        MOXLOG(3) << "Unable to resolve STUN server " << stun.first << ":" << stun.second
                  << (lookup->timed_out() ? " in time" : "") << ", dropped";
        continue;
      }
      stuns.emplace_back(netbase::SocketAddress::IPToString(ip), stun.second);
    }
    stuns_.swap(stuns);
    std::vector<TovoJingleInfoTask::RelayInfo> relays;
    for (TovoJingleInfoTask::RelayInfo& relay : relays_) {
      const uint32_t ip = lookup->ip(relay.host);
      if (ip == 0) {
        MOXLOG(3) << "Unable to resolve relay " << relay.host
                  << (lookup->timed_out() ? " in time" : "") << ", dropped";
        continue;
      }
      relay.host = netbase::SocketAddress::IPToString(ip);
      relays.push_back(relay);
    }
    relays_.swap(relays);
  }
  SubmitPortConfigurations();
}

void MoxTurnPortAllocatorSession::SubmitPortConfigurations() {
  if (!network_thread()->IsCurrent()) {
    network_thread()->Post(this, MSG_SUBMIT_CONFIGURATION);
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (configuration_done_) return;
  if (stuns_.empty() && !relays_.empty()) {
    MOXLOG(3) << "No stuns available. Using relay as STUN server.";
    stuns_.emplace_back(relays_[0].host, ParsePortText(relays_[0].udp));
  }
  const std::string stun_host = stuns_.empty() ? std::string() : stuns_[0].first;
  const int stun_port = stuns_.empty() ? 0 : stuns_[0].second;
  // The relay's own credentials, or (without a relay) random ones for the
  // host's ports, drawn only then: each draw asks the system's generator.
  TovoJingleInfoTask::RelayInfo relay;
  if (relays_.empty()) {
    MOXLOG(3) << "No relays found";
    relay.username = p2p::CreateRandomString(16);
    relay.password = p2p::CreateRandomString(16);
  } else {
    relay = relays_[0];
  }
  // Every host here is an address already.
  netbase::SocketAddress stun_address;
  if (!stun_host.empty() && IsServerPort(stun_port)) {
    netbase::SocketAddress resolved(stun_host, stun_port, false);
    if (!resolved.IsUnresolved() && resolved.ip() != 0) stun_address = resolved;
  }
  p2p::PortConfiguration* config =
      new p2p::PortConfiguration(stun_address, relay.username, relay.password, relay.magic_cookie);
  // The configuration's log text is made only when it is logged.
  const bool logged = mox::logger::get().IsLevelEnabled(2);
  std::ostringstream text;
  if (logged) {
    text << "\n\tCreated new port configuration:"
         << "\n\tSTUN=        " << stun_address.ToString()
         // The user name is a relay credential too: its length only.
         << "\n\tusername=    (" << relay.username.size() << " characters)"
         << "\n\tpassword=    ***********";
  }
  if (!relays_.empty() && (flags() & p2p::ALLOCATOR_NO_RELAY) != p2p::ALLOCATOR_NO_RELAY) {
    std::vector<p2p::ProtocolAddress> ports;
    struct {
      const std::string& port;
      uint32_t flag;
      p2p::ProtocolType proto;
      const char* label;
    } const kinds[] = {
        {relay.udp, p2p::ALLOCATOR_NO_RELAY_UDP, p2p::PROTO_UDP, "\n\tudp="},
        {relay.tcp, p2p::ALLOCATOR_NO_RELAY_TCP, p2p::PROTO_TCP, "\n\ttcp="},
        {relay.tcpssl, p2p::ALLOCATOR_NO_RELAY_SSLTCP, p2p::PROTO_SSLTCP, "\n\tssltcp="},
    };
    for (const auto& kind : kinds) {
      if (kind.port.empty() || (flags() & kind.flag)) continue;
      netbase::SocketAddress address(relay.host, ParsePortText(kind.port), false);
      ports.emplace_back(address, kind.proto);
      if (logged) text << kind.label << address.ToString();
    }
    config->AddRelayServer(ports, 0.0f);
  }
  if (logged) MOXLOG(2) << text.str();
  configuration_done_ = true;
  jingle_info_pending_ = false;
  // Taken here, in this message of the network thread, outside the lock
  // (the done flag keeps any other submission out).
  hold.unlock();
  TakeConfiguration(config);
}

void MoxTurnPortAllocatorSession::GiveUp(const char* why) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (configuration_done_) return;
    configuration_done_ = true;
    jingle_info_pending_ = false;
  }
  MOXLOG(3) << "No relay list (" << why << "); allocating host ports only";
  // No STUN server, no relay: the ports of the host's own addresses.
  p2p::PortConfiguration* config =
      new p2p::PortConfiguration(netbase::SocketAddress(), p2p::CreateRandomString(16),
                                 p2p::CreateRandomString(16), "");
  PostConfiguration(config);
}

void MoxTurnPortAllocatorSession::OnJingleInfoTimeout() { GiveUp("no answer in time"); }

void MoxTurnPortAllocatorSession::OnJingleInfoError() { GiveUp("the server answered an error"); }

void MoxTurnPortAllocatorSession::OnJingleInfoTaskInvalid(MoxXmppTask* task) {
  GiveUp("the client session closed");
}
