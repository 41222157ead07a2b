#include "net/p2p/base/stunport.h"

#include "net/base/logging.h"
#include "net/base/timeutils.h"

namespace p2p {

StunPort::StunPort(netbase::Thread* thread, netbase::SocketFactory* factory,
                   netbase::Network* network, const netbase::SocketAddress& address,
                   const netbase::SocketAddress& server)
    : UDPPort(thread, "stun", factory, network),
      server_addr_(server),
      requests_(thread),
      answered_(false),
      first_request_(0) {
  CreateSocket(address);
  requests_.SignalSendPacket.connect(this, &StunPort::OnSendPacket);
}

StunPort::~StunPort() {
  // The socket goes first, then the requests, with no handler run.
  delete socket_;
  socket_ = nullptr;
  requests_.Clear();
}

void StunPort::PrepareAddress() {
  if (!bound()) {
    LOG_J(LS_ERROR, this) << "No candidate: the socket is not bound";
    SignalAddressError(this);
    return;
  }
  first_request_ = thread()->Now();
  requests_.Send(new StunPortBindingRequest(this, true, server_addr_));
}

void StunPort::OnReadPacketSlot(const char* data, size_t size,
                                const netbase::SocketAddress& remote_addr,
                                netbase::AsyncPacketSocket* socket) {
  ASSERT(socket == socket_);
  if (requests_.CheckResponse(data, size, remote_addr)) return;
  UDPPort::OnReadPacketSlot(data, size, remote_addr, socket);
}

void StunPort::OnSendPacket(const void* data, size_t size, StunRequest* req) {
  StunPortBindingRequest* sreq = static_cast<StunPortBindingRequest*>(req);
  if (!socket_) return;
  if (socket_->SendTo(data, size, sreq->server_addr()) < 0) {
    LOG(LS_ERROR) << SocketErrorText(socket_->GetError(), "sendto()");
  }
}

void StunPort::OnMappedAddress(const netbase::SocketAddress& mapped) {
  answered_ = true;
  // A keep-alive that reports the same address adds nothing.
  if (!candidates().empty() && mapped == mapped_) return;
  mapped_ = mapped;
  AddAddress(mapped, "udp", true);
}

bool StunPort::MayRetry(uint32_t request_start) {
  const uint32_t now = thread()->Now();
  if (!answered_ && netbase::TimeDiff(now, first_request_) >= kRetryTimeoutMs) {
    LOG_J(LS_WARNING, this) << "STUN server " << server_addr_.ToString()
                            << " has not answered in " << kRetryTimeoutMs
                            << " ms; no more binding requests";
    return false;
  }
  return static_cast<uint32_t>(netbase::TimeDiff(now, request_start)) <= kRetryTimeoutMs;
}

StunPortBindingRequest::StunPortBindingRequest(StunPort* port, bool keep_alive,
                                               const netbase::SocketAddress& addr)
    : port_(port),
      keep_alive_(keep_alive),
      server_addr_(addr),
      start_time_(port->thread()->Now()) {
  SetMagicCookie();
  set_destination(addr);
}

void StunPortBindingRequest::Prepare(StunMessage* request) {
  request->SetType(STUN_BINDING_REQUEST);
}

void StunPortBindingRequest::OnResponse(StunMessage* response) {
  const StunAddressAttribute* addr = response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
  if (!addr) addr = response->GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  if (!addr) {
    LOG(LS_VERBOSE) << "Binding response missing mapped address.";
  } else if (addr->family() != 1) {
    LOG(LS_VERBOSE) << "Binding address has bad family";
  } else {
    netbase::SocketAddress mapped(addr->ip(), addr->port());
    LOG(LS_VERBOSE) << "Received binding response for "
                    << port_->socket()->GetLocalAddress().ToString() << " ("
                    << port_->network()->name() << "), bound address = " << mapped.ToString();
    port_->OnMappedAddress(mapped);
  }
  if (keep_alive_) {
    port_->requests_.SendDelayed(new StunPortBindingRequest(port_, true, server_addr_),
                                 StunPort::kKeepAliveDelayMs);
  }
}

void StunPortBindingRequest::OnErrorResponse(StunMessage* response) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  if (!error) {
    LOG(LS_VERBOSE) << "Bad allocate response error code";
  } else {
    LOG(LS_VERBOSE) << "Binding error response:"
                    << " class=" << static_cast<int>(error->error_class())
                    << " number=" << static_cast<int>(error->number()) << " reason='"
                    << EscapeForLog(error->reason()) << "'";
  }
  port_->SignalAddressError(port_);
  if (keep_alive_ && port_->MayRetry(start_time_)) {
    port_->requests_.SendDelayed(new StunPortBindingRequest(port_, true, server_addr_),
                                 StunPort::kKeepAliveDelayMs);
  }
}

void StunPortBindingRequest::OnTimeout() {
  LOG(LS_VERBOSE) << "Binding request timed out from "
                  << port_->socket()->GetLocalAddress().ToString() << " ("
                  << port_->network()->name() << ")";
  port_->SignalAddressError(port_);
  if (keep_alive_ && port_->MayRetry(start_time_)) {
    port_->requests_.SendDelayed(new StunPortBindingRequest(port_, true, server_addr_),
                                 StunPort::kRetryDelayMs);
  }
}

}  // namespace p2p
