#include "net/base/asyncudpsocket.h"

#include <cstdio>

#include "net/base/logging.h"
#include "net/base/neterrors.h"

namespace netbase {

const size_t AsyncUDPSocket::kDefaultBufferSize;
const size_t AsyncUDPSocket::kMaxBufferSize;

AsyncUDPSocket::AsyncUDPSocket(AsyncSocket* socket)
    : AsyncPacketSocket(socket), size_(0), discarded_(0) {
  Resize(kDefaultBufferSize);
  ASSERT(socket_);
  if (!socket_) return;
  socket_->SignalReadEvent.connect(this, &AsyncUDPSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncUDPSocket::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &AsyncUDPSocket::OnCloseEvent);
}

AsyncUDPSocket::~AsyncUDPSocket() {
  if (socket_) {
    socket_->SignalReadEvent.disconnect(this);
    socket_->SignalWriteEvent.disconnect(this);
    socket_->SignalCloseEvent.disconnect(this);
  }
}

void AsyncUDPSocket::Resize(size_t size) {
  buf_.reset(new char[size + 1]);
  size_ = size;
}

int AsyncUDPSocket::SetOption(Socket::Option opt, void* value, int length) {
  if (opt != Socket::OPT_READ_BUFFER_SIZE) return AsyncPacketSocket::SetOption(opt, value, length);
  if (!value || length < static_cast<int>(sizeof(int))) {
    socket_->SetError(WSAEINVAL);
    return -1;
  }
  int size = *static_cast<int*>(value);
  if (size <= 0 || static_cast<size_t>(size) > kMaxBufferSize) {
    LOG(LS_WARNING) << "AsyncUDPSocket::SetOption: refused read buffer size " << size;
    socket_->SetError(WSAEINVAL);
    return -1;
  }
  if (static_cast<size_t>(size) != size_) {
    Resize(size);
    LOG(LS_WARNING) << "socket buffer size changed to " << size;
  }
  return 0;
}

void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket) {
  ASSERT(socket == socket_);
  SocketAddress remote_addr;
  int len = socket_->RecvFrom(buf_.get(), size_ + 1, &remote_addr);
  bool too_large = (len < 0 && socket_->GetError() == WSAEMSGSIZE) ||
                   (len >= 0 && static_cast<size_t>(len) > size_);
  if (too_large) {
    // The datagram is gone from the socket either way; what is left of it is
    // not the packet that was sent, so none of it is delivered.
    ++discarded_;
    LOG(LS_WARNING) << "AsyncUDPSocket::OnReadEvent: discarded a datagram from "
                    << remote_addr.ToString() << " larger than the read buffer of " << size_
                    << " bytes";
    if (size_ < kMaxBufferSize) {
      size_t grown = size_ + kDefaultBufferSize;
      Resize(grown < kMaxBufferSize ? grown : kMaxBufferSize);
    }
    return;
  }
  if (len < 0) {
    int error = socket_->GetError();
    if (IsBlockingError(error)) return;
    char code[16];
    snprintf(code, sizeof(code), "%08x", static_cast<unsigned>(error));
    // The socket's own error, by name: errno here belongs to whatever ran last.
    LOG(LS_ERROR) << "[0x" << code << "=" << DescribeErrorCode(error, SOCKET_ERRORS)
                  << "] from recvfrom on "
                  << socket_->GetLocalAddress().ToString() << "->"
                  << socket_->GetRemoteAddress().ToString();
    return;
  }
  SignalReadPacket.emit(buf_.get(), static_cast<size_t>(len), remote_addr, this);
}

void AsyncUDPSocket::OnWriteEvent(AsyncSocket* socket) { SignalReadyToSend.emit(this); }

}  // namespace netbase
