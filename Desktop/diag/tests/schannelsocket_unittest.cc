// The HTTPS probe's TLS socket against TLS servers of the test on loopback:
// a verified handshake, records both ways, held plaintext, session tickets,
// the server's close, refused certificates, and hostile servers that are
// silent, slow or endless, which the deadline ends.
#include "Desktop/diag/schannelsocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Desktop/diag/probesocket.h"
#include "Desktop/diag/tests/probeservers.h"
#include "net/base/openssltls.h"

namespace {

using probetest::Identities;
using probetest::TcpServer;
using probetest::TlsScript;
// Drives a SchannelSocket over a real loopback connection while an OpenSSL or raw TCP script plays
// the server on its own thread. Open connects a descriptor, wraps it, and sets the name and a
// ten-second deadline; a test then calls Connect and, if that succeeds, Send and Receive. Results
// follow one convention throughout: a positive byte count, 0 when the peer has ended the stream,
// -1 on failure or a passed deadline. Tests on hostile servers shorten the deadline and measure
// the time, so that a hang shows up as a failure.
typedef std::chrono::steady_clock Clock;

// One set for the process, as making keys and the CA file takes work and the scripts keep
// references to these identities.
Identities& Ids() {
  static Identities ids;
  return ids;
}

class SchannelSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { netbase::SetTrustedCaFile(Ids().ca_file); }
  // Also called by the tests that loop over cases, to drop one connection before the next Open.
  // The TLS socket goes first, so its destructor runs while the descriptor is still open.
  void TearDown() override {
    socket_.reset();
    probesocket::CloseSocket(fd_);
  }
  // A TLS socket connected to |port|, for |name|.
  SchannelSocket* Open(uint16_t port, const wchar_t* name = L"localhost") {
    // The fixture keeps the descriptor and closes it in TearDown. The pointer returned below stays
    // the fixture's as well, and is valid until the next Open or TearDown.
    fd_ = probesocket::MakeSocket(SOCK_STREAM);
    sockaddr_in a;
    EXPECT_TRUE(probesocket::ResolveFirstIpv4("127.0.0.1", port, &a));
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_TRUE(probesocket::ConnectWithin(fd_, a, 5000));
    socket_.reset(new SchannelSocket(fd_));
    socket_->SetTargetName(name);
    // An absolute point in time that spans later calls, not a time-out per call. Tests that need
    // another limit set it after Open.
    socket_->SetDeadline(Clock::now() + std::chrono::seconds(10));
    return socket_.get();
  }
  int fd_ = -1;
  std::unique_ptr<SchannelSocket> socket_;
};

TEST_F(SchannelSocketTest, ExchangesRecordsAfterAVerifiedTls13Handshake) {
  // Set on the server's thread. The block below ends by joining that thread, so the final check
  // sees its last word.
  std::atomic<bool> closed_by_client{false};
  {
    TcpServer server(TlsScript(Ids().good, [&closed_by_client](SSL* ssl, int) {
      std::string got = probetest::TlsReadRequest(ssl);
      probetest::TlsWriteAll(ssl, "echo:" + got);
      char c;
      int n = SSL_read(ssl, &c, 1);
      // Only a received closing notification gives 0 with ZERO_RETURN. A bare TCP close would be
      // reported as another error, so this proves that Shutdown sent one.
      closed_by_client = n == 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
    }));
    SchannelSocket* tls = Open(server.port());
    ASSERT_EQ(0, tls->Connect());
    EXPECT_EQ("TLSv1.3", tls->protocol());
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(static_cast<int>(request.size()), tls->Send(request.data(), request.size()));
    char buf[64];
    std::string expected = "echo:" + request;
    // The reply is 5 + 18 = 23 bytes, and ReceiveAll must return that full count, however the
    // records arrive.
    ASSERT_EQ(static_cast<int>(expected.size()), tls->ReceiveAll(buf, expected.size()));
    EXPECT_EQ(expected, std::string(buf, expected.size()));
    // The first call must return more than 1 and the second exactly 1, which is how a repeat is
    // told apart.
    EXPECT_GT(tls->Shutdown(), 1);
    EXPECT_EQ(1, tls->Shutdown()) << "the closing notification goes once";
  }  // The server has read to the end.
  EXPECT_TRUE(closed_by_client);
}

TEST_F(SchannelSocketTest, ASmallBufferGetsTheRestWithoutTheSocket) {
  TcpServer server(TlsScript(Ids().good, [](SSL* ssl, int fd) {
    probetest::TlsWriteAll(ssl, "first record,");
    probetest::TlsWriteAll(ssl, "second record");
    probetest::DrainUntilClosed(fd);
  }));
  SchannelSocket* tls = Open(server.port());
  ASSERT_EQ(0, tls->Connect());
  std::string got;
  char buf[5];
  // 26 is the two records together, 13 bytes each.
  while (got.size() < 26) {
    int n = tls->Receive(buf, sizeof(buf));
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 5);
    got.append(buf, n);
    // After 5 bytes, the first record alone still has 8 to give.
    if (got.size() == 5) {
      // What is held comes back even when every socket wait fails at once.
      tls->SetDeadline(Clock::now());
      size_t held = tls->BufferedPlaintext();
      ASSERT_GT(held, 0u);
      std::string rest;
      while (tls->BufferedPlaintext() > 0) {
        n = tls->Receive(buf, sizeof(buf));
        ASSERT_GT(n, 0);
        rest.append(buf, n);
      }
      // Exactly what was held came back, so nothing was lost and no read reached the socket.
      EXPECT_EQ(held, rest.size());
      got += rest;
      // The expired deadline would fail the next socket read, and the second record may still be
      // on its way.
      tls->SetDeadline(Clock::now() + std::chrono::seconds(10));
    }
  }
  EXPECT_EQ("first record,second record", got);
}

// TLS 1.3 servers send session tickets after the handshake: records that
// carry no data, which Receive reads past.
TEST_F(SchannelSocketTest, ReceiveReadsPastSessionTickets) {
  struct Case {
    const char* name;
    int tickets;
  } const kCases[] = {{"no_tickets", 0}, {"two_tickets", 2}, {"eight_tickets", 8}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TcpServer server(TlsScript(Ids().good, [](SSL* ssl, int fd) {
      probetest::TlsReadRequest(ssl);
      probetest::TlsWriteAll(ssl, "HTTP/1.1 200 OK\r\n\r\n");
      probetest::DrainUntilClosed(fd);
    }, c.tickets));
    SchannelSocket* tls = Open(server.port());
    ASSERT_EQ(0, tls->Connect());
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(static_cast<int>(request.size()), tls->Send(request.data(), request.size()));
    char buf[64];
    // A single call must return the answer, with up to eight tickets ahead of it. Returning 0 for
    // a record without data would look like the end of the stream.
    int n = tls->Receive(buf, sizeof(buf));
    ASSERT_GT(n, 0);
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", std::string(buf, n));
    // Open overwrites the fixture's descriptor, so each pass must release its own.
    TearDown();
  }
}

TEST_F(SchannelSocketTest, TheServersCloseEndsTheStreamAfterItsLastData) {
  TcpServer server(TlsScript(Ids().good, [](SSL* ssl, int fd) {
    probetest::TlsWriteAll(ssl, "bye");
    // Ends the TLS stream while the drain below keeps TCP open, so the 0 that Receive returns
    // comes from the closing notification.
    SSL_shutdown(ssl);
    probetest::DrainUntilClosed(fd);
  }));
  SchannelSocket* tls = Open(server.port());
  ASSERT_EQ(0, tls->Connect());
  char buf[16];
  std::string got;
  int n;
  while ((n = tls->Receive(buf, sizeof(buf))) > 0) got.append(buf, n);
  EXPECT_EQ(0, n);
  EXPECT_EQ("bye", got);
  // The end is lasting: a further call gives 0 again, neither an error nor a wait.
  EXPECT_EQ(0, tls->Receive(buf, sizeof(buf)));
}

TEST_F(SchannelSocketTest, RefusedCertificatesFailTheHandshake) {
  struct Case {
    const char* name;
    const probetest::Identity* identity;
    const wchar_t* target;
  } const kCases[] = {
      {"wrong_name", &Ids().other_name, L"localhost"},
      {"expired", &Ids().expired, L"localhost"},
      {"untrusted", &Ids().untrusted, L"localhost"},
      {"no_target_name", &Ids().good, L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TcpServer server(TlsScript(*c.identity, [](SSL*, int fd) { probetest::DrainUntilClosed(fd); }));
    SchannelSocket* tls = Open(server.port(), c.target);
    EXPECT_EQ(-1, tls->Connect());
    char buf[8];
    // After a failed handshake both directions must refuse, or data would pass to a peer whose
    // certificate was rejected.
    EXPECT_EQ(-1, tls->Send("x", 1));
    EXPECT_EQ(-1, tls->Receive(buf, sizeof(buf)));
    TearDown();
  }
}

TEST_F(SchannelSocketTest, ATooLongTargetNameIsNotTaken) {
  TcpServer server(TlsScript(Ids().good, [](SSL*, int fd) { probetest::DrainUntilClosed(fd); }));
  // One character past the limit, the shortest name that must be refused. The refusal shows in
  // Connect.
  std::wstring name(SchannelSocket::kMaxTargetName + 1, L'a');
  SchannelSocket* tls = Open(server.port(), name.c_str());
  EXPECT_EQ(-1, tls->Connect());
}

// Servers that never finish the handshake: the deadline ends each wait.
TEST_F(SchannelSocketTest, HostileServersAreEndedByTheDeadline) {
  struct Case {
    const char* name;
    TcpServer::Script script;
  } const kCases[] = {
      {"silent", [](int fd) { probetest::DrainUntilClosed(fd); }},
      {"slow_handshake_bytes",
       [](int fd) {
         // After the client's hello: a record header, then one byte a
         // quarter second until the client goes.
         char hello[4096];
         ::recv(fd, hello, sizeof(hello), 0);
         const char header[] = {0x16, 0x03, 0x03, 0x40, 0x00};
         probetest::SendAll(fd, std::string(header, sizeof(header)));
         // About three bytes arrive within the 800 ms set below. Each one would restart a time-out
         // counted per read, so only a deadline over the whole handshake ends this case.
         while (!probetest::WaitReadable(fd, 250) && probetest::SendAll(fd, std::string(1, '\0'))) {
         }
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TcpServer server(c.script);
    SchannelSocket* tls = Open(server.port());
    auto start = Clock::now();
    tls->SetDeadline(start + std::chrono::milliseconds(800));
    EXPECT_EQ(-1, tls->Connect());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // 100 ms below the deadline, as slack for timers. The bound still catches a handshake that
    // fails for another reason before its time.
    EXPECT_GE(took.count(), 700);
    EXPECT_LT(took.count(), 3000);
    TearDown();
  }
}

TEST_F(SchannelSocketTest, EndlessGarbageFailsTheHandshakeAtOnce) {
  TcpServer server([](int fd) { probetest::SendEndlessly(fd, std::string(16384, 'x')); });
  SchannelSocket* tls = Open(server.port());
  auto start = Clock::now();
  EXPECT_EQ(-1, tls->Connect());
  // Open's deadline is ten seconds, so ending within two shows that the bytes themselves were
  // rejected.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "not held until the deadline";
}

// A server that sends session tickets forever after the handshake: Receive
// reads past each and gives up at the deadline.
TEST_F(SchannelSocketTest, EndlessTicketsEndAtTheDeadline) {
  TcpServer server(TlsScript(Ids().good, [](SSL* ssl, int fd) {
    // The ticket call only queues a ticket, and the handshake call after it sends it. The poll
    // with a zero wait ends the loop once the client closes or sends. Automatic tickets are set to
    // 0, so those sent come from this loop.
    while (!probetest::WaitReadable(fd, 0) && SSL_new_session_ticket(ssl) == 1 &&
           SSL_do_handshake(ssl) == 1) {
    }
  }, 0));
  SchannelSocket* tls = Open(server.port());
  ASSERT_EQ(0, tls->Connect());
  auto start = Clock::now();
  // Set after Connect, so the handshake keeps its ten seconds and the 800 ms apply to Receive
  // alone.
  tls->SetDeadline(start + std::chrono::milliseconds(800));
  char buf[16];
  // -1 and not 0: running out of time must not look like the server's close.
  EXPECT_EQ(-1, tls->Receive(buf, sizeof(buf)));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_LT(took.count(), 3000);
}

TEST(SchannelSocketCertificateTest, NoLocalCertificateIsMade) {
  // No connection is needed, as neither call below uses the descriptor.
  SchannelSocket tls(-1);
  EXPECT_EQ(nullptr, tls.CreateSelfSignedCertificate());
  EXPECT_THROW(SchannelSocket::ThrowOnFailure(netbase::SEC_E_CERT_EXPIRED), std::runtime_error);
  // This status is a normal step in the middle of a handshake, so throwing on it would break the
  // exchange.
  EXPECT_NO_THROW(SchannelSocket::ThrowOnFailure(netbase::SEC_I_CONTINUE_NEEDED));
}

}  // namespace
