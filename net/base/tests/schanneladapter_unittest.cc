// The TLS adapter against an OpenSSL server of the test (a certificate made
// at start, trusted through the adapter's CA file), for the edge cases that
// need the server to act at chosen moments: data right behind the handshake,
// a close while decrypted data is unread, and every byte in its own segment.
#include "net/base/schanneladapter.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "net/base/neterrors.h"
#include "net/base/openssltls.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/base/tests/tlstestidentity.h"

namespace netbase {
namespace {

using testing::ConnectStarted;
using testing::ConnectToLoopback;
using testing::EventRecorder;
using testing::Loopback;
using testing::NewTcpSocket;
using testing::PumpUntil;
using testing::ScriptedPeer;
using testing::TestIdentity;

// The one identity of the tests, made on first use.
TestIdentity& Identity() {
  static TestIdentity identity;
  return identity;
}

// Runs |script| on an accepted TLS connection (blocking OpenSSL).
// |verify_mode| SSL_VERIFY_PEER asks the client for a certificate.
ScriptedPeer::Script TlsScript(std::function<void(SSL*, int)> script, int max_version = 0,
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

std::unique_ptr<SChannelAdapter> NewAdapter() {
  std::unique_ptr<SChannelAdapter> tls(new SChannelAdapter(NewTcpSocket()));
  tls->SetCaFile(Identity().ca_file);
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
    int up = ConnectToLoopback(server.port());
    if (up < 0) return;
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

// Servers whose handshake the client refuses: one that offers only TLS 1.1,
// and one that asks for a client certificate (none is offered), even without
// insisting on it.
TEST(SChannelAdapterTest, RefusedServerHandshakesEndWithTheirStatus) {
  struct Case {
    const char* name;
    int max_version;
    int verify_mode;
    int status;
  } cases[] = {
      {"only_tls_1_1", TLS1_1_VERSION, SSL_VERIFY_NONE, SEC_E_UNSUPPORTED_FUNCTION},
      {"client_certificate_tls_1_2", TLS1_2_VERSION, SSL_VERIFY_PEER,
       SEC_I_INCOMPLETE_CREDENTIALS},
      {"client_certificate_tls_1_3", TLS1_3_VERSION, SSL_VERIFY_PEER,
       SEC_I_INCOMPLETE_CREDENTIALS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {}, c.max_version, c.verify_mode));
    auto tls = NewAdapter();
    EventRecorder rec(tls.get());
    ASSERT_EQ(0, tls->StartHandshake("localhost", false));
    ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
    ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0 || rec.connects > 0; }));
    EXPECT_EQ(0, rec.connects);
    EXPECT_EQ(c.status, rec.close_error);
    EXPECT_EQ(SChannelAdapter::SSL_FAILED, tls->ssl_state());
    EXPECT_EQ(-1, tls->Send("secret", 6));
    tls->Close();
  }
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

// The byte at |i| of the stream the back-pressure test sends.
char PatternByte(size_t i) { return static_cast<char>((i * 7 + i / 251) & 0xff); }

// While the server reads nothing, Send stops accepting once the encrypted
// backlog is full (-1, would-block) instead of buffering without limit; when
// the server drains, the write event comes and every accepted byte arrives
// in order.
TEST(SChannelAdapterTest, SendWouldBlockWhileTheBacklogIsFullThenEverythingArrives) {
  // Opens once; also when the test ends early, so that the peer's thread
  // (joined when the peer goes) never waits for ever.
  struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    bool open = false;
    void Open() {
      if (!open) promise.set_value();
      open = true;
    }
  } drain, finish;
  std::atomic<size_t> expected{0};
  std::atomic<size_t> checked{0};
  std::atomic<bool> intact{true};
  std::atomic<bool> read_all{false};
  ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {
    drain.opened.wait();
    char buf[16384];
    size_t at = 0;
    while (at < expected.load()) {
      int n = SSL_read(ssl, buf, sizeof(buf));
      if (n <= 0) break;
      for (int i = 0; i < n; ++i, ++at) {
        if (buf[i] != PatternByte(at)) intact = false;
      }
      checked = at;
    }
    read_all = true;
    // Stays connected until the test has seen the write event: a close
    // right after the last byte could otherwise overtake it.
    finish.opened.wait();
  }));
  struct OpenAtEnd {
    Gate& drain;
    Gate& finish;
    ~OpenAtEnd() {
      drain.Open();
      finish.Open();
    }
  } open_at_end{drain, finish};
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  ASSERT_EQ(1, rec.connects);

  const size_t kChunk = 64 * 1024;
  const size_t kCap = 64u * 1024 * 1024;  // Far beyond any loopback socket buffer.
  std::string chunk(kChunk, '\0');
  size_t accepted = 0;
  int res = 0;
  while (accepted < kCap) {
    for (size_t i = 0; i < kChunk; ++i) chunk[i] = PatternByte(accepted + i);
    res = tls->Send(chunk.data(), chunk.size());
    if (res < 0) break;
    ASSERT_EQ(static_cast<int>(kChunk), res);
    accepted += kChunk;
  }
  ASSERT_EQ(-1, res) << "Send accepted " << accepted << " bytes without pushing back";
  EXPECT_EQ(WSAEWOULDBLOCK, tls->GetError());
  EXPECT_EQ(SChannelAdapter::SSL_ESTABLISHED, tls->ssl_state());

  const int writes_before = rec.writes;
  expected = accepted;
  drain.Open();
  ASSERT_TRUE(PumpUntil([&] { return rec.writes > writes_before || rec.closes > 0; }));
  EXPECT_EQ(0, rec.closes);
  ASSERT_TRUE(PumpUntil([&] { return read_all.load(); }));
  EXPECT_EQ(accepted, checked.load());
  EXPECT_TRUE(intact.load());
  tls->Close();
}

}  // namespace
}  // namespace netbase
