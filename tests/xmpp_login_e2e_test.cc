// The XMPP client under its login pump against the test bed's Prosody:
// sign-in with STARTTLS, SASL PLAIN, bind and session; the failures each end
// in their error; a relay that resets the connection makes the pump
// reconnect on the same objects; a relay that refuses ends in
// STATE_CONNECT_ERROR after the attempts; the recorded traffic of a session
// builds the same trees wherever the parser's input is cut.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/base64.h"
#include "net/base/cryptstring.h"
#include "net/base/neterrors.h"
#include "net/base/secstatus.h"
#include "net/base/openssltls.h"
#include "net/base/proxyinfo.h"
#include "net/base/socketaddress.h"
#include "net/base/ssladapter.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "net/xmllite/tests/xmltestutil.h"
#include "net/xmllite/xmlbuilder.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmllite/xmlparser.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmpptask.h"
#include "tests/support/testbed_env.h"

namespace {

using jabber::XmppEngine;

// Runs the signalling thread (this test's main thread) until |done| or the
// deadline.
bool RunUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
  netbase::Thread* thread = netbase::Thread::Current();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    thread->ProcessMessages(20);
  }
  return true;
}

class StateRecorder : public XmppPumpNotify {
 public:
  // At STATE_CLOSED the client still exists while the receiver hears of it:
  // its error is read then.
  void OnStateChange(XmppEngine::State state) override {
    states.push_back(state);
    if (state == XmppEngine::STATE_CLOSED && pump && pump->client() && error == XmppEngine::ERROR_NONE)
      error = pump->client()->GetError(&subcode);
  }
  XmppPump* pump = nullptr;
  XmppEngine::Error error = XmppEngine::ERROR_NONE;
  int subcode = 0;
  bool Saw(XmppEngine::State state) const {
    for (XmppEngine::State s : states)
      if (s == state) return true;
    return false;
  }
  std::vector<XmppEngine::State> states;
};

// Claims every iq result whose id starts with "probe-"; stays registered.
class ProbeCatcher : public jabber::XmppTask {
 public:
  explicit ProbeCatcher(netbase::Task* parent)
      : jabber::XmppTask(parent, XmppEngine::LEVEL_FIRST) {}
  bool HandleStanza(const jabber::XmlElement* stanza) override {
    if (stanza->Name() != jabber::QN_IQ || stanza->Attr(jabber::QN_ID).rfind("probe-", 0) != 0)
      return false;
    ids.push_back(stanza->Attr(jabber::QN_ID));
    types.push_back(stanza->Attr(jabber::QN_TYPE));
    return true;
  }
  std::vector<std::string> ids;
  std::vector<std::string> types;

 protected:
  int ProcessStart() override { return STATE_BLOCKED; }
};

// A TCP relay on loopback between the client and Prosody, on a thread of
// its own. It can reset the connections it carries and stop accepting.
class Relay {
 public:
  explicit Relay(int upstream_port) : upstream_port_(upstream_port) {
    listener_ = netbase::testing::ListenOnLoopback(8, &port_);
    pipe(wake_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Relay() {
    Command('q');
    thread_.join();
    for (auto& p : pairs_) {
      close(p.first);
      close(p.second);
    }
    if (listener_ >= 0) close(listener_);
    close(wake_[0]);
    close(wake_[1]);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }
  int tls_resets() const { return tls_resets_; }
  // Resets every carried connection (RST to the client).
  void Reset() { Command('r'); }
  // Resets and closes the listening socket: new connections are refused.
  void ResetAndRefuse() { Command('x'); }
  // From now on every connection is reset (RST to the client) when the
  // client starts its TLS handshake, after the server's <proceed/>.
  void ResetDuringTls() { reset_in_tls_ = true; }

 private:
  void Command(char c) {
    std::unique_lock<std::mutex> lock(mu_);
    done_ = false;
    write(wake_[1], &c, 1);
    cv_.wait(lock, [this] { return done_; });
  }
  void Ack() {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  void ResetAll() {
    for (auto& p : pairs_) {
      linger lin{1, 0};
      setsockopt(p.first, SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
      close(p.first);
      close(p.second);
    }
    pairs_.clear();
  }
  void Loop() {
    char buf[16384];
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      for (auto& p : pairs_) {
        fds.push_back({p.first, POLLIN, 0});
        fds.push_back({p.second, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 1000) < 0) continue;
      if (fds[0].revents) {
        char c = 0;
        read(wake_[0], &c, 1);
        if (c == 'q') {
          Ack();
          return;
        }
        ResetAll();
        if (c == 'x' && listener_ >= 0) {
          close(listener_);
          listener_ = -1;
        }
        Ack();
        continue;
      }
      size_t i = 1;
      if (listener_ >= 0) {
        if (fds[1].revents & POLLIN) {
          int client = accept(listener_, nullptr, nullptr);
          int server = client >= 0 ? netbase::testing::ConnectToLoopback(upstream_port_) : -1;
          if (server >= 0) {
            pairs_.push_back({client, server});
            ++accepted_;
          } else if (client >= 0) {
            close(client);
          }
          continue;
        }
        i = 2;
      }
      for (size_t k = 0; k < pairs_.size(); ++k, i += 2) {
        bool dead = false;
        bool reset = false;
        for (int side = 0; side < 2; ++side) {
          if (!(fds[i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          int from = side == 0 ? pairs_[k].first : pairs_[k].second;
          int to = side == 0 ? pairs_[k].second : pairs_[k].first;
          ssize_t n = recv(from, buf, sizeof(buf), 0);
          if (side == 0 && n > 0 && proceeded_.count(pairs_[k].first)) {
            reset = true;  // The client's first TLS record.
            break;
          }
          if (side == 1 && n > 0 && reset_in_tls_ &&
              std::string(buf, static_cast<size_t>(n)).find("<proceed") != std::string::npos)
            proceeded_.insert(pairs_[k].first);
          if (n <= 0 || send(to, buf, n, MSG_NOSIGNAL) != n) dead = true;
        }
        if (reset) {
          linger lin{1, 0};
          setsockopt(pairs_[k].first, SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
          ++tls_resets_;
          dead = true;
        }
        if (dead) {
          proceeded_.erase(pairs_[k].first);
          close(pairs_[k].first);
          close(pairs_[k].second);
          pairs_.erase(pairs_.begin() + k);
          break;
        }
      }
    }
  }

  int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2];
  std::atomic<int> accepted_{0};
  std::atomic<bool> reset_in_tls_{false};
  std::atomic<int> tls_resets_{0};
  std::vector<std::pair<int, int>> pairs_;  // Relay thread only.
  std::set<int> proceeded_;  // Clients past the <proceed/>; relay thread only.
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

class XmppLoginE2eTest : public ::testing::Test {
 protected:
  // The server of the test bed signed in to: "PROSODY" or "EJABBERD".
  virtual std::string Server() const { return "PROSODY"; }

  void SetUp() override {
    const std::string server = Server();
    std::string name;
    for (char c : server) name += static_cast<char>(c - 'A' + 'a');
    bed_ = tovo_test::ReadServerEnv(name);
    if (bed_.empty()) GTEST_SKIP() << "no " << name << " in the test bed";
    // One set of names whatever the server: PROSODY_PORT or EJABBERD_PORT
    // is SERVER_PORT.
    std::map<std::string, std::string> own;
    for (const auto& entry : bed_)
      if (entry.first.rfind(server + "_", 0) == 0)
        own["SERVER_" + entry.first.substr(server.size() + 1)] = entry.second;
    bed_.insert(own.begin(), own.end());
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_["SERVER_CA_FILE"]);
    port_ = std::stoi(bed_["SERVER_PORT"]);
  }

  // The server's log line for a client whose connection ended.
  std::string DisconnectedLine() const {
    return Server() == "PROSODY" ? "Client disconnected" : "Closing c2s session for";
  }

  jabber::XmppClientSettings Settings(const std::string& jid_text, const std::string& password,
                                      int port) {
    jabber::Jid jid(jid_text);
    jabber::XmppClientSettings settings;
    settings.set_user(jid.node());
    settings.set_host(jid.domain());
    // A resource of its own: tests sign in as the same user at the same
    // time, and the server ends an older session when a resource repeats.
    settings.set_resource(::testing::UnitTest::GetInstance()->current_test_info()->name());
    netbase::InsecureCryptStringImpl secret(password);
    settings.set_pass(netbase::CryptString(secret));
    settings.set_use_tls(true);
    settings.set_server(netbase::SocketAddress("127.0.0.1", port));
    return settings;
  }

  // Starts alice's sign-in on |pump| to |port| (the server's, or a relay's in
  // front of it) with the socket of the login example, TLS on.
  void StartAliceLogin(XmppPump* pump, int port) {
    pump->DoLogin(Settings(bed_["ALICE_JID"], bed_["ALICE_PASSWORD"], port), new XmppSocket(true),
                  nullptr);
  }

  // Sends an iq get to the server with id |id|.
  void SendProbe(jabber::XmppClient* client, const std::string& id) {
    jabber::XmlElement iq(jabber::QN_IQ);
    iq.AddAttr(jabber::QN_TYPE, "get");
    iq.AddAttr(jabber::QN_TO, bed_["SERVER_DOMAIN"]);
    iq.AddAttr(jabber::QN_ID, id);
    iq.AddElement(new jabber::XmlElement(jabber::QN_VERSION_QUERY, true));
    EXPECT_EQ(jabber::RETURN_OK, client->SendStanza(&iq));
  }

  // True when some session that opened a stream to |domain| sent "<auth".
  // Prosody prefixes each line with its session's id; other tests sign in
  // at the same time, so only the sessions of |domain| count. ejabberd logs
  // each PLAIN attempt with its JID.
  bool AuthSentTo(const std::string& domain) {
    if (Server() == "EJABBERD") {
      std::ifstream in(bed_["SERVER_LOG"]);
      std::string line;
      while (std::getline(in, line)) {
        size_t at = line.find("c2s PLAIN authentication for ");
        if (at == std::string::npos) continue;
        std::string jid = line.substr(at + 29, line.find_first_of(" :", at + 29) - at - 29);
        if (jid.size() > domain.size() && jid.compare(jid.size() - domain.size() - 1,
                                                      domain.size() + 1, "@" + domain) == 0)
          return true;
      }
      return false;
    }
    std::ifstream in(bed_["SERVER_LOG"]);
    std::string line;
    std::vector<std::string> lines;
    std::vector<std::string> sessions;
    const std::string opening = "Client sent opening <stream:stream> to " + domain;
    while (std::getline(in, line)) {
      lines.push_back(line);
      if (line.find(opening) != std::string::npos) {
        // "Mon DD HH:MM:SS <session>\t...".
        size_t start = line.find(' ', line.find(':') + 6) + 1;
        sessions.push_back(line.substr(start, line.find('\t', start) - start));
      }
    }
    EXPECT_FALSE(sessions.empty()) << "no stream to " << domain << " in the server's log";
    for (const std::string& l : lines)
      for (const std::string& session : sessions)
        if (l.find(session) != std::string::npos && l.find("<auth") != std::string::npos)
          return true;
    return false;
  }

  int CountInLog(const std::string& part) { return CountInFile(bed_["SERVER_LOG"], part); }

  static int CountInFile(const std::string& path, const std::string& part) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }

  std::map<std::string, std::string> bed_;
  int port_ = 0;
};

// The sign-in paths that every server of the test bed must take alike.
class XmppServerE2eTest : public XmppLoginE2eTest,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Server() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Servers, XmppServerE2eTest, ::testing::Values("PROSODY", "EJABBERD"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "PROSODY" ? "Prosody" : "Ejabberd";
                         });

TEST_P(XmppServerE2eTest, SignsInAndExchangesAnIq) {
  StateRecorder recorder;
  XmppPump pump(&recorder);
  auto log = std::make_unique<mox::logger::testing::LogCapture>();  // Every level.
  StartAliceLogin(&pump, port_);
  ASSERT_TRUE(RunUntil([&] { return recorder.Saw(XmppEngine::STATE_OPEN) ||
                                    recorder.Saw(XmppEngine::STATE_CLOSED); }));
  ASSERT_EQ(XmppEngine::STATE_OPEN, recorder.states.back());
  // Neither the password nor the PLAIN credential made of it is logged.
  const std::string& password = bed_["ALICE_PASSWORD"];
  const std::string credential = netbase::Base64::Encode(
      std::string(1, '\0') + jabber::Jid(bed_["ALICE_JID"]).node() + std::string(1, '\0') +
      password);
  EXPECT_TRUE(log->Has("XmppSocket::Connect()"));
  EXPECT_FALSE(log->Has(password)) << log->All();
  EXPECT_FALSE(log->Has(credential));
  log.reset();
  EXPECT_EQ(XmppEngine::STATE_START, recorder.states.front());
  jabber::XmppClient* client = pump.client();
  EXPECT_EQ(bed_["ALICE_JID"] + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            client->jid().Str());
  EXPECT_TRUE(client->engine()->IsEncrypted());

  ProbeCatcher* catcher = new ProbeCatcher(client);
  catcher->Start();
  SendProbe(client, "probe-1");
  ASSERT_TRUE(RunUntil([&] { return !catcher->ids.empty(); }));
  EXPECT_EQ("result", catcher->types[0]);

  pump.DoDisconnect();
  EXPECT_TRUE(recorder.Saw(XmppEngine::STATE_CLOSED));
  EXPECT_EQ(nullptr, pump.client());
  // The server sees the stream end and the TCP connection close.
  EXPECT_TRUE(RunUntil([&] { return CountInLog(DisconnectedLine()) > 0; }, 5000));
}

TEST_F(XmppLoginE2eTest, DestroyingThePumpWhileSignedInClosesTheConnection) {
  StateRecorder recorder;
  int disconnects = CountInLog("Client disconnected");
  {
    XmppPump pump(&recorder);
    StartAliceLogin(&pump, port_);
    ASSERT_TRUE(RunUntil([&] { return recorder.Saw(XmppEngine::STATE_OPEN) ||
                                      recorder.Saw(XmppEngine::STATE_CLOSED); }));
    ASSERT_EQ(XmppEngine::STATE_OPEN, recorder.states.back());
    // No sign-out: the pump, its client, engine and socket go at once.
  }
  EXPECT_TRUE(RunUntil([&] { return CountInLog("Client disconnected") > disconnects; }, 5000));
}

struct FailureCase {
  const char* name;
  const char* jid_key;
  std::string password;
  bool refused_port;
  XmppEngine::Error error;
};

TEST_P(XmppServerE2eTest, FailuresEndInTheirErrors) {
  const FailureCase kCases[] = {
      {"wrong password", "ALICE_JID", "not-the-password", false, XmppEngine::ERROR_UNAUTHORIZED},
      {"unknown account", nullptr, "whatever", false, XmppEngine::ERROR_UNAUTHORIZED},
      {"certificate for another name", "WRONG_JID", bed_["WRONG_PASSWORD"], false,
       XmppEngine::ERROR_TLS},
      {"refused port", "ALICE_JID", bed_["ALICE_PASSWORD"], true, XmppEngine::ERROR_SOCKET},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string jid = c.jid_key ? bed_[c.jid_key] : "nobody@" + bed_["SERVER_DOMAIN"];
    int port = port_;
    if (c.refused_port) {
      // A port that was free a moment ago: nothing listens there.
      close(netbase::testing::BindLoopback(&port));
    }
    StateRecorder recorder;
    XmppPump pump(&recorder);
    recorder.pump = &pump;
    auto start = std::chrono::steady_clock::now();
    pump.DoLogin(Settings(jid, c.password, port), new XmppSocket(true), nullptr);
    ASSERT_TRUE(RunUntil([&] { return recorder.Saw(XmppEngine::STATE_CLOSED); }));
    XmppEngine::Error error = recorder.error;
    int subcode = recorder.subcode;
    EXPECT_EQ(c.error, error);
    EXPECT_FALSE(recorder.Saw(XmppEngine::STATE_OPEN));
    // Each ends at once, not at a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (c.refused_port) {
      EXPECT_EQ(10061, subcode);
    }
    if (c.error == XmppEngine::ERROR_UNAUTHORIZED) {
      // The log check below finds an authentication attempt where there
      // was one.
      EXPECT_TRUE(RunUntil([&] { return AuthSentTo(bed_["SERVER_DOMAIN"]); }, 5000));
    }
    if (c.error == XmppEngine::ERROR_TLS) {
      // The server never saw an authentication attempt.
      EXPECT_FALSE(AuthSentTo(bed_["SERVER_WRONG_DOMAIN"]));
      EXPECT_EQ(netbase::SEC_E_WRONG_PRINCIPAL, subcode) << netbase::SecStatusName(subcode);
    }
  }
}

struct ProxyCase {
  const char* name;
  bool right_password;
  bool opens;
};

// Through the test bed's tinyproxy: CONNECT with Basic authentication, then
// STARTTLS inside the tunnel, verified against the server's name as usual.
TEST_F(XmppLoginE2eTest, SignsInThroughAnHttpsProxy) {
  const ProxyCase kCases[] = {
      {"right proxy password", true, true},
      {"wrong proxy password", false, false},
  };
  for (const ProxyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    jabber::XmppClientSettings settings =
        Settings(bed_["ALICE_JID"], bed_["ALICE_PASSWORD"], port_);
    settings.set_proxy(netbase::PROXY_HTTPS);
    settings.set_proxy_host("127.0.0.1");
    settings.set_proxy_port(std::stoi(bed_["PROXY_PORT"]));
    settings.set_proxy_user(bed_["PROXY_USER"]);
    netbase::InsecureCryptStringImpl secret(c.right_password ? bed_["PROXY_PASSWORD"]
                                                             : "not-the-proxy-password");
    settings.set_proxy_pass(netbase::CryptString(secret));
    int tunnels = CountInFile(bed_["PROXY_LOG"], "Established connection to host");

    StateRecorder recorder;
    XmppPump pump(&recorder);
    recorder.pump = &pump;
    pump.DoLogin(settings, new XmppSocket(settings), nullptr);
    ASSERT_TRUE(RunUntil([&] { return recorder.Saw(XmppEngine::STATE_OPEN) ||
                                      recorder.Saw(XmppEngine::STATE_CLOSED); }));
    if (c.opens) {
      ASSERT_EQ(XmppEngine::STATE_OPEN, recorder.states.back());
      EXPECT_TRUE(pump.client()->engine()->IsEncrypted());
      EXPECT_EQ(tunnels + 1, CountInFile(bed_["PROXY_LOG"], "Established connection to host"));
      pump.DoDisconnect();
    } else {
      // The proxy refused the credentials: the login ends at once with the
      // access error, and nothing reached the server.
      EXPECT_EQ(XmppEngine::ERROR_SOCKET, recorder.error);
      EXPECT_EQ(10013, recorder.subcode);
      EXPECT_EQ(tunnels, CountInFile(bed_["PROXY_LOG"], "Established connection to host"));
    }
  }
}

TEST_F(XmppLoginE2eTest, ReconnectsAfterAResetOnTheSameObjects) {
  Relay relay(port_);
  StateRecorder recorder;
  XmppPump pump(&recorder);
  StartAliceLogin(&pump, relay.port());
  ASSERT_TRUE(RunUntil([&] { return recorder.Saw(XmppEngine::STATE_OPEN); }));
  jabber::XmppClient* client = pump.client();
  jabber::XmppEngine* engine = client->engine();
  ProbeCatcher* catcher = new ProbeCatcher(client);
  catcher->Start();

  recorder.states.clear();
  relay.Reset();
  ASSERT_TRUE(RunUntil([&] { return !recorder.states.empty(); }));
  EXPECT_EQ(XmppEngine::STATE_RECONNECT, recorder.states[0]);
  EXPECT_EQ(client, pump.client());
  EXPECT_EQ(engine, client->engine());
  EXPECT_EQ(2, relay.accepted());
  EXPECT_TRUE(engine->IsEncrypted());
  EXPECT_EQ(XmppEngine::STATE_OPEN, client->GetState());

  // The task registered before the reset still gets its stanzas.
  SendProbe(client, "probe-after");
  ASSERT_TRUE(RunUntil([&] { return !catcher->ids.empty(); }));
  EXPECT_EQ("probe-after", catcher->ids[0]);
  pump.DoDisconnect();
}

TEST_F(XmppLoginE2eTest, GivesUpWhenTheRelayRefuses) {
  Relay relay(port_);
  StateRecorder recorder;
  XmppPump pump(&recorder);
  StartAliceLogin(&pump, relay.port());
  ASSERT_TRUE(RunUntil([&] { return recorder.Saw(XmppEngine::STATE_OPEN); }));
  recorder.states.clear();
  mox::logger::testing::LogCapture log;
  relay.ResetAndRefuse();
  ASSERT_TRUE(RunUntil([&] { return !recorder.states.empty(); }));
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_CONNECT_ERROR}), recorder.states);
  // Three attempts, counted from 0, then the pump gives up.
  for (const char* count : {"0", "1", "2"}) {
    EXPECT_EQ(1, log.Count(std::string("Attempting to reconnect: ") + count)) << log.All();
  }
  EXPECT_EQ(0, log.Count("Attempting to reconnect: 3"));
  EXPECT_TRUE(log.Has("Failed to connect to the XMPP server after 3 retries"));
  EXPECT_EQ(1, relay.accepted());
  EXPECT_TRUE(pump.notify_enabled());
  EXPECT_EQ(0, pump.reconnect_count());
}

// A connection reset while a reconnection's TLS handshake runs is a socket
// error, not a certificate that failed: the pump counts the attempt and
// makes the next, instead of ending the session after the first.
TEST_F(XmppLoginE2eTest, ResetsDuringTheTlsHandshakeOfReconnectionsAreRetried) {
  Relay relay(port_);
  StateRecorder recorder;
  XmppPump pump(&recorder);
  recorder.pump = &pump;
  StartAliceLogin(&pump, relay.port());
  ASSERT_TRUE(RunUntil([&] { return recorder.Saw(XmppEngine::STATE_OPEN); }));
  recorder.states.clear();
  relay.ResetDuringTls();
  relay.Reset();
  ASSERT_TRUE(RunUntil([&] { return !recorder.states.empty(); }));
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_CONNECT_ERROR}), recorder.states);
  EXPECT_EQ(4, relay.accepted());  // The first connection and three attempts.
  EXPECT_EQ(3, relay.tls_resets());
}

// Records both directions of one connection as the client's socket carries
// them (after TLS, before any parsing).
class TrafficRecorder : public sigs::has_slots<> {
 public:
  void OnInput(const char* bytes, int len) { input.append(bytes, static_cast<size_t>(len)); }
  void OnOutput(const char* bytes, int len) { output.append(bytes, static_cast<size_t>(len)); }
  std::string input;
  std::string output;
};

// The documents of one direction: each stream header starts a new one, with
// the XML declaration written just before it.
std::vector<std::string> StreamDocuments(const std::string& bytes) {
  std::vector<size_t> starts;
  size_t previous = 0;
  for (size_t pos = bytes.find("<stream:stream"); pos != std::string::npos;
       pos = bytes.find("<stream:stream", pos + 1)) {
    size_t decl = bytes.rfind("<?xml", pos);
    starts.push_back(decl != std::string::npos && decl >= previous ? decl : pos);
    previous = pos + 1;
  }
  std::vector<std::string> documents;
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
    documents.push_back(bytes.substr(starts[i], end - starts[i]));
  }
  return documents;
}

// The tree built from |doc| handed to the parser in two pieces cut at
// |split|; "error" when the parser refused it. A stream may still be open,
// so the tree is read while the builder holds it.
std::string TreeWithSplit(const std::string& doc, size_t split) {
  jabber::XmlBuilder builder;
  jabber::XmlParser parser(&builder);
  if (!parser.Parse(doc.data(), split, false) ||
      !parser.Parse(doc.data() + split, doc.size() - split, false))
    return "error";
  return jabber::testutil::Canonical(builder.BuiltElement(), false);
}

// A real session with Prosody, recorded: STARTTLS, SASL, bind, session, a
// roster and a version query, presence and a message to the client itself
// with text that needs escaping. Every stream document of both directions
// builds the same tree wherever the bytes are cut.
TEST_F(XmppLoginE2eTest, RecordedSessionBuildsTheSameTreesAtEverySplit) {
  StateRecorder recorder;
  TrafficRecorder traffic;
  XmppPump pump(&recorder);
  StartAliceLogin(&pump, port_);
  pump.client()->SignalLogInput.connect(&traffic, &TrafficRecorder::OnInput);
  pump.client()->SignalLogOutput.connect(&traffic, &TrafficRecorder::OnOutput);
  ASSERT_TRUE(RunUntil([&] { return recorder.Saw(XmppEngine::STATE_OPEN) ||
                                    recorder.Saw(XmppEngine::STATE_CLOSED); }));
  ASSERT_EQ(XmppEngine::STATE_OPEN, recorder.states.back());
  jabber::XmppClient* client = pump.client();

  ProbeCatcher* catcher = new ProbeCatcher(client);
  catcher->Start();
  jabber::XmlElement roster(jabber::QN_IQ);
  roster.AddAttr(jabber::QN_TYPE, jabber::STR_GET);
  roster.AddAttr(jabber::QN_ID, "probe-roster");
  roster.AddElement(new jabber::XmlElement(jabber::QN_ROSTER_QUERY, true));
  EXPECT_EQ(jabber::RETURN_OK, client->SendStanza(&roster));
  SendProbe(client, "probe-version");

  jabber::XmlElement presence(jabber::QN_PRESENCE);
  presence.AddElement(new jabber::XmlElement(jabber::QN_SHOW));
  presence.AddText(jabber::STR_AWAY, 1);
  presence.AddElement(new jabber::XmlElement(jabber::QN_STATUS));
  presence.AddText("Wherefore art thou?", 1);
  EXPECT_EQ(jabber::RETURN_OK, client->SendStanza(&presence));

  const std::string body = "Art thou not Romeo & a \"Montague\"? <3 \xC3\xA9t\xC3\xA9 \xE2\x98\x83";
  jabber::XmlElement message(jabber::QN_MESSAGE);
  message.AddAttr(jabber::QN_TO, client->jid().Str());
  message.AddAttr(jabber::QN_TYPE, "chat");
  message.AddElement(new jabber::XmlElement(jabber::QN_BODY));
  message.AddText(body, 1);
  EXPECT_EQ(jabber::RETURN_OK, client->SendStanza(&message));
  ASSERT_TRUE(RunUntil([&] {
    return catcher->ids.size() == 2 &&
           traffic.input.find("</message>") != std::string::npos;
  }));
  const std::string jid = client->jid().Str();
  pump.DoDisconnect();

  // The client sees three streams (before TLS, before SASL, after it), and
  // sends as many.
  const struct {
    const char* name;
    std::vector<std::string> documents;
  } kDirections[] = {{"received", StreamDocuments(traffic.input)},
                     {"sent", StreamDocuments(traffic.output)}};
  for (const auto& direction : kDirections) {
    SCOPED_TRACE(direction.name);
    ASSERT_EQ(3u, direction.documents.size());
    for (const std::string& doc : direction.documents) {
      const std::string whole = TreeWithSplit(doc, doc.size());
      ASSERT_NE("error", whole);
      for (size_t split = 0; split < doc.size(); ++split) {
        // Compared without printing the trees: the sent side holds the
        // SASL credentials.
        ASSERT_TRUE(TreeWithSplit(doc, split) == whole) << "split at " << split << " of "
                                                        << doc.size();
      }
    }
  }
  // The trees hold what went over the wire: the bound JID and the message
  // that came back, unescaped.
  const std::string last = TreeWithSplit(StreamDocuments(traffic.input).back(), 0);
  EXPECT_NE(std::string::npos,
            last.find("<{urn:ietf:params:xml:ns:xmpp-bind}jid>#[" + jid + "]"));
  EXPECT_NE(std::string::npos, last.find("<{jabber:client}body>#[" + body + "]"));
  EXPECT_NE(std::string::npos, last.find("<{jabber:iq:roster}query"));
  const std::string sent = TreeWithSplit(StreamDocuments(traffic.output).back(), 0);
  EXPECT_NE(std::string::npos, sent.find("<{jabber:client}body>#[" + body + "]"));
}

}  // namespace
