#include "net/p2p/base/transportchannelproxy.h"

#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/p2p/base/transport.h"
#include "net/p2p/base/transportchannelimpl.h"

namespace p2p {

TransportChannelProxy::TransportChannelProxy(const std::string& name,
                                             const std::string& session_type)
    : TransportChannel(name, session_type), impl_(nullptr) {}

TransportChannelProxy::~TransportChannelProxy() {
  if (impl_) impl_->GetTransport()->DestroyChannel(impl_->name());
}

void TransportChannelProxy::SetImplementation(TransportChannelImpl* impl) {
  impl_ = impl;
  impl_->SignalReadableState.connect(this, &TransportChannelProxy::OnReadableState);
  impl_->SignalWritableState.connect(this, &TransportChannelProxy::OnWritableState);
  impl_->SignalReadPacket.connect(this, &TransportChannelProxy::OnReadPacket);
  impl_->SignalRouteChange.connect(this, &TransportChannelProxy::OnRouteChange);
  for (const auto& option : pending_options_) {
    impl_->SetOption(option.first, option.second.data(), static_cast<int>(option.second.size()));
  }
  pending_options_.clear();
  // A client that waits for the writable signal would otherwise wait for a
  // change that already happened.
  set_readable(impl_->readable());
  set_writable(impl_->writable());
}

int TransportChannelProxy::SendPacket(const char* data, size_t len) {
  if (!impl_) return -1;
  return impl_->SendPacket(data, len);
}

int TransportChannelProxy::SetOption(int opt, const char* value, int length) {
  if (impl_) return impl_->SetOption(opt, value, length);
  pending_options_.emplace_back(opt, std::string(value, length > 0 ? length : 0));
  return 0;
}

int TransportChannelProxy::GetError() {
  if (!impl_) return netbase::WSAEWOULDBLOCK;
  return impl_->GetError();
}

void TransportChannelProxy::OnReadableState(TransportChannel* channel) {
  ASSERT(channel == impl_);
  set_readable(impl_->readable());
}

void TransportChannelProxy::OnWritableState(TransportChannel* channel) {
  ASSERT(channel == impl_);
  set_writable(impl_->writable());
}

void TransportChannelProxy::OnReadPacket(TransportChannel* channel, const char* data,
                                         size_t len) {
  ASSERT(channel == impl_);
  SignalReadPacket(this, data, len);
}

void TransportChannelProxy::OnRouteChange(TransportChannel* channel,
                                          const netbase::SocketAddress& address) {
  ASSERT(channel == impl_);
  SignalRouteChange(this, address);
}

}  // namespace p2p
