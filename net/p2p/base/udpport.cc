#include "net/p2p/base/udpport.h"

#include <cstdio>
#include <cstring>

#include "net/base/logging.h"
#include "net/base/neterrors.h"

namespace p2p {

std::string SocketErrorText(int error, const char* what) {
  char code[16];
  snprintf(code, sizeof(code), "%08x", static_cast<unsigned>(error));
  return std::string("[0x") + code + "=" + netbase::DescribeErrorCode(error, netbase::SOCKET_ERRORS) + "] " + what;
}

UDPPort::UDPPort(netbase::Thread* thread, netbase::SocketFactory* factory,
                 netbase::Network* network, const netbase::SocketAddress& address)
    : Port(thread, "local", factory, network), socket_(nullptr), error_(0), bound_(false) {
  CreateSocket(address);
}

UDPPort::UDPPort(netbase::Thread* thread, const std::string& type,
                 netbase::SocketFactory* factory, netbase::Network* network)
    : Port(thread, type, factory, network), socket_(nullptr), error_(0), bound_(false) {}

UDPPort::~UDPPort() { delete socket_; }

bool UDPPort::CreateSocket(const netbase::SocketAddress& address) {
  socket_ = CreatePacketSocket(PROTO_UDP);
  socket_->SignalReadPacket.connect(this, &UDPPort::OnReadPacketSlot);
  if (socket_->Bind(address) < 0) {
    LOG(LS_ERROR) << SocketErrorText(socket_->GetError(), "bind");
    return false;
  }
  bound_ = socket_->GetLocalAddress().port() != 0;
  return bound_;
}

void UDPPort::PrepareAddress() {
  // An unbound socket has no address a peer could reach: no candidate.
  if (!bound_) {
    LOG_J(LS_ERROR, this) << "No candidate: the socket is not bound";
    SignalAddressError(this);
    return;
  }
  AddAddress(socket_->GetLocalAddress(), "udp", true);
}

Connection* UDPPort::CreateConnection(const Candidate& remote, int origin) {
  if (remote.protocol() != "udp") return nullptr;
  Connection* conn = new ProxyConnection(this, 0, remote);
  AddConnection(conn);
  return conn;
}

int UDPPort::SendTo(const void* data, size_t size, const netbase::SocketAddress& addr,
                    bool payload) {
  ASSERT(socket_);
  if (!socket_) return -1;
  int sent = socket_->SendTo(data, size, addr);
  if (sent < 0) error_ = socket_->GetError();
  return sent;
}

int UDPPort::SetOption(netbase::Socket::Option opt, void* value, int length) {
  ASSERT(socket_);
  return socket_ ? socket_->SetOption(opt, value, length) : -1;
}

int UDPPort::GetError() {
  ASSERT(socket_);
  return error_;
}

int UDPPort::EstimateMTU(uint16_t* mtu) {
  ASSERT(socket_);
  return socket_ ? socket_->EstimateMTU(mtu) : -1;
}

void UDPPort::OnReadPacketSlot(const char* data, size_t size,
                               const netbase::SocketAddress& remote_addr,
                               netbase::AsyncPacketSocket* socket) {
  ASSERT(socket == socket_);
  if (Connection* conn = GetConnection(remote_addr)) {
    conn->OnReadPacket(data, size);
  } else {
    Port::OnReadPacket(data, size, remote_addr);
  }
}

}  // namespace p2p
