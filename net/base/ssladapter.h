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

class SSLAdapter : public AsyncSocketAdapter {
 public:
  explicit SSLAdapter(AsyncSocket* socket) : AsyncSocketAdapter(socket) {}

  // A CA file this adapter trusts besides the system store and the process
  // CA file (SetTrustedCaFile); takes effect at the next handshake.
  void SetCaFile(const std::string& path) { ca_file_ = path; }
  const std::string& ca_file() const { return ca_file_; }

  // Starts TLS with |hostname| as the name the server's certificate must
  // carry, now when the wrapped socket is connected, else when it connects.
  // With |restartable| a Close returns to waiting for the next connection;
  // without it the adapter refuses data after Close until a new handshake.
  // 0, or an error (ERROR_ALREADY_INITIALIZED, a security status).
  virtual int StartHandshake(const char* hostname, bool restartable) = 0;

  // A new TLS adapter that owns and wraps |socket|.
  static SSLAdapter* Create(AsyncSocket* socket);

 protected:
  std::string ca_file_;
};

// Process-wide TLS set-up; true when TLS can be used.
bool InitializeSSL();

}  // namespace netbase

#endif  // NET_BASE_SSLADAPTER_H_
