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

  // Every method runs on the signalling thread the socket lives on, and a
  // slot of its signals may call any of them again (the client reads,
  // writes and closes from inside them); none may delete the socket there.

  // Drops the connection without raising a signal; the owner (the XMPP
  // client) deletes it, never from inside one of its own signals.
  virtual ~AsyncSocket() {}
  // Where the connection stands; STATE_CLOSED before Connect and after a
  // close of either side.
  virtual State state() = 0;
  // Always ERROR_NONE: failures are told by GetError and the signals.
  virtual Error error() = 0;
  // The socket error number (neterrors.h) of the last failure: the error a
  // connection ended with (refused, reset, a failed TLS handshake), else the
  // underlying socket's last one; 0 when there was none.
  virtual int GetError() = 0;

  // Starts a connection to |addr| (a new one after an earlier close, with
  // nothing of the old one kept). True while it runs: SignalConnected or
  // SignalCloseEvent follows. False, with GetError, when it failed at once.
  virtual bool Connect(const netbase::SocketAddress& addr) = 0;
  // Copies up to |len| bytes into |data| and their count into |*len_read|
  // (not null). True with at least one byte; false when nothing is there
  // (the next SignalRead tells of more), or without a connection.
  virtual bool Read(char* data, size_t len, size_t* len_read) = 0;
  // Takes all |len| bytes, copied, and sends them in order as the
  // connection allows; a send that fails later raises SignalError. False,
  // keeping nothing, while not connected (the engine keeps its stanzas).
  virtual bool Write(const char* data, size_t len) = 0;
  // Closes a connection that is open or securing: unsent bytes are dropped,
  // then SignalClosed. False (no signal) when there is none to close.
  virtual bool Close() = 0;
  // Closes whatever is there, in any state, without a signal, dropping
  // unsent bytes; used before a reconnection. False when there is no socket
  // or it refused to close.
  virtual bool ForceClose() = 0;
  // Writes the estimated path MTU towards the server into |*mtu| (not null)
  // on an open plain connection; leaves it unchanged otherwise.
  virtual void EstimateMTU(uint16_t* mtu) = 0;
  // Starts TLS on the open connection, verifying the server's certificate
  // for |domainname|: true while the handshake runs (SignalSSLConnected,
  // or SignalCloseEvent with the error when it fails). False, with GetError,
  // when the socket was made without TLS or the handshake could not start.
  virtual bool StartTls(const std::string& domainname) = 0;

  // The connection is up (STATE_OPEN).
  sigs::signal0<> SignalConnected;
  // The TLS handshake ended well (STATE_TLS_OPEN); queued bytes go out.
  sigs::signal0<> SignalSSLConnected;
  // Close was called and the connection is gone.
  sigs::signal0<> SignalClosed;
  // Bytes are ready: Read until it returns false.
  sigs::signal0<> SignalRead;
  // A send failed; GetError tells why.
  sigs::signal0<> SignalError;
  // The connection ended without being closed here: a refused or reset
  // connection, or a TLS handshake that failed (the certificate did not
  // verify); carries the socket error. The client ends the login or
  // reconnects on it instead of waiting for a time-out.
  sigs::signal1<int> SignalCloseEvent;
};

}  // namespace jabber

#endif  // NET_XMPP_ASYNCSOCKET_H_
