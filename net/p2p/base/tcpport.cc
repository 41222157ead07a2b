#include "net/p2p/base/tcpport.h"

#include <unistd.h>

#include "net/base/asynctcpsocket.h"
#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/socketserver.h"
#include "net/base/timeutils.h"
#include "net/base/winfirewall.h"

namespace p2p {

namespace {

// "p2p::TCPPort::PrepareAddress" from the compiler's full signature.
std::string QualifiedName(const char* pretty) {
  std::string s(pretty);
  size_t paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  size_t space = s.rfind(' ');
  if (space != std::string::npos) s = s.substr(space + 1);
  return s;
}

}  // namespace

// Log lines of this file begin with the operation's qualified name.
#define LOG_TCP(sev) LOG(sev) << QualifiedName(__PRETTY_FUNCTION__) << ": "

TCPPort::TCPPort(netbase::Thread* thread, netbase::SocketFactory* factory,
                 netbase::Network* network, const netbase::SocketAddress& address)
    : Port(thread, "local", factory, network),
      address_(address),
      incoming_only_(address.port() != 0),
      socket_(thread->socketserver()->CreateAsyncSocket(SOCK_STREAM)),
      error_(0) {
  socket_->SignalReadEvent.connect(this, &TCPPort::OnAcceptEvent);
  if (socket_->Bind(address_) < 0) {
    LOG_TCP(LS_ERROR) << "Bind error: " << socket_->GetError();
  }
}

TCPPort::~TCPPort() {
  for (Incoming& in : incoming_) delete in.socket;
  incoming_.clear();
  delete socket_;
}

void TCPPort::PrepareAddress() {
  ASSERT(socket_);
  bool listen = true;
  netbase::WindowsFirewall& firewall = netbase::TcpPortFirewall();
  if (firewall.Open()) {
    char path[261] = {0};
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n < 0) path[0] = 0;
    if (firewall.IsEnabled() && !firewall.IsAuthorized(path)) listen = false;
  }
  if (!listen) {
    LOG_TCP(LS_VERBOSE) << "Not listening due to firewall restrictions";
  } else if (socket_->Listen(5) < 0) {
    LOG_TCP(LS_ERROR) << "Listen error: " << socket_->GetError();
  }
  AddAddress(socket_->GetLocalAddress(), "tcp", true);
}

Connection* TCPPort::CreateConnection(const Candidate& remote, int origin) {
  if (remote.protocol() != "tcp" && remote.protocol() != "ssltcp") return nullptr;
  if (origin == 1) return nullptr;
  if (incoming_only_ && origin == 2) return nullptr;
  if (remote.protocol() == "ssltcp" && origin == 0) return nullptr;

  TCPConnection* conn;
  if (netbase::AsyncPacketSocket* socket = GetIncoming(remote.address(), true)) {
    socket->SignalReadPacket.disconnect(this);
    static_cast<netbase::AsyncTCPSocket*>(socket)->SignalClose.disconnect(this);
    conn = new TCPConnection(this, remote, socket);
  } else {
    conn = new TCPConnection(this, remote);
  }
  AddConnection(conn);
  return conn;
}

int TCPPort::SendTo(const void* data, size_t size, const netbase::SocketAddress& addr,
                    bool payload) {
  netbase::AsyncPacketSocket* socket = nullptr;
  if (Connection* conn = GetConnection(addr)) {
    socket = static_cast<TCPConnection*>(conn)->socket();
  } else {
    socket = GetIncoming(addr, false);
  }
  if (!socket) {
    LOG_TCP(LS_ERROR) << "Unknown destination: " << addr.ToString();
    return -1;
  }
  int sent = socket->Send(data, size);
  if (sent < 0) {
    error_ = socket->GetError();
    LOG_TCP(LS_ERROR) << "(" << size << ", " << addr.ToString() << ") Send error: " << error_;
  }
  return sent;
}

int TCPPort::SetOption(netbase::Socket::Option opt, void* value, int length) {
  return socket_->SetOption(opt, value, length);
}

int TCPPort::GetError() {
  ASSERT(socket_);
  return error_;
}

int TCPPort::EstimateMTU(uint16_t* mtu) { return socket_->EstimateMTU(mtu); }

void TCPPort::OnAcceptEvent(netbase::AsyncSocket* socket) {
  ASSERT(socket == socket_);
  netbase::SocketAddress remote;
  netbase::AsyncSocket* accepted = static_cast<netbase::AsyncSocket*>(socket_->Accept(&remote));
  if (!accepted) {
    LOG_TCP(LS_ERROR) << "Accept error: " << socket_->GetError();
    return;
  }
  // A peer that opens streams and never checks them must not hold sockets
  // without end.
  if (incoming_.size() >= kMaxIncoming) {
    LOG_TCP(LS_WARNING) << "(" << remote.ToString() << ") refused: " << kMaxIncoming
                        << " accepted streams wait for a connection already";
    accepted->Close();
    delete accepted;
    return;
  }
  netbase::AsyncTCPSocket* tcp = new netbase::AsyncTCPSocket(accepted);
  tcp->SignalReadPacket.connect(this, &TCPPort::OnReadPacket);
  tcp->SignalClose.connect(this, &TCPPort::OnIncomingClose);
  LOG_TCP(LS_VERBOSE) << "(" << remote.ToString() << ")";
  incoming_.push_back(Incoming{remote, tcp, thread()->Now()});
  if (incoming_.size() == 1) thread()->PostDelayed(kIncomingTimeoutMs, this, MSG_INCOMING_TIMEOUT);
  // Data that came with the connection is read at once.
  accepted->SignalReadEvent(accepted);
}

void TCPPort::OnReadPacket(const char* data, size_t size, const netbase::SocketAddress& remote_addr,
                           netbase::AsyncPacketSocket* socket) {
  Port::OnReadPacket(data, size, remote_addr);
}

void TCPPort::OnIncomingClose(netbase::AsyncTCPSocket* socket, int error) {
  for (std::list<Incoming>::iterator it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (it->socket == socket) {
      LOG_TCP(LS_VERBOSE) << "(" << it->addr.ToString() << ") closed before a connection took it";
      // Deleted later: this runs inside the socket's own signal.
      thread()->Dispose(it->socket);
      incoming_.erase(it);
      return;
    }
  }
}

netbase::AsyncPacketSocket* TCPPort::GetIncoming(const netbase::SocketAddress& addr, bool remove) {
  for (std::list<Incoming>::iterator it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (it->addr == addr) {
      netbase::AsyncPacketSocket* socket = it->socket;
      if (remove) incoming_.erase(it);
      return socket;
    }
  }
  return nullptr;
}

void TCPPort::CloseExpiredIncoming() {
  const uint32_t now = thread()->Now();
  while (!incoming_.empty() &&
         netbase::TimeDiff(now, incoming_.front().accepted) >= kIncomingTimeoutMs) {
    LOG_TCP(LS_VERBOSE) << "(" << incoming_.front().addr.ToString()
                        << ") closed: no connection took it in " << kIncomingTimeoutMs << " ms";
    incoming_.front().socket->Close();
    delete incoming_.front().socket;
    incoming_.pop_front();
  }
  if (!incoming_.empty()) {
    int32_t wait = kIncomingTimeoutMs - netbase::TimeDiff(now, incoming_.front().accepted);
    thread()->PostDelayed(wait, this, MSG_INCOMING_TIMEOUT);
  }
}

void TCPPort::OnMessage(netbase::Message* pmsg) {
  if (pmsg->message_id == MSG_INCOMING_TIMEOUT) {
    CloseExpiredIncoming();
    return;
  }
  Port::OnMessage(pmsg);
}

TCPConnection::TCPConnection(TCPPort* port, const Candidate& remote,
                             netbase::AsyncPacketSocket* socket)
    : Connection(port, 0, remote), socket_(socket), error_(0) {
  const bool outgoing = socket_ == nullptr;
  if (socket_) {
    ASSERT(socket_->GetLocalAddress().EqualIPs(port->address_));
  } else {
    socket_ = port->CreatePacketSocket(remote.protocol() == "ssltcp" ? PROTO_SSLTCP : PROTO_TCP);
  }
  netbase::AsyncTCPSocket* tcp = static_cast<netbase::AsyncTCPSocket*>(socket_);
  socket_->SignalReadPacket.connect(this, &TCPConnection::OnReadPacket);
  tcp->SignalClose.connect(this, &TCPConnection::OnClose);
  if (outgoing) {
    set_connected(false);
    tcp->SignalConnect.connect(this, &TCPConnection::OnConnect);
    netbase::SocketAddress local(port->address_.ip(), 0);
    socket_->Bind(local);
    socket_->Connect(remote.address());
    LOG_TCP(LS_VERBOSE) << "Connecting from " << local.ToString() << " to "
                        << remote.address().ToString();
  }
}

TCPConnection::~TCPConnection() { delete socket_; }

int TCPConnection::Send(const void* data, size_t size) {
  if (write_state() != STATE_WRITABLE) {
    error_ = netbase::WSAEWOULDBLOCK;
    return -1;
  }
  int sent = socket_->Send(data, size);
  if (sent < 0) {
    error_ = socket_->GetError();
  } else {
    sent_total_bytes_ += static_cast<uint32_t>(sent);
  }
  return sent;
}

void TCPConnection::OnConnect(netbase::AsyncTCPSocket* socket) {
  ASSERT(socket == socket_);
  LOG_TCP(LS_VERBOSE) << "(" << socket->GetRemoteAddress().ToString() << ")";
  set_connected(true);
}

void TCPConnection::OnClose(netbase::AsyncTCPSocket* socket, int error) {
  ASSERT(socket == socket_);
  LOG_TCP(LS_VERBOSE) << "(" << error << ")";
  set_connected(false);
  set_write_state(STATE_WRITE_TIMEOUT);
}

void TCPConnection::OnReadPacket(const char* data, size_t size,
                                 const netbase::SocketAddress& remote_addr,
                                 netbase::AsyncPacketSocket* socket) {
  ASSERT(socket == socket_);
  Connection::OnReadPacket(data, size);
}

}  // namespace p2p
