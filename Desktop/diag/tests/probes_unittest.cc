// The four probes against servers of the test on loopback: the answers that
// pass, the answers of the wrong kind, and hostile servers (silent, slow,
// endless, oversized, black-holed) that each probe's bounds end. Every run
// notifies exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/diag/httpprobe.h"
#include "Desktop/diag/httpsprobe.h"
#include "Desktop/diag/stunprobe.h"
#include "Desktop/diag/tests/probeservers.h"
#include "Desktop/diag/tests/probetestutil.h"
#include "Desktop/diag/xmppprobe.h"
#include "net/base/openssltls.h"

namespace {

using probetest::MsSince;
using probetest::RecordingNotifier;
using probetest::TcpServer;
using probetest::UdpServer;
// Runs real probes against scripted loopback servers and checks three things for a run: the
// outcome, the time taken and the notification. A table row pairs a server script with the
// expected result and a time window, and gtest turns each row into a test. The test thread builds
// the server, makes a probe for its port and hands it to RunOnce, while the script answers on a
// server thread. Data shared with a script is therefore atomic, locked, or read after the server's
// destructor has joined that thread. The windows matter as much as the results: they tell a
// decision made on an answer from one made by a time-out.
typedef std::chrono::steady_clock Clock;

constexpr char kDomain[] = "probe.test";

// Built on first use and kept until the process ends. TlsScript holds a reference to the identity
// it is given, so the identities must outlive every server, and HttpsCases needs them while gtest
// is still generating parameters, before a test body runs.
probetest::Identities& Ids() {
  static probetest::Identities ids;
  return ids;
}

// One run of |probe| on |host|: the result, with the notifier's record
// checked (once, with the host and kind).
ProbeResult RunOnce(Probe* probe, const std::string& host, const char* kind, long* took = nullptr) {
  RecordingNotifier notifier;
  probe->SetNotifier(&notifier);
  auto start = Clock::now();
  probe->Start(host);
  probe->Wait();
  // The HTTP probe notifies from the Qt event loop, so blocking on the condition variable would
  // keep its notification from arriving. RunOnce finds this out from the probe's type, and a new
  // probe that notifies through Qt has to be added here.
  bool qt = dynamic_cast<HttpProbe*>(probe) != nullptr;
  // 20 s lies above the longest window in the tables (15 s), so a late probe fails on its time
  // check and not on a missing notification.
  EXPECT_TRUE(notifier.WaitForOne(20000, qt));
  if (took) *took = MsSince(start);
  // The notifier lives on this stack frame while the probe belongs to the caller and may run
  // again, so the pointer must be taken back before returning.
  probe->ClearNotifier();
  EXPECT_EQ(1, notifier.count());
  EXPECT_EQ(host, notifier.host());
  EXPECT_EQ(kind, notifier.kind());
  // The notified result and the stored one must agree, since a caller may use either.
  EXPECT_EQ(notifier.result(), probe->GetResult());
  EXPECT_EQ(host, probe->GetHost());
  return notifier.result();
}

// A case of a TCP probe: the server's script, the outcome, and the time the
// run takes (at least |min_ms|, less than |max_ms|).
struct TcpCase {
  const char* name;
  // Runs on a thread of the server, once per accepted connection. It must return when the
  // connection ends, or the server's destructor waits forever in join.
  std::function<void(int fd)> script;
  ProbeResult expected;
  long min_ms, max_ms;
};

// gtest appends this to the test's name, so row names may hold only letters, digits and
// underscores and must be unique within a table.
std::string CaseName(const ::testing::TestParamInfo<TcpCase>& info) { return info.param.name; }
// gtest finds this by argument-dependent lookup and prints the row's name in a failure. Without it
// the struct would be dumped as raw bytes.
void PrintTo(const TcpCase& c, std::ostream* os) { *os << c.name; }

// Runs |probe| (made for the server's port) once on |host| against a
// server of |c|'s script and checks the outcome and its time.
void RunCase(const TcpCase& c, const std::function<Probe*(uint16_t port)>& make,
             const std::string& host, const char* kind) {
  // Declared before the probe, so destroyed after it: the port stays served for the probe's whole
  // life.
  TcpServer server(c.script);
  std::unique_ptr<Probe> probe(make(server.port()));
  long took = 0;
  EXPECT_EQ(c.expected, RunOnce(probe.get(), host, kind, &took));
  // The lower bound catches a probe that gives up early, which the result alone would not show: a
  // silent server yields Failure either way.
  EXPECT_GE(took, c.min_ms);
  EXPECT_LT(took, c.max_ms);
}

// --- XMPP ---------------------------------------------------------------

const char kStreamHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='1' from='probe.test' version='1.0'>";

// Waits for the end of the client's opening, answers, then holds the connection open until the
// client leaves. The outcome thus comes from the answer and not from an early close.
std::function<void(int)> XmppAnswer(const std::string& answer) {
  return [answer](int fd) {
    probetest::ReadUntil(fd, ">\r\n");
    probetest::SendAll(fd, answer);
    probetest::DrainUntilClosed(fd);
  };
}

// Even a good answer has a lower bound of 2.9 s, so a run that gets its answer at once must still
// not finish before then. A server that says nothing stretches the run to between 12.9 and 15 s.
// In the 512-byte case, the 600 spaces alone push the starttls element past the limit, so it must
// not count.
const TcpCase kXmppCases[] = {
    {"features_with_starttls",
     XmppAnswer(std::string(kStreamHeader) +
                "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                "</stream:features>"),
     Success, 2900, 4500},
    {"features_without_starttls",
     XmppAnswer(std::string(kStreamHeader) + "<stream:features><mechanisms/></stream:features>"),
     Failure, 2900, 4500},
    {"starttls_beyond_512_bytes",
     XmppAnswer(std::string(kStreamHeader) + std::string(600, ' ') + "<starttls/>"), Failure, 2900,
     4500},
    {"endless_answer",
     [](int fd) { probetest::SendEndlessly(fd, std::string(4096, ' ')); }, Failure, 2900, 4500},
    {"closes_at_once", [](int) {}, Failure, 2900, 4500},
    {"silent", [](int fd) { probetest::DrainUntilClosed(fd); }, Failure, 12900, 15000},
    {"slow_a_byte_a_second",
     [](int fd) { probetest::SendSlowly(fd, "<stream:features><starttls/></stream:features>"); },
     Failure, 2900, 4500},
};

class XmppProbeTest : public ::testing::TestWithParam<TcpCase> {};

TEST_P(XmppProbeTest, ClassifiesTheServersFirstAnswer) {
  RunCase(GetParam(), [](uint16_t port) { return new XmppProbe(port, kDomain); }, "127.0.0.1",
          "XMPP");
}

INSTANTIATE_TEST_SUITE_P(Servers, XmppProbeTest, ::testing::ValuesIn(kXmppCases), CaseName);

TEST(XmppProbeOpeningTest, TheOpeningIsTheStreamHeaderAloneWithoutAZeroByte) {
  // Written by the script's thread and read without a lock. The inner block makes that valid:
  // leaving it destroys the server, which joins the script before the comparison below.
  std::string received;
  {
    TcpServer server([&received](int fd) {
      received = probetest::ReadUntil(fd, ">\r\n");
      // A bare element is enough for Success here, without a stream header or a features element
      // around it.
      probetest::SendAll(fd, "<starttls/>");
      probetest::DrainUntilClosed(fd);
    });
    // The domain differs from the host on purpose: the run connects to localhost, yet the "to"
    // attribute must carry the constructor's domain.
    XmppProbe probe(server.port(), "tovo.example");
    EXPECT_EQ(Success, RunOnce(&probe, "localhost", "XMPP"));
  }
  EXPECT_EQ(
      "<stream:stream to=\"tovo.example\" xml:lang=\"en\" version=\"1.0\" "
      "xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\">\r\n",
      received);
  EXPECT_EQ(std::string::npos, received.find('\0'));
}

// --- HTTPS --------------------------------------------------------------

std::function<void(int)> TlsAnswer(const probetest::Identity& identity, const std::string& answer,
                                   int tickets = 2) {
  // The identity travels on by reference, so pass a member of Ids() and not a temporary. The
  // answer is copied into the script.
  return probetest::TlsScript(identity, [answer](SSL* ssl, int fd) {
    probetest::TlsReadRequest(ssl);
    probetest::TlsWriteAll(ssl, answer);
    // Waits on the raw descriptor after the TLS write. Returning instead would free the SSL object
    // and shut the connection down right behind the answer.
    probetest::DrainUntilClosed(fd);
  }, tickets);
}

// Shared by the HTTPS and HTTP tables. The length of 5 counts the four letters of the body and its
// newline.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nroot\n";

// Refused certificates and the plain HTTP reply have a lower bound of 0, because the handshake may
// fail at once, while a completed exchange has the 2.9 s one. Status 200 is not enough to pass:
// the same status under HTTP/1.0 is a Failure, and so is a 200 that begins after 600 spaces,
// beyond the first 512 bytes.
std::vector<TcpCase> HttpsCases() {
  return {
      {"ok", TlsAnswer(Ids().good, kOk), Success, 2900, 4500},
      {"ok_after_eight_tickets", TlsAnswer(Ids().good, kOk, 8), Success, 2900, 4500},
      {"redirect", TlsAnswer(Ids().good, "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"), Failure,
       2900, 4500},
      {"http_1_0", TlsAnswer(Ids().good, "HTTP/1.0 200 OK\r\n\r\n"), Failure, 2900, 4500},
      {"ok_beyond_512_bytes", TlsAnswer(Ids().good, std::string(600, ' ') + kOk), Failure, 2900,
       4500},
      {"endless_body",
       probetest::TlsScript(Ids().good,
                            [](SSL* ssl, int) {
                              probetest::TlsReadRequest(ssl);
                              probetest::TlsWriteAll(ssl, "HTTP/1.1 200 OK\r\n\r\n");
                              // The loop's only exit is a failed write, which comes once the
                              // client has gone. The row expects Success, so the probe must decide
                              // on the status line and not wait for the body to end.
                              while (probetest::TlsWriteAll(ssl, std::string(16384, 'x'))) {
                              }
                            }),
       Success, 2900, 4500},
      {"wrong_name", TlsAnswer(Ids().other_name, kOk), Failure, 0, 4500},
      {"expired_certificate", TlsAnswer(Ids().expired, kOk), Failure, 0, 4500},
      {"untrusted_certificate", TlsAnswer(Ids().untrusted, kOk), Failure, 0, 4500},
      // An HTTP server answers the client hello with a plain error and closes.
      {"plain_http_server",
       [](int fd) { probetest::SendAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n"); }, Failure, 0,
       4500},
      {"silent_after_handshake",
       probetest::TlsScript(Ids().good, [](SSL*, int fd) { probetest::DrainUntilClosed(fd); }),
       Failure, 12900, 15000},
      {"silent_tcp_listener", [](int fd) { probetest::DrainUntilClosed(fd); }, Failure, 12900,
       15000},
  };
}

class HttpsProbeTest : public ::testing::TestWithParam<TcpCase> {
 protected:
  // The file lists the good, the wrongly named and the expired certificate. Those last two are
  // therefore refused for their name or date alone, and only the untrusted one for its missing
  // trust.
  void SetUp() override { netbase::SetTrustedCaFile(Ids().ca_file); }
};

TEST_P(HttpsProbeTest, PassesOnlyAVerifiedHttp11Ok) {
  tovo_test::QtApplication();
  RunCase(GetParam(), [](uint16_t port) { return new HttpsProbe(port); }, "localhost", "HTTPS");
}

INSTANTIATE_TEST_SUITE_P(Servers, HttpsProbeTest, ::testing::ValuesIn(HttpsCases()), CaseName);

// --- STUN ---------------------------------------------------------------

struct StunCase {
  const char* name;
  // Called on the server's thread with each datagram, given both the socket the probe wrote to and
  // a stray one on another port.
  UdpServer::Answer answer;
  ProbeResult expected;
  long min_ms, max_ms;
};

std::string StunName(const ::testing::TestParamInfo<StunCase>& info) { return info.param.name; }
void PrintTo(const StunCase& c, std::ostream* os) { *os << c.name; }

// The request's answer of |type| with the request's transaction id
// (|same_id|) or another, |length| bytes long.
std::string StunAnswer(const std::string& request, uint16_t type, bool same_id, size_t length = 32) {
  // At least a full 20-byte header is built, even for a 2-byte answer, so the writes below stay in
  // range. The last line then cuts it to the length asked for.
  std::string answer(std::max<size_t>(length, 20), '\0');
  // The type goes out high byte first: 0x0111 becomes 0x01, 0x11.
  answer[0] = static_cast<char>(type >> 8);
  answer[1] = static_cast<char>(type & 0xFF);
  // Bytes 4 to 19 of a STUN header are the magic cookie and the 12-byte transaction id, copied
  // here from the request.
  if (request.size() >= 20) answer.replace(4, 16, request.substr(4, 16));
  // Byte 10 lies inside the id, which starts at byte 8. XOR with a nonzero value always changes
  // it, so the ids are sure to differ.
  if (!same_id) answer[10] = static_cast<char>(answer[10] ^ 0x5A);
  return answer.substr(0, length);
}

// Captures by value, since the returned function runs long after this call has ended.
UdpServer::Answer Reply(uint16_t type, bool same_id, bool from_stray = false, size_t length = 32) {
  return [=](int fd, int stray, const sockaddr_in& from, const std::string& request) {
    UdpServer::SendTo(from_stray ? stray : fd, from, StunAnswer(request, type, same_id, length));
  };
}

// Two kinds of failure are told apart by time. An error response with the right id settles the run
// within a second. A datagram with another id, from another port or too short is passed over, so
// the run lasts until its 2 s are up.
const StunCase kStunCases[] = {
    {"binding_success", Reply(0x0101, true), Success, 0, 1000},
    {"error_response_0x0111", Reply(0x0111, true), Failure, 0, 1000},
    {"another_transaction", Reply(0x0101, false), Failure, 1900, 3000},
    {"from_another_port_only", Reply(0x0101, true, true), Failure, 1900, 3000},
    {"stray_first_then_the_answer",
     [](int fd, int stray, const sockaddr_in& from, const std::string& request) {
       // Both datagrams have the same bytes and differ only in source port. The first must be
       // dropped without ending the wait for the second.
       UdpServer::SendTo(stray, from, StunAnswer(request, 0x0101, true));
       UdpServer::SendTo(fd, from, StunAnswer(request, 0x0101, true));
     },
     Success, 0, 1000},
    {"flood_from_another_port",
     [](int, int stray, const sockaddr_in& from, const std::string& request) {
       // Each of the 2000 copies would pass but for its port. The window ends at 3 s, so a flood
       // must neither succeed nor restart the 2 s wait on each arrival.
       for (int i = 0; i < 2000; ++i) UdpServer::SendTo(stray, from, StunAnswer(request, 0x0101, true));
     },
     Failure, 1900, 3000},
    {"oversized_answer", Reply(0x0101, true, false, 1400), Success, 0, 1000},
    {"too_short_answer", Reply(0x0101, true, false, 2), Failure, 1900, 3000},
    {"silent", [](int, int, const sockaddr_in&, const std::string&) {}, Failure, 1900, 3000},
};

class StunProbeTest : public ::testing::TestWithParam<StunCase> {};

TEST_P(StunProbeTest, PassesOnlyTheTargetsSuccessForThisRequest) {
  const StunCase& c = GetParam();
  UdpServer server(c.answer);
  StunProbe probe(server.port());
  long took = 0;
  EXPECT_EQ(c.expected, RunOnce(&probe, "127.0.0.1", "STUN", &took));
  EXPECT_GE(took, c.min_ms);
  EXPECT_LT(took, c.max_ms);
  // One datagram per run, even when the answer never comes: the request is not repeated.
  EXPECT_EQ(1, server.received());
}

INSTANTIATE_TEST_SUITE_P(Servers, StunProbeTest, ::testing::ValuesIn(kStunCases), StunName);

TEST(StunProbeRequestTest, EachRunSendsABindingRequestWithAFreshId) {
  // Declared, like the mutex, before the server whose thread uses them, so both outlive it.
  std::vector<std::string> requests;
  std::mutex lock;
  UdpServer server([&](int fd, int, const sockaddr_in& from, const std::string& request) {
    {
      // The request is stored before the answer goes out, so a run that succeeded has its request
      // in the list. The lock is dropped before sending.
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(request);
    }
    UdpServer::SendTo(fd, from, StunAnswer(request, 0x0101, true));
  });
  StunProbe probe(server.port());
  EXPECT_EQ(Success, RunOnce(&probe, "127.0.0.1", "STUN"));
  // The same probe runs again, so Start must work after a finished run and must not reuse the
  // first id.
  EXPECT_EQ(Success, RunOnce(&probe, "127.0.0.1", "STUN"));
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(2u, requests.size());
  for (const std::string& r : requests) {
    // 20 bytes is the bare header, without attributes.
    ASSERT_EQ(20u, r.size());
    // The explicit length 4 is needed, as the literal starts with a zero byte and would otherwise
    // give an empty string. The bytes are type 0x0001 and length 0.
    EXPECT_EQ(std::string("\x00\x01\x00\x00", 4), r.substr(0, 4));
  }
  EXPECT_NE(requests[0].substr(4), requests[1].substr(4));
}

// --- HTTP ---------------------------------------------------------------

std::function<void(int)> HttpAnswer(const std::string& answer) {
  return [answer](int fd) {
    probetest::ReadUntil(fd, "\r\n\r\n");
    probetest::SendAll(fd, answer);
    probetest::DrainUntilClosed(fd);
  };
}

// Unlike the HTTPS table, answered requests must finish within 2 s, with no lower bound.
const TcpCase kHttpCases[] = {
    {"ok", HttpAnswer(kOk), Success, 0, 2000},
    {"not_found", HttpAnswer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"), Failure, 0,
     2000},
    {"server_error", HttpAnswer("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"), Failure, 0, 2000},
    {"closes_at_once", [](int) {}, Failure, 0, 2000},
    {"not_http", HttpAnswer(std::string(70000, '\x01')), Failure, 0, 2000},
    {"silent", [](int fd) { probetest::DrainUntilClosed(fd); }, Failure, 12900, 15000},
    {"headers_a_byte_a_second",
     [](int fd) {
       // The request must be read first: SendSlowly stops as soon as the socket is readable, so
       // unread request bytes would end it before its first byte. The headers of kOk take 38
       // bytes, or about 38 s at this pace, far beyond the 15 s limit.
       probetest::ReadUntil(fd, "\r\n\r\n");
       probetest::SendSlowly(fd, kOk);
     },
     Failure, 12900, 15000},
};

class HttpProbeTest : public ::testing::TestWithParam<TcpCase> {};

TEST_P(HttpProbeTest, TakesTheOutcomeWhenTheHeadersAreIn) {
  // RunOnce spins a QEventLoop for this probe, and that needs an application object, so this comes
  // first.
  tovo_test::QtApplication();
  RunCase(GetParam(), [](uint16_t port) { return new HttpProbe(port); }, "127.0.0.1", "HTTP");
}

INSTANTIATE_TEST_SUITE_P(Servers, HttpProbeTest, ::testing::ValuesIn(kHttpCases), CaseName);

TEST(HttpProbeBlackHoleTest, ABlackHoledPortFailsWithinThirteenSeconds) {
  tovo_test::QtApplication();
  // Here the connection itself never completes, unlike the silent server, which accepts and then
  // says nothing. The same time window applies to both.
  probetest::BlackHole hole;
  HttpProbe probe(hole.port());
  long took = 0;
  EXPECT_EQ(Failure, RunOnce(&probe, "127.0.0.1", "HTTP", &took));
  EXPECT_GE(took, 12900);
  EXPECT_LT(took, 15000);
}

TEST(HttpProbeBodyTest, AHundredMegabyteBodyIsNeverRead) {
  tovo_test::QtApplication();
  // Written by the script's thread and read by the test's, hence atomic.
  std::atomic<size_t> sent{0};
  TcpServer server([&sent](int fd) {
    probetest::ReadUntil(fd, "\r\n\r\n");
    // 104857600 is 100 times 1048576.
    probetest::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n");
    sent = probetest::SendEndlessly(fd, std::string(65536, 'x'));
  });
  HttpProbe probe(server.port());
  EXPECT_EQ(Success, RunOnce(&probe, "127.0.0.1", "HTTP"));  // The start-up's own memory.
  // Taken after a complete first run, so the growth measured is that of the second run alone.
  long before = probetest::ResidentBytes();
  EXPECT_EQ(Success, RunOnce(&probe, "127.0.0.1", "HTTP"));
  long after = probetest::ResidentBytes();
  // The limit is 16777216 bytes, under a sixth of the body, so a probe that kept the body in
  // memory would exceed it.
  EXPECT_LT(after - before, 16L << 20);
  // The count includes bytes the kernel accepted but the client never read, so the limit leaves
  // room for socket buffers and is not zero.
  EXPECT_LT(sent, 32u << 20) << "the server could not send the body";
}

// --- every probe --------------------------------------------------------

TEST(ProbeTargetTest, UnresolvableAndRefusedTargets) {
  tovo_test::QtApplication();
  // TCP and UDP ports are separate spaces, so each kind needs a port of its own.
  const uint16_t tcp_port = probetest::UnusedPort(SOCK_STREAM);
  const uint16_t udp_port = probetest::UnusedPort(SOCK_DGRAM);
  struct Case {
    const char* name;
    std::function<Probe*()> make;
    const char* kind;
    // The .invalid top-level domain is reserved and never resolves, so those rows do not depend on
    // a real name.
    const char* host;
    // A refused connection is NetworkError for XMPP and HTTPS but Failure for HTTP, and a UDP port
    // without a listener is Failure too. Callers can't treat the kinds alike here.
    ProbeResult expected;
  } const kCases[] = {
      {"xmpp_unresolvable", [] { return new XmppProbe(5222, kDomain); }, "XMPP",
       "nonexistent.invalid", HostNotFound},
      {"stun_unresolvable", [] { return new StunProbe(3478); }, "STUN", "nonexistent.invalid",
       HostNotFound},
      {"https_unresolvable", [] { return new HttpsProbe(443); }, "HTTPS", "nonexistent.invalid",
       HostNotFound},
      {"http_unresolvable", [] { return new HttpProbe(80); }, "HTTP", "nonexistent.invalid",
       HostNotFound},
      {"xmpp_refused", [=] { return new XmppProbe(tcp_port, kDomain); }, "XMPP", "127.0.0.1",
       NetworkError},
      {"https_refused", [=] { return new HttpsProbe(tcp_port); }, "HTTPS", "127.0.0.1",
       NetworkError},
      {"http_refused", [=] { return new HttpProbe(tcp_port); }, "HTTP", "127.0.0.1", Failure},
      {"stun_nothing_listening", [=] { return new StunProbe(udp_port); }, "STUN", "127.0.0.1",
       Failure},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Probe> probe(c.make());
    EXPECT_EQ(NotRun, probe->GetResult());
    EXPECT_EQ(c.expected, RunOnce(probe.get(), c.host, c.kind));
  }
}

TEST(ProbeLifetimeTest, DestroyingAProbeDuringARunWaitsForTheRun) {
  TcpServer server([](int fd) { probetest::DrainUntilClosed(fd); });
  // Outlives the probe below, whose run still notifies it while the destructor waits.
  RecordingNotifier notifier;
  auto start = Clock::now();
  {
    XmppProbe probe(server.port(), kDomain);
    probe.SetNotifier(&notifier);
    probe.Start("127.0.0.1");
    probe.Start("127.0.0.1");  // A second Start during the run is ignored.
  }
  // Start returns at once, so this time is spent in the probe's destructor, waiting for the silent
  // server's run to time out.
  EXPECT_GE(MsSince(start), 12900);
  // Checked without waiting: the notification must have come before the destructor returned.
  EXPECT_EQ(1, notifier.count());
  EXPECT_EQ(Failure, notifier.result());
  // One connection shows that the second Start opened none.
  EXPECT_EQ(1, server.accepted());
}

TEST(ProbeResultTest, TravelsInQueuedSignalsByItsName) {
  RegisterProbeResultMetaType();
  // QMetaType::type gives 0 for a name it doesn't know, and a queued connection can't carry such
  // an argument.
  EXPECT_NE(0, QMetaType::type("ProbeResult"));
  EXPECT_STREQ("NetworkError", ProbeResultName(NetworkError));
}

}  // namespace
