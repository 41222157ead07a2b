// The basic port allocator in the two-host rig (tests/testbed/p2prig.sh), in
// host A, against the rig's coturn with long-term credentials: candidates
// arrive in their phases on A's own addresses, the flags remove the ports
// they name, a second network gets its own sequence, writable connections
// teach the allocator its start phase, and the shaker tears connections down.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/network.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/tests/p2ptestchannel.h"
#include "net/p2p/base/udpport.h"
#include "net/p2p/client/basicportallocator.h"
#include "net/p2p/client/tests/allocatortestutil.h"
#include "net/p2p/client/tests/testportallocator.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using mox::logger::testing::LogCapture;
using p2p::testing::SessionRecorder;

// Runs allocator sessions on a thread that the test pumps itself, and judges them by the
// candidates a SessionRecorder collects and by the phase lines in the log. SetUp() reads the rig's
// addresses and the relay server's account, and StartSession() makes a session with its recorder
// and notes the start time. RunUntil() then handles messages until a condition holds. Where a test
// needs a writable connection, a Peer on host A's address exchanges candidates with one of the
// session's ports. Nothing posted to the thread is handled outside RunUntil() and Run(), so every
// wait has to go through them.
uint32_t Ip(const std::string& dotted) {
  netbase::SocketAddress a;
  a.SetIP(dotted, false);
  return a.ip();
}

class AllocatorRigTest : public testing::Test {
 protected:
  void SetUp() override {
    rig_ = tovo_test::ReadTestBedEnv("TOVO_RIG_ENV");
    // operator[] gives an empty string for a missing key, so a missing rig file and a missing
    // address both lead to the skip. The test body doesn't run then, but TearDown() still does,
    // with nothing to release.
    if (rig_["RIG_ADDR_A"].empty()) GTEST_SKIP() << "no rig (TOVO_RIG_ENV)";
    auto coturn = tovo_test::ReadEnvFile(rig_["RIG_COTURN_ENV"]);
    ASSERT_FALSE(coturn["COTURN_PORT"].empty());
    server_.address =
        netbase::SocketAddress(Ip(coturn["COTURN_HOST"]), atoi(coturn["COTURN_PORT"].c_str()));
    server_.username = coturn["COTURN_USER"];
    server_.password = coturn["COTURN_PASSWORD"];
    // Kept apart so that a test can search the log for it.
    password_ = server_.password;
    allocator_.reset(new p2p::testing::TestPortAllocator(&network_manager_, server_));
  }
  void TearDown() override {
    // Sessions come from the allocator and go before it. The second network is removed last, and
    // only if a test added it, so that the next test finds a single network again.
    sessions_.clear();
    allocator_.reset();
    if (second_network_) Rig("del-network a");
  }

  // Runs the rig's script with |args| (the rig's folder goes first).
  void Rig(const std::string& args) {
    // Puts the folder between the command and its arguments: "add-network a" becomes "<script>
    // add-network <folder> a". |args| must contain a space, because substr() throws without one,
    // and both environment variables must be set.
    const std::string cmd = std::string(getenv("TOVO_RIG_SCRIPT")) + " " + args.substr(0, args.find(' ')) +
                            " " + getenv("TOVO_RIG_DIR") + args.substr(args.find(' '));
    ASSERT_EQ(0, system(cmd.c_str())) << cmd;
  }

  // Handles messages until |done| holds or |ms| have passed. Get() waits at most 10 ms, so |done|
  // is looked at again even when no message arrives. The final call decides the result, so a
  // condition met by the last message still counts.
  bool RunUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < deadline) {
      netbase::Message msg;
      if (thread_.Get(&msg, 10)) thread_.Dispatch(&msg);
    }
    return done();
  }
  void Run(int ms) {
    // A condition that never holds makes this use up the whole time, for checks that something has
    // not happened.
    RunUntil([] { return false; }, ms);
  }

  // A new session of the allocator, gathering; its recorder is recorder().
  p2p::BasicPortAllocatorSession* StartSession(bool start_all = true) {
    auto* s = static_cast<p2p::BasicPortAllocatorSession*>(allocator_->CreateSession("rtp", "t"));
    sessions_.emplace_back(s);
    // The recorder is attached before GetInitialPorts(), so that it can't miss an early candidate,
    // and start_ is taken before it too, so that times count from the request.
    recorders_.emplace_back(new SessionRecorder(s, &thread_));
    start_ = thread_.Now();
    s->GetInitialPorts();
    if (start_all) s->StartGetAllPorts();
    return s;
  }
  SessionRecorder& recorder() { return *recorders_.back(); }
  // Milliseconds from start_ to |t|, or -1 for a candidate that never came, which then fails the
  // lower bounds in the tests. The unsigned subtraction survives a wrap of the 32-bit clock: a
  // start of 4294967290 and a |t| of 10 give 16.
  long Since(long t) { return t < 0 ? -1 : static_cast<long>(static_cast<uint32_t>(t) - start_); }
  // Passes over ports without a candidate, so callers may take candidates()[0] of the result. Null
  // if no port fits.
  p2p::Port* PortOf(p2p::BasicPortAllocatorSession* s, const std::string& type) {
    for (p2p::Port* p : s->ports()) {
      if (p->type() == type && !p->candidates().empty()) return p;
    }
    return nullptr;
  }
  // Looks at the latest session only, as recorder() is the last one made.
  bool Announced(const char* type, const char* proto, int n = 1) {
    return recorder().Count(type, proto) >= n;
  }

  std::map<std::string, std::string> rig_;
  p2p::testing::TurnServerConfig server_;
  std::string password_;
  // The thread is built on the socket server and current_ on the thread, so these three stay in
  // this order; they are destroyed in reverse.
  netbase::PhysicalSocketServer ss_;
  netbase::Thread thread_{&ss_};
  p2p::testing::ScopedCurrentThread current_{&thread_};
  netbase::NetworkManager network_manager_;
  std::unique_ptr<p2p::testing::TestPortAllocator> allocator_;
  // Recorders go before their sessions.
  std::vector<std::unique_ptr<p2p::BasicPortAllocatorSession>> sessions_;
  std::vector<std::unique_ptr<SessionRecorder>> recorders_;
  uint32_t start_ = 0;
  bool second_network_ = false;
};

TEST_F(AllocatorRigTest, CandidatesArriveInTheirPhasesOnTheHostsOwnAddress) {
  LogCapture log;
  StartSession();
  // Local TCP is the last of the four kinds to arrive, so once it is there the other times can be
  // read.
  ASSERT_TRUE(RunUntil([&] { return Announced("local", "tcp"); }, 10000)) << log.All();
  const uint32_t a = Ip(rig_["RIG_ADDR_A"]);
  const long udp = Since(recorder().FirstTime("local", "udp"));
  const long stun = Since(recorder().FirstTime("stun", "udp"));
  const long relay = Since(recorder().FirstTime("relay", "udp"));
  const long tcp = Since(recorder().FirstTime("local", "tcp"));
  printf("announced after GetInitialPorts: local udp %ld ms, stun %ld ms, relay %ld ms, tcp %ld ms\n",
         udp, stun, relay, tcp);
  EXPECT_LE(0, udp);
  EXPECT_LT(udp, 300);
  EXPECT_LE(0, stun);
  EXPECT_LT(stun, 800) << "coturn answers the binding request at step 0";
  EXPECT_GE(relay, 1000);
  EXPECT_LT(relay, 1800) << "the relay port is made at 1 s and allocates at once";
  EXPECT_GE(tcp, 2000);
  EXPECT_LT(tcp, 2400);
  for (const p2p::Candidate& c : recorder().All()) {
    SCOPED_TRACE(c.type() + "/" + c.protocol() + " " + c.address().ToString());
    EXPECT_NE(127u, c.address().ip() >> 24) << "a loopback candidate";
    if (c.type() == "local" || c.type() == "stun") {
      // The address that the STUN answer reports is host A's own: nothing between A and the server
      // translates it.
      EXPECT_EQ(a, c.address().ip());
    }
    if (c.type() == "relay") {
      // A relay candidate is an address on the relay server, not on this host.
      EXPECT_EQ(server_.address.ip(), c.address().ip());
    }
    EXPECT_EQ("rtp", c.name());
  }
  EXPECT_EQ(1, recorder().Count("relay", "udp"));
  const std::string net = "Jingle:Net[eth0:" + rig_["RIG_ADDR_A"] + "]: Allocation Phase=";
  EXPECT_TRUE(log.HasLine(net + "Udp (Step=0)")) << log.All();
  EXPECT_TRUE(log.HasLine(net + "Relay (Step=1)"));
  EXPECT_TRUE(log.HasLine(net + "Tcp (Step=2)"));
  // Waits for the last phase as well, so that the password search below covers the log up to
  // there.
  ASSERT_TRUE(RunUntil([&] { return log.Has("Allocation Phase=SslTcp (Step=3)"); }, 2000));
  // No credentials in the log.
  EXPECT_FALSE(log.Has(password_)) << "the relay password was logged";
}

// Which candidates each flag word removes: a single relay bit changes
// nothing; 0x6c is the product's word.
TEST_F(AllocatorRigTest, FlagsRemoveTheirCandidates) {
  struct Case {
    const char* name;
    uint32_t flags;
    int local_udp, stun, relay, local_tcp;
  };
  // The product's word 0x6c holds 0x04, which removes TCP, but only 0x20 and 0x40 of the relay
  // bits 0x70. As 0x10 is missing, the relay candidate stays.
  const Case kCases[] = {
      {"no udp", 0x01, 0, 1, 1, 1},        {"no stun", 0x02, 1, 0, 1, 1},
      {"no tcp", 0x04, 1, 1, 1, 0},        {"one relay bit", 0x10, 1, 1, 1, 1},
      {"all relay bits", 0x70, 1, 1, 0, 1}, {"the product's bits", 0x6c, 1, 1, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    allocator_->set_flags(c.flags);
    StartSession();
    // Local TCP arrives by 2400 ms at the latest in the test above. A fixed wait is needed because
    // a removed candidate gives no event to wait for.
    Run(2600);
    EXPECT_EQ(c.local_udp, recorder().Count("local", "udp"));
    EXPECT_EQ(c.stun, recorder().Count("stun", "udp"));
    EXPECT_EQ(c.relay, recorder().Count("relay", "udp"));
    EXPECT_EQ(c.local_tcp, recorder().Count("local", "tcp"));
    sessions_.clear();
    recorders_.clear();
  }
}

TEST_F(AllocatorRigTest, ASecondNetworkGetsItsOwnSequencePortsAndCandidates) {
  Rig("add-network a");
  // Tells TearDown() to remove the network again.
  second_network_ = true;
  LogCapture log;
  p2p::BasicPortAllocatorSession* s = StartSession();
  ASSERT_TRUE(RunUntil([&] { return Announced("local", "tcp", 2) && Announced("relay", "udp", 2); },
                       10000))
      << log.All();
  EXPECT_EQ(2u, s->sequence_count());
  const uint32_t a = Ip(rig_["RIG_ADDR_A"]), a2 = Ip(rig_["RIG_ADDR_A2"]);
  for (const char* type : {"local", "stun"}) {
    std::vector<uint32_t> ips;
    for (const p2p::Candidate& c : recorder().All()) {
      if (c.type() == type && c.protocol() == "udp") ips.push_back(c.address().ip());
    }
    // One from each network, in whichever order their sequences got there
    // (a STUN answer for the second network can come first).
    std::sort(ips.begin(), ips.end());
    std::vector<uint32_t> expected = {a, a2};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, ips) << type;
  }
  std::map<netbase::Network*, int> ports_per_network;
  for (p2p::Port* p : s->ports()) ++ports_per_network[p->network()];
  ASSERT_EQ(2u, ports_per_network.size());
  // Four ports per network, in line with the four kinds of candidate: local UDP, STUN, relay and
  // local TCP.
  for (const auto& entry : ports_per_network) EXPECT_EQ(4, entry.second) << entry.first->ToString();
  EXPECT_TRUE(log.Has("Jingle:Net[eth1:" + rig_["RIG_ADDR_A2"] + "]: Allocation Phase=Relay (Step=1)"));
}

// A peer on A's own address: its connection with one of the session's ports
// is made writable by the test transport channel.
class Peer {
 public:
  // Port 0 lets the system choose. port_ keeps a pointer to network_, which is therefore declared
  // before it. Connect() reads candidates()[0], so PrepareAddress() must have produced a candidate
  // by then.
  Peer(netbase::Thread* thread, uint32_t ip)
      : network_("peer", ip),
        port_(thread, nullptr, &network_, netbase::SocketAddress(ip, 0)),
        ours_(thread),
        theirs_(thread) {
    port_.set_name("rtp");
    port_.PrepareAddress();
    theirs_.AddPort(&port_);
  }
  // Gives each side the other's candidate: |ours_| gets the session's port and the peer's address,
  // |theirs_| the reverse. The connection becomes writable only while the thread is pumped.
  void Connect(p2p::Port* port, const p2p::Candidate& candidate) {
    ours_.AddPort(port);
    ours_.AddRemoteCandidate(port_.candidates()[0]);
    theirs_.AddRemoteCandidate(candidate);
  }
  bool Writable() { return ours_.Ready() != nullptr; }
  p2p::testing::TestTransportChannel& ours() { return ours_; }

 private:
  netbase::Network network_;
  p2p::UDPPort port_;
  p2p::testing::TestTransportChannel ours_;
  p2p::testing::TestTransportChannel theirs_;
};

TEST_F(AllocatorRigTest, WritableConnectionsTeachTheStartPhase) {
  const uint32_t a = Ip(rig_["RIG_ADDR_A"]);
  allocator_->set_flags(p2p::ALLOCATOR_NO_TCP);
  p2p::BasicPortAllocatorSession* first = StartSession();
  ASSERT_TRUE(RunUntil([&] { return Announced("relay", "udp"); }, 5000));
  Peer relay_peer(&thread_, a);
  p2p::Port* relay = PortOf(first, "relay");
  relay_peer.Connect(relay, relay->candidates()[0]);
  ASSERT_TRUE(RunUntil([&] { return relay_peer.Writable(); }, 10000))
      << "no writable connection through the relay";
  // Relay is phase 1, and a writable connection through it makes that the best phase so far.
  EXPECT_EQ(1, allocator_->best_phase());

  {
    LogCapture log;
    p2p::BasicPortAllocatorSession* second = StartSession();
    Run(100);
    const std::string net = "Jingle:Net[eth0:" + rig_["RIG_ADDR_A"] + "]: Allocation Phase=";
    EXPECT_TRUE(log.HasLine(net + "Udp (Step=0)")) << log.All();
    // With best phase 1 the new session runs UDP and relay together at step 0 instead of a second
    // apart.
    EXPECT_TRUE(log.HasLine(net + "Relay (Step=0)"));
    EXPECT_FALSE(log.Has("Allocation Phase=Tcp"));
    ASSERT_TRUE(RunUntil([&] { return Announced("local", "udp"); }, 2000));
    Peer local_peer(&thread_, a);
    p2p::Port* udp = PortOf(second, "local");
    local_peer.Connect(udp, udp->candidates()[0]);
    ASSERT_TRUE(RunUntil([&] { return local_peer.Writable(); }, 10000));
    // A writable local UDP connection lowers the best phase from 1 to 0.
    EXPECT_EQ(0, allocator_->best_phase());
  }
  LogCapture log;
  StartSession();
  // 100 ms is far below the second between two steps, so a relay phase in the log by now would
  // mean the phases still start together.
  Run(100);
  EXPECT_TRUE(log.Has("Allocation Phase=Udp (Step=0)"));
  EXPECT_FALSE(log.Has("Allocation Phase=Relay")) << "phases are spaced again";
  ASSERT_TRUE(RunUntil([&] { return log.Has("Allocation Phase=Relay (Step=1)"); }, 2000));
}

// A fixed delay in place of the session's own, so that the time of the shake is known.
int FiveSeconds() { return 5000; }

TEST_F(AllocatorRigTest, TheShakerDestroysConnectionsAndKeepsPorts) {
  LogCapture log;
  allocator_->set_flags(p2p::ALLOCATOR_ENABLE_SHAKER | p2p::ALLOCATOR_NO_TCP |
                        p2p::ALLOCATOR_NO_RELAY);
  // Done by hand instead of with StartSession(), because the delay has to be set before the
  // session starts gathering.
  auto* s = static_cast<p2p::BasicPortAllocatorSession*>(allocator_->CreateSession("rtp", "t"));
  sessions_.emplace_back(s);
  recorders_.emplace_back(new SessionRecorder(s, &thread_));
  s->set_shake_delay(&FiveSeconds);
  s->GetInitialPorts();
  s->StartGetAllPorts();
  ASSERT_TRUE(RunUntil([&] { return Announced("stun", "udp"); }, 2000));
  Peer peer(&thread_, Ip(rig_["RIG_ADDR_A"]));
  p2p::Port* udp = PortOf(s, "local");
  peer.Connect(udp, udp->candidates()[0]);
  // The two waits add up to at most 4500 ms, below the shake delay of 5000 ms, so the connection
  // exists when the shake comes.
  ASSERT_TRUE(RunUntil([&] { return peer.Writable(); }, 2500));
  const size_t ports = s->port_count();
  ASSERT_TRUE(RunUntil([&] { return log.Has(">>>>> SHAKE <<<<<"); }, 6000));
  // The log line counts 2 ports, but only the connection goes: the port count is the same
  // afterwards.
  EXPECT_TRUE(log.HasLine(">>>>> Destroying 2 ports and 1 connections")) << log.All();
  ASSERT_TRUE(RunUntil([&] { return udp->connection_count() == 0; }, 1000));
  EXPECT_EQ(ports, s->port_count());
}

}  // namespace
