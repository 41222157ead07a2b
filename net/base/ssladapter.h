// A socket adapter that turns a connected TCP socket into a TLS client
// connection while keeping the asynchronous socket model: the user sees the
// connect, read, write and close events of an ordinary socket, and the
// connect event once TLS is established.
#ifndef NET_BASE_SSLADAPTER_H_
#define NET_BASE_SSLADAPTER_H_

#include <string>

#include "net/base/socketadapters.h"

namespace netbase {

// StartHandshake on an adapter whose TLS is already requested or running.
constexpr int ERROR_ALREADY_INITIALIZED = 1247;

// Lives on the thread of the wrapped socket's server, like any socket; every
// method runs there. Send and Recv keep the socket's contract: while the
// handshake is pending or running they fail with would-block, after a
// non-restartable Close with not-connected (10057), and without any
// handshake asked for they pass the bytes through in clear. Send takes only
// what fits in the 256 KiB backlog; Recv gives what was decrypted.
class SSLAdapter : public AsyncSocketAdapter {
 public:
  // Takes ownership of |socket|.
  explicit SSLAdapter(AsyncSocket* socket) : AsyncSocketAdapter(socket) {}

  // A CA file this adapter trusts besides the system store and the process
  // CA file (SetTrustedCaFile); takes effect at the next handshake.
  void SetCaFile(const std::string& path) { ca_file_ = path; }
  // The file SetCaFile gave; empty when none.
  const std::string& ca_file() const { return ca_file_; }

  // Starts TLS with |hostname| as the name the server's certificate must
  // carry (the chain and the name are always verified), now when the wrapped
  // socket is connected, else when it connects. With |restartable| a Close
  // returns to waiting for the next connection; without it the adapter
  // refuses data after Close until a new handshake. Returns 0 when the
  // handshake began or waits for the connection;
  // ERROR_ALREADY_INITIALIZED while one is requested or running; a security
  // status (SEC_E_*) when it could not begin. Its end is announced by
  // SignalConnectEvent (established) or SignalCloseEvent with the security
  // status or socket error that ended it; a slot may close or delete the
  // adapter.
  virtual int StartHandshake(const char* hostname, bool restartable) = 0;

  // A new TLS adapter that owns and wraps |socket|; the caller owns it.
  static SSLAdapter* Create(AsyncSocket* socket);

 protected:
  std::string ca_file_;
};

// Process-wide TLS set-up; true when TLS can be used. OpenSSL is then never
// torn down at exit, where other threads may still use it; a program calls
// this first, before any other use of OpenSSL.
bool InitializeSSL();
// Frees what TLS keeps for the calling thread (its random generators and
// error queue); a thread that used TLS calls it as its loop ends.
void CleanupSSLThread();

}  // namespace netbase

#endif  // NET_BASE_SSLADAPTER_H_
