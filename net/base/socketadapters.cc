#include "net/base/socketadapters.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <vector>

#include "net/base/httpcommon.h"
#include "net/base/logging.h"
#include "net/base/neterrors.h"

namespace netbase {

///////////////////////////////////////////////////////////////////////////////
// AsyncSocketAdapter

AsyncSocketAdapter::AsyncSocketAdapter(AsyncSocket* socket) : socket_(socket) {
  if (!socket) return;
  socket->SignalConnectEvent.connect(this, &AsyncSocketAdapter::OnConnectEvent);
  socket->SignalReadEvent.connect(this, &AsyncSocketAdapter::OnReadEvent);
  socket->SignalWriteEvent.connect(this, &AsyncSocketAdapter::OnWriteEvent);
  socket->SignalCloseEvent.connect(this, &AsyncSocketAdapter::OnCloseEvent);
}

AsyncSocketAdapter::AsyncSocketAdapter(Socket* socket) : socket_(socket) {}

AsyncSocketAdapter::~AsyncSocketAdapter() { delete socket_; }

SocketAddress AsyncSocketAdapter::GetLocalAddress() const { return socket_->GetLocalAddress(); }
SocketAddress AsyncSocketAdapter::GetRemoteAddress() const { return socket_->GetRemoteAddress(); }
int AsyncSocketAdapter::Bind(const SocketAddress& addr) { return socket_->Bind(addr); }
int AsyncSocketAdapter::Connect(const SocketAddress& addr) { return socket_->Connect(addr); }
int AsyncSocketAdapter::Send(const void* pv, size_t cb) { return socket_->Send(pv, cb); }
int AsyncSocketAdapter::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  return socket_->SendTo(pv, cb, addr);
}
int AsyncSocketAdapter::Recv(void* pv, size_t cb) { return socket_->Recv(pv, cb); }
int AsyncSocketAdapter::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  return socket_->RecvFrom(pv, cb, paddr);
}
int AsyncSocketAdapter::Listen(int backlog) { return socket_->Listen(backlog); }
Socket* AsyncSocketAdapter::Accept(SocketAddress* paddr) { return socket_->Accept(paddr); }
int AsyncSocketAdapter::Close() { return socket_->Close(); }
int AsyncSocketAdapter::GetError() const { return socket_->GetError(); }
void AsyncSocketAdapter::SetError(int error) { socket_->SetError(error); }
Socket::ConnState AsyncSocketAdapter::GetState() const { return socket_->GetState(); }
int AsyncSocketAdapter::EstimateMTU(uint16_t* mtu) { return socket_->EstimateMTU(mtu); }
int AsyncSocketAdapter::SetOption(Option opt, void* value, int length) {
  return socket_->SetOption(opt, value, length);
}

void AsyncSocketAdapter::OnConnectEvent(AsyncSocket* socket) { SignalConnectEvent(this); }
void AsyncSocketAdapter::OnReadEvent(AsyncSocket* socket) { SignalReadEvent(this); }
void AsyncSocketAdapter::OnWriteEvent(AsyncSocket* socket) { SignalWriteEvent(this); }
void AsyncSocketAdapter::OnCloseEvent(AsyncSocket* socket, int err) { SignalCloseEvent(this, err); }

///////////////////////////////////////////////////////////////////////////////
// BufferedReadAdapter

BufferedReadAdapter::BufferedReadAdapter(AsyncSocket* socket, size_t buffer_size)
    : AsyncSocketAdapter(socket), buffer_(new char[buffer_size]), buffer_size_(buffer_size) {}

BufferedReadAdapter::~BufferedReadAdapter() { delete[] buffer_; }

int BufferedReadAdapter::Send(const void* pv, size_t cb) {
  if (buffering_) {
    // The handshake is not done: the caller waits for the connect event.
    socket_->SetError(WSAEWOULDBLOCK);
    return -1;
  }
  return AsyncSocketAdapter::Send(pv, cb);
}

int BufferedReadAdapter::Recv(void* pv, size_t cb) {
  if (buffering_) {
    socket_->SetError(WSAEWOULDBLOCK);
    return -1;
  }
  size_t read = 0;
  if (data_len_ > 0) {
    // Early data that came with the handshake's last message goes first.
    read = std::min(cb, data_len_);
    std::memcpy(pv, buffer_, read);
    data_len_ -= read;
    if (data_len_ > 0) std::memmove(buffer_, buffer_ + read, data_len_);
    cb -= read;
    if (cb == 0) return static_cast<int>(read);
  }
  int res = AsyncSocketAdapter::Recv(static_cast<char*>(pv) + read, cb);
  if (res < 0) {
    // The error shows at the next call when bytes were copied.
    return read > 0 ? static_cast<int>(read) : res;
  }
  return static_cast<int>(read) + res;
}

void BufferedReadAdapter::DiscardInput() { data_len_ = 0; }

void BufferedReadAdapter::CompleteHandshake() {
  buffering_ = false;
  SignalConnectEvent(this);
  if (data_len_ > 0) SignalReadEvent(this);
}

void BufferedReadAdapter::OnReadEvent(AsyncSocket* socket) {
  ASSERT(socket == socket_);
  if (!buffering_) {
    AsyncSocketAdapter::OnReadEvent(socket);
    return;
  }
  if (data_len_ >= buffer_size_) {
    LOG(LS_INFO) << "Input buffer overflow";
    ASSERT(false);
    data_len_ = 0;
  }
  int len = socket_->Recv(buffer_ + data_len_, buffer_size_ - data_len_);
  if (len < 0) {
    int err = socket_->GetError();
    LOG(LS_INFO) << "Recv: " << err << " " << DescribeErrorCode(err, SOCKET_ERRORS);
    return;
  }
  data_len_ += len;
  ProcessInput(buffer_, &data_len_);
}

///////////////////////////////////////////////////////////////////////////////
// AsyncSSLSocket

// An SSL 2.0-compatible ClientHello offering TLS 1.0 with a fixed challenge.
const unsigned char AsyncSSLSocket::kClientHello[72] = {
    0x80, 0x46,                                      // record: 70 bytes follow
    0x01,                                            // client hello
    0x03, 0x01,                                      // TLS 1.0
    0x00, 0x2d,                                      // cipher specs: 45 bytes
    0x00, 0x00,                                      // session id: none
    0x00, 0x10,                                      // challenge: 16 bytes
    0x01, 0x00, 0x80, 0x03, 0x00, 0x80, 0x07, 0x00, 0xc0, 0x06, 0x00, 0x40, 0x02, 0x00, 0x80,
    0x04, 0x00, 0x80, 0x00, 0x00, 0x04, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x0a, 0x00, 0xfe, 0xfe,
    0x00, 0x00, 0x09, 0x00, 0x00, 0x64, 0x00, 0x00, 0x62, 0x00, 0x00, 0x03, 0x00, 0x00, 0x06,
    // The challenge the relays expect.
    0x1f, 0x17, 0x0c, 0xa6, 0x2f, 0x00, 0x78, 0xfc, 0x46, 0x55, 0x2e, 0xb1, 0x83, 0x39, 0xf1, 0xea,
};

// The relays' fixed answer: one TLS 1.0 handshake record holding a ServerHello.
const unsigned char AsyncSSLSocket::kServerHello[79] = {
    0x16, 0x03, 0x01, 0x00, 0x4a,  // handshake record, TLS 1.0, 74 bytes
    0x02, 0x00, 0x00, 0x46,        // server hello, 70 bytes
    0x03, 0x01,                    // TLS 1.0
    // random
    0x42, 0x85, 0x45, 0xa7, 0x27, 0xa9, 0x5d, 0xa0, 0xb3, 0xc5, 0xe7, 0x53, 0xda, 0x48, 0x2b, 0x3f,
    0xc6, 0x5a, 0xca, 0x89, 0xc1, 0x58, 0x52, 0xa1, 0x78, 0x3c, 0x5b, 0x17, 0x46, 0x00, 0x85, 0x3f,
    0x20,  // session id: 32 bytes
    0x0e, 0xd3, 0x06, 0x72, 0x5b, 0x5b, 0x1b, 0x5f, 0x15, 0xac, 0x13, 0xf9, 0x88, 0x53, 0x9d, 0x9b,
    0xe8, 0x3d, 0x7b, 0x0c, 0x30, 0x32, 0x6e, 0x38, 0x4d, 0xa2, 0x75, 0x57, 0x41, 0x6c, 0x34, 0x5c,
    0x00, 0x04,  // cipher suite
    0x00,        // no compression
};

AsyncSSLSocket::AsyncSSLSocket(AsyncSocket* socket) : BufferedReadAdapter(socket, 1024) {}

int AsyncSSLSocket::Connect(const SocketAddress& addr) {
  DiscardInput();
  SetBuffering(true);
  return BufferedReadAdapter::Connect(addr);
}

void AsyncSSLSocket::OnConnectEvent(AsyncSocket* socket) {
  ASSERT(socket == socket_);
  // The connect event goes to the user once the ServerHello has arrived.
  // (The alias keeps the assertion's logged text the one operators know.)
  const auto& SSL_CLIENT_HELLO = kClientHello;
  int res = SendUnbuffered(SSL_CLIENT_HELLO, sizeof(SSL_CLIENT_HELLO));
  ASSERT(res == sizeof(SSL_CLIENT_HELLO));
}

void AsyncSSLSocket::ProcessInput(char* data, size_t* len) {
  if (*len < sizeof(kServerHello)) return;
  if (std::memcmp(kServerHello, data, sizeof(kServerHello)) != 0) {
    *len = 0;
    Close();
    SignalCloseEvent(this, 0);
    return;
  }
  *len -= sizeof(kServerHello);
  if (*len > 0) std::memmove(data, data + sizeof(kServerHello), *len);
  CompleteHandshake();
}

///////////////////////////////////////////////////////////////////////////////
// AsyncHttpsProxySocket

namespace {

std::atomic<bool> g_unsupported_schemes_reported{false};

// The destination as the request names it: the host name when there is one,
// else the dotted address.
std::string DestinationHost(const SocketAddress& dest) {
  return dest.hostname().empty() ? dest.IPAsString() : dest.hostname();
}

// Content-Length from a proxy: decimal digits only, between optional blanks.
bool ParseContentLength(const char* text, size_t* value) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  size_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    size_t next = v * 10 + static_cast<size_t>(*text - '0');
    if (next / 10 != v) return false;  // Overflow.
    v = next;
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (*text != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

AsyncHttpsProxySocket::AsyncHttpsProxySocket(AsyncSocket* socket, const std::string& user_agent,
                                             const SocketAddress& proxy,
                                             const std::string& username,
                                             const CryptString& password)
    : BufferedReadAdapter(socket, 1024),
      proxy_(proxy),
      agent_(user_agent),
      user_(username),
      pass_(password) {}

AsyncHttpsProxySocket::~AsyncHttpsProxySocket() { delete context_; }

bool AsyncHttpsProxySocket::UnsupportedSchemesReported() {
  return g_unsupported_schemes_reported.load();
}

SocketAddress AsyncHttpsProxySocket::GetRemoteAddress() const { return dest_; }

int AsyncHttpsProxySocket::Connect(const SocketAddress& addr) {
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket::Connect(" << proxy_.ToString() << ")";
  dest_ = addr;
  DiscardInput();
  if (dest_.port() != 80) SetBuffering(true);
  return BufferedReadAdapter::Connect(proxy_);
}

int AsyncHttpsProxySocket::Close() {
  headers_.clear();
  state_ = HPS_IDLE;
  delete context_;
  context_ = nullptr;
  return BufferedReadAdapter::Close();
}

void AsyncHttpsProxySocket::OnConnectEvent(AsyncSocket* socket) {
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket::OnConnectEvent";
  if (dest_.port() == 80) {
    state_ = HPS_TUNNEL;
    BufferedReadAdapter::OnConnectEvent(socket);
    return;
  }
  SendRequest();
}

void AsyncHttpsProxySocket::OnCloseEvent(AsyncSocket* socket, int err) {
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket::OnCloseEvent(" << err << ")";
  if (state_ == HPS_RECONNECT && err == 0) {
    // The next request, with its Proxy-Authorization line, goes out on a
    // fresh connection to the proxy.
    state_ = HPS_IDLE;
    if (Connect(dest_) < 0 && !IsBlocking()) {
      int error = GetError();
      SetBuffering(false);
      SignalCloseEvent(this, error);
    }
    return;
  }
  BufferedReadAdapter::OnCloseEvent(socket, err);
}

void AsyncHttpsProxySocket::SendRequest() {
  std::ostringstream ss;
  const std::string host = DestinationHost(dest_);
  ss << "CONNECT " << host << ":" << dest_.port() << " HTTP/1.0\r\n";
  ss << "User-Agent: " << agent_ << "\r\n";
  ss << "Host: " << host << "\r\n";
  ss << "Content-Length: 0\r\n";
  ss << "Proxy-Connection: Keep-Alive\r\n";
  ss << headers_;
  ss << "\r\n";
  const std::string request = ss.str();
  sent_credentials_ = !headers_.empty();
  SendUnbuffered(request.data(), request.size());
  state_ = HPS_AWAIT_STATUS;
  expect_close_ = true;
  content_length_ = 0;

  // The log leaves out the credentials of the Proxy-Authorization line.
  std::string logged = request;
  const char kAuth[] = "Proxy-Authorization: ";
  size_t at = logged.find(kAuth);
  if (at != std::string::npos) {
    size_t value = at + sizeof(kAuth) - 1;
    size_t end = logged.find("\r\n", value);
    logged.replace(value, end - value, "## omitted for privacy ##");
  }
  SecureZero(&headers_[0], headers_.size());
  headers_.clear();
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket >> " << logged;
}

void AsyncHttpsProxySocket::ProcessInput(char* data, size_t* len) {
  size_t start = 0;
  for (size_t pos = start; IsReadingState(state_) && pos < *len;) {
    if (state_ == HPS_DRAIN_BODY) {
      size_t consume = std::min(*len - pos, content_length_);
      pos += consume;
      start = pos;
      content_length_ -= consume;
      if (content_length_ == 0) FinishResponse();
      continue;
    }
    if (data[pos++] != '\n') continue;
    size_t line_len = pos - start - 1;
    if (line_len > 0 && data[start + line_len - 1] == '\r') --line_len;
    data[start + line_len] = '\0';
    ProcessLine(data + start, line_len);
    start = pos;
  }
  if (state_ == HPS_IDLE || state_ == HPS_RECONNECT) {
    // Failed, or reconnecting: what is left belongs to the old connection.
    *len = 0;
    return;
  }
  *len -= start;
  if (*len > 0 && start > 0) std::memmove(data, data + start, *len);
  if (state_ == HPS_TUNNEL) CompleteHandshake();
}

void AsyncHttpsProxySocket::ProcessLine(char* data, size_t len) {
  LOG(LS_VERBOSE) << "AsyncHttpsProxySocket << " << data;

  if (len == 0) {
    // The end of the headers.
    if (state_ == HPS_OPEN_AFTER_HEADERS) {
      state_ = HPS_TUNNEL;
    } else if (state_ == HPS_FAIL_AFTER_HEADERS) {
      Fail(defer_error_);
    } else if (state_ == HPS_DRAIN_HEADERS) {
      if (content_length_ > 0) {
        state_ = HPS_DRAIN_BODY;
      } else {
        FinishResponse();
      }
    } else {
      if (!unknown_mechanisms_.empty() && !g_unsupported_schemes_reported.exchange(true)) {
        // The desktop has no window of the networking layer to show this in;
        // the log carries the report, once per process.
        LOG(LS_WARNING) << "Oops! The connection to the service failed because of an "
                           "incompatibility with your proxy. Please help us resolve it by "
                           "submitting the following through the service's technical issue "
                           "form. We apologise for the inconvenience. Proxy authentication "
                           "schemes: "
                        << unknown_mechanisms_;
      }
      Fail(0);
    }
    return;
  }

  if (state_ == HPS_AWAIT_STATUS) {
    unsigned long code = 0;
    if (std::sscanf(data, "HTTP/%*u.%*u %lu", &code) != 1) {
      Fail(0);
      return;
    }
    if (code == 200) {
      state_ = HPS_OPEN_AFTER_HEADERS;
    } else if (code == 407) {
      state_ = HPS_AWAIT_CHALLENGE;
    } else if (code == 401 && sent_credentials_) {
      // Some proxies (tinyproxy) refuse the credentials of a CONNECT with 401
      // instead of a second 407: that is the refusal all the same.
      defer_error_ = WSAEACCES;
      state_ = HPS_FAIL_AFTER_HEADERS;
    } else {
      defer_error_ = 0;
      state_ = HPS_FAIL_AFTER_HEADERS;
    }
    return;
  }

  if (state_ == HPS_AWAIT_CHALLENGE && strncasecmp(data, "Proxy-Authenticate:", 19) == 0) {
    std::string response, auth_method;
    switch (HttpAuthenticate(data + 19, len - 19, proxy_, "CONNECT", "/", user_, pass_, context_,
                             response, auth_method)) {
      case HAR_RESPONSE:
        headers_ = "Proxy-Authorization: ";
        headers_.append(response);
        headers_.append("\r\n");
        SecureZero(&response[0], response.size());
        state_ = HPS_DRAIN_HEADERS;
        unknown_mechanisms_.clear();
        break;
      case HAR_IGNORE:
        LOG(LS_VERBOSE) << "Ignoring Proxy-Authenticate: " << auth_method;
        if (!unknown_mechanisms_.empty()) unknown_mechanisms_.append(", ");
        unknown_mechanisms_.append(auth_method);
        break;
      case HAR_CREDENTIALS:
        defer_error_ = WSAEACCES;
        state_ = HPS_FAIL_AFTER_HEADERS;
        unknown_mechanisms_.clear();
        break;
      case HAR_ERROR:
        defer_error_ = 0;
        state_ = HPS_FAIL_AFTER_HEADERS;
        unknown_mechanisms_.clear();
        break;
    }
    return;
  }

  if (strncasecmp(data, "Content-Length:", 15) == 0) {
    if (!ParseContentLength(data + 15, &content_length_)) {
      LOG(LS_WARNING) << "AsyncHttpsProxySocket: refusing a malformed Content-Length";
      Fail(0);
    }
  } else if (strncasecmp(data, "Proxy-Connection: Keep-Alive", 28) == 0) {
    expect_close_ = false;
  }
}

void AsyncHttpsProxySocket::FinishResponse() {
  if (!expect_close_) {
    SendRequest();
    return;
  }
  state_ = HPS_RECONNECT;
  // The adapter base's Close keeps the authentication context and the
  // Proxy-Authorization line for the next connection.
  BufferedReadAdapter::Close();
  OnCloseEvent(this, 0);
}

void AsyncHttpsProxySocket::Fail(int error) {
  SetBuffering(false);
  Close();
  SetError(error);
  SignalCloseEvent(this, error);
}

///////////////////////////////////////////////////////////////////////////////
// AsyncSocksProxySocket

AsyncSocksProxySocket::AsyncSocksProxySocket(AsyncSocket* socket, const SocketAddress& proxy,
                                             const std::string& username,
                                             const CryptString& password)
    : BufferedReadAdapter(socket, 1024), proxy_(proxy), user_(username), pass_(password) {}

SocketAddress AsyncSocksProxySocket::GetRemoteAddress() const { return dest_; }

int AsyncSocksProxySocket::Connect(const SocketAddress& addr) {
  // Each of these goes into the requests behind a one-byte length: a longer
  // one cannot be sent, and cutting its length would corrupt the request.
  if (user_.size() > 255 || pass_.GetLength() > 255 ||
      (addr.IsUnresolved() && addr.hostname().size() > 255)) {
    LOG(LS_ERROR) << "AsyncSocksProxySocket::Connect: user name, password or host name "
                     "longer than 255 bytes";
    SetError(WSAEINVAL);
    return -1;
  }
  dest_ = addr;
  DiscardInput();
  SetBuffering(true);
  return BufferedReadAdapter::Connect(proxy_);
}

void AsyncSocksProxySocket::OnConnectEvent(AsyncSocket* socket) { SendGreeting(); }

void AsyncSocksProxySocket::SendGreeting() {
  static const unsigned char kNoAuth[] = {0x05, 0x01, 0x00};
  static const unsigned char kWithAuth[] = {0x05, 0x02, 0x00, 0x02};
  if (user_.empty()) {
    SendUnbuffered(kNoAuth, sizeof(kNoAuth));
  } else {
    SendUnbuffered(kWithAuth, sizeof(kWithAuth));
  }
  state_ = SS_HELLO_SENT;
}

void AsyncSocksProxySocket::SendCredentials() {
  const size_t pass_len = pass_.GetLength();
  std::vector<char> request;
  request.reserve(3 + user_.size() + pass_len);
  request.push_back(0x01);
  request.push_back(static_cast<char>(user_.size()));
  request.insert(request.end(), user_.begin(), user_.end());
  request.push_back(static_cast<char>(pass_len));
  std::vector<char> pass(pass_len + 1);
  pass_.CopyTo(pass.data(), true);
  request.insert(request.end(), pass.begin(), pass.begin() + pass_len);
  SecureZero(pass.data(), pass.size());
  SendUnbuffered(request.data(), request.size());
  SecureZero(request.data(), request.size());
  state_ = SS_AUTH_SENT;
}

void AsyncSocksProxySocket::SendConnectRequest() {
  std::string request("\x05\x01\x00", 3);
  if (dest_.IsUnresolved()) {
    request.push_back(0x03);
    request.push_back(static_cast<char>(dest_.hostname().size()));
    request.append(dest_.hostname());
  } else {
    uint32_t ip = dest_.ip();
    request.push_back(0x01);
    request.push_back(static_cast<char>(ip >> 24));
    request.push_back(static_cast<char>(ip >> 16));
    request.push_back(static_cast<char>(ip >> 8));
    request.push_back(static_cast<char>(ip));
  }
  request.push_back(static_cast<char>(dest_.port() >> 8));
  request.push_back(static_cast<char>(dest_.port() & 0xff));
  SendUnbuffered(request.data(), request.size());
  state_ = SS_CONNECT_SENT;
}

void AsyncSocksProxySocket::ProcessInput(char* data, size_t* len) {
  ASSERT(state_ < SS_TUNNEL);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t used = 0;
  // Handles one reply per pass; a reply not yet complete consumes nothing.
  while (state_ < SS_TUNNEL) {
    const unsigned char* r = p + used;
    const size_t have = *len - used;
    if (state_ == SS_HELLO_SENT) {
      if (have < 2) break;
      used += 2;
      if (r[0] != 5) {
        Fail(0);
      } else if (r[1] == 0) {
        SendConnectRequest();
      } else if (r[1] == 2) {
        SendCredentials();
      } else {
        Fail(0);
      }
    } else if (state_ == SS_AUTH_SENT) {
      if (have < 2) break;
      used += 2;
      if (r[0] != 1 || r[1] != 0) {
        Fail(WSAEACCES);
      } else {
        SendConnectRequest();
      }
    } else if (state_ == SS_CONNECT_SENT) {
      if (have < 4) break;
      if (r[0] != 5 || r[1] != 0) {
        used += 4;
        Fail(0);
        break;
      }
      size_t need;
      if (r[3] == 1) {
        need = 4 + 4 + 2;
      } else if (r[3] == 3) {
        if (have < 5) break;
        need = 4 + 1 + r[4] + 2;
      } else if (r[3] == 4) {
        need = 4 + 16 + 2;
      } else {
        used += 4;
        Fail(0);
        break;
      }
      if (have < need) break;
      const unsigned int port = (r[need - 2] << 8) | r[need - 1];
      if (r[3] == 1) {
        uint32_t ip = (uint32_t{r[4]} << 24) | (uint32_t{r[5]} << 16) | (uint32_t{r[6]} << 8) | r[7];
        LOG(LS_VERBOSE) << "Bound on " << ip << ":" << port;
      } else if (r[3] == 3) {
        LOG(LS_VERBOSE) << "Bound on " << std::string(reinterpret_cast<const char*>(r + 5), r[4])
                        << ":" << port;
      } else {
        LOG(LS_VERBOSE) << "Bound on <IPV6>:" << port;
      }
      used += need;
      state_ = SS_TUNNEL;
    } else {
      break;  // Failed.
    }
  }
  if (state_ == SS_FAILED) {
    *len = 0;
    return;
  }
  *len -= used;
  if (*len > 0 && used > 0) std::memmove(data, data + used, *len);
  if (state_ == SS_TUNNEL) CompleteHandshake();
}

void AsyncSocksProxySocket::Fail(int error) {
  state_ = SS_FAILED;
  SetBuffering(false);
  Close();
  // The failure keeps its own error: 0 for a protocol failure, WSAEACCES for
  // refused credentials.
  SetError(error);
  SignalCloseEvent(this, error);
}

///////////////////////////////////////////////////////////////////////////////
// LoggingSocketAdapter

LoggingSocketAdapter::LoggingSocketAdapter(AsyncSocket* socket, int level, const char* label,
                                           bool hex_mode)
    : AsyncSocketAdapter(socket), level_(level), hex_mode_(hex_mode) {
  label_.append("[");
  label_.append(label ? label : "");
  label_.append("]");
}

int LoggingSocketAdapter::Send(const void* pv, size_t cb) {
  int res = AsyncSocketAdapter::Send(pv, cb);
  if (res > 0) LogMultiline(level_, label_.c_str(), false, pv, res, hex_mode_, &lms_);
  return res;
}

int LoggingSocketAdapter::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  int res = AsyncSocketAdapter::SendTo(pv, cb, addr);
  if (res > 0) LogMultiline(level_, label_.c_str(), false, pv, res, hex_mode_, &lms_);
  return res;
}

int LoggingSocketAdapter::Recv(void* pv, size_t cb) {
  int res = AsyncSocketAdapter::Recv(pv, cb);
  if (res > 0) LogMultiline(level_, label_.c_str(), true, pv, res, hex_mode_, &lms_);
  return res;
}

int LoggingSocketAdapter::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  int res = AsyncSocketAdapter::RecvFrom(pv, cb, paddr);
  if (res > 0) LogMultiline(level_, label_.c_str(), true, pv, res, hex_mode_, &lms_);
  return res;
}

void LoggingSocketAdapter::OnConnectEvent(AsyncSocket* socket) {
  LOG_V(level_) << label_ << " Connected";
  AsyncSocketAdapter::OnConnectEvent(socket);
}

void LoggingSocketAdapter::OnCloseEvent(AsyncSocket* socket, int err) {
  LOG_V(level_) << label_ << " Closed with error: " << err;
  AsyncSocketAdapter::OnCloseEvent(socket, err);
}

}  // namespace netbase
