// The TLS adapter's only contact with OpenSSL: one client session that runs
// over two memory buffers, so that the adapter keeps its asynchronous socket
// model (bytes in from the wrapped socket, bytes out to it) and never lets
// OpenSSL touch a socket. Results are reported as the security status codes
// of secstatus.h, mapped from OpenSSL's errors and verification results.
//
// The server is always verified: its chain against the system's trust store
// plus the configured CA file, and its name (DNS name or IP address) against
// the certificate. TLS 1.2 is the oldest version offered; SNI is sent for
// DNS names. Nothing turns verification off.
//
// Lives on the thread of the adapter that owns it; takes no locks.
#ifndef NET_BASE_OPENSSLTLS_H_
#define NET_BASE_OPENSSLTLS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "net/base/secstatus.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace netbase {

// The CA file that every new TLS session trusts in addition to the system
// store (a private server's or the test bed's CA). Empty: the system store
// alone. Safe to call from any thread; sessions started later use it.
void SetTrustedCaFile(const std::string& path);
std::string GetTrustedCaFile();

class TlsClientSession {
 public:
  // The largest plaintext one TLS record carries.
  static constexpr size_t kMaxRecordPlaintext = 16384;

  TlsClientSession();
  ~TlsClientSession();
  TlsClientSession(const TlsClientSession&) = delete;
  TlsClientSession& operator=(const TlsClientSession&) = delete;

  // Prepares a session for |host| that trusts the system store, the process
  // CA file and |extra_ca_file| (either may be empty). SEC_E_OK, or
  // SEC_E_TARGET_UNKNOWN without a host name, SEC_E_NO_CREDENTIALS when a
  // named CA file cannot be read, SEC_E_INTERNAL_ERROR otherwise.
  SECURITY_STATUS Init(const std::string& host, const std::string& extra_ca_file);

  // Takes every byte of |in| (clears it), advances the handshake and appends
  // what must be sent to |out|. SEC_I_CONTINUE_NEEDED while the server's next
  // message is awaited, SEC_E_OK once established (bytes that followed the
  // last handshake message stay queued for Decrypt),
  // SEC_I_INCOMPLETE_CREDENTIALS when the server asked for a client
  // certificate (none is offered; a server that only asks gets none and the
  // handshake goes on) and then ended the handshake with an alert, or a
  // failure status. Decrypt reports the same when the alert comes later.
  SECURITY_STATUS Handshake(std::vector<char>* in, std::vector<char>* out);

  // Takes every byte of |in| (may be empty: queued bytes are read too) and
  // appends all complete records' plaintext to |readable|; protocol replies
  // (key updates) go to |out|. SEC_E_OK, also when a record is still
  // incomplete, or a failure status. After the server's close_notify the
  // session reads nothing more (peer_closed()).
  SECURITY_STATUS Decrypt(std::vector<char>* in, std::vector<char>* readable,
                          std::vector<char>* out);

  // Encrypts |len| bytes (at most kMaxRecordPlaintext) into |out|.
  SECURITY_STATUS Encrypt(const void* data, size_t len, std::vector<char>* out);

  // Appends the closing notification (close_notify) to |out|, once; later
  // calls add nothing. SEC_E_OK, or SEC_E_INVALID_HANDLE before the
  // handshake ended.
  SECURITY_STATUS Shutdown(std::vector<char>* out);

  bool established() const { return established_; }
  bool peer_closed() const { return peer_closed_; }
  // The negotiated protocol ("TLSv1.3"), or "" before the handshake ends.
  std::string protocol() const;

  // Called by OpenSSL's client-certificate callback.
  void NoteCertificateRequest();

 private:
  void Feed(std::vector<char>* in);
  void Drain(std::vector<char>* out);
  SECURITY_STATUS MapFailure(int ssl_result, const char* step);

  SSL_CTX* ctx_ = nullptr;  // One reference owned; the context may be shared.
  SSL* ssl_ = nullptr;      // Owned; owns both BIOs.
  BIO* rbio_ = nullptr;     // Bytes from the server, read by OpenSSL.
  BIO* wbio_ = nullptr;     // Bytes for the server, written by OpenSSL.
  bool established_ = false;
  bool peer_closed_ = false;
  bool certificate_requested_ = false;  // The server asked for a client certificate.
};

}  // namespace netbase

#endif  // NET_BASE_OPENSSLTLS_H_
