#include "net/base/socketstream.h"

#include "net/base/logging.h"

namespace netbase {

SocketStream::SocketStream(AsyncSocket* socket) : socket_(nullptr) { Attach(socket); }

SocketStream::~SocketStream() {
  delete socket_;
  socket_ = nullptr;
  disconnect_all();
}

void SocketStream::Attach(AsyncSocket* socket) {
  if (socket_ == socket) return;
  delete socket_;
  socket_ = socket;
  if (socket_) {
    socket_->SignalConnectEvent.connect(this, &SocketStream::OnConnectEvent);
    socket_->SignalReadEvent.connect(this, &SocketStream::OnReadEvent);
    socket_->SignalWriteEvent.connect(this, &SocketStream::OnWriteEvent);
    socket_->SignalCloseEvent.connect(this, &SocketStream::OnCloseEvent);
  }
}

AsyncSocket* SocketStream::Detach() {
  AsyncSocket* socket = socket_;
  if (socket_) {
    socket_->SignalConnectEvent.disconnect(this);
    socket_->SignalReadEvent.disconnect(this);
    socket_->SignalWriteEvent.disconnect(this);
    socket_->SignalCloseEvent.disconnect(this);
    socket_ = nullptr;
  }
  return socket;
}

StreamState SocketStream::GetState() const {
  ASSERT(socket_ != NULL);
  if (!socket_) return SS_CLOSED;
  switch (socket_->GetState()) {
    case Socket::CS_CONNECTED:
      return SS_OPEN;
    case Socket::CS_CONNECTING:
      return SS_OPENING;
    default:
      return SS_CLOSED;
  }
}

StreamResult SocketStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  ASSERT(socket_ != NULL);
  if (!socket_) {
    if (error) *error = WSAENOTSOCK;
    return SR_ERROR;
  }
  int result = socket_->Recv(buffer, buffer_len);
  if (result < 0) {
    if (socket_->IsBlocking()) return SR_BLOCK;
    if (error) *error = socket_->GetError();
    return SR_ERROR;
  }
  if (result == 0 && buffer_len > 0) return SR_EOS;
  if (read) *read = static_cast<size_t>(result);
  return SR_SUCCESS;
}

StreamResult SocketStream::Write(const void* data, size_t data_len, size_t* written,
                                 int* error) {
  ASSERT(socket_ != NULL);
  if (!socket_) {
    if (error) *error = WSAENOTSOCK;
    return SR_ERROR;
  }
  int result = socket_->Send(data, data_len);
  if (result < 0) {
    if (socket_->IsBlocking()) return SR_BLOCK;
    if (error) *error = socket_->GetError();
    return SR_ERROR;
  }
  if (written) *written = static_cast<size_t>(result);
  return SR_SUCCESS;
}

void SocketStream::Close() {
  ASSERT(socket_ != NULL);
  if (socket_) socket_->Close();
}

void SocketStream::OnConnectEvent(AsyncSocket* socket) {
  ASSERT(socket == socket_);
  SignalEvent.emit(this, SE_OPEN | SE_READ | SE_WRITE, 0);
}

void SocketStream::OnReadEvent(AsyncSocket* socket) {
  ASSERT(socket == socket_);
  SignalEvent.emit(this, SE_READ, 0);
}

void SocketStream::OnWriteEvent(AsyncSocket* socket) {
  ASSERT(socket == socket_);
  SignalEvent.emit(this, SE_WRITE, 0);
}

void SocketStream::OnCloseEvent(AsyncSocket* socket, int err) {
  ASSERT(socket == socket_);
  SignalEvent.emit(this, SE_CLOSE, err);
}

}  // namespace netbase
