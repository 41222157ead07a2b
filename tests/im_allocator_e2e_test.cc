// The port allocator of a signed-in IM session, end to end. In the two-host
// rig (tests/testbed/p2prig.sh), from host A: the session signs in to the
// rig's Prosody, which hands out the rig's coturn and its credentials as the
// service's relay list; the session manager's allocator gathers a host and
// a relay candidate on A's own address, and the relay password never reaches
// the log. A test user's allocator takes coturn as its STUN server from the
// public jingle-info instead. On the main test bed's Prosody and ejabberd,
// which have no relay list, the allocator goes on with the host's ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/jingleinfoallocatorconfig.h"
#include "libmoxxmpp/moxturnportallocator.h"
#include "libmoxxmpp/p2pnetworkmanager.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/testportallocator.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/p2p/client/basicportallocator.h"
#include "net/xmpp/constants.h"
#include "tests/support/rawstanza.h"
#include "tests/support/tcprelay.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using Clock = std::chrono::steady_clock;
using mox::logger::testing::LogCapture;
using tovo_test::RunOn;

// What one allocator session announced, waited for from the test's thread.
class Gatherer : public sigs::has_slots<> {
 public:
  void OnCandidates(p2p::PortAllocatorSession*, const std::vector<p2p::Candidate>& candidates) {
    std::lock_guard<std::mutex> hold(mu_);
    for (const p2p::Candidate& c : candidates) candidates_.push_back(c);
    cv_.notify_all();
  }
  // Waits up to |ms| for a candidate of |type| over udp; its address text.
  std::string WaitFor(const std::string& type, int ms) {
    std::unique_lock<std::mutex> hold(mu_);
    std::string found;
    cv_.wait_until(hold, Clock::now() + std::chrono::milliseconds(ms), [&] {
      for (const p2p::Candidate& c : candidates_) {
        if (c.type() == type && c.protocol() == "udp") found = c.address().ToString();
      }
      return !found.empty();
    });
    return found;
  }
  int Count(const std::string& type) {
    std::lock_guard<std::mutex> hold(mu_);
    int n = 0;
    for (const p2p::Candidate& c : candidates_) n += c.type() == type;
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<p2p::Candidate> candidates_;
};

// One IM session signed in to |server|:|port| as |jid|; its manager's
// allocator gathers on the manager's worker.
class AllocatorClient {
 public:
  AllocatorClient(const std::string& jid, const std::string& password, const std::string& server,
                  int port, const std::string& marker, const std::string& resource = ResourceName())
      : recorder_(std::make_shared<mox::testing::SessionRecorder>()) {
    session_ = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession(resource));
    session_->Subscribe(recorder_);
    session_->SetTestDomainMarker(marker);
    session_->SetLoginInfo(jid, server, static_cast<uint16_t>(port), password);
    session_->SignIn();
    opened_ = recorder_->WaitFor("Opened");
    RunOn(session_->GetXmppThread(), [&] {
      p2p::SessionManager* manager = session_->session_manager();
      if (!manager) return;
      allocator_ = manager->port_allocator();
      worker_ = manager->worker_thread();
    });
  }
  ~AllocatorClient() {
    if (worker_) {
      RunOn(worker_, [&] {
        sessions_.clear();
        gatherers_.clear();
      });
    }
    session_->SignOut();
    recorder_->WaitFor("Closed");
    mox::testing::ReleaseSession(&session_);
  }
  static std::string ResourceName() {
    return std::string("alloc-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  bool opened() const { return opened_ && allocator_ && worker_; }
  p2p::PortAllocator* allocator() { return allocator_; }
  netbase::Thread* worker() { return worker_; }
  mox::SessionImpl* session() { return session_.get(); }

  // A new allocator session gathering on the worker; null when refused.
  Gatherer* Gather(p2p::BasicPortAllocatorSession** out = nullptr) {
    Gatherer* gatherer = nullptr;
    RunOn(worker_, [&] {
      p2p::PortAllocatorSession* s = allocator_->CreateSession("rtp", "call");
      if (!s) return;
      sessions_.emplace_back(s);
      gatherers_.emplace_back(new Gatherer);
      gatherer = gatherers_.back().get();
      s->SignalCandidatesReady.connect(gatherer, &Gatherer::OnCandidates);
      s->GetInitialPorts();
      s->StartGetAllPorts();
      if (out) *out = static_cast<p2p::BasicPortAllocatorSession*>(s);
    });
    return gatherer;
  }

 private:
  std::shared_ptr<mox::testing::SessionRecorder> recorder_;
  std::shared_ptr<mox::SessionImpl> session_;
  bool opened_ = false;
  p2p::PortAllocator* allocator_ = nullptr;  // XMPP thread's; read on the worker.
  netbase::Thread* worker_ = nullptr;
  // Worker thread only; gatherers go after their sessions.
  std::vector<std::unique_ptr<Gatherer>> gatherers_;
  std::vector<std::unique_ptr<p2p::PortAllocatorSession>> sessions_;
};

// Waits up to |ms| until the test allocator's factory of |c| has saved
// STUN addresses; those.
std::vector<netbase::SocketAddress> WaitForSavedStuns(AllocatorClient* c, int ms) {
  auto* factory = static_cast<JingleInfoAllocatorConfigFactory*>(
      static_cast<TestPortAllocator*>(c->allocator())->config_factory());
  std::vector<netbase::SocketAddress> stuns;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (stuns.empty() && Clock::now() < deadline) {
    std::string token;
    std::vector<std::string> hosts;
    RunOn(c->worker(), [&] { factory->GetConfigInfo(&token, &hosts, &stuns); });
    if (stuns.empty()) std::this_thread::yield();
  }
  return stuns;
}

class RigAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = tovo_test::ReadTestBedEnv("TOVO_RIG_ENV");
    if (rig_["RIG_ADDR_A"].empty()) GTEST_SKIP() << "no rig (TOVO_RIG_ENV)";
    prosody_ = tovo_test::ReadEnvFile(rig_["RIG_PROSODY_ENV"]);
    coturn_ = tovo_test::ReadEnvFile(rig_["RIG_COTURN_ENV"]);
    ASSERT_FALSE(prosody_["PROSODY_PORT"].empty());
    ASSERT_FALSE(coturn_["COTURN_PASSWORD"].empty());
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(prosody_["PROSODY_CA_FILE"]);
  }
  std::unique_ptr<AllocatorClient> SignIn(const std::string& marker) {
    std::unique_ptr<AllocatorClient> c(new AllocatorClient(
        prosody_["ALICE_JID"], prosody_["ALICE_PASSWORD"], prosody_["PROSODY_HOST"],
        std::stoi(prosody_["PROSODY_PORT"]), marker));
    EXPECT_TRUE(c->opened());
    return c;
  }

  std::map<std::string, std::string> rig_, prosody_, coturn_;
};

TEST_F(RigAllocatorTest, TheSessionsAllocatorGathersAHostAndARelayCandidate) {
  LogCapture log;
  std::unique_ptr<AllocatorClient> alice = SignIn(mox::SessionImpl::kDefaultTestDomainMarker);
  ASSERT_TRUE(alice->opened());
  ASSERT_NE(nullptr, dynamic_cast<MoxTurnPortAllocator*>(alice->allocator()));
  EXPECT_EQ(0x6cu, alice->allocator()->flags());
  EXPECT_TRUE(log.Has("Using mox turn port allocator", 2));
  EXPECT_TRUE(log.Has("Found the following network adapters:", 2));
  EXPECT_TRUE(log.Has("Network[0] = ", 2));
  Gatherer* g = alice->Gather();
  ASSERT_NE(nullptr, g);
  const std::string host = g->WaitFor("local", 10000);
  EXPECT_EQ(rig_["RIG_ADDR_A"], host.substr(0, host.find(':')));
  // The relay's own address, allocated with the credentials the server
  // handed out.
  const std::string relay = g->WaitFor("relay", 15000);
  EXPECT_EQ(coturn_["COTURN_HOST"], relay.substr(0, relay.find(':'))) << log.All();
  EXPECT_TRUE(log.Has("Created new port configuration:", 2));
  // The relay's user name is a credential as its password is: its length only.
  EXPECT_TRUE(log.Has(
      "username=    (" + std::to_string(coturn_["COTURN_USER"].size()) + " characters)", 2));
  EXPECT_FALSE(log.Has(coturn_["COTURN_USER"])) << log.All();
  // 0x6c: no relay over TCP, though the server lists one.
  EXPECT_TRUE(log.Has("\tudp=" + coturn_["COTURN_HOST"] + ":" + coturn_["COTURN_PORT"], 2));
  EXPECT_FALSE(log.Has("\ttcp="));
  EXPECT_FALSE(log.Has(coturn_["COTURN_PASSWORD"]));
  ASSERT_FALSE(coturn_["COTURN_MAGIC_COOKIE"].empty());
  EXPECT_FALSE(log.Has(coturn_["COTURN_MAGIC_COOKIE"]));
}

TEST_F(RigAllocatorTest, APausedAllocatorGathersNothingUntilResumed) {
  LogCapture log;
  std::unique_ptr<AllocatorClient> alice = SignIn(mox::SessionImpl::kDefaultTestDomainMarker);
  ASSERT_TRUE(alice->opened());
  alice->session()->GetMediaPortAllocator()->SetRelayFlag(true);
  EXPECT_EQ(nullptr, alice->Gather());
  EXPECT_TRUE(log.Has("Port allocator is paused. Can't create session: name=rtp, session=call", 3));
  alice->session()->PausePortAllocator(false);
  Gatherer* g = alice->Gather();
  ASSERT_NE(nullptr, g);
  EXPECT_FALSE(g->WaitFor("relay", 15000).empty());
}

// A user of a test domain: the test allocator, whose factory keeps the
// server's public jingle-info; its sessions use coturn as a STUN server
// and never a relay.
TEST_F(RigAllocatorTest, ATestUserGetsStunFromThePublicJingleInfo) {
  LogCapture log;
  std::unique_ptr<AllocatorClient> alice = SignIn(prosody_["PROSODY_DOMAIN"]);
  ASSERT_TRUE(alice->opened());
  EXPECT_TRUE(log.Has("Using test port allocator (no relay support yet)", 2));
  TestPortAllocator* allocator = dynamic_cast<TestPortAllocator*>(alice->allocator());
  ASSERT_NE(nullptr, allocator);
  EXPECT_EQ(0x7cu, allocator->flags());
  EXPECT_EQ("durorur", allocator->user_agent());
  std::vector<netbase::SocketAddress> stuns = WaitForSavedStuns(alice.get(), 10000);
  ASSERT_EQ(1u, stuns.size());
  EXPECT_EQ(coturn_["COTURN_HOST"] + ":" + coturn_["COTURN_PORT"], stuns[0].ToString());
  Gatherer* g = alice->Gather();
  ASSERT_NE(nullptr, g);
  const std::string stun = g->WaitFor("stun", 10000);
  EXPECT_EQ(rig_["RIG_ADDR_A"], stun.substr(0, stun.find(':'))) << log.All();
  EXPECT_EQ(0, g->Count("relay"));
}

// Host A's adapters as the allocators see them: veth pairs of the test's
// own whose hardware addresses carry VirtualBox's and VMware's prefixes are
// skipped, a neighbour of VMware's prefix is kept, and so is A's own link;
// an adapter on a 0.x address is skipped as odd.
TEST_F(RigAllocatorTest, VirtualAndOddAdaptersOfTheHostAreSkipped) {
  struct Case {
    const char* name;
    const char* mac;
    const char* address;
    const char* log;  // Null: kept.
  };
  const Case kCases[] = {
      {"tvbox", "08:00:27:aa:bb:01", "10.77.1.2", "Ignoring virtual network adapter: Net[tvbox:10.77.1.2]"},
      {"tvmware", "00:50:56:aa:bb:02", "10.77.2.2", "Ignoring virtual network adapter: Net[tvmware:10.77.2.2]"},
      {"tnear", "00:50:57:aa:bb:03", "10.77.3.2", nullptr},
      {"todd", "02:00:00:aa:bb:04", "0.77.4.2", "Ignoring network adapter for odd ip address: Net[todd:0.77.4.2]"},
  };
  auto sh = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  for (const Case& c : kCases) {
    const std::string n = c.name;
    ASSERT_TRUE(sh("ip link add " + n + " type veth peer name " + n + "p && ip link set " + n +
                   " address " + c.mac + " && ip addr add " + c.address + "/24 dev " + n +
                   " && ip link set " + n + " up && ip link set " + n + "p up"))
        << n;
  }
  LogCapture log;
  P2PNetworkManager manager;
  std::vector<netbase::Network*> networks;
  manager.GetNetworks(networks);
  std::vector<std::string> names;
  for (netbase::Network* n : networks) names.push_back(n->name());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool kept = std::find(names.begin(), names.end(), c.name) != names.end();
    EXPECT_EQ(c.log == nullptr, kept);
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log, 2)) << log.All();
    }
  }
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "eth0"));
  for (const Case& c : kCases) sh(std::string("ip link del ") + c.name);
}

// Waits up to |ms| until |s|, a TURN allocator's session, has given its
// one configuration to the base.
bool WaitForConfiguration(AllocatorClient* c, p2p::BasicPortAllocatorSession* s, int ms) {
  MoxTurnPortAllocatorSession* turn = static_cast<MoxTurnPortAllocatorSession*>(s);
  bool done = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done && Clock::now() < deadline) {
    RunOn(c->worker(), [&] { done = turn->configuration_done() && s->config_count() > 0; });
    if (!done) std::this_thread::yield();
  }
  return done;
}

// How the rig's Prosody answers the relay-list queries, until the end of
// the scope: "silent", "error", "late <seconds>".
class ServerMode {
 public:
  ServerMode(const std::string& file, const std::string& mode) : file_(file) {
    std::ofstream(file_, std::ios::trunc) << mode << "\n";
  }
  ~ServerMode() { std::remove(file_.c_str()); }

 private:
  const std::string file_;
};

// A server that says nothing, says no, or answers after the session's
// time-out: the session goes on with the host's ports, with the cause in
// the log, and a late answer changes nothing.
TEST_F(RigAllocatorTest, WithoutARelayListInTimeTheSessionHasTheHostPorts) {
  struct Case {
    const char* mode;
    int min_ms, max_ms;  // When the configuration came, from the query.
    const char* log;
  };
  const Case kCases[] = {
      {"silent", 9000, 15000, "No relay list (no answer in time); allocating host ports only"},
      {"error", 0, 5000, "No relay list (the server answered an error); allocating host ports only"},
      {"late 12", 9000, 15000, "No relay list (no answer in time); allocating host ports only"},
  };
  const std::string mode_file = prosody_["PROSODY_JINGLEINFO_MODE_FILE"];
  ASSERT_FALSE(mode_file.empty());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    ServerMode mode(mode_file, c.mode);
    LogCapture log;
    std::unique_ptr<AllocatorClient> alice = SignIn(mox::SessionImpl::kDefaultTestDomainMarker);
    ASSERT_TRUE(alice->opened());
    p2p::BasicPortAllocatorSession* s = nullptr;
    const auto asked = Clock::now();
    Gatherer* g = alice->Gather(&s);
    ASSERT_NE(nullptr, g);
    ASSERT_TRUE(WaitForConfiguration(alice.get(), s, 20000)) << log.All();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    EXPECT_GE(waited, c.min_ms);
    EXPECT_LT(waited, c.max_ms);
    EXPECT_TRUE(log.Has(c.log, 3)) << log.All();
    const std::string host = g->WaitFor("local", 10000);
    EXPECT_EQ(rig_["RIG_ADDR_A"], host.substr(0, host.find(':')));
    if (std::string(c.mode).find("late") == 0) {
      // The answer leaves the server 12 s after the query; well after it
      // the session still has its one configuration and no relay.
      EXPECT_TRUE(g->WaitFor("relay", 16000 - static_cast<int>(waited)).empty());
      int configs = 0;
      RunOn(alice->worker(), [&] { configs = s->config_count(); });
      EXPECT_EQ(1, configs);
    }
    EXPECT_EQ(0, g->Count("relay"));
    EXPECT_EQ(0, g->Count("stun"));
  }
}

// A test user's call placed right after sign-in, before the factory's
// first answer (held back by the server), gathers the host's own ports; a
// later one gets a server-reflexive candidate from coturn.
TEST_F(RigAllocatorTest, ATestUserBeforeTheFirstAnswerHasTheHostPorts) {
  ServerMode mode(prosody_["PROSODY_JINGLEINFO_MODE_FILE"], "late 3");
  LogCapture log;
  std::unique_ptr<AllocatorClient> alice = SignIn(prosody_["PROSODY_DOMAIN"]);
  ASSERT_TRUE(alice->opened());
  Gatherer* early = alice->Gather();
  ASSERT_NE(nullptr, early);
  const std::string host = early->WaitFor("local", 10000);
  EXPECT_EQ(rig_["RIG_ADDR_A"], host.substr(0, host.find(':'))) << log.All();
  EXPECT_TRUE(log.Has("No STUN server known (no jingle-info saved yet); allocating host ports only",
                      3))
      << log.All();
  std::vector<netbase::SocketAddress> stuns = WaitForSavedStuns(alice.get(), 10000);
  ASSERT_EQ(1u, stuns.size());
  EXPECT_EQ(0, early->Count("stun"));
  Gatherer* later = alice->Gather();
  ASSERT_NE(nullptr, later);
  const std::string stun = later->WaitFor("stun", 10000);
  EXPECT_EQ(rig_["RIG_ADDR_A"], stun.substr(0, stun.find(':'))) << log.All();
}

// The main test bed's servers have no relay list: Prosody answers the query
// "service-unavailable", ejabberd does not know it. The TURN allocator's
// session then builds a configuration of host ports only.
class NoRelayListTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoRelayListTest, TheAllocatorGoesOnWithTheHostsPorts) {
  tovo_test::XmppServerBed bed = tovo_test::ReadXmppServerBed(GetParam());
  if (bed.port == 0) GTEST_SKIP() << "the test bed's " << GetParam() << " is not running";
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(bed.ca);
  LogCapture log;
  AllocatorClient alice(bed.alice, bed.alice_password, "127.0.0.1", bed.port,
                        mox::SessionImpl::kDefaultTestDomainMarker);
  ASSERT_TRUE(alice.opened());
  p2p::BasicPortAllocatorSession* s = nullptr;
  ASSERT_NE(nullptr, alice.Gather(&s));
  ASSERT_TRUE(WaitForConfiguration(&alice, s, 15000)) << log.All();
  EXPECT_TRUE(log.Has("Error retrieving JingleInfo", 4));
  EXPECT_TRUE(log.Has("No relay list (the server answered an error); allocating host ports only", 3));
  EXPECT_FALSE(log.Has("Created new port configuration:"));
}

INSTANTIATE_TEST_SUITE_P(Servers, NoRelayListTest, ::testing::Values("prosody", "ejabberd"));

// The answer to the iq of one id that a session sent, kept beyond the
// task that caught it (the client's task tree deletes that).
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::string xml;  // Guarded; empty until it came.

  // Waits up to |ms| for it; its text, or empty.
  std::string Wait(int ms) {
    std::unique_lock<std::mutex> hold(mu);
    cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return !xml.empty(); });
    return xml;
  }
};

class AnswerCatcher : public MoxXmppTask {
 public:
  AnswerCatcher(MoxXmppTaskParent* parent, const std::string& id, std::shared_ptr<Answer> answer)
      : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), id_(id), answer_(answer) {}

 protected:
  bool HandleStanza(const jabber::XmlElement* stanza) override {
    if (stanza->Name() != jabber::QN_IQ || stanza->Attr(jabber::QN_ID) != id_) return false;
    std::lock_guard<std::mutex> hold(answer_->mu);
    answer_->xml = stanza->Str();
    answer_->cv.notify_all();
    return true;
  }
  int ProcessStart() override { return STATE_BLOCKED; }

 private:
  const std::string id_;
  const std::shared_ptr<Answer> answer_;
};

// Calls |command| of the test bed's ejabberd HTTP API on loopback |port|
// with the JSON object |json|; the reply's status line, or empty.
std::string EjabberdApi(int port, const std::string& command, const std::string& json) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  timeval wait = {30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
    const std::string request = "POST /api/" + command +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(json.size()) + "\r\n\r\n" + json;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[1024];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// A push of the public jingle-info is the server's alone. A test user
// (whose session keeps the public jingle-info) of the main test bed's
// server gets one from the server itself (Prosody's module sends it after
// the sign-in's query; ejabberd through its HTTP API): consumed, logged
// with its type, its STUN server not taken. One from another resource of
// the same account is refused: it gets an error back and no line.
class PublicPushTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PublicPushTest, OnlyTheServerMayPush) {
  const std::string server = GetParam();
  tovo_test::XmppServerBed bed = tovo_test::ReadXmppServerBed(server);
  if (bed.port == 0) GTEST_SKIP() << "the test bed's " << server << " is not running";
  std::map<std::string, std::string> env = tovo_test::ReadServerEnv(server);
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(bed.ca);
  const std::string kTaken = "JingleInfo request result type was set";
  const std::string resource = "alloc-push-" + server;
  LogCapture log;
  std::unique_ptr<ServerMode> mode;
  if (server == "prosody") {
    ASSERT_FALSE(env["PROSODY_JINGLEINFO_MODE_FILE"].empty());
    mode.reset(new ServerMode(env["PROSODY_JINGLEINFO_MODE_FILE"], "push " + resource));
  }
  AllocatorClient alice(bed.alice, bed.alice_password, "127.0.0.1", bed.port, bed.domain, resource);
  ASSERT_TRUE(alice.opened());
  ASSERT_NE(nullptr, dynamic_cast<TestPortAllocator*>(alice.allocator()));
  const std::string full = alice.session()->GetBoundJid();
  ASSERT_FALSE(full.empty());
  if (server == "ejabberd") {
    ASSERT_FALSE(env["EJABBERD_API_PORT"].empty());
    const std::string stanza = "<iq type='set' id='push-by-server' from='" + bed.domain +
                               "' to='" + full +
                               "'><query xmlns='legacy:jingleinfo'><stun><server host='192.0.2.1' "
                               "udp='3478'/></stun></query></iq>";
    EXPECT_NE(std::string::npos,
              EjabberdApi(std::stoi(env["EJABBERD_API_PORT"]), "send_stanza",
                          "{\"from\":\"" + bed.domain + "\",\"to\":\"" + full +
                              "\",\"stanza\":\"" + stanza + "\"}")
                  .find(" 200"));
  }
  for (int i = 0; i < 1000 && log.Count(kTaken, 4) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(1, log.Count(kTaken, 4)) << log.All();
  mode.reset();
  // What the factory saved came from the answers alone (none here).
  std::string token;
  std::vector<std::string> hosts;
  std::vector<netbase::SocketAddress> stuns;
  auto* factory = static_cast<JingleInfoAllocatorConfigFactory*>(
      static_cast<TestPortAllocator*>(alice.allocator())->config_factory());
  RunOn(alice.worker(), [&] { factory->GetConfigInfo(&token, &hosts, &stuns); });
  EXPECT_TRUE(stuns.empty());

  // The same account's other resource pushes to this one.
  AllocatorClient other(bed.alice, bed.alice_password, "127.0.0.1", bed.port,
                        mox::SessionImpl::kDefaultTestDomainMarker, resource + "-other");
  ASSERT_TRUE(other.opened());
  auto answer = std::make_shared<Answer>();
  RunOn(other.session()->GetXmppThread(), [&] {
    (new AnswerCatcher(other.session(), "push-by-resource", answer))->Start();
  });
  tovo_test::SendRaw(other.session()->shared_from_this(),
                     "<iq xmlns='jabber:client' type='set' id='push-by-resource' to='" + full +
                         "'><query xmlns='legacy:jingleinfo'><stun><server host='192.0.2.2' "
                         "udp='3478'/></stun></query></iq>");
  const std::string got = answer->Wait(10000);
  EXPECT_NE(std::string::npos, got.find("type=\"error\"")) << got;
  EXPECT_EQ(1, log.Count(kTaken, 4)) << log.All();
}

INSTANTIATE_TEST_SUITE_P(Servers, PublicPushTest, ::testing::Values("prosody", "ejabberd"));

// The test bed's Prosody behind a relay of the test's own, which holds back
// the server's answers from the moment the client has signed in.
class SilentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_ = tovo_test::ReadXmppServerBed("prosody");
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's Prosody is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_.ca);
    relay_.reset(new tovo_test::TcpRelay(bed_.port));
  }
  // |jid| signed in through the relay, whose answers then stop; null when
  // the sign-in failed.
  std::unique_ptr<AllocatorClient> SignInSilenced(const std::string& jid,
                                                  const std::string& password) {
    std::unique_ptr<AllocatorClient> c(new AllocatorClient(
        jid, password, "127.0.0.1", relay_->port(), mox::SessionImpl::kDefaultTestDomainMarker));
    if (!c->opened()) return nullptr;
    relay_->BlackHoleCurrentToClient();
    return c;
  }

  tovo_test::XmppServerBed bed_;
  std::unique_ptr<tovo_test::TcpRelay> relay_;
};

// The relay-list query's own time, at real speed: the server's answers are
// dropped on the way, and after 10 s the session goes on with host ports.
TEST_F(SilentServerTest, NoAnswerInTenSecondsLeavesTheHostPorts) {
  LogCapture log;
  std::unique_ptr<AllocatorClient> client = SignInSilenced(bed_.bob, bed_.bob_password);
  ASSERT_NE(nullptr, client);
  AllocatorClient& alice = *client;
  p2p::BasicPortAllocatorSession* s = nullptr;
  const auto asked = Clock::now();
  ASSERT_NE(nullptr, alice.Gather(&s));
  ASSERT_TRUE(WaitForConfiguration(&alice, s, 20000)) << log.All();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_GE(waited.count(), 9000);
  EXPECT_LT(waited.count(), 15000);
  EXPECT_TRUE(log.Has("No relay list (no answer in time); allocating host ports only", 3));
  // The stream is dead both ways now: end it at once.
  relay_->Reset();
}

// The stream closes while the relay-list query is out (the server's
// answers held back, then the connection reset). The IM session signs in
// again on the same client, so the query's task lives on: the client ends
// the lost query with an error of its own, or, when the query was not yet
// on the stream, the task's time-out comes. Either way the session goes on
// with the host's ports. (A client session that closes for good does it at
// once: the TURN allocator's unit tests.)
TEST_F(SilentServerTest, AStreamClosedDuringTheQueryStillLeavesTheHostPorts) {
  LogCapture log;
  std::unique_ptr<AllocatorClient> client = SignInSilenced(bed_.carol, bed_.carol_password);
  ASSERT_NE(nullptr, client);
  AllocatorClient& alice = *client;
  p2p::BasicPortAllocatorSession* s = nullptr;
  ASSERT_NE(nullptr, alice.Gather(&s));
  const auto asked = Clock::now();
  // The query is out: the session asked for it on the worker, and the XMPP
  // thread has sent it.
  MoxTurnPortAllocatorSession* turn = static_cast<MoxTurnPortAllocatorSession*>(s);
  bool pending = false;
  while (!pending && Clock::now() - asked < std::chrono::seconds(5)) {
    RunOn(alice.worker(), [&] { pending = turn->jingle_info_pending(); });
  }
  ASSERT_TRUE(pending);
  RunOn(alice.session()->GetXmppThread(), [] {});
  relay_->Reset();
  ASSERT_TRUE(WaitForConfiguration(&alice, s, 20000)) << log.All();
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(15));
  EXPECT_TRUE(
      log.Has("No relay list (the server answered an error); allocating host ports only", 3) ||
      log.Has("No relay list (no answer in time); allocating host ports only", 3))
      << log.All();
}

}  // namespace
