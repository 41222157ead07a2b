#include "net/p2p/base/port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/base/asynctcpsocket.h"
#include "net/base/asyncudpsocket.h"
#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/socketadapters.h"
#include "net/base/timeutils.h"

namespace p2p {

namespace {

const char* const kProtoNames[] = {"udp", "tcp", "ssltcp"};

// The process-wide proxy of outgoing streams. Sessions on several network
// threads may set it while ports on others read it.
std::mutex& ProxyLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::string& ProxyAgent() {
  static std::string* agent = new std::string;
  return *agent;
}
netbase::ProxyInfo& ProxySettings() {
  static netbase::ProxyInfo* proxy = new netbase::ProxyInfo;
  return *proxy;
}

}  // namespace

const char* ProtoToString(ProtocolType proto) {
  if (proto < PROTO_UDP || proto > PROTO_LAST) return nullptr;
  return kProtoNames[proto];
}

bool StringToProto(const char* value, ProtocolType* proto) {
  for (int i = PROTO_UDP; i <= PROTO_LAST; ++i) {
    if (strcmp(kProtoNames[i], value) == 0) {
      *proto = static_cast<ProtocolType>(i);
      return true;
    }
  }
  return false;
}

std::string EscapeForLog(const std::string& text, size_t limit) {
  std::string out;
  size_t i = 0;
  for (; i < text.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    }
  }
  if (i < text.size()) out += "...";
  return out;
}

// Port -------------------------------------------------------------------------

Port::Port(netbase::Thread* thread, const std::string& type, netbase::SocketFactory* factory,
           netbase::Network* network)
    : thread_(thread),
      factory_(factory ? factory : thread->socketserver()),
      type_(type),
      network_(network),
      generation_(0),
      preference_(-1.0f),
      lifetime_(LT_PRESTART),
      table_full_logged_(0) {
  username_frag_ = CreateRandomString(16);
  password_ = CreateRandomString(16);
}

Port::~Port() {
  // Whoever holds a connection (the transport channel) learns that it goes.
  while (!connections_.empty()) {
    Connection* conn = connections_.begin()->second;
    connections_.erase(connections_.begin());
    conn->SignalDestroyed.disconnect(this);
    conn->SignalDestroyed(conn);
    delete conn;
  }
}

std::string Port::ToString() const {
  return "Port[" + name_ + ":" + type_ + ":" + (network_ ? network_->ToString() : "") + "]";
}

void Port::set_proxy(const std::string& agent, const netbase::ProxyInfo& proxy) {
  std::lock_guard<std::mutex> lock(ProxyLock());
  ProxyAgent() = agent;
  ProxySettings() = proxy;
}

std::string Port::agent() {
  std::lock_guard<std::mutex> lock(ProxyLock());
  return ProxyAgent();
}

netbase::ProxyInfo Port::proxy() {
  std::lock_guard<std::mutex> lock(ProxyLock());
  return ProxySettings();
}

void Port::AddAddress(const netbase::SocketAddress& address, const std::string& protocol,
                      bool final) {
  Candidate c;
  c.set_name(name_);
  c.set_type(type_);
  c.set_protocol(protocol);
  c.set_address(address);
  c.set_preference(preference_);
  c.set_username(username_frag_);
  c.set_password(password_);
  c.set_network_name(network_ ? network_->name() : std::string());
  c.set_generation(generation_);
  if (candidates_.size() >= kMaxCandidates) {
    // A server that reports a new address on every answer would otherwise
    // grow the list (and every announcement) without end.
    LOG_J(LS_WARNING, this) << "Already " << kMaxCandidates << " candidates; " << protocol
                            << " address " << address.ToString() << " dropped";
    return;
  }
  candidates_.push_back(c);
  if (final) SignalAddressReady(this);
}

void Port::AddConnection(Connection* conn) {
  const netbase::SocketAddress& addr = conn->remote_candidate().address();
  AddressMap::iterator iter = connections_.find(addr);
  ASSERT(connections_.find(conn->remote_candidate().address()) == connections_.end());
  if (iter != connections_.end() && iter->second != conn) {
    // The older one is replaced; its owner hears of it before it goes.
    Connection* old = iter->second;
    connections_.erase(iter);
    old->SignalDestroyed.disconnect(this);
    old->SignalDestroyed(old);
    delete old;
  }
  connections_[addr] = conn;
  conn->SignalDestroyed.connect(this, &Port::OnConnectionDestroyed);
  SignalConnectionCreated(this, conn);
}

Connection* Port::GetConnection(const netbase::SocketAddress& addr) {
  AddressMap::iterator iter = connections_.find(addr);
  return iter == connections_.end() ? nullptr : iter->second;
}

bool Port::GetStunMessage(const char* data, size_t size, const netbase::SocketAddress& addr,
                          StunMessage** out, std::string* remote_username) {
  *out = nullptr;
  std::unique_ptr<StunMessage> msg(new StunMessage);
  netbase::ByteBuffer buf(data, size);
  if (!msg->Read(&buf) || buf.Length() > 0) return false;

  const StunByteStringAttribute* username_attr = msg->GetByteString(STUN_ATTR_USERNAME);
  const std::string username = username_attr ? username_attr->GetString() : std::string();
  const size_t frag = username_frag_.size();
  const bool long_enough = username.size() >= frag;

  if (msg->type() == STUN_BINDING_REQUEST) {
    if (!long_enough || username.compare(0, frag, username_frag_) != 0) {
      // A USERNAME holds fragments, ours among them: only its length is logged.
      LOG_J(LS_VERBOSE, this) << "Received STUN BINDING request with bad username, "
                              << username.size() << " bytes, from " << addr.ToString();
      SendBindingErrorResponse(msg.get(), addr, STUN_ERROR_BAD_REQUEST,
                               STUN_ERROR_REASON_BAD_REQUEST);
      return true;
    }
    // A check that is signed must be signed with our password: anyone else
    // could only make us answer and think the path readable.
    if (msg->has_integrity() && !msg->CheckIntegrity(password_)) {
      LOG_J(LS_WARNING, this) << "Received STUN BINDING request with a wrong "
                                 "MESSAGE-INTEGRITY from "
                              << addr.ToString();
      return true;
    }
    *remote_username = username.substr(frag);
  } else if (msg->type() == STUN_BINDING_RESPONSE ||
             msg->type() == STUN_BINDING_ERROR_RESPONSE) {
    if (!long_enough || username.compare(username.size() - frag, frag, username_frag_) != 0) {
      if (addr.port() != 3478) {
        LOG_J(LS_VERBOSE, this) << "Received STUN BINDING response with bad username, "
                                << username.size() << " bytes, from " << addr.ToString();
      }
      return true;
    }
    *remote_username = username.substr(0, username.size() - frag);
    if (msg->type() == STUN_BINDING_ERROR_RESPONSE) {
      const StunErrorCodeAttribute* error = msg->GetErrorCode();
      if (!error) {
        LOG_J(LS_VERBOSE, this) << "Received STUN error response with no error code from "
                                << addr.ToString();
        return true;
      }
      LOG_J(LS_VERBOSE, this) << "Received STUN binding error:"
                              << " class=" << static_cast<int>(error->error_class())
                              << " number=" << static_cast<int>(error->number()) << " reason='"
                              << EscapeForLog(error->reason()) << "'"
                              << ", from " << addr.ToString();
    }
  } else {
    LOG_J(LS_VERBOSE, this) << "Received STUN packet with invalid type (" << msg->type()
                            << "), from " << addr.ToString();
    return true;
  }
  *out = msg.release();
  return true;
}

void Port::SendResponse(StunMessage* response, StunMessage* request,
                        const netbase::SocketAddress& addr) {
  response->SetTransactionID(request->transaction_id());
  // Signed with our password, as the check was (or would have been).
  if (!password_.empty()) {
    AddMessageIntegrity(response);
    response->SetIntegrityKeyBytes(password_);
  }
  netbase::ByteBuffer buf;
  response->Write(&buf);
  SendTo(buf.Data(), buf.Length(), addr, false);
}

namespace {

// The request's USERNAME copied into |response|, when it has one.
void CopyUsername(StunMessage* request, StunMessage* response) {
  const StunByteStringAttribute* username_attr = request->GetByteString(STUN_ATTR_USERNAME);
  ASSERT(username_attr);
  if (!username_attr) return;
  StunByteStringAttribute* copy = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  copy->CopyBytes(username_attr->bytes(), username_attr->length());
  response->AddAttribute(copy);
}

}  // namespace

void Port::SendBindingResponse(StunMessage* request, const netbase::SocketAddress& addr) {
  ASSERT(request->type() == STUN_BINDING_REQUEST);
  StunMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  CopyUsername(request, &response);
  StunAddressAttribute* mapped = StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS);
  mapped->SetFamily(1);
  mapped->SetPort(addr.port());
  mapped->SetIP(addr.ip());
  response.AddAttribute(mapped);
  SendResponse(&response, request, addr);

  Connection* conn = GetConnection(addr);
  ASSERT(conn);
  if (conn) conn->ReceivedPing();
}

bool Port::TakeErrorReply(const netbase::SocketAddress& addr) {
  const uint32_t now = thread_->Now();
  auto it = error_replies_.find(addr.ip());
  if (it == error_replies_.end()) {
    if (error_replies_.size() >= kMaxErrorReplySources) {
      for (auto old = error_replies_.begin(); old != error_replies_.end();) {
        old = netbase::TimeDiff(now, old->second.start) >= 1000 ? error_replies_.erase(old)
                                                                 : std::next(old);
      }
    }
    if (error_replies_.size() >= kMaxErrorReplySources) {
      if (table_full_logged_ == 0 || netbase::TimeDiff(now, table_full_logged_) >= 1000) {
        table_full_logged_ = now ? now : 1;
        LOG_J(LS_WARNING, this) << "Dropped error replies to "
                                << netbase::SocketAddress::IPToString(addr.ip()) << ": "
                                << kMaxErrorReplySources
                                << " sources were answered in the last second";
      }
      return false;
    }
    it = error_replies_.emplace(addr.ip(), ErrorReplies{now, 0, false}).first;
  }
  ErrorReplies& replies = it->second;
  if (netbase::TimeDiff(now, replies.start) >= 1000) replies = ErrorReplies{now, 0, false};
  if (replies.sent < kMaxErrorRepliesPerSecond) {
    ++replies.sent;
    return true;
  }
  if (!replies.logged) {
    replies.logged = true;
    LOG_J(LS_WARNING, this) << "Dropped error replies to "
                            << netbase::SocketAddress::IPToString(addr.ip()) << ": more than "
                            << kMaxErrorRepliesPerSecond << " in a second";
  }
  return false;
}

void Port::SendBindingErrorResponse(StunMessage* request, const netbase::SocketAddress& addr,
                                    int error_code, const std::string& reason) {
  ASSERT(request->type() == STUN_BINDING_REQUEST);
  if (!TakeErrorReply(addr)) return;
  StunMessage response;
  response.SetType(STUN_BINDING_ERROR_RESPONSE);
  // Without a USERNAME in the request the answer goes without one.
  if (request->GetByteString(STUN_ATTR_USERNAME)) CopyUsername(request, &response);
  StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
  error->SetErrorCode(error_code);
  error->SetReason(reason);
  response.AddAttribute(error);
  SendResponse(&response, request, addr);
}

void Port::OnReadPacket(const char* data, size_t size, const netbase::SocketAddress& addr) {
  StunMessage* msg = nullptr;
  std::string remote_username;
  if (!GetStunMessage(data, size, addr, &msg, &remote_username)) {
    LOG_J(LS_VERBOSE, this) << "Received non-STUN packet from unknown address ("
                            << addr.ToString() << ")";
    return;
  }
  if (!msg) return;
  if (msg->type() == STUN_BINDING_REQUEST) {
    SignalUnknownAddress(this, addr, msg, remote_username);
    return;
  }
  char hex[8];
  snprintf(hex, sizeof(hex), "%x", msg->type());
  LOG_J(LS_VERBOSE, this) << "Received unexpected STUN message type ("
                          << StunMessageTypeName(msg->type()) << "/0x" << hex
                          << ") from unknown address (" << addr.ToString() << ")";
  delete msg;
}

netbase::AsyncPacketSocket* Port::CreatePacketSocket(ProtocolType proto) {
  if (proto == PROTO_UDP) {
    return new netbase::AsyncUDPSocket(factory_->CreateAsyncSocket(SOCK_DGRAM));
  }
  if (proto == PROTO_TCP || proto == PROTO_SSLTCP) {
    netbase::AsyncSocket* socket = factory_->CreateAsyncSocket(SOCK_STREAM);
    const netbase::ProxyInfo proxy = Port::proxy();
    if (proxy.type == netbase::PROXY_SOCKS5) {
      socket = new netbase::AsyncSocksProxySocket(socket, proxy.address, proxy.username,
                                                  proxy.password);
    } else if (proxy.type != netbase::PROXY_NONE) {
      socket = new netbase::AsyncHttpsProxySocket(socket, agent(), proxy.address,
                                                  proxy.username, proxy.password);
    }
    if (proto == PROTO_SSLTCP) socket = new netbase::AsyncSSLSocket(socket);
    return new netbase::AsyncTCPSocket(socket);
  }
  LOG_J(LS_VERBOSE, this) << "Unknown protocol (" << proto << ")";
  return nullptr;
}

void Port::Start() {
  if (lifetime_ != LT_PRESTART) {
    LOG_J(LS_VERBOSE, this) << "Port restart attempted";
    return;
  }
  lifetime_ = LT_PRETIMEOUT;
  thread_->PostDelayed(kPortTimeoutMs, this, MSG_CHECKTIMEOUT);
}

void Port::OnMessage(netbase::Message* pmsg) {
  ASSERT(pmsg->message_id == MSG_CHECKTIMEOUT);
  ASSERT(lifetime_ == LT_PRETIMEOUT);
  lifetime_ = LT_POSTTIMEOUT;
  CheckTimeout();
}

void Port::OnConnectionDestroyed(Connection* conn) {
  AddressMap::iterator iter = connections_.find(conn->remote_candidate().address());
  ASSERT(iter != connections_.end());
  if (iter != connections_.end() && iter->second == conn) connections_.erase(iter);
  CheckTimeout();
}

void Port::CheckTimeout() {
  if (lifetime_ == LT_POSTTIMEOUT && connections_.empty()) Destroy();
}

void Port::Destroy() {
  ASSERT(connections_.empty());
  LOG_J(LS_VERBOSE, this) << "Port deleted";
  SignalDestroyed(this);
  delete this;
}

// Connection -------------------------------------------------------------------

namespace {

uint32_t ReadWritableTimeout() {
  const char* value = getenv("WRITABLECONNECTIONTIMEOUT");
  long ms = value ? strtol(value, nullptr, 10) : 0;
  // A negative or absurd value would make writability never time out.
  if (ms <= 0 || ms > 3600000) return Connection::kDefaultWritableTimeoutMs;
  return static_cast<uint32_t>(ms);
}

const Candidate& DefaultCandidate() {
  static const Candidate* candidate = new Candidate;
  return *candidate;
}

const char kReadLetters[] = "R-";
const char kWriteLetters[] = "Ww-";

}  // namespace

Connection::Connection(Port* port, size_t index, const Candidate& remote)
    : port_(port),
      local_candidate_index_(index),
      remote_candidate_(remote),
      read_state_(STATE_READ_TIMEOUT),
      write_state_(STATE_WRITE_CHECKING),
      connected_(true),
      pruned_(false),
      requests_(port->thread()),
      rtt_(0),
      rtt_samples_(0),
      last_ping_sent_(0),
      last_ping_received_(0),
      recv_total_bytes_(0),
      recv_bytes_second_(0),
      recv_rate_time_(0xFFFFFFFFu),
      recv_rate_total_(0),
      sent_total_bytes_(0),
      sent_bytes_second_(0),
      sent_rate_time_(0xFFFFFFFFu),
      sent_rate_total_(0),
      writable_timeout_(ReadWritableTimeout()),
      reported_(false) {
  requests_.SignalSendPacket.connect(this, &Connection::OnSendStunPacket);
  const Candidate& local = local_candidate();
  local_description_ = std::to_string(local.generation()) + ":" + local.name() + ":" +
                       local.type() + ":" + local.address().ToString();
  remote_description_ =
      remote.name() + ":" + remote.type() + ":" + remote.address().ToString();
}

Connection::~Connection() {}

const Candidate& Connection::local_candidate() const {
  if (local_candidate_index_ < port_->candidates().size())
    return port_->candidates()[local_candidate_index_];
  LOG(LS_VERBOSE) << "local candidate is invalid";
  return DefaultCandidate();
}

uint32_t Connection::Now() const { return port_->thread()->Now(); }

void Connection::set_connected(bool value) {
  if (value == connected_) return;
  connected_ = value;
  LOG_J(LS_VERBOSE, this) << "set_connected to: " << (value ? "TRUE" : "FALSE");
}

void Connection::set_read_state(ReadState state) {
  if (state == read_state_) return;
  read_state_ = state;
  LOG_J(LS_VERBOSE, this) << "set_read_state to: " << kReadLetters[state];
  SignalStateChange(this);
  if (read_state_ == STATE_READ_TIMEOUT && write_state_ == STATE_WRITE_TIMEOUT)
    port_->thread()->Post(this, MSG_DELETE);
}

void Connection::set_write_state(WriteState state) {
  if (state == write_state_) return;
  write_state_ = state;
  LOG_J(LS_VERBOSE, this) << "set_write_state to: " << kWriteLetters[state];
  SignalStateChange(this);
  if (read_state_ == STATE_READ_TIMEOUT && write_state_ == STATE_WRITE_TIMEOUT)
    port_->thread()->Post(this, MSG_DELETE);
}

std::string Connection::ToString() const {
  std::string s = "Conn[" + local_description_ + "->" + remote_description_ + "|";
  s += connected_ ? 'C' : '-';
  s += kReadLetters[read_state_];
  s += kWriteLetters[write_state_];
  s += "]";
  if (write_state_ == STATE_WRITABLE) {
    s += "(" + std::to_string(rtt_) + "," + std::to_string(pings_since_last_response_.size()) +
         ")";
  } else {
    s += "(-,-)";
  }
  return s;
}

void Connection::OnSendStunPacket(const void* data, size_t size, StunRequest*) {
  port_->SendTo(data, size, remote_candidate_.address(), false);
}

void Connection::RestartIfTimedOut(const char* why) {
  if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT) {
    LOG_J(LS_VERBOSE, this) << why;
    pings_since_last_response_.clear();
    set_write_state(STATE_WRITE_CHECKING);
  }
}

void Connection::OnReadPacket(const char* data, size_t size) {
  StunMessage* raw = nullptr;
  std::string remote_username;
  const netbase::SocketAddress& addr = remote_candidate_.address();
  if (!port_->GetStunMessage(data, size, addr, &raw, &remote_username)) {
    if (read_state_ == STATE_READABLE) {
      recv_total_bytes_ += static_cast<uint32_t>(size);
      SignalReadPacket(this, data, size);
      RestartIfTimedOut("Received data packet, restarting timed out (write) port");
    } else {
      LOG_J(LS_VERBOSE, this) << "Received non-STUN packet from an unreadable connection.";
    }
    return;
  }
  if (!raw) return;
  std::unique_ptr<StunMessage> msg(raw);
  if (remote_username != remote_candidate_.username()) {
    LOG_J(LS_VERBOSE, this) << "Received STUN packet on wrong address.";
    if (msg->type() == STUN_BINDING_REQUEST) {
      port_->SendBindingErrorResponse(msg.get(), addr, STUN_ERROR_BAD_REQUEST,
                                      STUN_ERROR_REASON_BAD_REQUEST);
    }
    return;
  }
  switch (msg->type()) {
    case STUN_BINDING_REQUEST:
      port_->SendBindingResponse(msg.get(), addr);
      RestartIfTimedOut("Received STUN packet, restarting timed out (write) port");
      break;
    case STUN_BINDING_RESPONSE:
    case STUN_BINDING_ERROR_RESPONSE:
      requests_.CheckResponse(msg.get(), addr);
      break;
    default:
      ASSERT(false);
      break;
  }
}

void Connection::Ping(uint32_t now) {
  ASSERT(connected_);
  last_ping_sent_ = now;
  pings_since_last_response_.push_back(now);
  // A remote side that stopped answering must not fill our memory: only the
  // oldest ping and the fifth oldest matter, so a long run is cut at the back.
  if (pings_since_last_response_.size() > 1000) pings_since_last_response_.pop_back();
  requests_.Send(new ConnectionRequest(this));
}

void Connection::ReceivedPing() {
  last_ping_received_ = Now();
  set_read_state(STATE_READABLE);
}

void Connection::OnConnectionRequestResponse(StunMessage* response, uint32_t rtt) {
  const StunByteStringAttribute* username_attr = response->GetByteString(STUN_ATTR_USERNAME);
  const std::string& frag = port_->username_fragment();
  // Our fragment is a credential: its length is logged, never its text.
  if (!username_attr) {
    LOG_J(LS_VERBOSE, this) << "Received likely STUN packet with no username";
    return;
  }
  std::string username = username_attr->GetString();
  if (username.size() <= frag.size()) {
    LOG_J(LS_VERBOSE, this) << "Received likely STUN packet with short username: "
                            << username.size() << " bytes for a fragment of " << frag.size();
    return;
  }
  if (username.compare(username.size() - frag.size(), frag.size(), frag) != 0) {
    LOG_J(LS_VERBOSE, this) << "Received STUN response with bad username: "
                            << username.size() << " bytes";
    return;
  }
  pings_since_last_response_.clear();
  set_write_state(STATE_WRITABLE);
  rtt_ = (3 * rtt_ + rtt) / 4;
  rtt_samples_ += 1;
}

void Connection::OnConnectionRequestErrorResponse(StunMessage* response, uint32_t rtt) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  int code = error ? error->error_code() : STUN_ERROR_GLOBAL_FAILURE;
  if (code == STUN_ERROR_UNAUTHORIZED || code == STUN_ERROR_UNKNOWN_ATTRIBUTE ||
      code == STUN_ERROR_STALE_CREDENTIALS || code == STUN_ERROR_SERVER_ERROR) {
    return;  // Pinging goes on.
  }
  LOG_J(LS_VERBOSE, this) << "p2p::Connection::OnConnectionRequestErrorResponse"
                          << " - error = " << code;
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::UpdateState(uint32_t now) {
  if (read_state_ == STATE_READABLE &&
      netbase::TimeDiff(now, last_ping_received_ + kReadTimeoutMs) >= 0) {
    LOG_J(LS_VERBOSE, this) << "p2p::Connection::UpdateState"
                            << " - overdue by "
                            << netbase::TimeDiff(now, last_ping_received_ + kReadTimeoutMs)
                            << " - timing out";
    set_read_state(STATE_READ_TIMEOUT);
  }

  uint32_t rtt = kDefaultRtt;
  if (rtt_samples_ > 0) rtt = std::min(kMaxRtt, std::max(kMinRtt, 2 * rtt_));

  const size_t count = pings_since_last_response_.size();
  const bool failing =
      count >= kFailurePings &&
      netbase::TimeDiff(now, pings_since_last_response_[kFailurePings - 1] + rtt) > 0;
  const bool stale =
      count > 0 &&
      netbase::TimeDiff(now, pings_since_last_response_.front() + writable_timeout_) > 0;

  if (write_state_ == STATE_WRITABLE && failing && stale) {
    LOG_J(LS_INFO, this) << "This Connection is losing writability.  Here's why:";
    LOG(LS_INFO) << "  We have missed " << count << " pings";
    LOG(LS_INFO) << "  The oldest was "
                 << netbase::TimeDiff(now, pings_since_last_response_.front()) << " ms ago";
    LOG(LS_INFO) << "  The last ping has been outstanding longer than " << rtt
                 << "ms (RTT estimate)";
    LOG(LS_INFO) << "  It has been greater than " << writable_timeout_
                 << " since we received a ping response.  This is no longer writeable.";
    set_write_state(STATE_WRITE_CHECKING);
  } else if (write_state_ == STATE_WRITABLE && count > 0 &&
             netbase::TimeDiff(now, pings_since_last_response_.front() + kTroubleMs) > 0) {
    LOG_J(LS_INFO, this) << "Connection trouble, no ping responses in "
                         << netbase::TimeDiff(now, pings_since_last_response_.front()) << "ms ("
                         << count << " missed pings)";
  }

  if (write_state_ == STATE_WRITE_CHECKING && count > 0 &&
      netbase::TimeDiff(now, pings_since_last_response_.front() + kWriteTimeoutMs) > 0) {
    set_write_state(STATE_WRITE_TIMEOUT);
  }
}

void Connection::Prune() {
  if (pruned_) return;
  LOG_J(LS_VERBOSE, this) << "Connection pruned";
  pruned_ = true;
  requests_.Clear();
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::Destroy() {
  LOG_J(LS_VERBOSE, this) << "Connection destroyed";
  set_read_state(STATE_READ_TIMEOUT);
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::OnMessage(netbase::Message* pmsg) {
  ASSERT(pmsg->message_id == MSG_DELETE);
  LOG_J(LS_VERBOSE, this) << "Connection deleted";
  SignalDestroyed(this);
  delete this;
}

uint32_t ComputeByteRate(uint32_t now, uint32_t total, uint32_t* rate, uint32_t* rate_time,
                         uint32_t* rate_total) {
  if (*rate_time != 0xFFFFFFFFu) {
    int32_t delta = netbase::TimeDiff(now, *rate_time);
    if (delta >= 1000) {
      // 64-bit: bytes times milliseconds overflows 32 bits at 4 MB/s.
      const int64_t d = delta;
      const int64_t r = d % 1000;
      const int64_t w = d - r;
      const int64_t b = static_cast<int64_t>(total - *rate_total);
      const int64_t p = b * r / d;
      *rate = static_cast<uint32_t>((b - p) * w / d);
      *rate_time = now - static_cast<uint32_t>(r);
      *rate_total = total - static_cast<uint32_t>(p);
    }
  } else {
    *rate_time = now;
    *rate_total = total;
  }
  return *rate;
}

uint32_t Connection::recv_bytes_second() {
  return ComputeByteRate(Now(), recv_total_bytes_, &recv_bytes_second_, &recv_rate_time_,
                         &recv_rate_total_);
}

uint32_t Connection::sent_bytes_second() {
  return ComputeByteRate(Now(), sent_total_bytes_, &sent_bytes_second_, &sent_rate_time_,
                         &sent_rate_total_);
}

ProxyConnection::ProxyConnection(Port* port, size_t index, const Candidate& remote)
    : Connection(port, index, remote), error_(0) {}

int ProxyConnection::Send(const void* data, size_t size) {
  if (write_state_ != STATE_WRITABLE) {
    error_ = netbase::WSAEWOULDBLOCK;
    return -1;
  }
  int sent = port_->SendTo(data, size, remote_candidate_.address(), true);
  if (sent > 0) {
    sent_total_bytes_ += static_cast<uint32_t>(sent);
  } else {
    ASSERT(sent < 0);
    error_ = port_->GetError();
  }
  return sent;
}

// ConnectionRequest --------------------------------------------------------------

ConnectionRequest::ConnectionRequest(Connection* connection) : connection_(connection) {
  set_destination(connection->remote_candidate().address());
}

void ConnectionRequest::Prepare(StunMessage* request) {
  request->SetType(STUN_BINDING_REQUEST);
  StunByteStringAttribute* username = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  std::string text =
      connection_->remote_candidate().username() + connection_->port()->username_fragment();
  username->CopyBytes(text.data(), static_cast<uint16_t>(text.size()));
  request->AddAttribute(username);
  // Signed with the password of the candidate we check; the answer must be
  // signed the same way, or carry no signature at all.
  const std::string& key = connection_->remote_candidate().password();
  if (!key.empty()) {
    AddMessageIntegrity(request);
    request->SetIntegrityKeyBytes(key);
  }
}

void ConnectionRequest::OnResponse(StunMessage* response) {
  connection_->OnConnectionRequestResponse(response, Elapsed());
}

void ConnectionRequest::OnErrorResponse(StunMessage* response) {
  connection_->OnConnectionRequestErrorResponse(response, Elapsed());
}

int ConnectionRequest::GetNextDelay() {
  timeout_ = true;
  return Connection::kPingLifetimeMs;
}

}  // namespace p2p
