#include "net/p2p/base/turnport.h"

#include <algorithm>

#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/base/md5.h"
#include "net/base/neterrors.h"
#include "net/base/timeutils.h"

namespace p2p {

namespace {

std::string ErrorText(int error) { return netbase::DescribeErrorCode(error, netbase::SOCKET_ERRORS); }

// A transaction id outside a request manager: the cookie and 12 random
// characters.
std::string CookieTransactionId() {
  std::string id = CreateRandomString(kStunTransactionIdLength);
  id[0] = static_cast<char>(0x21);
  id[1] = static_cast<char>(0x12);
  id[2] = static_cast<char>(0xA4);
  id[3] = static_cast<char>(0x42);
  return id;
}

void AddUInt32(StunMessage* msg, uint16_t type, uint32_t value) {
  StunUInt32Attribute* attr = StunAttribute::CreateUInt32(type);
  attr->SetValue(value);
  msg->AddAttribute(attr);
}

void AddBytes(StunMessage* msg, uint16_t type, const std::string& bytes) {
  StunByteStringAttribute* attr = StunAttribute::CreateByteString(type);
  attr->CopyBytes(bytes.data(), static_cast<uint16_t>(bytes.size()));
  msg->AddAttribute(attr);
}

void AddPeerAddress(StunMessage* msg, const netbase::SocketAddress& peer) {
  StunAddressAttribute* addr = StunAttribute::CreateAddress(STUN_ATTR_XOR_PEER_ADDRESS);
  addr->SetFamily(1);
  addr->SetPort(peer.port());
  addr->SetIP(peer.ip());
  msg->AddAttribute(addr);
}

}  // namespace

// RelayPort --------------------------------------------------------------------

RelayPort::RelayPort(netbase::Thread* thread, netbase::SocketFactory* factory,
                     netbase::Network* network, const netbase::SocketAddress& local,
                     const std::string& username, const std::string& password,
                     const std::string& magic_cookie, const std::string& config)
    : Port(thread, "relay", factory, network),
      local_addr_(local),
      relay_username_(username),
      relay_password_(password),
      ready_(false),
      error_(0) {
  // The fragment and password of Port stay the random ones: the candidates
  // go to the call's peer, the account's credentials must not.
  entries_.push_back(new RelayEntry(this, netbase::SocketAddress(), local_addr_));
}

RelayPort::~RelayPort() {
  for (RelayEntry* entry : entries_) delete entry;
  entries_.clear();
  thread()->Clear(this);
}

void RelayPort::AddServerAddress(const ProtocolAddress& addr) {
  if (addr.proto != PROTO_UDP) {
    LOG(LS_VERBOSE) << "New RelayEntry only supports UDP";
    return;
  }
  server_addr_.push_back(addr);
}

void RelayPort::AddExternalAddress(const ProtocolAddress& addr) {
  const std::string proto = ProtoToString(addr.proto);
  for (const Candidate& c : candidates()) {
    if (c.address() == addr.address && c.protocol() == proto) {
      LOG(LS_INFO) << "Redundant relay address: " << proto << " @ " << addr.address.ToString();
      return;
    }
  }
  AddAddress(addr.address, proto, false);
}

const ProtocolAddress* RelayPort::GetServerAddress(size_t index) const {
  return index < server_addr_.size() ? &server_addr_[index] : nullptr;
}

void RelayPort::PrepareAddress() {
  ASSERT(entries_.size() == 1);
  entries_[0]->Connect();
  ready_ = false;
}

Connection* RelayPort::CreateConnection(const Candidate& remote, int origin) {
  if (remote.protocol() != "udp" && origin != 0) return nullptr;
  if (remote.type() == type()) return nullptr;
  size_t index = 0;
  for (size_t i = 0; i < candidates().size(); ++i) {
    if (candidates()[i].protocol() == remote.protocol()) {
      index = i;
      break;
    }
  }
  Connection* conn = new ProxyConnection(this, index, remote);
  AddConnection(conn);
  return conn;
}

int RelayPort::SendTo(const void* data, size_t size, const netbase::SocketAddress& addr,
                      bool payload) {
  int sent = entries_[0]->SendTo(data, size, addr);
  if (sent <= 0) {
    error_ = entries_[0]->GetError();
    return -1;
  }
  return static_cast<int>(size);
}

int RelayPort::SetOption(netbase::Socket::Option opt, void* value, int length) {
  int result = 0;
  netbase::AsyncPacketSocket* socket = entries_[0]->socket();
  if (socket && socket->SetOption(opt, value, length) < 0) {
    result = -1;
    error_ = socket->GetError();
  }
  options_.emplace_back(opt, std::string(static_cast<const char*>(value), length));
  return result;
}

void RelayPort::SetReady() {
  if (ready_) return;
  ready_ = true;
  SignalAddressReady(this);
}

void RelayPort::OnRelayedPacket(const char* data, size_t size,
                                const netbase::SocketAddress& remote_addr) {
  if (Connection* conn = GetConnection(remote_addr)) {
    conn->OnReadPacket(data, size);
  } else {
    Port::OnReadPacket(data, size, remote_addr);
  }
}

// RelayEntry -------------------------------------------------------------------

RelayEntry::RelayEntry(RelayPort* port, const netbase::SocketAddress& ext_addr,
                       const netbase::SocketAddress& local_addr)
    : port_(port),
      ext_addr_(ext_addr),
      local_addr_(local_addr),
      server_index_(0),
      socket_(nullptr),
      requests_(port->thread()),
      expiry_(0) {
  requests_.SignalSendPacket.connect(this, &RelayEntry::OnSendPacket);
}

RelayEntry::~RelayEntry() {
  CloseRelay();
  delete socket_;
  socket_ = nullptr;
  requests_.Clear();
}

uint32_t RelayEntry::Now() const { return port_->thread()->Now(); }

netbase::SocketAddress RelayEntry::server() const {
  const ProtocolAddress* addr = port_->GetServerAddress(server_index_);
  return addr ? addr->address : netbase::SocketAddress();
}

void RelayEntry::Connect() {
  netbase::CritScope lock(&crit_);
  if (socket_) {
    // This may run inside the socket's own read signal: it goes later.
    port_->thread()->Dispose(socket_);
    socket_ = nullptr;
    requests_.Clear();
    // The permissions were the old server's; the next asks them again on
    // the next packet to each peer.
    permissions_.clear();
    ++server_index_;
  }
  const ProtocolAddress* addr = port_->GetServerAddress(server_index_);
  if (!addr) {
    LOG(LS_VERBOSE) << "No more relays to try";
    port_->SignalAddressError(port_);
    return;
  }
  LOG(LS_VERBOSE) << "RelayEntry: Connecting to relay via " << ProtoToString(addr->proto)
                  << " @ " << addr->address.ToString();
  socket_ = port_->CreatePacketSocket(addr->proto);
  ASSERT(socket_ != 0);
  if (!socket_) return;
  socket_->SignalReadPacket.connect(this, &RelayEntry::OnReadPacket);
  if (socket_->Bind(local_addr_) < 0) {
    LOG(LS_INFO) << "bind: " << ErrorText(socket_->GetError());
  }
  for (auto& option : port_->options_) {
    socket_->SetOption(option.first, &option.second[0], static_cast<int>(option.second.size()));
  }
  SendAllocateRequest(false);
}

void RelayEntry::OnConnect(const netbase::SocketAddress& relayed) {
  LOG(LS_VERBOSE) << "Relay allocate succeeded: " << "udp" << " @ " << relayed.ToString();
  port_->AddExternalAddress(ProtocolAddress(relayed, PROTO_UDP));
  port_->SetReady();
}

void RelayEntry::SendAllocateRequest(bool credentialed_retry) {
  requests_.Send(new AllocateRequest(this, credentialed_retry));
}

void RelayEntry::SendPermissionRequest(const netbase::SocketAddress& peer,
                                       bool credentialed_retry, int delay) {
  requests_.SendDelayed(new PermissionRequest(this, peer, credentialed_retry), delay);
}

void RelayEntry::SendRefreshRequest(uint32_t lifetime, bool credentialed_retry) {
  requests_.Send(new RefreshRequest(this, lifetime, credentialed_retry));
}

void RelayEntry::SetExpiryIn(uint32_t seconds) {
  const uint64_t ms = static_cast<uint64_t>(std::min(seconds, kRequestedLifetime)) * 1000;
  expiry_ = Now() + static_cast<uint32_t>(ms);
}

void RelayEntry::ScheduleRefresh(uint32_t lifetime) {
  // Signed: an expiry already past counts as none left.
  const int32_t remaining = std::max<int32_t>(netbase::TimeDiff(expiry_, Now()), 0);
  // A short allocation would otherwise be refreshed on every answer.
  int32_t delay = remaining >= static_cast<int32_t>(2 * kRefreshAheadMs)
                      ? remaining - static_cast<int32_t>(kRefreshAheadMs)
                      : remaining / 2;
  delay = std::max(delay, static_cast<int32_t>(kMinRefreshDelayMs));
  requests_.SendDelayed(new RefreshRequest(this, lifetime, false), delay);
}

void RelayEntry::set_realm(const std::string& realm) {
  realm_ = realm;
  key_ = netbase::MD5(port_->relay_username() + ":" + realm_ + ":" + port_->relay_password());
}

bool RelayEntry::AddCredentials(StunMessage* msg) const {
  if (nonce_.empty()) return false;
  AddBytes(msg, STUN_ATTR_USERNAME, port_->relay_username());
  AddBytes(msg, STUN_ATTR_NONCE, nonce_);
  AddBytes(msg, STUN_ATTR_REALM, realm_);
  AddMessageIntegrity(msg);
  msg->SetIntegrityKey(key_);
  return true;
}

int RelayEntry::SendTo(const void* data, size_t size, const netbase::SocketAddress& addr) {
  auto it = permissions_.find(addr);
  if (it == permissions_.end()) {
    if (permissions_.size() >= kMaxPermissions) {
      LOG(LS_WARNING) << "RelayPort::SendTo - " << kMaxPermissions
                      << " peers have permissions already; dropped a packet to "
                      << addr.ToString();
      return 0;
    }
    LOG(LS_VERBOSE) << "RelayPort::SendTo - Requesting relay permissions for: "
                    << addr.ToString();
    permissions_[addr] = false;
    SendPermissionRequest(addr, false);
    return 0;
  }
  if (!it->second) return 0;
  if (size > kStunMaxDataLength) {
    LOG(LS_WARNING) << "RelayPort::SendTo - a packet of " << size
                    << " bytes does not fit a send indication";
    return -1;
  }

  StunMessage indication;
  indication.SetType(STUN_SEND_INDICATION);
  indication.SetTransactionID(CookieTransactionId());
  AddPeerAddress(&indication, addr);
  indication.AddAttribute(StunAttribute::CreateEmpty(STUN_ATTR_DONT_FRAGMENT));
  StunByteStringAttribute* payload = StunAttribute::CreateByteString(STUN_ATTR_DATA);
  payload->CopyBytes(data, static_cast<uint16_t>(size));
  indication.AddAttribute(payload);
  netbase::ByteBuffer buf;
  indication.Write(&buf);
  return SendPacket(buf.Data(), buf.Length());
}

int RelayEntry::SendPacket(const void* data, size_t size) {
  netbase::CritScope lock(&crit_);
  if (!socket_) {
    LOG(LS_WARNING) << "RelayEntry::SendPacket: socket is NULL";
    return -1;
  }
  const ProtocolAddress* addr = port_->GetServerAddress(server_index_);
  if (!addr) {
    socket_->SetError(netbase::WSAENOTCONN);
    return -1;
  }
  int sent = socket_->SendTo(data, size, addr->address);
  if (sent <= 0) {
    LOG(LS_VERBOSE) << "sendto: " << ErrorText(socket_->GetError());
    ASSERT(sent < 0);
  }
  return sent;
}

int RelayEntry::GetError() { return socket_ ? socket_->GetError() : -1; }

void RelayEntry::OnSendPacket(const void* data, size_t size, StunRequest*) {
  SendPacket(data, size);
}

void RelayEntry::OnReadPacket(const char* data, size_t size,
                              const netbase::SocketAddress& remote_addr,
                              netbase::AsyncPacketSocket* socket) {
  ASSERT(socket == socket_);
  StunMessage msg;
  netbase::ByteBuffer buf(data, size);
  if (!msg.Read(&buf)) {
    LOG_J(LS_INFO, port_) << "Incoming packet was not STUN: remote address="
                          << remote_addr.ToString();
    return;
  }
  if (msg.type() == STUN_DATA_INDICATION) {
    // Only the relay may speak for a peer: anyone else who reaches our
    // socket could otherwise inject packets in a peer's name.
    if (remote_addr != server()) {
      LOG(LS_VERBOSE) << "RelayEntry::OnReadPacket - STUN_DATA_INDICATION from "
                      << remote_addr.ToString() << ", not the relay; dropped";
      return;
    }
    const StunAddressAttribute* peer = msg.GetAddress(STUN_ATTR_XOR_PEER_ADDRESS);
    const StunByteStringAttribute* payload = msg.GetByteString(STUN_ATTR_DATA);
    if (!peer) {
      LOG(LS_VERBOSE)
          << "RelayEntry::OnReadPacket - STUN_DATA_INDICATION packet receved with no peer address";
    } else if (peer->family() != 1) {
      LOG(LS_VERBOSE) << "RelayEntry::OnReadPacket - Source address has bad IP family";
    } else if (!payload) {
      LOG(LS_VERBOSE) << "RelayEntry::OnReadPacket - STUN_DATA_INDICATION packet receved with no "
                         "data attribute";
    } else {
      port_->OnRelayedPacket(payload->bytes() ? payload->bytes() : "", payload->length(),
                             netbase::SocketAddress(peer->ip(), peer->port()));
    }
    return;
  }
  if (!requests_.CheckResponse(&msg, remote_addr)) {
    LOG(LS_VERBOSE) << "RelayEntry::OnReadPacket - Unexpected packet type (" << msg.type()
                    << ")  received on the relay port (this is OK)";
  }
}

void RelayEntry::CloseRelay() {
  if (nonce_.empty()) {
    LOG(LS_WARNING) << "RelayEntry::CloseRelay called with no NONCE.  Skipping";
    return;
  }
  LOG(LS_VERBOSE) << "RelayEntry::CloseRelay - Sending quick refresh(0)";
  StunMessage refresh;
  refresh.SetType(STUN_REFRESH_REQUEST);
  refresh.SetTransactionID(CookieTransactionId());
  AddUInt32(&refresh, STUN_ATTR_LIFETIME, 0);
  AddCredentials(&refresh);
  netbase::ByteBuffer buf;
  refresh.Write(&buf);
  SendPacket(buf.Data(), buf.Length());
}

// Transactions -------------------------------------------------------------------

RelayRequest::RelayRequest(RelayEntry* entry, bool credentialed_retry)
    : entry_(entry), credentialed_retry_(credentialed_retry), start_time_(entry->Now()) {
  SetMagicCookie();
  set_destination(entry->server());
}

int RelayRequest::GetNextDelay() {
  int delay = 100 * std::max(1 << count_, 2);
  count_ += 1;
  if (count_ == 5) timeout_ = true;
  return delay;
}

void RelayRequest::OnErrorResponse(StunMessage* response) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  // Without ERROR-CODE the server failed in a way it does not say.
  const int code = error ? error->error_code() : STUN_ERROR_GLOBAL_FAILURE;
  if (code != STUN_ERROR_UNAUTHORIZED && code != STUN_STALE_NONCE) {
    OnOtherError(code, error ? EscapeForLog(error->reason()) : std::string());
    return;
  }
  const StunByteStringAttribute* nonce = response->GetByteString(STUN_ATTR_NONCE);
  const StunByteStringAttribute* realm = response->GetByteString(STUN_ATTR_REALM);
  if (!nonce) {
    LOG(LS_WARNING) << Name()
                    << " returned STUN_ERROR_UNAUTHORIZED or STUN_STALE_NONCE but did not "
                       "include a NONCE";
    return;
  }
  if (!realm) {
    LOG(LS_WARNING) << Name()
                    << " returned STUN_ERROR_UNAUTHORIZED or STUN_STALE_NONCE but did not "
                       "include a REALM";
    return;
  }
  if (credentialed_retry_) {
    // One retry with fresh credentials per transaction: a server that
    // refuses them again will go on refusing, so the next one is tried.
    LOG(LS_WARNING) << Name() << " refused the credentials again (" << code
                    << "); trying the next relay server";
    entry_->Connect();
    return;
  }
  entry_->set_nonce(nonce->GetString());
  entry_->set_realm(realm->GetString());
  Retry();
}

void RelayRequest::OnOtherError(int code, const std::string& reason) {
  LOG(LS_WARNING) << "Unhandled error for " << Article()
                  << " from the relay server.  Code = " << code << " reason = " << reason;
}

void AllocateRequest::Prepare(StunMessage* request) {
  request->SetType(STUN_ALLOCATE_REQUEST);
  AddUInt32(request, STUN_ATTR_REQUESTED_TRANSPORT, 0x11000000);
  AddUInt32(request, STUN_ATTR_LIFETIME, RelayEntry::kRequestedLifetime);
  request->AddAttribute(StunAttribute::CreateEmpty(STUN_ATTR_DONT_FRAGMENT));
  // The first request has no credentials yet: the server's 401 brings the
  // nonce and realm.
  if (!entry_->AddCredentials(request)) {
    AddBytes(request, STUN_ATTR_USERNAME, entry_->port()->relay_username());
  }
}

void AllocateRequest::OnResponse(StunMessage* response) {
  const StunAddressAttribute* addr = response->GetAddress(STUN_ATTR_XOR_RELAYED_ADDRESS);
  const StunUInt32Attribute* lifetime = response->GetUInt32(STUN_ATTR_LIFETIME);
  if (!addr) {
    LOG(LS_INFO) << "Allocate response missing the mapped address.";
  } else if (addr->family() != 1) {
    LOG(LS_INFO) << "Mapped address has bad family";
  } else if (!lifetime) {
    LOG(LS_WARNING) << "Allocate response missing the lifetime value";
  } else {
    netbase::SocketAddress relayed(addr->ip(), addr->port());
    LOG(LS_VERBOSE) << "Relay allocated with address " << relayed.ToString() << ", LIFETIME is "
                    << lifetime->value();
    entry_->SetExpiryIn(lifetime->value());
    entry_->OnConnect(relayed);
    entry_->ScheduleRefresh(RelayEntry::kRequestedLifetime);
  }
}

void AllocateRequest::OnTimeout() {
  LOG(LS_WARNING) << "Allocate request timed out";
  entry_->Connect();
}

void AllocateRequest::OnOtherError(int code, const std::string& reason) {
  if (code == STUN_ERROR_SERVER_BUSY) {
    LOG(LS_WARNING) << "Allocate request returned STUN_ERROR_SERVER_BUSY";
    entry_->Connect();
  } else if (code == STUN_ERROR_SERVER_ERROR || code == STUN_ERROR_GLOBAL_FAILURE) {
    LOG(LS_WARNING) << "Allocate request returned STUN_ERROR_SERVER_ERROR or "
                       "STUN_ERROR_GLOBAL_FAILURE";
    entry_->Connect();
  } else {
    RelayRequest::OnOtherError(code, reason);
  }
}

void PermissionRequest::Prepare(StunMessage* request) {
  request->SetType(STUN_CREATE_PERMISSION_REQUEST);
  if (entry_->nonce().empty()) {
    LOG(LS_WARNING) << "PermissionRequest::Prepare called with no NONCE.  aborting";
    return;
  }
  AddPeerAddress(request, peer_);
  entry_->AddCredentials(request);
}

void PermissionRequest::OnResponse(StunMessage* response) {
  entry_->GrantPermission(peer_);
  LOG(LS_VERBOSE) << "Relay granted permission to send to peer: " << peer_.ToString();
  entry_->SendPermissionRequest(peer_, false, RelayEntry::kPermissionRefreshMs);
}

void PermissionRequest::OnTimeout() {
  LOG(LS_WARNING) << "PermissionRequest timed out, giving up on: " << peer_.ToString();
  entry_->RemovePermission(peer_);
  entry_->Connect();
}

void RefreshRequest::Prepare(StunMessage* request) {
  request->SetType(STUN_REFRESH_REQUEST);
  if (entry_->nonce().empty()) {
    LOG(LS_WARNING) << "RefreshRequest::Prepare called with no NONCE.  aborting";
    return;
  }
  LOG(LS_VERBOSE) << "RefreshRequest::Prepare - Requesting relay refresh: "
                  << netbase::SocketAddress().ToString();
  AddUInt32(request, STUN_ATTR_LIFETIME, lifetime_);
  entry_->AddCredentials(request);
}

void RefreshRequest::OnResponse(StunMessage* response) {
  const StunUInt32Attribute* lifetime = response->GetUInt32(STUN_ATTR_LIFETIME);
  if (!lifetime) {
    LOG(LS_WARNING) << "Refresh response missing the lifetime value";
    return;
  }
  entry_->SetExpiryIn(lifetime->value());
  entry_->ScheduleRefresh(RelayEntry::kRequestedLifetime);
}

void RefreshRequest::OnTimeout() {
  LOG(LS_WARNING) << "RefreshRequest request timed out";
  entry_->Connect();
}

}  // namespace p2p
