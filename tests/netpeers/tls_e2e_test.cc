// The TLS adapter against real TLS peers of the test bed: openssl s_server
// with a certificate of the test CA (answering each line reversed) and one
// with an expired certificate. A capture relay between adapter and server
// records what crossed the wire.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "net/base/neterrors.h"
#include "net/base/openssltls.h"
#include "net/base/schanneladapter.h"
#include "net/base/secstatus.h"
#include "net/base/tests/adaptertestutil.h"
#include "tests/netpeers/capturerelay.h"
#include "tests/netpeers/netpeers_env.h"

namespace netbase {
namespace {

using netpeers::CaptureRelay;
using testing::ConnectStarted;
using testing::EventRecorder;
using testing::Loopback;
using testing::NewTcpSocket;
using testing::PumpUntil;

// Drives SChannelAdapter against live servers and checks what its user sees: connect and close
// events, received bytes and error codes. A test builds an adapter, attaches an EventRecorder,
// asks for the handshake before or after connecting, and pumps the thread until an event arrives.
// Where a test must show that no clear text leaves, the adapter connects to a CaptureRelay
// instead, which forwards to the server and keeps the client's bytes for a search. A recorder
// counts connects over the adapter's whole life, so the expected count grows with each reconnect.
std::string Reversed(std::string line) { return std::string(line.rbegin(), line.rend()); }

// Returns an empty string for a file that can't be opened, the same as for an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TlsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port() gives 0 for a missing key, so a run without the test bed fails here instead of being
    // skipped.
    ASSERT_NE(0, netpeers::Port("TLS_PORT")) << "TOVO_NETPEERS_ENV is not set";
  }
  // Without |with_ca| the adapter has no CA file of its own, and the test CA that signed the
  // server's certificate stays unknown to it.
  std::unique_ptr<SChannelAdapter> NewAdapter(bool with_ca = true) {
    std::unique_ptr<SChannelAdapter> tls(new SChannelAdapter(NewTcpSocket()));
    if (with_ca) tls->SetCaFile(netpeers::Get("CA_FILE"));
    return tls;
  }
  // Requests the handshake for "localhost" before the connection, so that it
  // starts on the TCP connect, connects |tls| to |port| and waits for the
  // secured connection.
  void ConnectSecured(SChannelAdapter* tls, EventRecorder* rec, int port) {
    ASSERT_EQ(0, tls->StartHandshake("localhost", false));
    ASSERT_TRUE(ConnectStarted(tls, Loopback(port)));
    // A close ends the wait too, so a failed handshake is reported at once with its error and not
    // as a timeout.
    ASSERT_TRUE(PumpUntil([&] { return rec->connects > 0 || rec->closes > 0; }));
    ASSERT_EQ(1, rec->connects) << "close error " << rec->close_error;
  }
  // Sends |line| and waits for the server's reversed answer.
  void ExpectRoundTrip(SChannelAdapter* tls, EventRecorder* rec, const std::string& line) {
    // Drops earlier answers, so that the size check below counts this answer only. Reversing keeps
    // the length: "first\n" goes out as 6 bytes and "tsrif\n" comes back as 6.
    rec->received.clear();
    const std::string text = line + "\n";
    ASSERT_EQ(static_cast<int>(text.size()), tls->Send(text.data(), text.size()));
    ASSERT_TRUE(PumpUntil([&] { return rec->received.size() >= text.size(); }));
    EXPECT_EQ(Reversed(line) + "\n", rec->received);
  }
};

TEST_F(TlsE2eTest, ExchangesDataWithTheServerAndNothingCrossesInClear) {
  CaptureRelay relay(netpeers::Port("TLS_PORT"));
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_NO_FATAL_FAILURE(ConnectSecured(tls.get(), &rec, relay.port()));
  EXPECT_EQ(Socket::CS_CONNECTED, tls->GetState());
  const std::string secret = "tovo-login-secret-4711";
  ExpectRoundTrip(tls.get(), &rec, secret);
  // The relay records bytes before it forwards them, so once the answer is back the line that
  // caused it is in the capture.
  const std::string wire = relay.captured();
  EXPECT_EQ(std::string::npos, wire.find(secret));
  // SNI names the server in the ClientHello.
  EXPECT_NE(std::string::npos, wire.find("localhost"));
  tls->Close();
}

TEST_F(TlsE2eTest, ManyRecordsInOneSend) {
  // Goes straight to the server, as nothing is searched on the wire here.
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_TRUE(ConnectStarted(tls.get(), Loopback(netpeers::Port("TLS_PORT"))));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0; }));
  // Connected in clear first, then TLS on the connected socket.
  ASSERT_EQ(0, tls->StartHandshake("127.0.0.1", false));
  // The adapter counts as connecting again until TLS is up, although the TCP connection stands.
  // The end of the handshake then raises a second connect event, hence the count of 2 below.
  EXPECT_EQ(Socket::CS_CONNECTING, tls->GetState());
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 1 || rec.closes > 0; }));
  ASSERT_EQ(2, rec.connects) << "close error " << rec.close_error;
  std::string text;
  // 60 lines of 999 letters and a newline make 60000 bytes. A TLS record carries at most 16384
  // bytes of plain text, so one Send() needs at least four records. A line of one repeated letter
  // reads the same when reversed.
  for (int i = 0; i < 60; ++i) text += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
  ASSERT_EQ(static_cast<int>(text.size()), tls->Send(text.data(), text.size()));
  ASSERT_TRUE(PumpUntil([&] { return rec.received.size() >= text.size(); }));
  EXPECT_EQ(text.size(), rec.received.size());
  tls->Close();
}

// One way for a handshake to fail. |port_key| and |log_key| are keys of netpeers.env, not values;
// |status| is the error expected both in the close event and from GetError().
struct FailureCase {
  const char* name;
  const char* host;
  const char* port_key;
  const char* log_key;
  bool with_ca;
  int status;
};

// googletest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct, so it has to stay in the struct's namespace.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TlsFailureTest : public TlsE2eTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TlsFailureTest, FailsWithTheMappedStatusAndSendsNothingInClear) {
  const FailureCase& c = GetParam();
  CaptureRelay relay(netpeers::Port(c.port_key));
  auto tls = NewAdapter(c.with_ca);
  EventRecorder rec(tls.get());
  ASSERT_EQ(0, tls->StartHandshake(c.host, false));
  ASSERT_TRUE(ConnectStarted(tls.get(), Loopback(relay.port())));
  // Holds the case's name, so a match in a log shared by several cases can't come from another
  // one.
  const std::string secret = std::string("payload-of-") + c.name;
  // Before the handshake ends nothing can be sent ...
  EXPECT_EQ(-1, tls->Send(secret.data(), secret.size()));
  EXPECT_EQ(WSAEWOULDBLOCK, tls->GetError());
  // Waits for a connect as well, so that a handshake which wrongly succeeds fails the next check
  // without waiting for the timeout.
  ASSERT_TRUE(PumpUntil([&] { return rec.closes > 0 || rec.connects > 0; }));
  EXPECT_EQ(0, rec.connects);
  EXPECT_EQ(c.status, rec.close_error);
  EXPECT_EQ(c.status, tls->GetError());
  EXPECT_EQ(SChannelAdapter::SSL_FAILED, tls->ssl_state());
  // ... and after the failure nothing either.
  EXPECT_EQ(-1, tls->Send(secret.data(), secret.size()));
  tls->Close();
  EXPECT_EQ(std::string::npos, relay.captured().find(secret));
  // The server's own log is searched too: it would show a payload that had reached the server.
  EXPECT_EQ(std::string::npos, ReadFile(netpeers::Get(c.log_key)).find(secret));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsFailureTest,
    ::testing::Values(
        FailureCase{"wrong_host_name", "wrong.test", "TLS_PORT", "TLS_LOG", true,
                    SEC_E_WRONG_PRINCIPAL},
        FailureCase{"wrong_ip_name", "127.0.0.2", "TLS_PORT", "TLS_LOG", true,
                    SEC_E_WRONG_PRINCIPAL},
        FailureCase{"expired_certificate", "localhost", "TLS_EXPIRED_PORT", "TLS_EXPIRED_LOG",
                    true, SEC_E_CERT_EXPIRED},
        FailureCase{"untrusted_without_the_test_ca", "localhost", "TLS_PORT", "TLS_LOG", false,
                    SEC_E_UNTRUSTED_ROOT},
        // The echo server sends the ClientHello back: no server speaks TLS there.
        FailureCase{"not_a_tls_server", "localhost", "ECHO_PORT", "ECHO_LOG", true,
                    SEC_E_ILLEGAL_MESSAGE}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      // googletest accepts only letters, digits and underscores here, and the names must be
      // unique.
      return std::string(info.param.name);
    });

TEST_F(TlsE2eTest, AfterCloseANonRestartableAdapterNeverPassesClearText) {
  CaptureRelay relay(netpeers::Port("TLS_PORT"));
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  ASSERT_NO_FATAL_FAILURE(ConnectSecured(tls.get(), &rec, relay.port()));
  ExpectRoundTrip(tls.get(), &rec, "first");
  tls->Close();
  // The handshake was requested with false as its second argument, so Close() ends in SSL_CLOSED;
  // with true it ends in SSL_PENDING, as the restartable test below shows.
  EXPECT_EQ(SChannelAdapter::SSL_CLOSED, tls->ssl_state());

  const std::string login = "<auth>cGFzc3dvcmQ=</auth>";
  EXPECT_EQ(-1, tls->Send(login.data(), login.size()));
  EXPECT_EQ(WSAENOTCONN, tls->GetError());
  char buf[16];
  EXPECT_EQ(-1, tls->Recv(buf, sizeof(buf)));

  // A reconnect without a new handshake still refuses data.
  ASSERT_TRUE(ConnectStarted(tls.get(), Loopback(relay.port())));
  // The plain TCP connect is reported as the second connect event, yet the adapter must not turn
  // into a clear-text socket because of it.
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 1; }));
  EXPECT_EQ(-1, tls->Send(login.data(), login.size()));
  EXPECT_EQ(std::string::npos, relay.captured().find(login));

  // A new handshake on the reconnected socket secures it again.
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 2 || rec.closes > 0; }));
  // First secured connection, plain reconnect, second secured connection: three connect events on
  // one recorder.
  ASSERT_EQ(3, rec.connects);
  ExpectRoundTrip(tls.get(), &rec, login);
  // The relay's capture spans both connections, so this search covers everything sent since the
  // start of the test.
  EXPECT_EQ(std::string::npos, relay.captured().find(login));
  tls->Close();
}

TEST_F(TlsE2eTest, RestartableAdapterRunsAFreshHandshakeOnReconnect) {
  auto tls = NewAdapter();
  EventRecorder rec(tls.get());
  // Requested once for both rounds: Close() puts the adapter back to SSL_PENDING, and the next
  // connect starts the handshake again.
  ASSERT_EQ(0, tls->StartHandshake("localhost", true));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(ConnectStarted(tls.get(), Loopback(netpeers::Port("TLS_PORT"))));
    // One connect event per round: the TCP connect alone isn't reported while a handshake is
    // pending.
    ASSERT_TRUE(PumpUntil([&] { return rec.connects == round || rec.closes > 0; }));
    ASSERT_EQ(round, rec.connects);
    ExpectRoundTrip(tls.get(), &rec, "round " + std::to_string(round));
    tls->Close();
    EXPECT_EQ(SChannelAdapter::SSL_PENDING, tls->ssl_state());
  }
}

TEST_F(TlsE2eTest, WorksInsideAConnectTunnelThroughTinyproxy) {
  AsyncHttpsProxySocket* proxy = new AsyncHttpsProxySocket(
      NewTcpSocket(), kXmppProxyUserAgent, Loopback(netpeers::Port("PROXY_PORT")),
      netpeers::Get("PROXY_USER"), CryptString(InsecureCryptStringImpl(netpeers::Get("PROXY_PASS"))));
  // The layers are TLS over the proxy socket over TCP. The connect below names the TLS server; the
  // proxy socket asks the proxy for a tunnel to it, and the handshake runs through that tunnel.
  std::unique_ptr<SChannelAdapter> tls(new SChannelAdapter(proxy));
  tls->SetCaFile(netpeers::Get("CA_FILE"));
  EventRecorder rec(tls.get());
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  ASSERT_TRUE(ConnectStarted(tls.get(), Loopback(netpeers::Port("TLS_PORT"))));
  ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
  ASSERT_EQ(1, rec.connects) << "close error " << rec.close_error;
  ExpectRoundTrip(tls.get(), &rec, "secured inside the tunnel");
  tls->Close();
}

TEST_F(TlsE2eTest, ProcessWideCaFileIsTrustedByEveryAdapter) {
  struct Case {
    const char* name;
    std::string process_ca;
    std::string adapter_ca;
    int status;  // 0: established.
  } cases[] = {
      {"process_ca_file", netpeers::Get("CA_FILE"), "", 0},
      {"no_ca_file", "", "", SEC_E_UNTRUSTED_ROOT},
      {"missing_ca_file", "", "/nonexistent/ca.pem", SEC_E_NO_CREDENTIALS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the adapter is made and on every pass, so that no case inherits the CA file of
    // the one before.
    SetTrustedCaFile(c.process_ca);
    std::unique_ptr<SChannelAdapter> tls(new SChannelAdapter(NewTcpSocket()));
    if (!c.adapter_ca.empty()) tls->SetCaFile(c.adapter_ca);
    EventRecorder rec(tls.get());
    // Succeeds even for the CA file that doesn't exist: that error arrives later, as the status of
    // the close event.
    ASSERT_EQ(0, tls->StartHandshake("localhost", false));
    ASSERT_TRUE(ConnectStarted(tls.get(), Loopback(netpeers::Port("TLS_PORT"))));
    ASSERT_TRUE(PumpUntil([&] { return rec.connects > 0 || rec.closes > 0; }));
    if (c.status == 0) {
      EXPECT_EQ(1, rec.connects);
      ExpectRoundTrip(tls.get(), &rec, c.name);
    } else {
      EXPECT_EQ(0, rec.connects);
      EXPECT_EQ(c.status, rec.close_error);
    }
    tls->Close();
  }
  // The setting belongs to the process; left in place it would make the test CA trusted in tests
  // that expect SEC_E_UNTRUSTED_ROOT.
  SetTrustedCaFile("");
}

TEST_F(TlsE2eTest, SecondHandshakeIsRefused) {
  auto tls = NewAdapter();
  ASSERT_EQ(0, tls->StartHandshake("localhost", false));
  // A pending handshake is enough for the refusal; no connection is made in this test.
  EXPECT_EQ(ERROR_ALREADY_INITIALIZED, tls->StartHandshake("localhost", false));
}

}  // namespace
}  // namespace netbase
