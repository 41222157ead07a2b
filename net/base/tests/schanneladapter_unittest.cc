// The TLS adapter against an OpenSSL server of the test (a certificate made
// at start, trusted through the adapter's CA file), for the edge cases that
// need the server to act at chosen moments: data right behind the handshake,
// a close while decrypted data is unread, and every byte in its own segment.
#include "net/base/schanneladapter.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "net/base/neterrors.h"
#include "net/base/openssltls.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/base/tests/tlsscriptedpeer.h"

namespace netbase {
namespace {

using testing::ConnectStarted;
using testing::Identity;
using testing::TlsScript;
using testing::ConnectToLoopback;
using testing::EventRecorder;
using testing::Loopback;
using testing::NewTcpSocket;
using testing::PumpUntil;
using testing::ScriptedPeer;
using testing::TestIdentity;

std::unique_ptr<SChannelAdapter> NewAdapter() {
  std::unique_ptr<SChannelAdapter> tls(new SChannelAdapter(NewTcpSocket()));
  tls->SetCaFile(Identity().ca_file);
  return tls;
}

// Starts TLS to |peer| and serves the thread until the handshake ends; true
// when it succeeded.
bool HandshakeWith(SChannelAdapter* tls, const ScriptedPeer& peer, const EventRecorder& rec) {
  if (tls->StartHandshake("localhost", false) != 0) return false;
  if (!ConnectStarted(tls, peer.address())) return false;
  if (!PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; })) return false;
  return rec.connects == 1;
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

// The close waits for the last decrypted byte. After the handshake, a TCP
// close without the server's close_notify may be an attacker's cut: it is
// reported as a reset (10054); with close_notify the close is clean.
TEST(SChannelAdapterTest, CloseWhileDataIsUnreadComesAfterTheLastByte) {
  struct Case {
    const char* name;
    bool close_notify;
    int close_error;
  } cases[] = {
      {"with_close_notify", true, 0},
      {"tcp_close_only", false, WSAECONNRESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "0123456789abcdef";
    ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {
      SSL_write(ssl, text.data(), text.size());
      if (c.close_notify) SSL_shutdown(ssl);
      ::shutdown(fd, SHUT_WR);
    }));
    auto tls = NewAdapter();
    SmallReader reader(tls.get(), 3);
    ASSERT_EQ(0, tls->StartHandshake("localhost", false));
    ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
    ASSERT_TRUE(PumpUntil([&] { return reader.close_error != -1; }));
    EXPECT_EQ(text, reader.received);
    EXPECT_EQ(text, reader.received_at_close);
    EXPECT_EQ(c.close_error, reader.close_error);
    EXPECT_EQ('C', reader.order.front());
    EXPECT_EQ('X', reader.order.back());
    // While the close waited, the adapter still counted as connected.
    EXPECT_EQ(Socket::CS_CONNECTED, reader.state_while_reading);
  }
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
// and ones that insist on a client certificate (none is offered): they end
// the handshake with an alert, which TLS 1.3 sends after the client's
// Finished, so that it arrives as the first read.
TEST(SChannelAdapterTest, RefusedServerHandshakesEndWithTheirStatus) {
  struct Case {
    const char* name;
    int max_version;
    int verify_mode;
    int status;
  } cases[] = {
      {"only_tls_1_1", TLS1_1_VERSION, SSL_VERIFY_NONE, SEC_E_UNSUPPORTED_FUNCTION},
      {"client_certificate_required_tls_1_2", TLS1_2_VERSION,
       SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, SEC_I_INCOMPLETE_CREDENTIALS},
      {"client_certificate_required_tls_1_3", TLS1_3_VERSION,
       SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, SEC_I_INCOMPLETE_CREDENTIALS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {}, c.max_version, c.verify_mode));
    auto tls = NewAdapter();
    EventRecorder rec(tls.get());
    ASSERT_EQ(0, tls->StartHandshake("localhost", false));
    ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
    ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0; }));
    if (c.max_version != TLS1_3_VERSION) {
      EXPECT_EQ(0, rec.connects);
    }
    EXPECT_EQ(c.status, rec.close_error);
    EXPECT_EQ(SChannelAdapter::SSL_FAILED, tls->ssl_state());
    EXPECT_EQ(-1, tls->Send("secret", 6));
    tls->Close();
  }
}

// A server that asks for a client certificate without insisting (as
// ejabberd does) gets none, and the session opens.
TEST(SChannelAdapterTest, OptionalClientCertificateRequestGoesOnWithout) {
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    std::string got;
    ScriptedPeer peer(TlsScript(
        [&](SSL* ssl, int fd) {
          char buf[16];
          int n = SSL_read(ssl, buf, sizeof(buf));
          if (n > 0) got.assign(buf, n);
          SSL_write(ssl, "ok", 2);
        },
        version, SSL_VERIFY_PEER));
    auto tls = NewAdapter();
    EventRecorder rec(tls.get());
    ASSERT_EQ(0, tls->StartHandshake("localhost", false));
    ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
    ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
    ASSERT_EQ(1, rec.connects) << "close error " << rec.close_error;
    EXPECT_EQ(5, tls->Send("hello", 5));
    ASSERT_TRUE(PumpUntil([&] { return rec.received == "ok" || rec.closes > 0; }));
    EXPECT_EQ("ok", rec.received);
    tls->Close();
    ASSERT_TRUE(PumpUntil([&] { return peer.finished() == 1; }));
    EXPECT_EQ("hello", got);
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
  ASSERT_TRUE(HandshakeWith(tls.get(), peer, rec));

  const size_t kChunk = 64 * 1024;
  const size_t kCap = 64u * 1024 * 1024;  // Far beyond any loopback socket buffer.
  std::string chunk(kChunk, '\0');
  size_t accepted = 0;
  int res = 0;
  while (accepted < kCap) {
    for (size_t i = 0; i < kChunk; ++i) chunk[i] = PatternByte(accepted + i);
    res = tls->Send(chunk.data(), chunk.size());
    if (res < 0) break;
    // Near the cap a send takes only what fits, as a socket would.
    ASSERT_GT(res, 0);
    ASSERT_LE(res, static_cast<int>(kChunk));
    accepted += static_cast<size_t>(res);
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

// One Send far larger than the backlog takes only what fits and leaves the
// rest to the caller; the next one would-block until the write event.
TEST(SChannelAdapterTest, OneLargeSendTakesOnlyWhatFits) {
  std::atomic<bool> done{false};
  ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {
    while (!done.load()) {
      pollfd p = {fd, POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  }));
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_TRUE(HandshakeWith(tls.get(), peer, rec));
  const std::string big(64u << 20, 'x');
  int first = tls->Send(big.data(), big.size());
  EXPECT_GT(first, 0);
  EXPECT_LT(static_cast<size_t>(first), big.size() / 4) << "the whole send was queued";
  int res = 0;
  for (int i = 0; i < 1000 && res >= 0; ++i) res = tls->Send(big.data(), big.size());
  EXPECT_EQ(-1, res);
  EXPECT_EQ(WSAEWOULDBLOCK, tls->GetError());
  done = true;
  tls->Close();
}

// Reads on demand only: a read event is remembered, not served.
class LazyReader : public sigs::has_slots<> {
 public:
  explicit LazyReader(AsyncSocket* s) : socket_(s) {
    s->SignalReadEvent.connect(this, &LazyReader::OnRead);
    s->SignalCloseEvent.connect(this, &LazyReader::OnClose);
  }
  void OnRead(AsyncSocket*) {
    ++reads;
    if (reading) Drain();
  }
  void OnClose(AsyncSocket*, int err) { close_error = err; }
  void Drain() {
    char buf[16384];
    int n;
    while ((n = socket_->Recv(buf, sizeof(buf))) > 0) {
      for (int i = 0; i < n; ++i, ++received) {
        if (buf[i] != PatternByte(received) && intact) {
          intact = false;
          first_bad = received;
        }
      }
    }
  }
  bool reading = false;
  int reads = 0;
  size_t received = 0;
  bool intact = true;
  size_t first_bad = 0;
  int close_error = -1;

 private:
  AsyncSocket* socket_;
};

// A server that sends far faster than its user reads: the adapter stops
// reading the socket at its cap of decrypted bytes, so the server soon
// waits in TCP's window instead of filling our memory; once the user reads,
// every byte arrives, in order, and the clean close follows.
TEST(SChannelAdapterTest, FastServerWaitsWhileTheUserReadsNothingThenEverythingArrives) {
  const size_t kTotal = 48u << 20;  // Far beyond loopback's socket buffers.
  std::atomic<size_t> written{0};
  std::atomic<bool> stalled{false};
  std::atomic<bool> go_on{false};
  ScriptedPeer peer(TlsScript([&](SSL* ssl, int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> block(16384);
    size_t at = 0;
    while (at < kTotal) {
      size_t len = std::min(block.size(), kTotal - at);
      for (size_t i = 0; i < len; ++i) block[i] = PatternByte(at + i);
      int n;
      while ((n = SSL_write(ssl, block.data(), static_cast<int>(len))) <= 0) {
        if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_WRITE) return;
        pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0 && !stalled.load()) {
          stalled = true;  // A second without room: the client reads nothing.
          while (!go_on.load()) ::poll(nullptr, 0, 10);
        }
      }
      at += static_cast<size_t>(n);
      written = at;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    char c;
    ::recv(fd, &c, 1, 0);
  }));
  struct GoOnAtEnd {
    std::atomic<bool>& go_on;
    ~GoOnAtEnd() { go_on = true; }
  } go_on_at_end{go_on};
  auto tls = NewAdapter();
  LazyReader reader(tls.get());
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  ASSERT_TRUE(ConnectStarted(tls.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return stalled.load() || written.load() == kTotal; }, 60000));
  EXPECT_TRUE(stalled.load()) << "the server wrote all " << written.load()
                              << " bytes while nobody read";
  EXPECT_LT(written.load(), kTotal);
  go_on = true;
  reader.reading = true;
  reader.Drain();
  ASSERT_TRUE(PumpUntil([&] { return reader.close_error != -1; }, 60000))
      << "received " << reader.received << " of " << kTotal;
  EXPECT_EQ(kTotal, reader.received);
  EXPECT_TRUE(reader.intact) << "first wrong byte at " << reader.first_bad;
  EXPECT_EQ(0, reader.close_error);
  tls->Close();
}

}  // namespace
}  // namespace netbase
