// TLS servers of the tests: a scripted peer (adaptertestutil.h) that accepts
// TLS with the test identity and runs its script on the connection with
// blocking OpenSSL, for servers that must act at chosen moments or misbehave.
#ifndef NET_BASE_TESTS_TLSSCRIPTEDPEER_H_
#define NET_BASE_TESTS_TLSSCRIPTEDPEER_H_

#include <openssl/ssl.h>

#include <functional>

#include "net/base/tests/adaptertestutil.h"
#include "net/base/tests/tlstestidentity.h"

namespace netbase {
namespace testing {

// The one identity of the tests, made on first use.
inline TestIdentity& Identity() {
  static TestIdentity identity;
  return identity;
}

// Runs |script| on an accepted TLS connection (blocking OpenSSL).
// |verify_mode| SSL_VERIFY_PEER asks the client for a certificate.
inline ScriptedPeer::Script TlsScript(std::function<void(SSL*, int)> script, int max_version = 0,
                                      int verify_mode = SSL_VERIFY_NONE) {
  return [script, max_version, verify_mode](int fd, int) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (max_version) SSL_CTX_set_max_proto_version(ctx, max_version);
    SSL_CTX_set_verify(ctx, verify_mode, nullptr);
    if (max_version && max_version < TLS1_2_VERSION) {
      SSL_CTX_set_security_level(ctx, 0);
      SSL_CTX_set_min_proto_version(ctx, max_version);
    }
    SSL_CTX_use_certificate(ctx, Identity().cert);
    SSL_CTX_use_PrivateKey(ctx, Identity().key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) script(ssl, fd);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  };
}

}  // namespace testing
}  // namespace netbase

#endif  // NET_BASE_TESTS_TLSSCRIPTEDPEER_H_
