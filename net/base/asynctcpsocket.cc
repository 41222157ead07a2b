#include "net/base/asynctcpsocket.h"

#include <cerrno>
#include <cstring>

#include "net/base/logging.h"

namespace netbase {

const size_t AsyncTCPSocket::kMaxPacketSize;
const size_t AsyncTCPSocket::kBufferSize;

AsyncTCPSocket::AsyncTCPSocket(AsyncSocket* socket)
    : AsyncPacketSocket(socket),
      inbuf_(new char[kBufferSize]),
      outbuf_(new char[kBufferSize]),
      insize_(kBufferSize),
      inpos_(0),
      outsize_(kBufferSize),
      outpos_(0),
      send_refused_(false) {
  ASSERT(socket_ != NULL);
  if (!socket_) return;
  socket_->SignalConnectEvent.connect(this, &AsyncTCPSocket::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &AsyncTCPSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncTCPSocket::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &AsyncTCPSocket::OnCloseEvent);
}

AsyncTCPSocket::~AsyncTCPSocket() {}

int AsyncTCPSocket::Send(const void* pv, size_t cb) {
  if (cb > kMaxPacketSize) {
    socket_->SetError(WSAEMSGSIZE);
    return -1;
  }
  // The frame before this one is still going out: this one cannot go now.
  if (outpos_ > 0) {
    socket_->SetError(WSAEWOULDBLOCK);
    send_refused_ = true;
    return -1;
  }
  outbuf_[0] = static_cast<char>((cb >> 8) & 0xFF);
  outbuf_[1] = static_cast<char>(cb & 0xFF);
  if (cb) memcpy(outbuf_.get() + 2, pv, cb);
  outpos_ = cb + 2;

  int res = Flush();
  if (res <= 0) {
    // Not a byte left: the frame is not sent, and the caller is told so.
    outpos_ = 0;
    if (res == 0) socket_->SetError(WSAEWOULDBLOCK);
    if (socket_->IsBlocking()) send_refused_ = true;
    return -1;
  }
  return static_cast<int>(cb);
}

int AsyncTCPSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  if (addr == GetRemoteAddress()) return Send(pv, cb);
  ASSERT(false);
  socket_->SetError(WSAENOTCONN);
  return -1;
}

int AsyncTCPSocket::SendRaw(const void* pv, size_t cb) {
  if (outpos_ + cb > outsize_) {
    socket_->SetError(WSAEMSGSIZE);
    return -1;
  }
  memcpy(outbuf_.get() + outpos_, pv, cb);
  outpos_ += cb;
  return Flush();
}

int AsyncTCPSocket::Flush() {
  // Keeps sending until the socket refuses: only a refused send makes the
  // socket report a write event later, a partial one does not.
  int total = 0;
  while (outpos_ > 0) {
    int res = socket_->Send(outbuf_.get(), outpos_);
    if (res <= 0) {
      if (total == 0) return res;
      break;
    }
    if (static_cast<size_t>(res) > outpos_) {
      ASSERT(false);
      return -1;
    }
    outpos_ -= res;
    if (outpos_ > 0) memmove(outbuf_.get(), outbuf_.get() + res, outpos_);
    total += res;
  }
  return total;
}

void AsyncTCPSocket::ProcessInput(char* data, size_t& len) {
  SocketAddress remote_addr(GetRemoteAddress());
  // Frames are emitted in place and the leftover is moved once per call, so
  // many small frames in one read cost time in proportion to their bytes.
  size_t pos = 0;
  while (len - pos >= 2) {
    size_t pkt_len = (static_cast<unsigned char>(data[pos]) << 8) |
                     static_cast<unsigned char>(data[pos + 1]);
    if (len - pos < pkt_len + 2) break;
    SignalReadPacket.emit(data + pos + 2, pkt_len, remote_addr, this);
    pos += pkt_len + 2;
  }
  if (pos > 0) {
    len -= pos;
    if (len > 0) memmove(data, data + pos, len);
  }
}

void AsyncTCPSocket::OnConnectEvent(AsyncSocket* socket) { SignalConnect.emit(this); }

void AsyncTCPSocket::OnReadEvent(AsyncSocket* socket) {
  ASSERT(socket == socket_);
  int len = socket_->Recv(inbuf_.get() + inpos_, insize_ - inpos_);
  if (len < 0) {
    if (!socket_->IsBlocking()) {
      int err = errno;
      LOG(LS_ERROR) << "recvfrom: " << err << " " << strerror(err);
    }
    return;
  }
  inpos_ += len;
  ProcessInput(inbuf_.get(), inpos_);
  if (inpos_ >= insize_) {
    LOG(LS_INFO) << "input buffer overflow";
    ASSERT(false);
    inpos_ = 0;
  }
}

void AsyncTCPSocket::OnWriteEvent(AsyncSocket* socket) {
  ASSERT(socket == socket_);
  if (outpos_ > 0) Flush();
  if (outpos_ == 0 && send_refused_) {
    send_refused_ = false;
    SignalReadyToSend.emit(this);
  }
}

void AsyncTCPSocket::OnCloseEvent(AsyncSocket* socket, int error) {
  SignalClose.emit(this, error);
}

}  // namespace netbase
