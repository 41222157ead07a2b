#include "net/base/schanneladapter.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/openssltls.h"
#include "net/base/thread.h"

namespace netbase {

struct SChannelAdapter::Impl {
  TlsClientSession session;
  std::vector<char> inbuf;     // Received, not yet given to the session.
  std::vector<char> outbuf;    // Handshake messages and records not yet sent.
  std::vector<char> readable;  // Decrypted, from readable_pos on not yet taken by Recv.
  size_t readable_pos = 0;
};

// Without OpenSSL's own clean-up at exit: the network threads of a call
// compute STUN and SRTP MACs until they are stopped, and an exit() from a
// library the program loads would otherwise free OpenSSL's providers and
// locks under them. Only the first initialisation of the process decides,
// so a program calls this before anything else uses OpenSSL.
bool InitializeSSL() { return OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1; }

void CleanupSSLThread() { OPENSSL_thread_stop(); }

SSLAdapter* SSLAdapter::Create(AsyncSocket* socket) { return new SChannelAdapter(socket); }

SChannelAdapter::SChannelAdapter(AsyncSocket* socket) : SSLAdapter(socket), impl_(new Impl) {}

SChannelAdapter::~SChannelAdapter() { impl_.reset(); }

size_t SChannelAdapter::ReadableSize() const {
  return impl_->readable.size() - impl_->readable_pos;
}

int SChannelAdapter::StartHandshake(const char* hostname, bool restartable) {
  if (state_ != SSL_NONE && state_ != SSL_CLOSED) return ERROR_ALREADY_INITIALIZED;
  ssl_host_name_ = hostname ? hostname : "";
  restartable_ = restartable;
  failure_signalled_ = false;
  if (socket_->GetState() != Socket::CS_CONNECTED) {
    state_ = SSL_PENDING;
    return 0;
  }
  state_ = SSL_CONNECTING;
  if (int err = BeginSSL()) {
    Error("BeginSSL", err, false);
    return err;
  }
  return 0;
}

int SChannelAdapter::BeginSSL() {
  ASSERT(state_ == SSL_CONNECTING);
  SECURITY_STATUS status = impl_->session.Init(ssl_host_name_, ca_file_);
  if (status != SEC_E_OK) return status;
  status = impl_->session.Handshake(&impl_->inbuf, &impl_->outbuf);
  return ProcessContext(status);
}

int SChannelAdapter::ContinueSSL() {
  ASSERT(state_ == SSL_CONNECTING);
  SECURITY_STATUS status = impl_->session.Handshake(&impl_->inbuf, &impl_->outbuf);
  return ProcessContext(status);
}

int SChannelAdapter::ProcessContext(int status) {
  // The session takes every received byte, so an incomplete server message
  // and a finished one awaiting the next both read as "continue".
  if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) return Flush();
  if (status != SEC_E_OK) return status;
  LOG(LS_INFO) << "SChannelAdapter: " << impl_->session.protocol() << " established with "
               << ssl_host_name_;
  state_ = SSL_ESTABLISHED;
  // Application data that came behind the server's last handshake message.
  if (int err = DecryptData()) return err;
  if (int err = Flush()) return err;
  PostEvent();
  SignalConnectEvent(this);
  return 0;
}

// Reads from the wrapped socket until it would block or |budget| bytes came.
// A read that stops at the budget leaves the wrapped socket armed, so its next
// read event brings the rest.
int SChannelAdapter::Read(size_t budget) {
  char buffer[4096];
  size_t taken = 0;
  while (taken < budget) {
    int res = AsyncSocketAdapter::Recv(buffer, sizeof(buffer));
    if (res > 0) {
      impl_->inbuf.insert(impl_->inbuf.end(), buffer, buffer + res);
      taken += static_cast<size_t>(res);
      continue;
    }
    if (res == 0) return 0;  // The close event follows.
    int err = GetError();
    return IsBlockingError(err) ? 0 : err;
  }
  return 0;
}

// Reads and decrypts no more than fits below the readable cap: a record's
// plaintext is never longer than its ciphertext.
int SChannelAdapter::ReadAndDecrypt() {
  size_t held = ReadableSize();
  if (held >= kMaxReadableBuffer) {
    read_paused_ = true;  // Recv takes bytes and posts the resumption.
    return 0;
  }
  if (int err = Read(kMaxReadableBuffer - held)) {
    Error("Read", err, true);
    return err;
  }
  if (impl_->inbuf.empty()) return 0;
  if (int err = DecryptData()) {
    Error("DecryptData", err, true);
    return err;
  }
  return 0;
}

int SChannelAdapter::DecryptData() {
  if (impl_->readable_pos > 0 && impl_->readable_pos == impl_->readable.size()) {
    impl_->readable.clear();
    impl_->readable_pos = 0;
  }
  SECURITY_STATUS status =
      impl_->session.Decrypt(&impl_->inbuf, &impl_->readable, &impl_->outbuf);
  if (status != SEC_E_OK) return status;
  // A key update answers through the write side.
  if (!impl_->outbuf.empty()) return Flush();
  return 0;
}

int SChannelAdapter::Flush() {
  std::vector<char>& out = impl_->outbuf;
  size_t sent = 0;
  int result = 0;
  while (sent < out.size()) {
    int res = AsyncSocketAdapter::Send(out.data() + sent, out.size() - sent);
    if (res <= 0) {
      int err = GetError();
      result = IsBlockingError(err) ? 0 : err;  // The rest waits for the write event.
      break;
    }
    sent += res;
  }
  out.erase(out.begin(), out.begin() + sent);
  return result;
}

void SChannelAdapter::OnConnectEvent(AsyncSocket* socket) {
  if (state_ == SSL_PENDING) {
    state_ = SSL_CONNECTING;
    if (int err = BeginSSL()) Error("BeginSSL", err, true);
    return;
  }
  // After a Close without restart the connect of a new connection is passed
  // on as it is (no TLS runs, and Send and Recv refuse until a handshake).
  if (state_ != SSL_CLOSED) ASSERT(state_ == SSL_NONE);
  AsyncSocketAdapter::OnConnectEvent(socket);
}

void SChannelAdapter::OnReadEvent(AsyncSocket* socket) {
  if (state_ == SSL_NONE) {
    AsyncSocketAdapter::OnReadEvent(socket);
    return;
  }
  if (state_ == SSL_CLOSED) return;  // Nothing is read in clear.
  if (state_ == SSL_ESTABLISHED) {
    if (ReadAndDecrypt() == 0 && ReadableSize() > 0 && !read_paused_) SignalReadEvent(this);
    return;
  }
  if (int err = Read(kMaxReadableBuffer)) {
    Error("Read", err, true);
    return;
  }
  if (impl_->inbuf.empty()) return;
  if (state_ == SSL_CONNECTING) {
    if (int err = ContinueSSL()) Error("ContinueSSL", err, true);
  } else if (state_ == SSL_FAILED) {
    impl_->inbuf.clear();  // Nothing will read them.
  }
  // SSL_PENDING: the bytes wait in inbuf for the handshake.
}

void SChannelAdapter::OnWriteEvent(AsyncSocket* socket) {
  if (state_ == SSL_NONE || state_ == SSL_CLOSED) {
    AsyncSocketAdapter::OnWriteEvent(socket);
    return;
  }
  if (int err = Flush()) {
    Error("Flush", err, true);
    return;
  }
  if (!impl_->outbuf.empty()) return;
  // The user hears of writability only once the encrypted backlog is gone.
  if (state_ == SSL_ESTABLISHED) AsyncSocketAdapter::OnWriteEvent(socket);
}

void SChannelAdapter::OnCloseEvent(AsyncSocket* socket, int err) {
  // The failure was already reported as the close, with its status.
  if (state_ == SSL_FAILED && failure_signalled_) return;
  if (state_ == SSL_ESTABLISHED && err == 0 && !impl_->session.peer_closed()) {
    // A TCP close without the server's close_notify may be an attacker
    // cutting the data short: it is no clean end of the stream.
    LOG(LS_WARNING) << "SChannelAdapter: the connection closed without close_notify";
    err = WSAECONNRESET;
  }
  if (state_ == SSL_NONE || ReadableSize() == 0) {
    AsyncSocketAdapter::OnCloseEvent(socket, err);
    return;
  }
  // The close goes out after the user has read the last decrypted byte.
  signal_close_ = true;
  close_error_ = err;
}

// What Send and Recv answer while no session is established: -1, with
// would-block until the handshake is done and not-connected after a close;
// after a failure the error it set stays.
int SChannelAdapter::RefuseTraffic() {
  if (state_ == SSL_PENDING || state_ == SSL_CONNECTING) {
    SetError(WSAEWOULDBLOCK);
  } else if (state_ == SSL_CLOSED) {
    SetError(WSAENOTCONN);
  }
  return -1;
}

int SChannelAdapter::Send(const void* pv, size_t cb) {
  if (state_ == SSL_NONE) return AsyncSocketAdapter::Send(pv, cb);
  if (state_ != SSL_ESTABLISHED) return RefuseTraffic();
  if (impl_->outbuf.size() >= kMaxPendingOutput) {
    SetError(WSAEWOULDBLOCK);  // Until the write event.
    return -1;
  }
  const char* data = static_cast<const char*>(pv);
  size_t done = 0;
  while (done < cb) {
    size_t chunk = std::min(cb - done, TlsClientSession::kMaxRecordPlaintext);
    SECURITY_STATUS status = impl_->session.Encrypt(data + done, chunk, &impl_->outbuf);
    if (status != SEC_E_OK) {
      Error("EncryptMessage", status, false);
      return -1;
    }
    done += chunk;
    if (impl_->outbuf.size() >= kMaxPendingOutput) {
      // Full: what the wrapped socket takes now makes room; the rest of the
      // data waits for the caller's next Send, as it would on a socket.
      if (int err = Flush()) {
        state_ = SSL_FAILED;
        SetError(err);
        return -1;
      }
      if (impl_->outbuf.size() >= kMaxPendingOutput) break;
    }
  }
  if (int err = Flush()) {
    state_ = SSL_FAILED;
    SetError(err);
    return -1;
  }
  // The bytes accepted and not yet sent wait in the output buffer.
  return static_cast<int>(done);
}

int SChannelAdapter::Recv(void* pv, size_t cb) {
  if (state_ == SSL_NONE) return AsyncSocketAdapter::Recv(pv, cb);
  if (state_ != SSL_ESTABLISHED) return RefuseTraffic();
  size_t held = ReadableSize();
  if (held == 0) {
    SetError(WSAEWOULDBLOCK);
    return -1;
  }
  size_t read = std::min(cb, held);
  std::memcpy(pv, impl_->readable.data() + impl_->readable_pos, read);
  impl_->readable_pos += read;
  if (impl_->readable_pos == impl_->readable.size()) {
    impl_->readable.clear();
    impl_->readable_pos = 0;
  }
  // A user who reads in small pieces gets another read event.
  PostEvent();
  return static_cast<int>(read);
}

void SChannelAdapter::PostEvent() {
  if ((ReadableSize() == 0 && !signal_close_ && !read_paused_) || message_pending_) return;
  if (Thread* thread = Thread::Current()) {
    message_pending_ = true;
    thread->Post(this, 0);
  } else {
    LOG(LS_ERROR) << "No thread context available for SChannelAdapter";
    ASSERT(false);
  }
}

void SChannelAdapter::OnMessage(Message* pmsg) {
  if (!message_pending_) return;  // Closed since.
  message_pending_ = false;
  if (read_paused_ && ReadableSize() < kMaxReadableBuffer) {
    // The user has made room: serve the read event that was left waiting.
    read_paused_ = false;
    if (ReadAndDecrypt() != 0) return;
  }
  if (ReadableSize() > 0) {
    SignalReadEvent(this);
  } else if (signal_close_) {
    signal_close_ = false;
    SignalCloseEvent(this, close_error_);
  }
}

Socket::ConnState SChannelAdapter::GetState() const {
  if (signal_close_) return CS_CONNECTED;
  ConnState state = socket_->GetState();
  if (state == CS_CONNECTED && (state_ == SSL_PENDING || state_ == SSL_CONNECTING)) {
    state = CS_CONNECTING;
  }
  return state;
}

int SChannelAdapter::Close() {
  if (ReadableSize() > 0) {
    LOG(LS_WARNING) << "SChannelAdapter::Close with readable data";
  }
  // No closing alert is sent: the connection just goes.
  impl_.reset(new Impl);
  if (state_ != SSL_NONE) state_ = restartable_ ? SSL_PENDING : SSL_CLOSED;
  signal_close_ = false;
  close_error_ = 0;
  read_paused_ = false;
  message_pending_ = false;
  failure_signalled_ = false;
  return socket_->Close();
}

void SChannelAdapter::Error(const char* context, int status, bool signal) {
  LOG(LS_WARNING) << "SChannelAdapter::Error(" << context << ", "
                  << DescribeErrorCode(status, SECURITY_ERRORS) << ")";
  state_ = SSL_FAILED;
  SetError(status);
  if (signal) {
    failure_signalled_ = true;
    SignalCloseEvent(this, status);
  }
}

}  // namespace netbase
