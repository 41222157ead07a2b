// The port test's four probes against real servers of the test bed, as one
// table of outcomes: Prosody and ejabberd for XMPP, coturn for STUN, nginx
// with the test CA (TLS 1.3 with session tickets) for HTTP and HTTPS, TCP
// and UDP echoes, and openssl s_server peers with certificates the probe
// must refuse or answers it must not pass.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/diag/httpprobe.h"
#include "Desktop/diag/httpsprobe.h"
#include "Desktop/diag/probesocket.h"
#include "Desktop/diag/schannelsocket.h"
#include "Desktop/diag/stunprobe.h"
#include "Desktop/diag/tests/probeservers.h"
#include "Desktop/diag/tests/probetestutil.h"
#include "Desktop/diag/xmppprobe.h"
#include "net/base/openssltls.h"
#include "tests/support/testbed_env.h"

// Runs network probes against live servers and compares each single reported result with an
// expected one. The table-driven test builds a probe and its host name from a row, and the later
// tests start their own small peers; both hand the probe to one helper that starts it, waits and
// returns what the notifier heard. Server addresses and ports come from environment files named by
// variables. The trusted CA file is shared state that outlasts a probe, so it has to be set before
// a TLS probe runs.
extern char** environ;

namespace {

using probetest::RecordingNotifier;

// Reads the settings on each call and returns them by value, so callers can index the temporary
// with []; a missing key then gives an empty string.
std::map<std::string, std::string> Env(const char* variable) {
  return tovo_test::ReadTestBedEnv(variable);
}

// Text without a leading number, such as a missing setting, gives port 0, and the cast keeps only
// the low 16 bits, so "70000" would become 4464.
uint16_t Port(const std::string& text) { return static_cast<uint16_t>(std::atoi(text.c_str())); }

// One run: the outcome the notifier heard, once.
ProbeResult RunOnce(Probe* probe, const std::string& host) {
  // The notifier lives only in this call while the caller's probe lives on, which is why it is
  // detached again before the return.
  RecordingNotifier notifier;
  probe->SetNotifier(&notifier);
  probe->Start(host);
  probe->Wait();
  EXPECT_TRUE(notifier.WaitForOne(20000, dynamic_cast<HttpProbe*>(probe) != nullptr));
  probe->ClearNotifier();
  // Counted after the probe is detached, so a second notification that came in before then fails
  // the test too.
  EXPECT_EQ(1, notifier.count());
  return notifier.result();
}

// An openssl s_server of the test on |address| with netpeers' certificate,
// with |extra| options; stopped with the object.
class SServer {
 public:
  // Returns only once the server accepts connections or the wait has run out, so callers must
  // check ready() before using the port.
  SServer(const std::string& address, const std::string& extra) {
    std::string certs = Env("TOVO_NETPEERS_ENV")["CA_FILE"];
    // The certificate and key lie beside the CA file: "/x/ca.pem" becomes "/x", and then
    // "/x/server.pem".
    certs = certs.substr(0, certs.rfind('/'));
    port_ = probetest::UnusedPort(SOCK_STREAM);
    std::string accept = address + ":" + std::to_string(port_);
    std::string cert = certs + "/server.pem", key = certs + "/server.key";
    std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-accept", accept,
                                     "-cert", cert, "-key", key};
    // The extra text becomes one single argument; it is not split at spaces.
    if (!extra.empty()) args.push_back(extra);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete by now and must stay
    // alive and unchanged until the spawn.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server gets no terminal input and its standard output is dropped, while its standard
    // error still reaches the test's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ready_ = WaitForPort(address);
  }
  ~SServer() {
    // The guard matters because pid_ starts as -1, and kill(-1) would signal every process the
    // user may signal. The waitpid reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  // Tries a plain TCP connect until one succeeds or ten seconds have passed. The connection is
  // closed at once, without a handshake.
  bool WaitForPort(const std::string& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each attempt takes a new socket, since the state of one whose connect failed is
      // unspecified.
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
      ::close(fd);
      if (up) return true;
      // With -1 there is no descriptor to watch, so this is only a short pause between attempts.
      probetest::WaitReadable(-1, 50);
    }
    return false;
  }
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
};

struct Row {
  // Also used as the last part of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  // Makes the probe and names the host; may set up what the row needs.
  std::function<std::unique_ptr<Probe>(std::string* host)> make;
  ProbeResult expected;
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }
// GoogleTest finds this through the namespace of Row and prints the name in place of the object's
// raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The address to connect to and the XMPP domain are separate: the host is the loopback, while the
// domain goes to the probe's constructor.
std::unique_ptr<Probe> Xmpp(const char* server, std::string* host) {
  tovo_test::XmppServerBed bed = tovo_test::ReadXmppServerBed(server);
  *host = "127.0.0.1";
  return std::unique_ptr<Probe>(new XmppProbe(bed.port, bed.domain));
}

std::unique_ptr<Probe> Nginx(bool tls, std::string* host) {
  auto env = Env("TOVO_HTTP_ENV");
  // Set for plain HTTP as well, and it replaces whatever an earlier row left behind.
  netbase::SetTrustedCaFile(env["NGINX_CA_FILE"]);
  *host = tls ? env["NGINX_TLS_NAME"] : env["NGINX_HOST"];
  if (tls) return std::unique_ptr<Probe>(new HttpsProbe(Port(env["NGINX_TLS13_PORT"])));
  return std::unique_ptr<Probe>(new HttpProbe(Port(env["NGINX_PORT"])));
}

uint16_t EchoPort() { return Port(Env("TOVO_NETPEERS_ENV")["ECHO_PORT"]); }

// The host is a name and not an address because the certificate is checked against it. The expired
// row trusts the CA, so that its failure comes from the date and not from an unknown issuer.
std::unique_ptr<Probe> NetpeersTls(const char* port_key, bool trust_ca, std::string* host) {
  auto env = Env("TOVO_NETPEERS_ENV");
  netbase::SetTrustedCaFile(trust_ca ? env["CA_FILE"] : std::string());
  *host = "localhost";
  return std::unique_ptr<Probe>(new HttpsProbe(Port(env[port_key])));
}

uint16_t CoturnPort() { return Port(Env("TOVO_COTURN_ENV")["COTURN_PORT"]); }

// The factories run inside the test body, not when the table is built, so no settings are read and
// no CA is changed before a row's turn.
const Row kRows[] = {
    {"xmpp_prosody", [](std::string* h) { return Xmpp("prosody", h); }, Success},
    {"xmpp_ejabberd", [](std::string* h) { return Xmpp("ejabberd", h); }, Success},
    {"stun_coturn",
     [](std::string* h) {
       *h = "127.0.0.1";
       return std::unique_ptr<Probe>(new StunProbe(CoturnPort()));
     },
     Success},
    {"http_nginx", [](std::string* h) { return Nginx(false, h); }, Success},
    {"https_nginx", [](std::string* h) { return Nginx(true, h); }, Success},
    {"xmpp_tcp_echo",
     [](std::string* h) {
       *h = "127.0.0.1";
       return std::unique_ptr<Probe>(new XmppProbe(EchoPort(), "probe.test"));
     },
     Failure},
    {"http_tcp_echo",
     [](std::string* h) {
       *h = "127.0.0.1";
       return std::unique_ptr<Probe>(new HttpProbe(EchoPort()));
     },
     Failure},
    {"https_tcp_echo",
     [](std::string* h) {
       *h = "localhost";
       // No CA is set here: the echo sends the probe's own TLS greeting back, so no handshake can
       // complete whichever CA an earlier row left.
       return std::unique_ptr<Probe>(new HttpsProbe(EchoPort()));
     },
     Failure},
    {"https_expired_certificate",
     [](std::string* h) { return NetpeersTls("TLS_EXPIRED_PORT", true, h); }, Failure},
    {"https_untrusted_certificate",
     [](std::string* h) { return NetpeersTls("TLS_PORT", false, h); }, Failure},
    {"https_nginx_without_its_ca",
     [](std::string* h) {
       auto probe = Nginx(true, h);
       // Must follow the call to Nginx, which sets the CA itself; in the other order the row would
       // be the same as https_nginx and succeed.
       netbase::SetTrustedCaFile(std::string());
       return probe;
     },
     Failure},
};

class ProbeRowTest : public ::testing::TestWithParam<Row> {};

TEST_P(ProbeRowTest, Outcome) {
  tovo_test::QtApplication();
  std::string host;
  // Done in its own statement because make fills in host, which the next line reads; the order of
  // evaluation within one call's arguments is not fixed.
  std::unique_ptr<Probe> probe = GetParam().make(&host);
  EXPECT_EQ(GetParam().expected, RunOnce(probe.get(), host));
}

INSTANTIATE_TEST_SUITE_P(TestBed, ProbeRowTest, ::testing::ValuesIn(kRows), RowName);

// s_server -www answers "HTTP/1.0 200 ok", which is not the service's
// answer; s_server on 127.0.0.2 has a certificate for 127.0.0.1 and
// localhost, not for the address the probe was given.
TEST(ProbeSServerTest, HttpsRefusesOtherAnswersAndNames) {
  tovo_test::QtApplication();
  netbase::SetTrustedCaFile(Env("TOVO_NETPEERS_ENV")["CA_FILE"]);
  struct Case {
    const char* name;
    const char* address;
    const char* option;
    const char* host;
  } const kCases[] = {
      {"www_answers_http_1_0", "127.0.0.1", "-www", "localhost"},
      {"wrong_name", "127.0.0.2", "-www", "127.0.0.2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SServer server(c.address, c.option);
    // Without this check a server that never came up would also give Failure, and the case would
    // pass for the wrong reason.
    ASSERT_TRUE(server.ready());
    HttpsProbe probe(server.port());
    EXPECT_EQ(Failure, RunOnce(&probe, c.host));
  }
}

// nginx speaks TLS 1.3 and sends session tickets after the handshake: the
// probe's pass above read past them.
TEST(ProbeNginxTest, NginxSpeaksTls13WithSessionTickets) {
  auto env = Env("TOVO_HTTP_ENV");
  // The shell's printf turns the escapes into real line ends. As -ign_eof keeps s_client open
  // after its input ends, it is the "Connection: close" that lets the server finish the exchange
  // and the read loop below reach its end.
  std::string command = "printf 'GET / HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n' |"
                        " openssl s_client -connect 127.0.0.1:" + env["NGINX_TLS13_PORT"] +
                        " -servername localhost -CAfile " + env["NGINX_CA_FILE"] +
                        " -ign_eof 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, out);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), out)) > 0) text.append(buf, n);
  pclose(out);
  EXPECT_NE(std::string::npos, text.find("TLSv1.3")) << text;
  EXPECT_NE(std::string::npos, text.find("New Session Ticket")) << text;
  EXPECT_NE(std::string::npos, text.find("HTTP/1.1 200 OK")) << text;

  netbase::SetTrustedCaFile(env["NGINX_CA_FILE"]);
  int fd = probesocket::MakeSocket(SOCK_STREAM);
  sockaddr_in a;
  ASSERT_TRUE(probesocket::ResolveFirstIpv4("127.0.0.1", Port(env["NGINX_TLS13_PORT"]), &a));
  ASSERT_TRUE(probesocket::ConnectWithin(fd, a, 5000));
  {
    // The inner block destroys the TLS object before the descriptor under it is closed.
    SchannelSocket tls(fd);
    tls.SetTargetName(L"localhost");
    // The deadline is a point in time, not a duration, so it is set just before the handshake.
    tls.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_EQ(0, tls.Connect());
    EXPECT_EQ("TLSv1.3", tls.protocol());
  }
  probesocket::CloseSocket(fd);
}

// A UDP echo returns the request itself (type 0x0001): no pass. A relay in
// front of coturn that first sends a success from another port: only
// coturn's answer, from the target's port, counts.
TEST(ProbeStunTest, EchoFailsAndAStrayAheadOfCoturnIsPassedOver) {
  probetest::UdpServer echo([](int fd, int, const sockaddr_in& from, const std::string& d) {
    probetest::UdpServer::SendTo(fd, from, d);
  });
  StunProbe echo_probe(echo.port());
  EXPECT_EQ(Failure, RunOnce(&echo_probe, "127.0.0.1"));

  sockaddr_in coturn;
  ASSERT_TRUE(probesocket::ResolveFirstIpv4("127.0.0.1", CoturnPort(), &coturn));
  int upstream = probesocket::MakeSocket(SOCK_DGRAM);
  // For each request the relay sends the forged success first, then asks coturn through a socket
  // of its own and passes the real answer back from the port the probe addressed.
  probetest::UdpServer relay([&](int fd, int stray, const sockaddr_in& from, const std::string& d) {
    std::string fake = d;
    // Turns the type 0x0001 (binding request) into 0x0101 (binding success). The rest, with the
    // transaction ID, stays as the probe sent it, so the ID alone cannot give the stray away.
    if (fake.size() >= 2) fake[0] = 0x01, fake[1] = 0x01;
    probetest::UdpServer::SendTo(stray, from, fake);
    probetest::UdpServer::SendTo(upstream, coturn, d);
    // If coturn stays silent the relay sends nothing more, and the probe is left with only the
    // stray, so the expected Success depends on the real answer.
    if (!probetest::WaitReadable(upstream, 2000)) return;
    char answer[2048];
    ssize_t n = ::recv(upstream, answer, sizeof(answer), 0);
    // The length is passed explicitly because the answer is binary and may hold zero bytes.
    if (n > 0) probetest::UdpServer::SendTo(fd, from, std::string(answer, n));
  });
  StunProbe relay_probe(relay.port());
  EXPECT_EQ(Success, RunOnce(&relay_probe, "127.0.0.1"));
  probesocket::CloseSocket(upstream);
}

}  // namespace
