// The byte stream under the XMPP client, as the client sees it. XmppSocket
// (net/examples/login/) implements it over the runtime's TCP socket and TLS
// adapter.
#ifndef NET_XMPP_ASYNCSOCKET_H_
#define NET_XMPP_ASYNCSOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/base/sigslot.h"

namespace netbase {
class SocketAddress;
}

namespace jabber {

class AsyncSocket {
 public:
  enum State {
    STATE_CLOSED = 0,
    STATE_CLOSING = 1,
    STATE_CONNECTING = 2,
    STATE_OPEN = 3,
    STATE_TLS_CONNECTING = 4,
    STATE_TLS_OPEN = 5,
  };

  enum Error {
    ERROR_NONE = 0,
  };

  virtual ~AsyncSocket() {}
  virtual State state() = 0;
  virtual Error error() = 0;
  virtual int GetError() = 0;

  virtual bool Connect(const netbase::SocketAddress& addr) = 0;
  virtual bool Read(char* data, size_t len, size_t* len_read) = 0;
  virtual bool Write(const char* data, size_t len) = 0;
  virtual bool Close() = 0;
  virtual bool ForceClose() = 0;
  virtual void EstimateMTU(uint16_t* mtu) = 0;
  virtual bool StartTls(const std::string& domainname) = 0;

  sigs::signal0<> SignalConnected;
  sigs::signal0<> SignalSSLConnected;
  sigs::signal0<> SignalClosed;
  sigs::signal0<> SignalRead;
  sigs::signal0<> SignalError;
  // The connection ended without being closed here: a refused or reset
  // connection, or a TLS handshake that failed (the certificate did not
  // verify); carries the socket error. The client ends the login or
  // reconnects on it instead of waiting for a time-out.
  sigs::signal1<int> SignalCloseEvent;
};

}  // namespace jabber

#endif  // NET_XMPP_ASYNCSOCKET_H_
