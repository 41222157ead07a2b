/*
 * Passes each call straight to the wrapped socket and keeps no other state; the packet signals are
 * left for a derived class to emit.
 */
#include "net/base/asyncpacketsocket.h"

namespace netbase {

// Connects no socket events; a derived constructor does that, as AsyncTCPSocket does.
AsyncPacketSocket::AsyncPacketSocket(AsyncSocket* socket) : socket_(socket) {}

// Runs after the derived destructor, so a subclass must not delete socket_ itself.
AsyncPacketSocket::~AsyncPacketSocket() { delete socket_; }

SocketAddress AsyncPacketSocket::GetLocalAddress() const { return socket_->GetLocalAddress(); }

SocketAddress AsyncPacketSocket::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}

int AsyncPacketSocket::Bind(const SocketAddress& addr) { return socket_->Bind(addr); }

int AsyncPacketSocket::Connect(const SocketAddress& addr) { return socket_->Connect(addr); }

int AsyncPacketSocket::Send(const void* pv, size_t cb) { return socket_->Send(pv, cb); }

int AsyncPacketSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  return socket_->SendTo(pv, cb, addr);
}

int AsyncPacketSocket::Close() { return socket_->Close(); }

int AsyncPacketSocket::SetOption(Socket::Option opt, void* value, int length) {
  return socket_->SetOption(opt, value, length);
}

int AsyncPacketSocket::EstimateMTU(uint16_t* mtu) { return socket_->EstimateMTU(mtu); }

int AsyncPacketSocket::GetError() const { return socket_->GetError(); }

// The error is kept on the wrapped socket, where AsyncTCPSocket also records its own refusals,
// such as WSAEMSGSIZE.
void AsyncPacketSocket::SetError(int error) { socket_->SetError(error); }

}  // namespace netbase
