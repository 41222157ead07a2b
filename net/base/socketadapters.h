// Socket adapters: asynchronous sockets that wrap another asynchronous
// socket, forward its operations and re-emit its events as their own. They
// stack (physical socket, logging, proxy, TLS, logging) and the outermost one
// is handed out as an ordinary AsyncSocket.
//
// Every adapter lives on the thread whose socket server delivers the wrapped
// socket's events, and takes no locks. An adapter owns the socket it wraps:
// deleting the outermost adapter deletes the whole stack.
#ifndef NET_BASE_SOCKETADAPTERS_H_
#define NET_BASE_SOCKETADAPTERS_H_

#include <cstddef>
#include <string>

#include "net/base/asyncsocket.h"
#include "net/base/cryptstring.h"
#include "net/base/logging.h"
#include "net/base/socketaddress.h"

namespace netbase {

class HttpAuthContext;

// Forwards everything to the wrapped socket.
class AsyncSocketAdapter : public AsyncSocket {
 public:
  // Takes ownership of |socket| and listens to its four events.
  explicit AsyncSocketAdapter(AsyncSocket* socket);
  // Takes ownership of a plain socket; no events are connected.
  explicit AsyncSocketAdapter(Socket* socket);
  ~AsyncSocketAdapter() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  int Listen(int backlog) override;
  Socket* Accept(SocketAddress* paddr) override;
  int Close() override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int EstimateMTU(uint16_t* mtu) override;
  int SetOption(Option opt, void* value, int length) override;
  using Socket::SetOption;

 protected:
  virtual void OnConnectEvent(AsyncSocket* socket);
  virtual void OnReadEvent(AsyncSocket* socket);
  virtual void OnWriteEvent(AsyncSocket* socket);
  virtual void OnCloseEvent(AsyncSocket* socket, int err);

  Socket* socket_;  // Owned; an AsyncSocket unless built from a plain socket.
};

// Owns the input while a handshake runs: the wrapped socket's read events
// fill a fixed buffer that ProcessInput parses; the user's Send and Recv
// would-block meanwhile.
class BufferedReadAdapter : public AsyncSocketAdapter {
 public:
  BufferedReadAdapter(AsyncSocket* socket, size_t buffer_size);
  ~BufferedReadAdapter() override;

  int Send(const void* pv, size_t cb) override;
  int Recv(void* pv, size_t cb) override;

 protected:
  void SetBuffering(bool on) { buffering_ = on; }
  bool buffering() const { return buffering_; }
  // Sends through the wrapped socket even while buffering (handshake bytes).
  int SendUnbuffered(const void* pv, size_t cb) { return AsyncSocketAdapter::Send(pv, cb); }
  // Parses |*len| held bytes from the start of |data|; on return |*len| is
  // the count left unconsumed, which the subclass has moved to the front.
  virtual void ProcessInput(char* data, size_t* len) = 0;
  // Ends a handshake: buffering stops, the connect event goes out and, when
  // bytes are still held (data that came with the last handshake message), a
  // read event follows so that the user collects them through Recv.
  void CompleteHandshake();
  // Forgets held bytes (a new connection starts).
  void DiscardInput();
  void OnReadEvent(AsyncSocket* socket) override;

 private:
  char* buffer_;  // Owned, buffer_size_ bytes.
  size_t buffer_size_;
  size_t data_len_ = 0;  // Bytes held at the front of buffer_.
  bool buffering_ = false;
};

// The pseudo-TLS opening of "ssltcp" connections: a fixed ClientHello, a
// fixed ServerHello compared byte for byte, then the data passes through in
// clear. It is framing for relays that expect TLS-looking traffic, not
// security: nothing is encrypted or authenticated, and nothing may treat a
// connection through it as secure.
class AsyncSSLSocket : public BufferedReadAdapter {
 public:
  static const unsigned char kClientHello[72];
  static const unsigned char kServerHello[79];

  explicit AsyncSSLSocket(AsyncSocket* socket);

  int Connect(const SocketAddress& addr) override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void ProcessInput(char* data, size_t* len) override;
};

// The user agent the XMPP connection gives the HTTPS proxy.
constexpr char kXmppProxyUserAgent[] = "tovo-xmpp";

// A tunnel through an HTTP proxy by CONNECT, answering the proxy's
// authentication challenges with HttpAuthenticate. A destination on port 80
// is not tunnelled: the connection is a plain HTTP proxy connection.
class AsyncHttpsProxySocket : public BufferedReadAdapter {
 public:
  AsyncHttpsProxySocket(AsyncSocket* socket, const std::string& user_agent,
                        const SocketAddress& proxy, const std::string& username,
                        const CryptString& password);
  ~AsyncHttpsProxySocket() override;

  // The destination, not the proxy.
  SocketAddress GetRemoteAddress() const override;
  int Connect(const SocketAddress& addr) override;
  int Close() override;

  // Whether the unsupported-schemes report was shown in this process.
  static bool UnsupportedSchemesReported();

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;
  void ProcessInput(char* data, size_t* len) override;

  void SendRequest();
  void ProcessLine(char* data, size_t len);
  void FinishResponse();
  void Fail(int error);

 private:
  enum ProxyState {
    // The reading states, in which ProcessInput consumes input.
    HPS_AWAIT_STATUS,
    HPS_AWAIT_CHALLENGE,
    HPS_DRAIN_HEADERS,
    HPS_FAIL_AFTER_HEADERS,
    HPS_OPEN_AFTER_HEADERS,
    HPS_DRAIN_BODY,
    // The others.
    HPS_TUNNEL,
    HPS_RECONNECT,
    HPS_IDLE,
  };
  static bool IsReadingState(ProxyState s) { return s <= HPS_DRAIN_BODY; }

  SocketAddress proxy_;
  SocketAddress dest_;
  std::string agent_;
  std::string user_;
  std::string headers_;  // Put into the next request (a Proxy-Authorization line).
  CryptString pass_;
  size_t content_length_ = 0;  // Body bytes still to skip.
  int defer_error_ = 0;        // Reported when the current response's headers end.
  bool expect_close_ = true;
  bool sent_credentials_ = false;  // The last request carried Proxy-Authorization.
  ProxyState state_ = HPS_IDLE;
  HttpAuthContext* context_ = nullptr;  // Owned.
  std::string unknown_mechanisms_;      // Offered schemes that could not be used.
};

// A tunnel through a SOCKS version 5 proxy (RFC 1928), with user name and
// password authentication (RFC 1929) when a user name is given.
class AsyncSocksProxySocket : public BufferedReadAdapter {
 public:
  AsyncSocksProxySocket(AsyncSocket* socket, const SocketAddress& proxy,
                        const std::string& username, const CryptString& password);

  SocketAddress GetRemoteAddress() const override;
  int Connect(const SocketAddress& addr) override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void ProcessInput(char* data, size_t* len) override;

  void SendGreeting();
  void SendCredentials();
  void SendConnectRequest();
  void Fail(int error);

 private:
  enum SocksState { SS_HELLO_SENT, SS_AUTH_SENT, SS_CONNECT_SENT, SS_TUNNEL, SS_FAILED };

  SocketAddress proxy_;
  SocketAddress dest_;
  std::string user_;
  CryptString pass_;
  SocksState state_ = SS_FAILED;
};

// Logs every byte sent and received (LogMultiline) and the connect and close
// events, at a given severity and under a label.
class LoggingSocketAdapter : public AsyncSocketAdapter {
 public:
  LoggingSocketAdapter(AsyncSocket* socket, int level, const char* label, bool hex_mode = false);

  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;

 private:
  int level_;
  std::string label_;  // "[" + label + "]".
  bool hex_mode_;
  LogMultilineState lms_;  // The traffic log's state, kept across calls.
};

}  // namespace netbase

#endif  // NET_BASE_SOCKETADAPTERS_H_
