#include "net/examples/login/xmppsocket.h"

#include <sys/socket.h>

#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/socketadapters.h"
#include "net/base/socketserver.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"

namespace {
// Would block or in progress: the next event goes on.
bool IsBlockingError(int error) {
  return error == 11 || error == netbase::WSAEWOULDBLOCK || error == netbase::WSAEINPROGRESS;
}
}  // namespace

XmppSocket::XmppSocket(bool tls)
    : connected_(false),
      ssl_adapter_(nullptr),
      state_(STATE_CLOSED),
      tls_(tls),
      used_(false),
      last_error_(0) {
  CreateChain();
}

XmppSocket::XmppSocket(const jabber::XmppClientSettings& settings)
    : connected_(false),
      ssl_adapter_(nullptr),
      state_(STATE_CLOSED),
      tls_(settings.use_tls()),
      used_(false),
      last_error_(0) {
  if (settings.proxy() != 0) {
    proxy_.type = netbase::PROXY_HTTPS;
    proxy_.address = netbase::SocketAddress(settings.proxy_host(), settings.proxy_port());
    proxy_.username = settings.proxy_user();
    proxy_.password = settings.proxy_pass();
  }
  CreateChain();
}

XmppSocket::~XmppSocket() {
  Close();
  cricket_socket_.reset();
}

void XmppSocket::CreateChain() {
  ssl_adapter_ = nullptr;
  cricket_socket_.reset();
  netbase::Thread* thread = netbase::Thread::Current();
  netbase::AsyncSocket* socket =
      thread ? thread->socketserver()->CreateAsyncSocket(SOCK_STREAM) : nullptr;
  if (!socket) {
    LOG(LS_ERROR) << "XmppSocket: no socket could be created";
    return;
  }
  // Stanzas are small and each waits for an answer: Nagle's algorithm would
  // hold one back until the server acknowledged the last.
  socket->SetOption(netbase::Socket::OPT_NODELAY, 1);
  if (proxy_.type != netbase::PROXY_NONE) {
    socket = new netbase::AsyncHttpsProxySocket(socket, netbase::kXmppProxyUserAgent,
                                                proxy_.address, proxy_.username,
                                                proxy_.password);
  }
  if (tls_) {
    ssl_adapter_ = netbase::SSLAdapter::Create(socket);
    socket = ssl_adapter_;
  }
  cricket_socket_.reset(socket);
  cricket_socket_->SignalReadEvent.connect(this, &XmppSocket::OnReadEvent);
  cricket_socket_->SignalWriteEvent.connect(this, &XmppSocket::OnWriteEvent);
  cricket_socket_->SignalConnectEvent.connect(this, &XmppSocket::OnConnectEvent);
  cricket_socket_->SignalCloseEvent.connect(this, &XmppSocket::OnCloseEvent);
}

int XmppSocket::GetError() {
  // The error a connection ended with (refused, reset, failed handshake)
  // wins over the TCP socket's stale would-block of its connect.
  if (last_error_ != 0 || !cricket_socket_) return last_error_;
  return cricket_socket_->GetError();
}

bool XmppSocket::Connect(const netbase::SocketAddress& addr) {
  if (used_ || !cricket_socket_) {
    CreateChain();
    used_ = false;
  }
  if (!cricket_socket_) return false;
  used_ = true;
  last_error_ = 0;
  state_ = STATE_CLOSED;
  int result = cricket_socket_->Connect(addr);
  int error = cricket_socket_->GetError();
  if (result < 0 && error != netbase::WSAEWOULDBLOCK && error != netbase::WSAEINPROGRESS) {
    LOG(LS_ERROR) << "XmppSocket::Connect() - Connect() returned [" << result
                  << "] and errno is [" << error << "]";
    last_error_ = error;
    return false;
  }
  if (result == 0) {
    LOG(LS_INFO) << "XmppSocket::Connect() - Connection succeeded immediately. errno [" << error
                 << "]";
  } else {
    LOG(LS_INFO) << "XmppSocket::Connect() - Connection is in progress. errno [" << error << "]";
  }
  return true;
}

bool XmppSocket::Read(char* data, size_t len, size_t* len_read) {
  if (!cricket_socket_) return false;
  int read = cricket_socket_->Recv(data, len);
  if (read > 0) {
    *len_read = static_cast<size_t>(read);
    return true;
  }
  return false;
}

bool XmppSocket::Write(const char* data, size_t len) {
  if (!connected_) {
    // Reported, not pretended: the engine keeps stanzas for a reconnection
    // itself, so bytes offered here while down would be lost.
    LOG(LS_ERROR) << "XmppSocket::Write() - Socket is not connected";
    return false;
  }
  buffer_.Append(data, len);
  Flush();
  return true;
}

void XmppSocket::Flush() {
  while (buffer_.length() > 0) {
    int written = cricket_socket_->Send(buffer_.data(), buffer_.length());
    if (written <= 0) break;
    buffer_.Consume(static_cast<size_t>(written));
  }
  if (buffer_.length() == 0) return;
  int error = cricket_socket_->GetError();
  if (IsBlockingError(error)) return;  // The next writable event goes on.
  LOG(LS_ERROR) << "Send error: " << error;
  SignalError();
}

void XmppSocket::OnWriteEvent(netbase::AsyncSocket* socket) {
  if (connected_) Flush();
}

void XmppSocket::OnReadEvent(netbase::AsyncSocket* socket) { SignalRead(); }

void XmppSocket::OnConnectEvent(netbase::AsyncSocket* socket) {
  if (state_ == STATE_TLS_CONNECTING) {
    state_ = STATE_TLS_OPEN;
    connected_ = true;
    SignalSSLConnected();
    Flush();
    return;
  }
  LOG(LS_INFO) << "XmppSocket::Connect() - Connection is complete. Setting socket state to open "
                  "and connected.";
  state_ = STATE_OPEN;
  connected_ = true;
  SignalConnected();
}

void XmppSocket::OnCloseEvent(netbase::AsyncSocket* socket, int error) {
  // Refused, reset, closed by the peer, or a TLS handshake that failed. The
  // state is still the one the connection had, so that the client can tell a
  // failed handshake from a lost connection.
  last_error_ = error;
  connected_ = false;
  buffer_.Clear();
  SignalCloseEvent(error);
  state_ = STATE_CLOSED;
}

bool XmppSocket::Close() {
  // Also in the TLS states: signing out ends the TCP connection.
  if (state_ != STATE_OPEN && state_ != STATE_TLS_CONNECTING && state_ != STATE_TLS_OPEN)
    return false;
  if (!cricket_socket_ || cricket_socket_->Close() != 0) return false;
  state_ = STATE_CLOSED;
  connected_ = false;
  buffer_.Clear();
  SignalClosed();
  return true;
}

bool XmppSocket::ForceClose() {
  if (!cricket_socket_) return false;
  if (cricket_socket_->Close() != 0) return false;
  connected_ = false;
  // Unsent bytes belong to the old stream; a new one starts with a header.
  buffer_.Clear();
  state_ = STATE_CLOSED;
  return true;
}

void XmppSocket::EstimateMTU(uint16_t* mtu) {
  if (state_ != STATE_OPEN || !cricket_socket_) return;
  cricket_socket_->EstimateMTU(mtu);
}

bool XmppSocket::StartTls(const std::string& domainname) {
  if (!tls_ || !ssl_adapter_) return false;
  int result = ssl_adapter_->StartHandshake(domainname.c_str(), false);
  if (result != 0) {
    last_error_ = result;
    return false;
  }
  state_ = STATE_TLS_CONNECTING;
  return true;
}
