#include "net/base/socketadapters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logger/testing/logcapture.h"
#include "net/base/neterrors.h"
#include "net/base/tests/adaptertestutil.h"

namespace netbase {
namespace {

using testing::ConnectStarted;
using testing::EventRecorder;
using testing::Loopback;
using testing::NewTcpSocket;
using testing::PumpUntil;
using testing::ScriptedPeer;
using LogCapture = mox::logger::testing::LogCapture;

std::string Bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

CryptString Secret(const std::string& text) {
  return CryptString(InsecureCryptStringImpl(text));
}

// ---------------------------------------------------------------------------
// Pseudo-TLS opening

TEST(AsyncSSLSocketTest, WaitsForTheWholeServerHelloThenDeliversEarlyData) {
  const std::string hello = Bytes(AsyncSSLSocket::kServerHello, 79);
  std::string client_hello;
  std::atomic<int> stage{0};
  ScriptedPeer peer([&](int fd, int) {
    client_hello = ScriptedPeer::ReadExactly(fd, 72);
    ScriptedPeer::WriteAll(fd, hello.substr(0, 78));
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    ScriptedPeer::WriteAll(fd, hello.substr(78) + "early");
    ScriptedPeer::ReadToEnd(fd);
  });
  std::unique_ptr<AsyncSSLSocket> sock(new AsyncSSLSocket(NewTcpSocket()));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), peer.address()));
  // During the handshake the user can neither send nor receive.
  EXPECT_EQ(-1, sock->Send("x", 1));
  EXPECT_EQ(WSAEWOULDBLOCK, sock->GetError());
  ASSERT_TRUE(PumpUntil([&] { return stage == 1; }));
  // 78 of the 79 bytes leave the adapter waiting.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(0, rec.connects);
  stage = 2;
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 && rec.received == "early"; }));
  EXPECT_EQ(Bytes(AsyncSSLSocket::kClientHello, 72), client_hello);
  EXPECT_EQ("CR", rec.order.substr(0, 2));
  sock->Close();
}

// The early data is handed out in the pieces the user asks for: what does
// not fit stays in the adapter for the next Recv.
TEST(AsyncSSLSocketTest, EarlyDataLargerThanTheUsersBufferIsKeptForTheNextRecv) {
  ScriptedPeer peer([&](int fd, int) {
    ScriptedPeer::ReadExactly(fd, 72);
    ScriptedPeer::WriteAll(fd, Bytes(AsyncSSLSocket::kServerHello, 79) + "0123456789");
    ScriptedPeer::ReadToEnd(fd);
  });
  std::unique_ptr<AsyncSSLSocket> sock(new AsyncSSLSocket(NewTcpSocket()));
  EventRecorder rec(sock.get(), false);
  ASSERT_TRUE(ConnectStarted(sock.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.reads > 0 || rec.closes > 0; }));
  ASSERT_EQ("CR", rec.order);
  char buf[16];
  ASSERT_EQ(4, sock->Recv(buf, 4));
  EXPECT_EQ("0123", std::string(buf, 4));
  ASSERT_EQ(4, sock->Recv(buf, 4));
  EXPECT_EQ("4567", std::string(buf, 4));
  // The last held bytes come even though the wrapped socket has nothing.
  ASSERT_EQ(2, sock->Recv(buf, sizeof(buf)));
  EXPECT_EQ("89", std::string(buf, 2));
  EXPECT_EQ(-1, sock->Recv(buf, sizeof(buf)));
  EXPECT_TRUE(sock->IsBlocking());
  sock->Close();
}

TEST(AsyncSSLSocketTest, WrongServerHelloClosesWithErrorZero) {
  ScriptedPeer peer([&](int fd, int) {
    ScriptedPeer::ReadExactly(fd, 72);
    std::string wrong = Bytes(AsyncSSLSocket::kServerHello, 79);
    wrong[40] ^= 1;
    ScriptedPeer::WriteAll(fd, wrong);
    ScriptedPeer::ReadToEnd(fd);
  });
  std::unique_ptr<AsyncSSLSocket> sock(new AsyncSSLSocket(NewTcpSocket()));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0; }));
  EXPECT_EQ(0, rec.close_error);
  EXPECT_EQ(0, rec.connects);
}

// ---------------------------------------------------------------------------
// SOCKS 5

struct SocksCase {
  const char* name;
  std::string user;
  std::string pass;
  std::string expected_greeting;
  std::string method_reply;  // The proxy's answer to the greeting.
  std::string auth_reply;    // Empty: no sub-negotiation expected.
  std::string connect_reply;
  bool slowly;               // Every reply byte in its own segment.
  bool expect_tunnel;
  int expect_close_error;
  int expect_error;
};

const std::string kV4Reply("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10);
const std::string kV6Reply = std::string("\x05\x00\x00\x04", 4) + std::string(16, '\x01') + "\x1f\x90";

std::vector<SocksCase> SocksCases() {
  return {
      {"no_user_no_auth", "", "", std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2), "",
       kV4Reply, false, true, 0, 0},
      {"user_and_password", "alice", "secret", std::string("\x05\x02\x00\x02", 4),
       std::string("\x05\x02", 2), std::string("\x01\x00", 2), kV4Reply, false, true, 0, 0},
      {"replies_byte_by_byte", "alice", "secret", std::string("\x05\x02\x00\x02", 4),
       std::string("\x05\x02", 2), std::string("\x01\x00", 2), kV6Reply, true, true, 0, 0},
      {"ipv6_bound_address", "", "", std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2),
       "", kV6Reply, false, true, 0, 0},
      {"credentials_refused", "alice", "wrong", std::string("\x05\x02\x00\x02", 4),
       std::string("\x05\x02", 2), std::string("\x01\x01", 2), "", false, false, WSAEACCES,
       WSAEACCES},
      {"no_acceptable_method", "", "", std::string("\x05\x01\x00", 3),
       std::string("\x05\xff", 2), "", "", false, false, 0, 0},
      {"connect_refused_keeps_its_error", "", "", std::string("\x05\x01\x00", 3),
       std::string("\x05\x00", 2), "", std::string("\x05\x05\x00\x01", 4), false, false, 0, 0},
  };
}

void PrintTo(const SocksCase& c, std::ostream* os) { *os << c.name; }

class SocksTest : public ::testing::TestWithParam<SocksCase> {};

TEST_P(SocksTest, Handshake) {
  const SocksCase& c = GetParam();
  std::string greeting, auth, request, tunnel;
  ScriptedPeer peer([&](int fd, int) {
    auto write = c.slowly ? ScriptedPeer::WriteSlowly : ScriptedPeer::WriteAll;
    greeting = ScriptedPeer::ReadExactly(fd, c.expected_greeting.size());
    write(fd, c.method_reply);
    if (!c.auth_reply.empty()) {
      auth = ScriptedPeer::ReadExactly(fd, 3 + c.user.size() + c.pass.size());
      write(fd, c.auth_reply);
      if (c.auth_reply[1] != 0) return;
    }
    if (c.method_reply[1] == '\xff') return;
    request = ScriptedPeer::ReadExactly(fd, 10);
    write(fd, c.connect_reply);
    if (!c.expect_tunnel) return;
    write(fd, "tunnel-early");
    tunnel = ScriptedPeer::ReadExactly(fd, 4);
  });
  SocketAddress dest = Loopback(5222);
  std::unique_ptr<AsyncSocksProxySocket> sock(
      new AsyncSocksProxySocket(NewTcpSocket(), peer.address(), c.user, Secret(c.pass)));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), dest));
  EXPECT_EQ(dest, sock->GetRemoteAddress());
  ASSERT_TRUE(PumpUntil([&] {
    return rec.closes > 0 || (rec.connects > 0 && rec.received == "tunnel-early");
  }));
  EXPECT_EQ(c.expected_greeting, greeting);
  if (!c.auth_reply.empty()) {
    std::string expected_auth = std::string("\x01", 1) + char(c.user.size()) + c.user +
                                char(c.pass.size()) + c.pass;
    EXPECT_EQ(expected_auth, auth);
  }
  if (c.expect_tunnel) {
    EXPECT_EQ(std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x14\x66", 10), request);
    EXPECT_EQ("CR", rec.order.substr(0, 2));
    EXPECT_EQ(4, sock->Send("ping", 4));
    ASSERT_TRUE(PumpUntil([&] { return peer.finished() == 1; }));
    EXPECT_EQ("ping", tunnel);
  } else {
    EXPECT_EQ(1, rec.closes);
    EXPECT_EQ(c.expect_close_error, rec.close_error);
    EXPECT_EQ(c.expect_error, sock->GetError());
    EXPECT_EQ(0, rec.connects);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SocksTest, ::testing::ValuesIn(SocksCases()),
                         [](const ::testing::TestParamInfo<SocksCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SocksLimitsTest, OverlongUserNameOrPasswordIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    size_t user_len;
    size_t pass_len;
    bool refused;
  } cases[] = {
      {"user_255_pass_255_fit", 255, 255, false},
      {"user_256", 256, 1, true},
      {"pass_256", 1, 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string auth;
    ScriptedPeer peer([&](int fd, int) {
      ScriptedPeer::ReadExactly(fd, 4);
      ScriptedPeer::WriteAll(fd, std::string("\x05\x02", 2));
      auth = ScriptedPeer::ReadExactly(fd, 3 + c.user_len + c.pass_len);
      ScriptedPeer::WriteAll(fd, std::string("\x01\x01", 2));
    });
    std::unique_ptr<AsyncSocksProxySocket> sock(new AsyncSocksProxySocket(
        NewTcpSocket(), peer.address(), std::string(c.user_len, 'u'),
        Secret(std::string(c.pass_len, 'p'))));
    EventRecorder rec(sock.get());
    int res = sock->Connect(Loopback(1));
    if (c.refused) {
      EXPECT_EQ(-1, res);
      EXPECT_EQ(WSAEINVAL, sock->GetError());
      // Let the peer go: connect to it plainly and hang up.
      std::unique_ptr<AsyncSocket> plain(NewTcpSocket());
      plain->Connect(peer.address());
      EventRecorder prec(plain.get());
      PumpUntil([&] { return prec.connects > 0; }, 2000);
      plain->Close();
      ASSERT_TRUE(PumpUntil([&] { return peer.finished() == 1; }));
      EXPECT_TRUE(auth.empty());
    } else {
      EXPECT_TRUE(res == 0 || sock->IsBlocking());
      ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0; }));
      EXPECT_EQ(static_cast<char>(c.user_len), auth[1]);
      EXPECT_EQ(static_cast<char>(c.pass_len), auth[2 + c.user_len]);
    }
  }
}

// A destination known only by its name goes to the proxy by name (address
// type 3), and a bound address that the proxy names the same way is read.
TEST(SocksTest, HostNameDestinationIsSentByName) {
  std::string request;
  ScriptedPeer peer([&](int fd, int) {
    ScriptedPeer::ReadExactly(fd, 3);
    ScriptedPeer::WriteAll(fd, std::string("\x05\x00", 2));
    request = ScriptedPeer::ReadExactly(fd, 5 + 14 + 2);
    ScriptedPeer::WriteAll(fd, std::string("\x05\x00\x00\x03\x05relay\x1f\x90", 12) + "early");
    ScriptedPeer::ReadToEnd(fd);
  });
  LogCapture log;
  SocketAddress dest("xmpp.tovo.test", 5222, false);
  std::unique_ptr<AsyncSocksProxySocket> sock(
      new AsyncSocksProxySocket(NewTcpSocket(), peer.address(), "", CryptString()));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), dest));
  ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0 || rec.received == "early"; }));
  EXPECT_EQ(std::string("\x05\x01\x00\x03\x0e", 5) + "xmpp.tovo.test" +
                std::string("\x14\x66", 2),
            request);
  EXPECT_EQ(1, rec.connects);
  EXPECT_TRUE(log.Has("Bound on relay:8080")) << log.All();
  sock->Close();

  // A name too long for its one-byte length is refused before anything is sent.
  std::unique_ptr<AsyncSocksProxySocket> overlong(
      new AsyncSocksProxySocket(NewTcpSocket(), peer.address(), "", CryptString()));
  EXPECT_EQ(-1, overlong->Connect(SocketAddress(std::string(256, 'h'), 5222, false)));
  EXPECT_EQ(WSAEINVAL, overlong->GetError());
}

// ---------------------------------------------------------------------------
// HTTPS proxy (CONNECT)

const char kAgent[] = "tovo-xmpp";

TEST(HttpsProxyTest, ResponseByteByByteWithLfOnlyLinesAndEarlyData) {
  std::string request;
  ScriptedPeer peer([&](int fd, int) {
    request = ScriptedPeer::ReadUntil(fd, "\r\n\r\n");
    ScriptedPeer::WriteSlowly(fd, "HTTP/1.0 200 Connection established\nX-Info: yes\n\nearly");
    ScriptedPeer::ReadToEnd(fd);
  });
  SocketAddress dest("xmpp.tovo.test", 5222, false);
  std::unique_ptr<AsyncHttpsProxySocket> sock(
      new AsyncHttpsProxySocket(NewTcpSocket(), kAgent, peer.address(), "", CryptString()));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), dest));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 && rec.received == "early"; }));
  EXPECT_EQ("CR", rec.order.substr(0, 2));
  EXPECT_EQ(
      "CONNECT xmpp.tovo.test:5222 HTTP/1.0\r\n"
      "User-Agent: tovo-xmpp\r\n"
      "Host: xmpp.tovo.test\r\n"
      "Content-Length: 0\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "\r\n",
      request);
  EXPECT_EQ(dest.hostname(), sock->GetRemoteAddress().hostname());
  sock->Close();
}

// A header line longer than the handshake buffer: each time the buffer is
// full without a line end, "Input buffer overflow" is logged and the held
// bytes are dropped; the response goes on with what follows.
TEST(HttpsProxyTest, OverlongHeaderLineOverflowsTheBuffer) {
  const std::string status = "HTTP/1.0 200 OK\r\n";
  const std::string header = "X-Long: " + std::string(3000, 'a') + "\r\n";
  ScriptedPeer peer([&](int fd, int) {
    ScriptedPeer::ReadUntil(fd, "\r\n\r\n");
    ScriptedPeer::WriteAll(fd, status + header + "\r\nearly");
    ScriptedPeer::ReadToEnd(fd);
  });
  LogCapture log;
  std::unique_ptr<AsyncHttpsProxySocket> sock(
      new AsyncHttpsProxySocket(NewTcpSocket(), kAgent, peer.address(), "", CryptString()));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(443)));
  ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0 || rec.received == "early"; }));
  EXPECT_EQ("CR", rec.order.substr(0, 2));
  // The buffer is full at 1024 and 2048 bytes past the status line; the line
  // end comes before it is full a third time.
  EXPECT_EQ(2, log.Count("Input buffer overflow")) << log.All();
  sock->Close();
}

TEST(HttpsProxyTest, Port80IsAPlainProxyConnection) {
  std::string first;
  ScriptedPeer peer([&](int fd, int) { first = ScriptedPeer::ReadExactly(fd, 4); });
  std::unique_ptr<AsyncHttpsProxySocket> sock(
      new AsyncHttpsProxySocket(NewTcpSocket(), kAgent, peer.address(), "", CryptString()));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(80)));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0; }));
  EXPECT_EQ(4, sock->Send("GET ", 4));
  ASSERT_TRUE(PumpUntil([&] { return peer.finished() == 1; }));
  EXPECT_EQ("GET ", first);
}

TEST(HttpsProxyTest, KeepAliveChallengeIsAnsweredOnTheSameConnection) {
  std::string second;
  ScriptedPeer peer([&](int fd, int) {
    ScriptedPeer::ReadUntil(fd, "\r\n\r\n");
    ScriptedPeer::WriteAll(fd,
                           "HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: Basic realm=\"tovo\"\r\n"
                           "Proxy-Connection: Keep-Alive\r\n"
                           // Leading zeros are decimal, not octal: 5 bytes.
                           "Content-Length: 005\r\n\r\nbody!");
    second = ScriptedPeer::ReadUntil(fd, "\r\n\r\n");
    ScriptedPeer::WriteAll(fd, "HTTP/1.1 200 OK\r\n\r\n");
    ScriptedPeer::ReadToEnd(fd);
  });
  LogCapture log;
  std::unique_ptr<AsyncHttpsProxySocket> sock(new AsyncHttpsProxySocket(
      NewTcpSocket(), kAgent, peer.address(), "alice", Secret("secret")));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(443)));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  EXPECT_EQ(1, rec.connects);
  // Base64 of "alice:secret".
  EXPECT_NE(std::string::npos, second.find("Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n"));
  // The logged CONNECT shows that an answer went, never the answer.
  EXPECT_TRUE(log.Has("Proxy-Authorization: ## omitted for privacy ##")) << log.All();
  EXPECT_EQ(std::string::npos, log.All().find("YWxpY2U6c2VjcmV0")) << log.All();
  EXPECT_EQ(std::string::npos, log.All().find("secret")) << log.All();
  sock->Close();
}

TEST(HttpsProxyTest, ChallengeWithoutKeepAliveReconnectsWithTheAnswer) {
  std::string first, second;
  ScriptedPeer peer(
      [&](int fd, int index) {
        std::string req = ScriptedPeer::ReadUntil(fd, "\r\n\r\n");
        if (index == 0) {
          first = req;
          ScriptedPeer::WriteAll(fd,
                                 "HTTP/1.0 407 Proxy Authentication Required\r\n"
                                 "Proxy-Authenticate: Basic realm=\"tovo\"\r\n\r\n");
          return;  // The proxy closes.
        }
        second = req;
        ScriptedPeer::WriteAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
        ScriptedPeer::ReadToEnd(fd);
      },
      2);
  std::unique_ptr<AsyncHttpsProxySocket> sock(new AsyncHttpsProxySocket(
      NewTcpSocket(), kAgent, peer.address(), "alice", Secret("secret")));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(443)));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  EXPECT_EQ(1, rec.connects);
  EXPECT_EQ(std::string::npos, first.find("Proxy-Authorization"));
  EXPECT_NE(std::string::npos, second.find("Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n"));
  sock->Close();
}

struct ProxyFailureCase {
  const char* name;
  std::string response;
  int expect_error;
};

void PrintTo(const ProxyFailureCase& c, std::ostream* os) { *os << c.name; }

class HttpsProxyFailureTest : public ::testing::TestWithParam<ProxyFailureCase> {};

TEST_P(HttpsProxyFailureTest, ClosesWithTheError) {
  const ProxyFailureCase& c = GetParam();
  ScriptedPeer peer([&](int fd, int) {
    ScriptedPeer::ReadUntil(fd, "\r\n\r\n");
    ScriptedPeer::WriteAll(fd, c.response);
    ScriptedPeer::ReadToEnd(fd);
  });
  // No user name: a Basic challenge asks for credentials that are missing.
  std::unique_ptr<AsyncHttpsProxySocket> sock(
      new AsyncHttpsProxySocket(NewTcpSocket(), kAgent, peer.address(), "", CryptString()));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(443)));
  ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0 || rec.connects > 0; }));
  EXPECT_EQ(0, rec.connects);
  EXPECT_EQ(c.expect_error, rec.close_error);
  EXPECT_EQ(c.expect_error, sock->GetError());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpsProxyFailureTest,
    ::testing::Values(
        ProxyFailureCase{"forbidden", "HTTP/1.0 403 Forbidden\r\nX: y\r\n\r\n", 0},
        ProxyFailureCase{"unreadable_status", "SMTP ready\r\n", 0},
        ProxyFailureCase{"missing_credentials",
                         "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
                         WSAEACCES},
        // Content-Length is decimal digits only; anything else fails at once,
        // before the credentials question is reported at the end of the headers.
        ProxyFailureCase{"hex_content_length",
                         "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                         "Content-Length: 0x10\r\n\r\n",
                         0},
        ProxyFailureCase{"negative_content_length",
                         "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                         "Content-Length: -1\r\n\r\n",
                         0},
        ProxyFailureCase{"overflowing_content_length",
                         "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                         "Content-Length: 99999999999999999999999\r\n\r\n",
                         0}),
    [](const ::testing::TestParamInfo<ProxyFailureCase>& info) {
      return std::string(info.param.name);
    });

TEST(HttpsProxyTest, UnauthorizedAnswerToCredentialsIsARefusal) {
  ScriptedPeer peer(
      [&](int fd, int index) {
        ScriptedPeer::ReadUntil(fd, "\r\n\r\n");
        ScriptedPeer::WriteAll(fd, index == 0 ? "HTTP/1.0 407 Auth\r\n"
                                                "Proxy-Authenticate: Basic realm=\"x\"\r\n\r\n"
                                              : "HTTP/1.0 401 Unauthorized\r\n\r\n");
      },
      2);
  std::unique_ptr<AsyncHttpsProxySocket> sock(new AsyncHttpsProxySocket(
      NewTcpSocket(), kAgent, peer.address(), "alice", Secret("wrong")));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(443)));
  ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0 || rec.connects > 0; }));
  EXPECT_EQ(WSAEACCES, rec.close_error);
}

TEST(HttpsProxyTest, UnusableSchemesAreReportedOncePerProcess) {
  const bool reported_before = AsyncHttpsProxySocket::UnsupportedSchemesReported();
  LogCapture log;
  for (int round = 0; round < 2; ++round) {
    ScriptedPeer peer([&](int fd, int) {
      ScriptedPeer::ReadUntil(fd, "\r\n\r\n");
      ScriptedPeer::WriteAll(fd,
                             "HTTP/1.0 407 Auth\r\n"
                             "Proxy-Authenticate: Kerberos\r\n"
                             "Proxy-Authenticate: Mystery realm=x\r\n\r\n");
      ScriptedPeer::ReadToEnd(fd);
    });
    std::unique_ptr<AsyncHttpsProxySocket> sock(new AsyncHttpsProxySocket(
        NewTcpSocket(), kAgent, peer.address(), "alice", Secret("secret")));
    EventRecorder rec(sock.get());
    ASSERT_TRUE(ConnectStarted(sock.get(), Loopback(443)));
    ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0; }));
    EXPECT_EQ(0, rec.close_error);
    EXPECT_TRUE(AsyncHttpsProxySocket::UnsupportedSchemesReported());
  }
  // The scheme names joined by ", ", once for both failures.
  EXPECT_EQ(reported_before ? 0 : 1, log.Count("schemes: Kerberos, Mystery")) << log.All();
}

// ---------------------------------------------------------------------------
// Traffic log

// The adapter passes data and events through and logs each under its label:
// the connect, each line sent (>>) and received (<<), and the close.
TEST(LoggingSocketAdapterTest, PassesDataAndEventsThroughAndLogsThem) {
  std::string got;
  ScriptedPeer peer([&](int fd, int) {
    got = ScriptedPeer::ReadExactly(fd, 6);
    ScriptedPeer::WriteAll(fd, "world\n");
  });
  LogCapture log;
  std::unique_ptr<LoggingSocketAdapter> sock(
      new LoggingSocketAdapter(NewTcpSocket(), LS_VERBOSE, "test", false));
  EventRecorder rec(sock.get());
  ASSERT_TRUE(ConnectStarted(sock.get(), peer.address()));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0; }));
  EXPECT_EQ(6, sock->Send("hello\n", 6));
  ASSERT_TRUE(PumpUntil([&] { return rec.received == "world\n" && rec.closes > 0; }));
  EXPECT_EQ("hello\n", got);
  EXPECT_EQ(0, rec.close_error);
  EXPECT_TRUE(log.Has("[test] Connected")) << log.All();
  EXPECT_TRUE(log.Has("[test] >> hello")) << log.All();
  EXPECT_TRUE(log.Has("[test] << world")) << log.All();
  EXPECT_TRUE(log.Has("[test] Closed with error: 0")) << log.All();
  sock->Close();
}

}  // namespace
}  // namespace netbase
