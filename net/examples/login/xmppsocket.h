// The byte stream under the XMPP client: jabber::AsyncSocket over a TCP
// socket of the runtime, optionally wrapped in the runtime's TLS adapter.
// It buffers outgoing bytes until the TCP socket takes them, turns the
// runtime socket's events into the client's signals, starts TLS when the
// stream negotiates STARTTLS (the server certificate is always verified for
// the domain), and follows the connection's close event, so that a refused,
// reset or failed-TLS connection is reported at once.
//
// With a proxy in the client settings the TCP connection goes to the proxy
// and the stream runs in a CONNECT tunnel (user agent "tovo-xmpp"), with
// TLS inside the tunnel, so the certificate is still that of the server.
//
// One object serves every reconnection attempt of a sign-in: each new
// Connect after a close builds a fresh TCP socket (and TLS adapter), so that
// nothing of the old connection's TLS session or unsent bytes leaks into the
// new one. Lives on the signalling thread; the client owns it.
#ifndef NET_EXAMPLES_LOGIN_XMPPSOCKET_H_
#define NET_EXAMPLES_LOGIN_XMPPSOCKET_H_

#include <memory>
#include <string>
#include <vector>

#include "net/base/asyncsocket.h"
#include "net/base/proxyinfo.h"
#include "net/base/sigslot.h"
#include "net/xmpp/asyncsocket.h"
#include "net/xmpp/credentialbuffer.h"
#include "net/xmpp/xmppclientsettings.h"

namespace netbase {
class SSLAdapter;
}

class XmppSocket : public jabber::AsyncSocket, public sigs::has_slots<> {
 public:
  // With |tls| the TLS adapter is put into the chain (transparent until
  // StartTls).
  explicit XmppSocket(bool tls);
  // Reads the TLS flag and the proxy fields of |settings|: a non-zero proxy
  // type puts the HTTPS proxy adapter under the TLS adapter, toward the
  // settings' proxy host and port with their proxy user and password.
  explicit XmppSocket(const jabber::XmppClientSettings& settings);
  ~XmppSocket() override;

  State state() override { return state_; }
  Error error() override { return ERROR_NONE; }
  int GetError() override;

  bool Connect(const netbase::SocketAddress& addr) override;
  bool Read(char* data, size_t len, size_t* len_read) override;
  bool Write(const char* data, size_t len) override;
  bool Close() override;
  bool ForceClose() override;
  void EstimateMTU(uint16_t* mtu) override;
  bool StartTls(const std::string& domainname) override;

  // Bytes accepted by Write and not yet taken by the TCP socket.
  size_t buffered() const { return buffer_.length(); }

 private:
  void CreateChain();
  void OnReadEvent(netbase::AsyncSocket* socket);
  void OnWriteEvent(netbase::AsyncSocket* socket);
  void OnConnectEvent(netbase::AsyncSocket* socket);
  void OnCloseEvent(netbase::AsyncSocket* socket, int error);
  void Flush();

  bool connected_;
  std::unique_ptr<netbase::AsyncSocket> cricket_socket_;  // The outermost socket.
  netbase::SSLAdapter* ssl_adapter_;  // Within cricket_socket_'s chain, or null.
  State state_;
  // Taken bytes are overwritten at once: the stream carries the PLAIN
  // credential.
  jabber::CredentialBuffer buffer_;
  bool tls_;
  netbase::ProxyInfo proxy_;  // Type PROXY_NONE: a direct connection.
  bool used_;  // The chain has connected once; a new Connect renews it.
  int last_error_;
};

#endif  // NET_EXAMPLES_LOGIN_XMPPSOCKET_H_
