/*
 * Sockets created here ask their server's Check before traffic passes to or from the wrapped
 * socket. A refused UDP packet vanishes without an error, as if lost on the way, while a refused
 * TCP connection fails in Connect or never comes out of Accept. Servers given a manager register
 * with it on construction and leave on destruction, and the manager passes rule changes to those
 * registered at that moment.
 */
#include "net/base/firewallsocketserver.h"

#include <sys/socket.h>

#include <algorithm>

#include "net/base/logging.h"
#include "net/base/neterrors.h"

namespace netbase {

///////////////////////////////////////////////////////////////////////////////
// FirewallSocket

FirewallSocket::FirewallSocket(FirewallSocketServer* server, AsyncSocket* socket, int type)
    : AsyncSocketAdapter(socket), server_(server), type_(type) {}

FirewallSocket::FirewallSocket(FirewallSocketServer* server, Socket* socket, int type)
    : AsyncSocketAdapter(socket), server_(server), type_(type) {}

// Only stream sockets are judged here; a datagram socket may connect freely, since its packets are
// checked one by one.
int FirewallSocket::Connect(const SocketAddress& addr) {
  if (type_ == SOCK_STREAM && !server_->Check(FWP_TCP, FWD_OUT, addr)) {
    LOG(LS_VERBOSE) << "FirewallSocket outbound TCP connection denied";
    SetError(WSAEHOSTUNREACH);
    return -1;
  }
  return AsyncSocketAdapter::Connect(addr);
}

int FirewallSocket::Send(const void* pv, size_t cb) {
  if (type_ == SOCK_DGRAM && !server_->Check(FWP_UDP, FWD_OUT, GetRemoteAddress())) {
    LOG(LS_VERBOSE) << "FirewallSocket outbound UDP packet dropped";
    // Claims the full length was sent, so the caller carries on as it would after ordinary packet
    // loss.
    return static_cast<int>(cb);
  }
  return AsyncSocketAdapter::Send(pv, cb);
}

int FirewallSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  if (type_ == SOCK_DGRAM && !server_->Check(FWP_UDP, FWD_OUT, addr)) {
    LOG(LS_VERBOSE) << "FirewallSocket outbound UDP packet dropped";
    return static_cast<int>(cb);
  }
  return AsyncSocketAdapter::SendTo(pv, cb, addr);
}

int FirewallSocket::Recv(void* pv, size_t cb) {
  if (type_ == SOCK_DGRAM && !server_->Check(FWP_UDP, FWD_IN, GetRemoteAddress())) {
    int res;
    // Reads and discards queued packets until the wrapped socket returns zero or an error, which
    // becomes the result. Dropped data passes through the caller's buffer, so its contents mean
    // nothing unless the result is positive.
    while ((res = AsyncSocketAdapter::Recv(pv, cb)) > 0) {
      LOG(LS_VERBOSE) << "FirewallSocket inbound UDP packet dropped";
    }
    return res;
  }
  return AsyncSocketAdapter::Recv(pv, cb);
}

int FirewallSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  if (type_ != SOCK_DGRAM) return AsyncSocketAdapter::RecvFrom(pv, cb, paddr);
  // The sender is needed for the check even when the caller passes a null paddr.
  SocketAddress addr;
  for (;;) {
    int res = AsyncSocketAdapter::RecvFrom(pv, cb, &addr);
    if (res <= 0 || server_->Check(FWP_UDP, FWD_IN, addr)) {
      if (paddr) *paddr = addr;
      return res;
    }
    LOG(LS_VERBOSE) << "FirewallSocket inbound UDP packet from " << addr.ToString()
                    << " dropped";
  }
}

// Skips over denied peers until an allowed one turns up or the wrapped socket has no more to give.
// The accepted socket is returned as it is, not wrapped in a FirewallSocket.
Socket* FirewallSocket::Accept(SocketAddress* paddr) {
  SocketAddress addr;
  while (Socket* sock = AsyncSocketAdapter::Accept(&addr)) {
    if (server_->Check(FWP_TCP, FWD_IN, addr)) {
      if (paddr) *paddr = addr;
      return sock;
    }
    // A denied connection never reaches the caller, so it has to be closed and freed here.
    sock->Close();
    delete sock;
    LOG(LS_VERBOSE) << "FirewallSocket inbound TCP connection from " << addr.ToString()
                    << " denied";
  }
  return nullptr;
}

///////////////////////////////////////////////////////////////////////////////
// FirewallSocketServer

FirewallSocketServer::FirewallSocketServer(SocketServer* server, FirewallManager* manager)
    : server_(server), manager_(manager) {
  if (manager_) manager_->AddServer(this);
}

FirewallSocketServer::~FirewallSocketServer() {
  // Runs before the members are destroyed and waits for the manager's lock, so a rule change in
  // progress finishes while rules_ and crit_ still exist.
  if (manager_) manager_->RemoveServer(this);
}

void FirewallSocketServer::AddRule(bool allow, FirewallProto p, FirewallDir d,
                                   const SocketAddress& addr) {
  FirewallRule rule;
  rule.allow = allow;
  rule.p = p;
  rule.d = d;
  rule.addr = addr;
  CritScope scope(&crit_);
  // Order decides: after a rule denying all TCP, a later one allowing port 443 has no effect, so
  // exceptions must be added first.
  rules_.push_back(rule);
}

void FirewallSocketServer::ClearRules() {
  CritScope scope(&crit_);
  rules_.clear();
}

bool FirewallSocketServer::Check(FirewallProto p, FirewallDir d, const SocketAddress& addr) {
  CritScope scope(&crit_);
  for (const FirewallRule& rule : rules_) {
    if (rule.p != p && rule.p != FWP_ANY) continue;
    if (rule.d != d && rule.d != FWD_ANY) continue;
    if (rule.addr.ip() != 0 && rule.addr.ip() != addr.ip()) continue;
    if (rule.addr.port() != 0 && rule.addr.port() != addr.port()) continue;
    return rule.allow;
  }
  return true;
}

Socket* FirewallSocketServer::CreateSocket(int type) {
  Socket* sock = server_->CreateSocket(type);
  if (!sock) return nullptr;
  return new FirewallSocket(this, sock, type);
}

AsyncSocket* FirewallSocketServer::CreateAsyncSocket(int type) {
  AsyncSocket* sock = server_->CreateAsyncSocket(type);
  if (!sock) return nullptr;
  return new FirewallSocket(this, sock, type);
}

bool FirewallSocketServer::Wait(int cms, bool process_io) { return server_->Wait(cms, process_io); }

void FirewallSocketServer::WakeUp() { server_->WakeUp(); }

///////////////////////////////////////////////////////////////////////////////
// FirewallManager

FirewallManager::FirewallManager() = default;

// Registered servers keep a plain pointer to the manager and use it in their destructors, so they
// must all be gone first.
FirewallManager::~FirewallManager() { ASSERT(servers_.empty()); }

// A new server does not receive rules the manager handed out earlier.
void FirewallManager::AddServer(FirewallSocketServer* server) {
  CritScope scope(&crit_);
  servers_.push_back(server);
}

void FirewallManager::RemoveServer(FirewallSocketServer* server) {
  CritScope scope(&crit_);
  servers_.erase(std::remove(servers_.begin(), servers_.end(), server), servers_.end());
}

void FirewallManager::AddRule(bool allow, FirewallProto p, FirewallDir d,
                              const SocketAddress& addr) {
  // Held for the whole loop so that no server can leave the list, and be destroyed, while it is
  // being visited.
  CritScope scope(&crit_);
  for (FirewallSocketServer* server : servers_) server->AddRule(allow, p, d, addr);
}

void FirewallManager::ClearRules() {
  CritScope scope(&crit_);
  // Empties each server's list completely, including rules added directly to that server.
  for (FirewallSocketServer* server : servers_) server->ClearRules();
}

}  // namespace netbase
