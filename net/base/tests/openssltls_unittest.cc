#include "net/base/openssltls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/base/tests/tlstestidentity.h"

namespace netbase {
namespace {

using testing::TestIdentity;

// Runs |client|'s handshake against an in-memory OpenSSL server that
// presents |server|'s certificate; the client's final status.
SECURITY_STATUS HandshakeWith(TlsClientSession* client, const TestIdentity& server) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, server.cert);
  SSL_CTX_use_PrivateKey(ctx, server.key);
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  std::vector<char> to_client, to_server;
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  for (int round = 0; round < 10 && status == SEC_I_CONTINUE_NEEDED; ++round) {
    status = client->Handshake(&to_client, &to_server);
    if (!to_server.empty()) BIO_write(in, to_server.data(), static_cast<int>(to_server.size()));
    to_server.clear();
    SSL_do_handshake(ssl);
    char buf[4096];
    int n;
    while ((n = BIO_read(out, buf, sizeof(buf))) > 0) to_client.insert(to_client.end(), buf, buf + n);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return status;
}

SECURITY_STATUS Connect(const std::string& ca_file, const TestIdentity& server) {
  TlsClientSession client;
  SECURITY_STATUS status = client.Init("localhost", ca_file);
  if (status != SEC_E_OK) return status;
  return HandshakeWith(&client, server);
}

// Writes |identity|'s certificate over |path| in place (same file, new text).
void Rewrite(const std::string& path, const TestIdentity& identity) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  PEM_write_X509(f, identity.cert);
  std::fclose(f);
}

TEST(TlsClientSessionTest, SessionsOfOneCaFileEachVerifyTheServer) {
  TestIdentity trusted, stranger;
  EXPECT_EQ(SEC_E_OK, Connect(trusted.ca_file, trusted));
  EXPECT_EQ(SEC_E_OK, Connect(trusted.ca_file, trusted));
  EXPECT_EQ(SEC_E_UNTRUSTED_ROOT, Connect(trusted.ca_file, stranger));
  EXPECT_EQ(SEC_E_OK, Connect(trusted.ca_file, trusted));
}

// Contexts are kept per CA file; a file that now holds another CA must be
// read again, so the old CA is no longer trusted.
TEST(TlsClientSessionTest, ACaFileRewrittenInPlaceIsReadAgain) {
  TestIdentity first, second;
  const std::string path = first.ca_file;
  ASSERT_EQ(SEC_E_OK, Connect(path, first));
  Rewrite(path, second);
  EXPECT_EQ(SEC_E_UNTRUSTED_ROOT, Connect(path, first));
  EXPECT_EQ(SEC_E_OK, Connect(path, second));
}

TEST(TlsClientSessionTest, AMissingCaFileFailsUntilItAppears) {
  TestIdentity identity;
  const std::string path = identity.ca_file + ".later";
  EXPECT_EQ(SEC_E_NO_CREDENTIALS, Connect(path, identity));
  Rewrite(path, identity);
  EXPECT_EQ(SEC_E_OK, Connect(path, identity));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace netbase
