#include "net/p2p/base/p2ptransportchannel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/portallocator.h"
#include "net/p2p/base/stun.h"
#include "net/xmllite/xmlelement.h"

namespace p2p {

namespace {

#define ASSERT_WORKER_THREAD() ASSERT(worker_thread_ == netbase::Thread::Current())

// The preference product of a connection's pair. A preference that is not
// a number (no port or peer should give one) counts as the worst, so that
// the ordering stays a strict weak one.
double PreferenceProduct(Connection* c) {
  double product = static_cast<double>(c->local_candidate().preference()) *
                   static_cast<double>(c->remote_candidate().preference());
  return std::isnan(product) ? -std::numeric_limits<double>::infinity() : product;
}

int CompareConnectionCandidates(Connection* a, Connection* b) {
  ASSERT(a->local_candidate().preference() == a->port()->preference());
  ASSERT(b->local_candidate().preference() == b->port()->preference());
  const double a_pref = PreferenceProduct(a);
  const double b_pref = PreferenceProduct(b);
  if (a_pref > b_pref) return 1;
  if (a_pref < b_pref) return -1;
  return 0;
}

// 1 when a is the better connection, -1 when b is: a lower write state
// wins, then a higher preference product.
int CompareConnections(Connection* a, Connection* b) {
  if (a->write_state() < b->write_state()) return 1;
  if (a->write_state() > b->write_state()) return -1;
  return CompareConnectionCandidates(a, b);
}

// A connection's generations, its port's first: what a restart of
// gathering (ours or the peer's, after a path was lost) made it of.
bool OlderGeneration(Connection* a, Connection* b) {
  const uint32_t a_port = a->port()->generation(), b_port = b->port()->generation();
  if (a_port != b_port) return a_port < b_port;
  return a->remote_candidate().generation() < b->remote_candidate().generation();
}

// Whether |newest|, writable, makes |conn| redundant: |conn| is of an older
// generation and no better. Equal products of one generation are all kept;
// but once the path is back after a restart, the older generation's
// connections of the same standing would be pinged from both ends for as
// long as the call lasts, each keeping its port and socket, one more set
// for every restart.
bool Superseded(Connection* conn, Connection* newest) {
  return newest && OlderGeneration(conn, newest) && CompareConnectionCandidates(newest, conn) >= 0;
}

// Write state, then preference product, then round-trip time: lexicographic
// over three keys, so a strict weak order.
bool ConnectionSortOrder(Connection* a, Connection* b) {
  int cmp = CompareConnections(a, b);
  if (cmp > 0) return true;
  if (cmp < 0) return false;
  return a->rtt() < b->rtt();
}

std::string RttTail(Connection* current, Connection* candidate, bool greater) {
  std::ostringstream os;
  os << "\n   from: " << current->ToString() << " RTT = " << current->rtt()
     << "\n     to: " << candidate->ToString() << " RTT = " << candidate->rtt()
     << (greater ? "(Greater than " : "(Not greater than ")
     << P2PTransportChannel::kMinRttImprovementMs << "mS improvement)";
  return os.str();
}

// Whether |candidate|, the top of the sorted list, should carry the traffic
// instead of |current|. Ticks compare by signed difference only.
bool ShouldSwitch(Connection* current, Connection* candidate, uint32_t last_switch_time,
                  uint32_t now) {
  if (current == candidate || !candidate) return false;
  if (!current) {
    LOG(LS_INFO) << "New best connection found ... actually this is the first connection so "
                    "lets get started."
                 << "\n   from: (No connection)"
                 << "\n     to: " << candidate->ToString()
                 << "Writable = " << candidate->write_state();
    return true;
  }
  const int p = CompareConnections(current, candidate);
  if (p < 0) {
    LOG(LS_INFO) << "New best connection found based on route preference (larger is better) "
                    "and writability (0 is best)"
                 << "\n   from: " << current->ToString() << "Pref = " << PreferenceProduct(current)
                 << ", Writable = " << current->write_state()
                 << "\n     to: " << candidate->ToString()
                 << "Pref = " << PreferenceProduct(candidate)
                 << ", Writable = " << candidate->write_state();
    return true;
  }
  if (p > 0 || current->write_state() != Connection::STATE_WRITABLE) return false;
  if (last_switch_time != 0) {
    const int32_t since = netbase::TimeDiff(now, last_switch_time);
    if (since >= 0 && since <= static_cast<int32_t>(P2PTransportChannel::kMinSwitchIntervalMs)) {
      LOG(LS_VERBOSE) << "Ignoring best connection check since its been too soon."
                      << RttTail(current, candidate, true);
      return false;
    }
  }
  if (static_cast<double>(current->rtt()) >=
      static_cast<double>(candidate->rtt()) + P2PTransportChannel::kMinRttImprovementMs) {
    LOG(LS_INFO) << "New best connection found based on round trip times"
                 << RttTail(current, candidate, true);
    return true;
  }
  LOG(LS_VERBOSE) << "NO new best connection found based on round trip times"
                  << RttTail(current, candidate, false);
  return false;
}

}  // namespace

P2PTransportChannel::P2PTransportChannel(const std::string& name,
                                         const std::string& session_type,
                                         P2PTransport* transport, PortAllocator* allocator)
    : TransportChannelImpl(name, session_type),
      transport_(transport),
      allocator_(allocator),
      worker_thread_(netbase::Thread::Current()),
      waiting_for_signaling_(false),
      error_(0),
      best_connection_(nullptr),
      pinging_started_(false),
      sort_pending_(false),
      was_writable_(false),
      was_timed_out_(true),
      last_switch_time_(0),
      generations_(0) {}

P2PTransportChannel::~P2PTransportChannel() {
  ASSERT_WORKER_THREAD();
  LOG(LS_INFO) << "Deleting P2PTransportChannel - all candidates released";
  // The sessions' ports go with them, and their connections tell us so.
  for (PortAllocatorSession* session : allocator_sessions_) delete session;
  allocator_sessions_.clear();
  ports_.clear();
  connections_.clear();
  best_connection_ = nullptr;
  worker_thread_->Clear(this);
}

uint32_t P2PTransportChannel::Now() { return worker_thread_->Now(); }

void P2PTransportChannel::Connect() {
  ASSERT_WORKER_THREAD();
  RequestSignaling();
  worker_thread_->Post(this, MSG_PING);
}

void P2PTransportChannel::Reset() {
  ASSERT_WORKER_THREAD();
  for (PortAllocatorSession* session : allocator_sessions_) delete session;
  allocator_sessions_.clear();
  generations_ = 0;
  ready_ports_.clear();
  ports_.clear();
  connections_.clear();
  best_connection_ = nullptr;
  LOG(LS_VERBOSE) << "P2PTransportChannel::Reset - clearing remove_candidates_ count was"
                  << remote_candidates_.size();
  remote_candidates_.clear();
  set_readable(false);
  set_writable(false);
  waiting_for_signaling_ = false;
  pinging_started_ = false;
  sort_pending_ = false;
  was_writable_ = false;
  was_timed_out_ = true;
  if (transport_ && transport_->connect_requested()) RequestSignaling();
  worker_thread_->Clear(this);
  worker_thread_->Post(this, MSG_PING);
}

void P2PTransportChannel::RequestSignaling() {
  waiting_for_signaling_ = true;
  SignalRequestSignaling();
}

void P2PTransportChannel::OnSignalingReady() {
  ASSERT_WORKER_THREAD();
  if (!waiting_for_signaling_) return;
  waiting_for_signaling_ = false;
  AddAllocatorSession(allocator_ ? allocator_->CreateSession(name(), session_type()) : nullptr);
  // One timer: a cycle restarted early (every connection timed out) must
  // not leave the last one's timer running beside its own.
  worker_thread_->Clear(this, MSG_REALLOCATE);
  worker_thread_->PostDelayed(kReallocateDelayMs, this, MSG_REALLOCATE);
}

void P2PTransportChannel::AddAllocatorSession(PortAllocatorSession* session) {
  if (!session) {
    LOG(LS_WARNING) << "Allocator session is NULL (allocator paused?).";
    return;
  }
  session->set_generation(generations_++);
  allocator_sessions_.push_back(session);
  // From now on only the new session's ports get new remote candidates; the
  // older sessions, ports and connections stay.
  ports_.clear();
  session->SignalPortReady.connect(this, &P2PTransportChannel::OnPortReady);
  session->SignalCandidatesReady.connect(this, &P2PTransportChannel::OnCandidatesReady);
  session->GetInitialPorts();
  if (pinging_started_) session->StartGetAllPorts();
}

void P2PTransportChannel::OnCandidatesReady(PortAllocatorSession* session,
                                            const std::vector<Candidate>& candidates) {
  (void)session;
  for (const Candidate& candidate : candidates)
    SignalChannelMessage(this, P2PTransport::WriteCandidate(candidate));
}

void P2PTransportChannel::OnPortReady(PortAllocatorSession* session, Port* port) {
  ASSERT_WORKER_THREAD();
  (void)session;
  for (auto& option : options_) {
    netbase::Buffer& value = option.second;
    int result = port->SetOption(static_cast<netbase::Socket::Option>(option.first),
                                 value.data(), static_cast<int>(value.length()));
    if (result < 0) {
      LOG_J(LS_WARNING, port) << "SetOption(" << option.first << ", " << value
                              << ") failed: " << port->GetError();
    }
  }
  ports_.push_back(port);
  ++ready_ports_[port->generation()];
  port->SignalUnknownAddress.connect(this, &P2PTransportChannel::OnUnknownAddress);
  port->SignalDestroyed.connect(this, &P2PTransportChannel::OnPortDestroyed);
  // A copy: a connection refused here changes nothing, but stay safe from
  // the list moving under the loop.
  const std::vector<RemoteCandidate> remembered = remote_candidates_;
  for (const RemoteCandidate& remote : remembered)
    CreateConnection(port, remote, remote.origin_port(), false);
  LOG(LS_VERBOSE) << "P2PTransportChannel::OnPortReady - calling SortConnections";
  SortConnections();
}

void P2PTransportChannel::OnChannelMessage(const jabber::XmlElement* msg) {
  ASSERT_WORKER_THREAD();
  Candidate candidate;
  bool valid = transport_ && transport_->ParseCandidate(nullptr, msg, &candidate);
  ASSERT(valid);
  if (!valid) return;
  AddRemoteCandidate(candidate);
}

bool P2PTransportChannel::AddRemoteCandidate(const Candidate& candidate) {
  ASSERT_WORKER_THREAD();
  const std::string refused = CheckRemoteBounds(candidate);
  if (!refused.empty()) {
    LOG(LS_WARNING) << "Remote candidate " << candidate.address().ToString() << " refused: "
                    << refused;
    return false;
  }
  CreateConnections(candidate, nullptr, false);
  LOG(LS_VERBOSE) << "P2PTransportChannel::OnChannelMessage - calling SortConnections";
  SortConnections();
  return true;
}

std::string P2PTransportChannel::CheckRemoteBounds(const Candidate& candidate) const {
  size_t same_generation = 0;
  size_t kept = 0;  // What stays once older generations are pruned.
  for (const RemoteCandidate& remote : remote_candidates_) {
    if (remote.IsEquivalent(candidate)) return std::string();  // A duplicate adds nothing.
    if (remote.generation() < candidate.generation()) continue;
    ++kept;
    if (remote.generation() == candidate.generation()) ++same_generation;
  }
  if (same_generation >= ChannelLimits::kMaxRemoteCandidatesPerGeneration) {
    return "already " + std::to_string(ChannelLimits::kMaxRemoteCandidatesPerGeneration) +
           " candidates of generation " + std::to_string(candidate.generation());
  }
  if (kept >= ChannelLimits::kMaxRemoteCandidates) {
    return "already " + std::to_string(ChannelLimits::kMaxRemoteCandidates) +
           " remote candidates";
  }
  return std::string();
}

void P2PTransportChannel::OnUnknownAddress(Port* port, const netbase::SocketAddress& address,
                                           StunMessage* request,
                                           const std::string& remote_username) {
  ASSERT_WORKER_THREAD();
  std::unique_ptr<StunMessage> owned(request);
  const RemoteCandidate* match = nullptr;
  for (const RemoteCandidate& remote : remote_candidates_) {
    if (remote.username() == remote_username) {
      match = &remote;
      break;
    }
  }
  if (!match) {
    // The user name is the peer's credential: its length only.
    LOG(LS_VERBOSE) << "No candidate yet for inbound ping.  Responding with error to trigger "
                       "retry.  remote_username length = "
                    << remote_username.size();
    port->SendBindingErrorResponse(request, address, STUN_ERROR_STALE_CREDENTIALS,
                                   STUN_ERROR_REASON_STALE_CREDENTIALS);
    return;
  }
  Candidate learned = *match;
  learned.set_address(address);
  const std::string refused = CheckRemoteBounds(learned);
  if (!refused.empty()) {
    LOG(LS_WARNING) << "Peer address " << address.ToString() << " not learned: " << refused;
    port->SendBindingErrorResponse(request, address, STUN_ERROR_SERVER_ERROR,
                                   STUN_ERROR_REASON_SERVER_ERROR);
    return;
  }
  if (CreateConnections(learned, port, true)) {
    port->SendBindingResponse(request, address);
    LOG(LS_VERBOSE) << "P2PTransportChannel::OnUnknownAddress - calling SortConnections";
    SortConnections();
  } else {
    ASSERT(false);
    port->SendBindingErrorResponse(request, address, STUN_ERROR_SERVER_ERROR,
                                   STUN_ERROR_REASON_SERVER_ERROR);
  }
}

bool P2PTransportChannel::CreateConnections(const Candidate& candidate, Port* origin_port,
                                            bool readable) {
  ASSERT_WORKER_THREAD();
  bool created = false;
  for (auto it = ports_.rbegin(); it != ports_.rend(); ++it) {
    if (CreateConnection(*it, candidate, origin_port, readable) && *it == origin_port)
      created = true;
  }
  if (origin_port && std::find(ports_.begin(), ports_.end(), origin_port) == ports_.end()) {
    if (CreateConnection(origin_port, candidate, origin_port, readable)) created = true;
  }
  RememberRemoteCandidate(candidate, origin_port);
  return created;
}

bool P2PTransportChannel::CreateConnection(Port* port, const Candidate& candidate,
                                           Port* origin_port, bool readable) {
  Connection* connection = port->GetConnection(candidate.address());
  if (!connection) {
    if (connections_.size() >= ChannelLimits::kMaxConnections) {
      LOG_J(LS_WARNING, port) << "Already " << ChannelLimits::kMaxConnections
                              << " connections; none made to "
                              << candidate.address().ToString();
      return false;
    }
    const int origin = !origin_port ? 2 : (port == origin_port ? 0 : 1);
    connection = port->CreateConnection(candidate, origin);
    if (!connection) return false;
    connections_.push_back(connection);
    connection->SignalReadPacket.connect(this, &P2PTransportChannel::OnReadPacket);
    connection->SignalStateChange.connect(this, &P2PTransportChannel::OnConnectionStateChange);
    connection->SignalDestroyed.connect(this, &P2PTransportChannel::OnConnectionDestroyed);
  } else if (!connection->remote_candidate().IsEquivalent(candidate)) {
    LOG(LS_VERBOSE) << "Attempt to change a remote candidate";
    return false;
  }
  if (readable) connection->ReceivedPing();
  return true;
}

void P2PTransportChannel::RememberRemoteCandidate(const Candidate& candidate,
                                                  Port* origin_port) {
  for (auto it = remote_candidates_.begin(); it != remote_candidates_.end();) {
    if (it->generation() < candidate.generation()) {
      LOG(LS_VERBOSE) << "Pruning candidate from old generation: " << it->address().ToString();
      it = remote_candidates_.erase(it);
      LOG(LS_VERBOSE) << "Prune complete (candidate count: " << remote_candidates_.size() << ")";
    } else {
      ++it;
    }
  }
  for (const RemoteCandidate& remote : remote_candidates_) {
    if (remote.IsEquivalent(candidate)) {
      LOG(LS_VERBOSE) << "Duplicate candidate: " << candidate.address().ToString();
      return;
    }
  }
  remote_candidates_.push_back(RemoteCandidate(candidate, origin_port));
  LOG(LS_VERBOSE) << "Adding Remote Candidate: " << candidate.address().ToString() << ":"
                  << candidate.protocol() << " (candidate count: " << remote_candidates_.size()
                  << ")";
  if (!pinging_started_) pinging_started_ = true;
  for (PortAllocatorSession* session : allocator_sessions_) {
    if (!session->IsGettingAllPorts()) session->StartGetAllPorts();
  }
}

void P2PTransportChannel::OnReadPacket(Connection* conn, const char* data, size_t len) {
  ASSERT_WORKER_THREAD();
  // The connection passes data on only once the peer's check got through;
  // nothing else reaches the listeners.
  if (conn->read_state() != Connection::STATE_READABLE) return;
  SignalReadPacket(this, data, len);
}

void P2PTransportChannel::OnConnectionStateChange(Connection* conn) {
  ASSERT_WORKER_THREAD();
  (void)conn;
  ScheduleSort();
}

void P2PTransportChannel::OnConnectionDestroyed(Connection* conn) {
  ASSERT_WORKER_THREAD();
  auto iter = std::find(connections_.begin(), connections_.end(), conn);
  ASSERT(iter != connections_.end());
  if (iter != connections_.end()) connections_.erase(iter);
  if (conn == best_connection_) {
    LOG_J(LS_VERBOSE, this) << "Removed current best connection: " << conn->ToString() << " ("
                            << connections_.size() << " remaining)";
    SwitchBestConnectionTo(nullptr);
    ScheduleSort();
  } else {
    LOG_J(LS_VERBOSE, this) << "Removed connection (" << connections_.size() << " remaining)";
  }
}

void P2PTransportChannel::OnPortDestroyed(Port* port) {
  ASSERT_WORKER_THREAD();
  auto iter = std::find(ports_.begin(), ports_.end(), port);
  if (iter != ports_.end()) ports_.erase(iter);
  LOG(LS_VERBOSE) << "Removed port from p2p socket: " << ports_.size() << " remaining";
  auto ready = ready_ports_.find(port->generation());
  if (ready != ready_ports_.end() && --ready->second <= 0) {
    ready_ports_.erase(ready);
    // Not from inside the port's own signal: the session goes later.
    worker_thread_->Post(this, MSG_RELEASE_SESSIONS);
  }
}

void P2PTransportChannel::ReleaseSpentSessions() {
  ASSERT_WORKER_THREAD();
  // A session of an older generation holds its gathering state for as long
  // as the channel lives; once its last port is gone (timed out or its
  // connections pruned by a newer generation) nothing needs it, and a call
  // whose path flaps would otherwise grow by a session every time. One
  // still gathering stays while the channel is not writable: a port of its
  // may yet connect.
  for (size_t i = 0; i + 1 < allocator_sessions_.size();) {
    PortAllocatorSession* session = allocator_sessions_[i];
    // Each new remote candidate restarts every session, the older ones too;
    // on a writable channel a newer session gathers what they would.
    const bool may_bring_ports = session->IsGettingAllPorts() && !writable();
    if (may_bring_ports || ready_ports_.count(session->generation()) > 0) {
      ++i;
      continue;
    }
    LOG(LS_VERBOSE) << "Releasing allocator session of generation " << session->generation();
    allocator_sessions_.erase(allocator_sessions_.begin() + static_cast<std::ptrdiff_t>(i));
    delete session;
  }
}

int P2PTransportChannel::SetOption(int opt, const char* value, int length) {
  netbase::Buffer buffer(value, length > 0 ? static_cast<size_t>(length) : 0);
  auto it = options_.find(opt);
  if (it == options_.end()) {
    options_.insert(std::make_pair(opt, buffer));
  } else if (it->second == buffer) {
    return 0;
  } else {
    it->second = buffer;
  }
  netbase::Buffer& stored = options_[opt];
  for (Port* port : ports_) {
    int result = port->SetOption(static_cast<netbase::Socket::Option>(opt), stored.data(),
                                 static_cast<int>(stored.length()));
    if (result < 0) {
      LOG(LS_WARNING) << "SetOption(" << opt << ", " << stored << ") failed: "
                      << port->GetError();
    }
  }
  return 0;
}

int P2PTransportChannel::SendPacket(const char* data, size_t len) {
  if (!best_connection_) {
    error_ = netbase::WSAEWOULDBLOCK;
    return -1;
  }
  int sent = best_connection_->Send(data, len);
  if (sent <= 0) {
    ASSERT(sent < 0);
    error_ = best_connection_->GetError();
  }
  return sent;
}

// Ranking, switching and pinging ---------------------------------------------

void P2PTransportChannel::UpdateConnectionStates() {
  const uint32_t now = Now();
  // A copy: a state change may post the connection's deletion, never delete
  // it here, but the list must not move under the loop either way.
  const std::vector<Connection*> connections = connections_;
  for (Connection* conn : connections) conn->UpdateState(now);
}

void P2PTransportChannel::ScheduleSort() {
  if (sort_pending_) return;
  worker_thread_->Post(this, MSG_SORT);
  sort_pending_ = true;
}

void P2PTransportChannel::SortConnections() {
  ASSERT_WORKER_THREAD();
  DumpConnections();
  UpdateConnectionStates();
  sort_pending_ = false;

  std::set<netbase::Network*> networks;
  for (Connection* conn : connections_) networks.insert(conn->port()->network());

  // Before the sort, so that the switch below never leaves the best
  // connection on one that goes here (its sends would fail until the next
  // sort).
  for (netbase::Network* network : networks) {
    Connection* newest = NewestWritableOnNetwork(network);
    for (Connection* conn : connections_) {
      if (conn->port()->network() == network && Superseded(conn, newest)) conn->Prune();
    }
  }

  std::stable_sort(connections_.begin(), connections_.end(), ConnectionSortOrder);

  Connection* top = connections_.empty() ? nullptr : connections_.front();
  const uint32_t now = Now();
  if (ShouldSwitch(best_connection_, top, last_switch_time_, now)) {
    SwitchBestConnectionTo(top);
    last_switch_time_ = now != 0 ? now : 1;
  }

  for (netbase::Network* network : networks) {
    Connection* primary = BestConnectionOnNetwork(network);
    if (!primary || primary->write_state() != Connection::STATE_WRITABLE) continue;
    for (Connection* conn : connections_) {
      if (conn != primary && conn->port()->network() == network &&
          CompareConnectionCandidates(primary, conn) > 0) {
        conn->Prune();
      }
    }
  }

  int writable = 0, connecting = 0, timed_out = 0;
  for (Connection* conn : connections_) {
    switch (conn->write_state()) {
      case Connection::STATE_WRITABLE:
        ++writable;
        break;
      case Connection::STATE_WRITE_CHECKING:
        ++connecting;
        break;
      case Connection::STATE_WRITE_TIMEOUT:
        ++timed_out;
        break;
      default:
        ASSERT(false);
        break;
    }
  }
  if (writable > 0) {
    EnterWritable();
  } else if (connecting > 0) {
    EnterNotWritable();
  } else {
    EnterAllTimedOut();
  }
  UpdateChannelState();
  SignalConnectionsSorted(this);
}

Connection* P2PTransportChannel::NewestWritableOnNetwork(netbase::Network* network) const {
  Connection* newest = nullptr;
  for (Connection* conn : connections_) {
    if (conn->write_state() != Connection::STATE_WRITABLE || conn->port()->network() != network)
      continue;
    // The first of the newest generation in sort order: its best.
    if (!newest || OlderGeneration(newest, conn)) newest = conn;
  }
  return newest;
}

Connection* P2PTransportChannel::BestConnectionOnNetwork(netbase::Network* network) {
  if (best_connection_ && best_connection_->port()->network() == network)
    return best_connection_;
  for (Connection* conn : connections_) {
    if (conn->port()->network() == network) return conn;
  }
  return nullptr;
}

void P2PTransportChannel::SwitchBestConnectionTo(Connection* conn) {
  best_connection_ = conn;
  if (!conn) return;
  LOG_J(LS_VERBOSE, this) << "New best connection: " << conn->ToString();
  SignalRouteChange(this, conn->remote_candidate().address());
}

void P2PTransportChannel::EnterWritable() {
  if (!writable()) {
    for (PortAllocatorSession* session : allocator_sessions_) {
      if (session->IsGettingAllPorts()) session->StopGetAllPorts();
    }
    worker_thread_->Clear(this, MSG_REALLOCATE);
    // Older sessions that stopped only now may have no port left.
    worker_thread_->Post(this, MSG_RELEASE_SESSIONS);
  }
  was_writable_ = true;
  was_timed_out_ = false;
  set_writable(true);
}

void P2PTransportChannel::EnterNotWritable() {
  if (was_writable_) {
    was_writable_ = false;
    RequestSignaling();
  }
  was_timed_out_ = false;
  set_writable(false);
}

void P2PTransportChannel::EnterAllTimedOut() {
  if (!was_timed_out_) RequestSignaling();
  was_timed_out_ = true;
  was_writable_ = false;
  set_writable(false);
}

void P2PTransportChannel::UpdateChannelState() {
  bool writable =
      best_connection_ && best_connection_->write_state() == Connection::STATE_WRITABLE;
  ASSERT(writable == this->writable());
  bool readable = false;
  for (Connection* conn : connections_) {
    if (conn->read_state() == Connection::STATE_READABLE) {
      readable = true;
      break;
    }
  }
  set_readable(readable);
}

void P2PTransportChannel::OnMessage(netbase::Message* pmsg) {
  switch (pmsg->message_id) {
    case MSG_SORT:
      OnSort();
      break;
    case MSG_PING:
      OnPing();
      break;
    case MSG_REALLOCATE:
      RequestSignaling();
      break;
    case MSG_RELEASE_SESSIONS:
      ReleaseSpentSessions();
      break;
    default:
      ASSERT(false);
      break;
  }
}

void P2PTransportChannel::OnSort() {
  LOG(LS_VERBOSE) << "P2PTransportChannel::OnSort - calling SortConnections";
  SortConnections();
}

void P2PTransportChannel::OnPing() {
  UpdateConnectionStates();
  if (Connection* conn = PickConnectionToPing()) conn->Ping(Now());
  worker_thread_->PostDelayed(writable() ? kWritablePingDelayMs : kUnwritablePingDelayMs, this,
                              MSG_PING);
}

bool P2PTransportChannel::IsPingable(Connection* conn) {
  if (!conn->connected()) return false;
  if (writable()) return conn->write_state() != Connection::STATE_WRITE_TIMEOUT;
  return conn->write_state() != Connection::STATE_WRITE_TIMEOUT ||
         conn->read_state() != Connection::STATE_READ_TIMEOUT;
}

Connection* P2PTransportChannel::PickConnectionToPing() {
  const uint32_t now = Now();
  // A best connection that lost its socket (not connected) cannot be pinged.
  if (best_connection_ && best_connection_->write_state() == Connection::STATE_WRITABLE &&
      best_connection_->connected() &&
      netbase::TimeDiff(now, best_connection_->last_ping_sent() + kMaxBestPingAgeMs) >= 0) {
    return best_connection_;
  }
  // The pingable connection that has waited longest, the first among
  // equals; one never pinged (tick 0) before any other. Ages are signed
  // differences, so the choice holds across the tick's wrap.
  Connection* oldest = nullptr;
  int64_t oldest_age = -1;
  for (Connection* conn : connections_) {
    if (!IsPingable(conn)) continue;
    const int64_t age = conn->last_ping_sent() == 0
                            ? std::numeric_limits<int64_t>::max()
                            : static_cast<int64_t>(netbase::TimeDiff(now, conn->last_ping_sent()));
    if (!oldest || age > oldest_age) {
      oldest = conn;
      oldest_age = age;
    }
  }
  return oldest;
}

void P2PTransportChannel::DumpConnections() {
  for (size_t i = 0; i < connections_.size(); ++i) {
    Connection* conn = connections_[i];
    LOG(LS_VERBOSE) << "P2PTransPortChannel: Connection[" << i << "] " << conn->ToString()
                    << " RTT: " << conn->rtt() << (conn == best_connection_ ? " (Best)" : "");
  }
}

P2PChannelFactory P2PTransportChannelFactory() {
  return [](const std::string& name, const std::string& session_type, P2PTransport* transport,
            PortAllocator* allocator) -> TransportChannelImpl* {
    return new P2PTransportChannel(name, session_type, transport, allocator);
  };
}

}  // namespace p2p
