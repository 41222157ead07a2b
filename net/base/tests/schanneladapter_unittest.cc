// The TLS adapter against an OpenSSL server of the test (a certificate made
// at start, trusted through the adapter's CA file), for the edge cases that
// need the server to act at chosen moments: data right behind the handshake,
// a close while decrypted data is unread, and every byte in its own segment.
#include "net/base/schanneladapter.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <functional>
#include <memory>
#include <string>

#include "net/base/neterrors.h"
#include "net/base/openssltls.h"
#include "net/base/tests/adaptertestutil.h"

namespace netbase {
namespace {

using testing::ConnectStarted;
using testing::EventRecorder;
using testing::Loopback;
using testing::NewTcpSocket;
using testing::PumpUntil;
using testing::ScriptedPeer;

// A self-signed certificate for "localhost", written to a CA file.
struct Identity {
  EVP_PKEY* key;
  X509* cert;
  std::string ca_file;
  Identity() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, key, EVP_sha256());
    char path[] = "/tmp/tovo-tls-test-XXXXXX";
    FILE* f = fdopen(mkstemp(path), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    ca_file = path;
  }
  ~Identity() {
    unlink(ca_file.c_str());
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

Identity& TestIdentity() {
  static Identity identity;
  return identity;
}

// Runs |script| on an accepted TLS connection (blocking OpenSSL).
ScriptedPeer::Script TlsScript(std::function<void(SSL*, int)> script, int max_version = 0) {
  return [script, max_version](int fd, int) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (max_version) SSL_CTX_set_max_proto_version(ctx, max_version);
    if (max_version && max_version < TLS1_2_VERSION) {
      SSL_CTX_set_security_level(ctx, 0);
      SSL_CTX_set_min_proto_version(ctx, max_version);
    }
    SSL_CTX_use_certificate(ctx, TestIdentity().cert);
    SSL_CTX_use_PrivateKey(ctx, TestIdentity().key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) script(ssl, fd);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  };
}

std::unique_ptr<SChannelAdapter> NewAdapter() {
  std::unique_ptr<SChannelAdapter> tls(new SChannelAdapter(NewTcpSocket()));
  tls->SetCaFile(TestIdentity().ca_file);
  return tls;
}

// Reads at most |chunk| bytes per read event.
class SmallReader : public sigs::has_slots<> {
 public:
  SmallReader(AsyncSocket* s, size_t chunk) : chunk_(chunk) {
    s->SignalConnectEvent.connect(this, &SmallReader::OnConnect);
    s->SignalReadEvent.connect(this, &SmallReader::OnRead);
    s->SignalCloseEvent.connect(this, &SmallReader::OnClose);
  }
  void OnConnect(AsyncSocket*) { order += "C"; }
  void OnRead(AsyncSocket* s) {
    order += "R";
    char buf[64];
    int n = s->Recv(buf, chunk_);
    if (n > 0) received.append(buf, n);
    state_while_reading = s->GetState();
  }
  void OnClose(AsyncSocket*, int err) {
    order += "X";
    close_error = err;
    received_at_close = received;
  }
  std::string order;
  std::string received;
  std::string received_at_close;
  int close_error = -1;
  Socket::ConnState state_while_reading = Socket::CS_CLOSED;

 private:
  size_t chunk_;
};

TEST(SChannelAdapterTest, CloseWhileDataIsUnreadComesAfterTheLastByte) {
  const std::string text = "0123456789abcdef";
  ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {
    SSL_write(ssl, text.data(), text.size());
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
  }));
  auto tls = NewAdapter();
  SmallReader reader(tls.get(), 3);
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return reader.close_error != -1; }));
  EXPECT_EQ(text, reader.received);
  EXPECT_EQ(text, reader.received_at_close);
  EXPECT_EQ(0, reader.close_error);
  EXPECT_EQ('C', reader.order.front());
  EXPECT_EQ('X', reader.order.back());
  // While the close waited, the adapter still counted as connected.
  EXPECT_EQ(Socket::CS_CONNECTED, reader.state_while_reading);
}

TEST(SChannelAdapterTest, DataBehindTheHandshakeFollowsTheConnectEvent) {
  ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {
    SSL_write(ssl, "welcome", 7);
    char c;
    SSL_read(ssl, &c, 1);  // Until the client goes.
  }));
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
  // Reported as connecting until TLS is up.
  EXPECT_NE(Socket::CS_CONNECTED, tls->GetState());
  ASSERT_TRUE(PumpUntil([&] { return rec.received == "welcome" || rec.closes > 0; }));
  EXPECT_EQ("welcome", rec.received);
  EXPECT_EQ("CR", rec.order.substr(0, 2));
  tls->Close();
}

// Forwards a TLS server's bytes to the client one byte per segment, so that
// handshake messages and records arrive split over many reads.
TEST(SChannelAdapterTest, EveryByteInItsOwnSegment) {
  std::string echoed;
  ScriptedPeer server(TlsScript([&](SSL* ssl, int fd) {
    char buf[256];
    int n = SSL_read(ssl, buf, sizeof(buf));
    if (n > 0) SSL_write(ssl, buf, n);
    SSL_read(ssl, buf, 1);
  }));
  ScriptedPeer trickle([&](int client, int) {
    int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server.port());
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
    char buf[4096];
    while (::poll(fds, 2, 5000) > 0) {
      if (fds[0].revents) {
        ssize_t n = ::recv(client, buf, sizeof(buf), 0);
        if (n <= 0) break;
        ::send(up, buf, n, MSG_NOSIGNAL);
      }
      if (fds[1].revents) {
        ssize_t n = ::recv(up, buf, sizeof(buf), 0);
        if (n <= 0) break;
        ScriptedPeer::WriteSlowly(client, std::string(buf, n));
      }
    }
    ::close(up);
  });
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  ASSERT_TRUE(ConnectStarted(tls.get(), trickle.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }, 60000));
  ASSERT_EQ(1, rec.connects) << "close error " << rec.close_error;
  EXPECT_EQ(11, tls->Send("split bytes", 11));
  ASSERT_TRUE(PumpUntil([&] { return rec.received.size() >= 11 || rec.closes > 0; }, 60000));
  EXPECT_EQ("split bytes", rec.received);
  tls->Close();
}

TEST(SChannelAdapterTest, ServerOfferingOnlyTls11IsRefused) {
  ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {}, TLS1_1_VERSION));
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0 || rec.connects > 0; }));
  EXPECT_EQ(0, rec.connects);
  EXPECT_EQ(SEC_E_UNSUPPORTED_FUNCTION, rec.close_error);
}

TEST(SChannelAdapterTest, NoHostNameIsRefusedBeforeAnythingIsSent) {
  std::string got;
  ScriptedPeer peer([&](int fd, int) { got = ScriptedPeer::ReadToEnd(fd); });
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0; }));
  EXPECT_EQ(SEC_E_TARGET_UNKNOWN, tls->StartHandshake("", false));
  EXPECT_EQ(SChannelAdapter::SSL_FAILED, tls->ssl_state());
  EXPECT_EQ(-1, tls->Send("secret", 6));
  tls->Close();
  ASSERT_TRUE(PumpUntil([&] { return peer.finished() == 1; }));
  EXPECT_TRUE(got.empty());
}

TEST(SChannelAdapterTest, PlainAdapterPassesThroughUntilTlsIsRequested) {
  std::string got;
  ScriptedPeer peer([&](int fd, int) {
    got = ScriptedPeer::ReadExactly(fd, 5);
    ScriptedPeer::WriteAll(fd, "hello");
    ScriptedPeer::ReadToEnd(fd);
  });
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0; }));
  EXPECT_EQ(5, tls->Send("<xml>", 5));
  ASSERT_TRUE(PumpUntil([&] { return rec.received == "hello"; }));
  EXPECT_EQ("<xml>", got);
  tls->Close();
  EXPECT_EQ(SChannelAdapter::SSL_NONE, tls->ssl_state());
}

}  // namespace
}  // namespace netbase
