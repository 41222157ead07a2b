/*
 * Drives the port allocator and its sessions on a test clock and checks which ports, candidates,
 * sequences and log lines come out at which time. The fixture owns the fake network, two silent
 * servers, the allocator, the session and a recorder. A test creates a session, asks it for
 * initial ports, starts it, moves the clock with Run or handles what is queued with Pump, then
 * compares counts. Small subclasses of the session and of the configuration service feed in
 * configurations or observe them. Order matters in the tests: an allocator is configured before
 * its session is created, and a session goes before its allocator.
 */
#include "net/p2p/client/basicportallocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/p2p/base/tests/p2ptestchannel.h"
#include "net/p2p/base/tests/p2ptestutil.h"
#include "net/p2p/base/udpport.h"
#include "net/p2p/client/tests/allocatortestutil.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::FakeNetworkManager;
using testing::RawPeer;
using testing::ScopedCurrentThread;
using testing::SessionRecorder;

class AllocatorTest : public testing::PortTestBase {
 protected:
  // Both server addresses are copied into members because the allocator is given pointers to them,
  // and a test passes null to leave one out.
  AllocatorTest() : current_(&thread_), stun_peer_(&ss_), relay_peer_(&ss_) {
    network_manager_.Add("eth0", testing::kLoopback);
    stun_address_ = stun_peer_.address();
    relay_address_ = relay_peer_.address();
  }
  // The session was created from the allocator and goes first. Resetting both here also ends them
  // while the network manager, the peers and the recorder, which are members, still exist.
  ~AllocatorTest() override {
    session_.reset();
    allocator_.reset();
  }

  // An allocator with the given addresses (either may be null), flags and a
  // session of it, already asked for its initial ports.
  void MakeSession(netbase::SocketAddress* stun, netbase::SocketAddress* relay, uint32_t flags = 0,
                   AllocatorConfigFactory* factory = nullptr) {
    // This deletes the previous allocator before NewSession replaces the session, so a test that
    // calls MakeSession again resets session_ first.
    allocator_.reset(new BasicPortAllocator(&network_manager_, factory, stun, relay));
    // Set before NewSession, so the session is created with the flags already in place.
    allocator_->set_flags(flags);
    NewSession();
  }
  void NewSession() {
    // The recorder holds a raw pointer to the old session, so it is dropped before that session is
    // replaced.
    recorder_.reset();
    session_.reset(
        static_cast<BasicPortAllocatorSession*>(allocator_->CreateSession("rtp", "test")));
    // Attached before GetInitialPorts, so that ports announced during the first Pump are recorded
    // too.
    recorder_.reset(new SessionRecorder(session_.get(), &thread_));
    session_->GetInitialPorts();
    Pump();
  }
  BasicPortAllocatorSession* session() { return session_.get(); }
  // The session's ports of |type|.
  int Ports(const std::string& type) {
    int n = 0;
    for (Port* p : session_->ports()) n += p->type() == type;
    return n;
  }
  // The steps at which the session's (only) sequence logged each phase.
  std::vector<int> LoggedSteps(const LogCapture& log) {
    // The result is in the fixed order Udp, Relay, Tcp, SslTcp, with -1 for a phase that has no
    // log line at steps 0 to 9. A session that logs one phase per step gives {0, 1, 2, 3}. With
    // several sequences in the log the highest step would win, hence the limit to one sequence.
    std::vector<int> steps;
    for (const char* phase : {"Udp", "Relay", "Tcp", "SslTcp"}) {
      int step = -1;
      for (int s = 0; s < 10; ++s) {
        // "Phase=" directly before the name keeps Tcp from matching the SslTcp line.
        if (log.Has(std::string("Allocation Phase=") + phase + " (Step=" + std::to_string(s) +
                    ")"))
          step = s;
      }
      steps.push_back(step);
    }
    return steps;
  }

  ScopedCurrentThread current_;
  FakeNetworkManager network_manager_;
  RawPeer stun_peer_;   // Silent: a STUN server that never answers.
  RawPeer relay_peer_;  // Silent relay server.
  netbase::SocketAddress stun_address_;
  netbase::SocketAddress relay_address_;
  std::unique_ptr<BasicPortAllocator> allocator_;
  std::unique_ptr<BasicPortAllocatorSession> session_;
  std::unique_ptr<SessionRecorder> recorder_;
};

TEST_F(AllocatorTest, PhasesRunOneSecondApartWithTheirLogLines) {
  LogCapture log;
  MakeSession(&stun_address_, &relay_address_);
  session()->StartGetAllPorts();
  // Step 0 already ran inside MakeSession, but Pump leaves the clock alone, so this is also the
  // time at which the first ports were announced.
  const uint32_t start = clock_.now;
  const std::string net = "Jingle:Net[eth0:127.0.0.1]: ";
  EXPECT_TRUE(log.HasLine(net + "Allocation Phase=Udp (Step=0)")) << log.All();
  EXPECT_TRUE(log.HasLine("Creating allocator for network: eth0 adapter"));
  // The check is on the sum: two direct ports exist before any time has passed.
  EXPECT_EQ(2, Ports("local") + Ports("stun"));
  // 990 ms and then 20 more bracket the step at 1000 ms: nothing may be logged at 990, and the
  // phase must be there at 1010. The later one-second runs keep the same 10 ms of slack.
  Run(990);
  EXPECT_FALSE(log.Has("Allocation Phase=Relay"));
  Run(20);
  EXPECT_TRUE(log.HasLine(net + "Allocation Phase=Relay (Step=1)"));
  EXPECT_EQ(1, Ports("relay"));
  Run(1000);
  EXPECT_TRUE(log.HasLine(net + "Allocation Phase=Tcp (Step=2)"));
  // The TCP port was ready before tcp was enabled: enabling it announced it.
  EXPECT_EQ(1, recorder_->Count("local", "tcp"));
  EXPECT_NEAR(2000, static_cast<long>(recorder_->FirstTime("local", "tcp") - start), 20);
  Run(1000);
  EXPECT_TRUE(log.HasLine(net + "Allocation Phase=SslTcp (Step=3)"));
  EXPECT_EQ(1, recorder_->Count("local", "udp"));
  EXPECT_EQ(0u, recorder_->FirstTime("local", "udp") - start);
  EXPECT_EQ(1u, session()->sequence_count());
  // A running sequence keeps stepping but no phase runs twice.
  Run(3000);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), LoggedSteps(log));
  EXPECT_EQ(1, log.Count("Allocation Phase=Tcp"));
}

// The schedule of start phases, and Stop/Start in the middle of the phases.
TEST_F(AllocatorTest, StartPhaseSchedule) {
  // learnt is the phase recorded from an earlier connection, and steps holds the step at which
  // each phase is expected, in the order LoggedSteps returns.
  struct Case {
    const char* name;
    int learnt;  // -1: nothing learnt.
    netbase::ProxyType proxy;
    int stop_after_ms;  // Stop this long after the start, and Start 5 s later; 0: never.
    std::vector<int> steps;  // Udp, Relay, Tcp, SslTcp.
  };
  // Phases up to the start phase share step 0 and the rest follow one per step, so a phase p runs
  // at step max(0, p - start). With 2 learnt, Udp, Relay and Tcp run at 0 and SslTcp at 3 - 2 = 1.
  // An https or unknown proxy acts like a learnt 1, a socks proxy changes nothing, and a learnt
  // phase wins over the proxy: 0 learnt behind an https proxy still gives {0, 1, 2, 3}.
  const Case kCases[] = {
      {"nothing learnt", -1, netbase::PROXY_NONE, 0, {0, 1, 2, 3}},
      {"socks proxy", -1, netbase::PROXY_SOCKS5, 0, {0, 1, 2, 3}},
      {"https proxy", -1, netbase::PROXY_HTTPS, 0, {0, 0, 1, 2}},
      {"unknown proxy", -1, netbase::PROXY_UNKNOWN, 0, {0, 0, 1, 2}},
      {"learnt 0 behind a proxy", 0, netbase::PROXY_HTTPS, 0, {0, 1, 2, 3}},
      {"learnt 1", 1, netbase::PROXY_NONE, 0, {0, 0, 1, 2}},
      {"learnt 2", 2, netbase::PROXY_NONE, 0, {0, 0, 0, 1}},
      {"learnt 3", 3, netbase::PROXY_NONE, 0, {0, 0, 0, 0}},
      {"stopped after Relay", -1, netbase::PROXY_NONE, 1500, {0, 1, 2, 3}},
      {"stopped before Relay", -1, netbase::PROXY_NONE, 500, {0, 1, 2, 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // MakeSession does not fit here: the learnt phase and the proxy have to be on the allocator
    // before the session is created, since step 0 runs as soon as the initial ports are asked for.
    allocator_.reset(
        new BasicPortAllocator(&network_manager_, nullptr, &stun_address_, &relay_address_));
    if (c.learnt >= 0) allocator_->RecordConnectedPhase(c.learnt);
    netbase::ProxyInfo proxy;
    proxy.type = c.proxy;
    proxy.address = netbase::SocketAddress(testing::kLoopback, 9);  // Never reached here.
    allocator_->set_proxy("agent", proxy);
    NewSession();
    session()->StartGetAllPorts();
    const uint32_t start = clock_.now;
    if (c.stop_after_ms) {
      Run(c.stop_after_ms);
      session()->StopGetAllPorts();
      // Five seconds would be enough for every remaining phase, so an unchanged step shows that a
      // stopped sequence does not advance.
      const int steps_before = session()->sequences()[0]->step();
      Run(5000);
      EXPECT_EQ(steps_before, session()->sequences()[0]->step()) << "stepped while stopped";
      session()->StartGetAllPorts();
    }
    // The longest remainder is three steps, or 3000 ms, so 4100 ms completes the phases in every
    // row. The count of one per phase below also shows that Start after Stop repeats none of them.
    Run(4100);
    EXPECT_EQ(c.steps, LoggedSteps(log)) << log.All();
    for (const char* phase : {"Udp", "Relay", "Tcp", "SslTcp"})
      EXPECT_EQ(1, log.Count(std::string("Allocation Phase=") + phase)) << phase;
    if (c.stop_after_ms) {
      // The Tcp phase came one second per remaining step after the Start.
      const long tcp = recorder_->FirstTime("local", "tcp") - start;
      // Stopped at 1500, Relay has run and Tcp is the next step: 1500 + 5000 + 1000 = 7500.
      // Stopped at 500, Relay still comes first: 500 + 5000 + 2000 = 7500. The part of a second
      // that had passed before the stop is not credited.
      const long expected = c.stop_after_ms + 5000 + (c.stop_after_ms < 1000 ? 2000 : 1000);
      EXPECT_NEAR(expected, tcp, 20);
    }
    // The next case replaces the allocator, so this session has to be gone by then.
    session_.reset();
    Pump();
  }
}

// Which ports each flag word removes; only all three relay bits remove relay
// ports. 0x6c is what the product sets.
TEST_F(AllocatorTest, FlagsRemovePorts) {
  // The four counts are the ports expected once all phases have run. Local udp and local tcp are
  // kept apart because both report the type "local".
  struct Case {
    const char* name;
    uint32_t flags;
    int local_udp, stun, relay, local_tcp;
    const char* log_line;  // Expected, or null.
  };
  // 0x6c is 0x04 + 0x08 + 0x20 + 0x40. It contains the tcp bit, so the local tcp port goes, but
  // lacks 0x10, so one of the three relay bits is missing and the relay port stays. 0x77 is 0x70
  // plus the udp, stun and tcp bits, which leaves nothing.
  const Case kCases[] = {
      {"none", 0x00, 1, 1, 1, 1, nullptr},
      {"no udp", 0x01, 0, 1, 1, 1, "Direct UDP connections disabled"},
      {"no stun", 0x02, 1, 0, 1, 1, "STUN-mapped UDP connections disabled"},
      {"no tcp", 0x04, 1, 1, 1, 0, "TCP connections disabled"},
      {"no relay udp alone", 0x10, 1, 1, 1, 1, nullptr},
      {"no relay tcp alone", 0x20, 1, 1, 1, 1, nullptr},
      {"no relay ssltcp alone", 0x40, 1, 1, 1, 1, nullptr},
      {"two relay bits", 0x30, 1, 1, 1, 1, nullptr},
      {"all relay bits", 0x70, 1, 1, 0, 1, "Relay UDP connections disabled"},
      {"the product's bits", 0x6c, 1, 1, 1, 0, "TCP connections disabled"},
      {"everything off", 0x77, 0, 0, 0, 0, "Relay UDP connections disabled"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    MakeSession(&stun_address_, &relay_address_, c.flags);
    session()->StartGetAllPorts();
    // The steps come at 1000, 2000 and 3000 ms, so 3100 ms covers the last of them.
    Run(3100);
    EXPECT_EQ(c.local_udp + c.local_tcp, Ports("local"));
    EXPECT_EQ(c.stun, Ports("stun"));
    EXPECT_EQ(c.relay, Ports("relay"));
    int tcp_ports = 0;
    // A local tcp port is told from a udp one by the protocol of its first candidate. The size
    // test comes first because a port without candidates has no element 0.
    for (Port* p : session()->ports()) tcp_ports += p->type() == "local" && p->candidates().size() &&
                                                    p->candidates()[0].protocol() == "tcp";
    EXPECT_EQ(c.local_tcp, tcp_ports);
    EXPECT_EQ(c.local_udp, recorder_->Count("local", "udp"));
    EXPECT_EQ(c.local_tcp, recorder_->Count("local", "tcp"));
    if (c.log_line) {
      EXPECT_TRUE(log.HasLine(c.log_line)) << log.All();
    }
    // Checked for every row, so the rows without an expected line, or with another one, also fail
    // if relay is reported as disabled while its port is expected.
    EXPECT_FALSE(c.relay == 1 && log.Has("Relay UDP connections disabled"));
    session_.reset();
    Pump();
  }
}

TEST_F(AllocatorTest, NoAddressesNoFactoryGivesNoSequence) {
  MakeSession(nullptr, nullptr);
  session()->StartGetAllPorts();
  Run(2000);
  EXPECT_EQ(0u, session()->config_count());
  EXPECT_EQ(0u, session()->sequence_count());
  EXPECT_EQ(0u, session()->port_count());
  // Nothing is posted again once no configuration is left.
  EXPECT_EQ(netbase::kForever, thread_.GetDelay());
}

TEST_F(AllocatorTest, RelayAddressWithoutStunAddressStillGetsAConfiguration) {
  LogCapture log;
  MakeSession(nullptr, &relay_address_);
  session()->StartGetAllPorts();
  // Past the step at 1000 ms, in which the relay port is made.
  Run(1100);
  ASSERT_EQ(1u, session()->config_count());
  EXPECT_EQ(0, Ports("stun"));
  EXPECT_FALSE(log.Has("STUN")) << log.All();
  EXPECT_EQ(1, Ports("relay"));
}

// Counts a session's SignalConfigurationTaken, and where it came.
struct TakenCounter : public sigs::has_slots<> {
  void OnTaken(BasicPortAllocatorSession* s) {
    ++count;
    // The flag is and-ed with its old value, so a single delivery on another thread leaves it
    // false for good.
    on_network_thread = on_network_thread && s->network_thread()->IsCurrent();
  }
  int count = 0;
  bool on_network_thread = true;
};

// A session whose subclass delivers configurations of its own.
class TwoConfigSession : public BasicPortAllocatorSession {
 public:
  TwoConfigSession(BasicPortAllocator* allocator, const netbase::SocketAddress& relay)
      : BasicPortAllocatorSession(allocator, "rtp", "test"), relay_(relay) {}
  int calls = 0;

 protected:
  // Posts two configurations from one request. They have no STUN address and differ in the relay
  // modifier alone, 0.0 and 0.1, which lets the test tell their relay ports apart by preference.
  void GetPortConfigurations() override {
    ++calls;
    for (int i = 0; i < 2; ++i) {
      PortConfiguration* config =
          new PortConfiguration(netbase::SocketAddress(), "user", "secret-pass", "");
      config->AddRelayServer({ProtocolAddress(relay_, PROTO_UDP)}, 0.1f * i);
      // The session owns the configuration from here on and deletes it, whether it is still queued
      // or has arrived.
      PostConfiguration(config);
    }
  }

 private:
  netbase::SocketAddress relay_;
};

TEST_F(AllocatorTest, TwoConfigurationsBeforeStartMakeASequenceEachPerNetwork) {
  network_manager_.Add("eth1", 0x7F000002);
  allocator_.reset(new BasicPortAllocator(&network_manager_, nullptr));
  TwoConfigSession* s = new TwoConfigSession(allocator_.get(), relay_address_);
  // session_ takes ownership, and s stays as a view of the derived type for reading calls.
  session_.reset(s);
  recorder_.reset(new SessionRecorder(s, &thread_));
  TakenCounter taken;
  // Connected before GetInitialPorts, as both configurations are taken during the Pump that
  // follows.
  s->SignalConfigurationTaken.connect(&taken, &TakenCounter::OnTaken);
  s->GetInitialPorts();
  Pump();
  EXPECT_EQ(1, s->calls);
  EXPECT_EQ(2u, s->config_count());
  // Once per configuration, where the session keeps it.
  EXPECT_EQ(2, taken.count);
  EXPECT_TRUE(taken.on_network_thread);
  ASSERT_EQ(4u, s->sequence_count());
  // Not running: step 0 only, so no relay port yet.
  EXPECT_EQ(0, Ports("relay"));
  // Three seconds would be enough for the Relay phase if the sequences were running. They are not,
  // so the relay count must stay 0 until StartGetAllPorts.
  Run(3000);
  EXPECT_EQ(0, Ports("relay"));
  s->StartGetAllPorts();
  Run(1100);
  EXPECT_EQ(4, Ports("relay"));
  // Relay preferences: 0.5 + the entry's modifier.
  std::vector<float> prefs;
  // The ports come in the order of the configurations, two networks each, so entries 0 and 1
  // belong to the first and 2 and 3 to the second. Entry 0 is 0.5 + 0.0 and entry 2 is 0.5 + 0.1.
  for (Port* p : s->ports()) {
    if (p->type() == "relay") prefs.push_back(p->preference());
  }
  EXPECT_FLOAT_EQ(0.5f, prefs[0]);
  EXPECT_FLOAT_EQ(0.6f, prefs[2]);
  EXPECT_EQ(4u, s->sequence_count());
}

TEST_F(AllocatorTest, NoNetworksKeepsTheConfigurationUntilOneAppears) {
  network_manager_.Clear();
  MakeSession(&stun_address_, nullptr);
  EXPECT_EQ(1u, session()->config_count());
  EXPECT_EQ(0u, session()->sequence_count());
  Run(1000);
  EXPECT_EQ(0u, session()->sequence_count());
  network_manager_.Add("eth2", testing::kLoopback);
  session()->StartGetAllPorts();
  // 240 ms and then 20 more bracket the next allocation pass, which picks up the new network. The
  // configuration that found no network earlier is still kept and is used then.
  Run(240);
  EXPECT_EQ(0u, session()->sequence_count());
  Run(20);
  EXPECT_EQ(1u, session()->sequence_count());
  EXPECT_EQ(1, recorder_->Count("local", "udp"));
  // Further time must not give the same network a second sequence.
  Run(1000);
  EXPECT_EQ(1u, session()->sequence_count());
}

TEST_F(AllocatorTest, ANetworkWithANewAddressGetsANewSequence) {
  MakeSession(&stun_address_, nullptr);
  session()->StartGetAllPorts();
  Run(500);
  ASSERT_EQ(1u, session()->sequence_count());
  std::vector<netbase::Network*> nets;
  network_manager_.GetNetworks(nets);
  // The same network object now has another address, 127.0.0.3. The sequence made for the old
  // address does not cover it, so the next pass adds one and the old one still counts, which makes
  // two.
  nets[0]->set_ip(0x7F000003);
  // The configuration was used up: only a new one starts a pass.
  session()->PostConfiguration(new PortConfiguration(stun_address_, "u", "p", ""));
  Run(300);
  EXPECT_EQ(2u, session()->sequence_count());
}

TEST_F(AllocatorTest, StopThenStartResumesPassesOnlyOnceAllocationStarted) {
  // Allocation has not started (the configuration is still on its way): no
  // pass is posted by Start.
  allocator_.reset(new BasicPortAllocator(&network_manager_, nullptr, &stun_address_, nullptr));
  session_.reset(static_cast<BasicPortAllocatorSession*>(allocator_->CreateSession("rtp", "t")));
  session_->GetInitialPorts();
  // Start and Stop both come before the first Pump, so the configuration is still queued when the
  // session is already stopped again.
  session_->StartGetAllPorts();
  session_->StopGetAllPorts();
  Pump();
  // The configuration still makes its sequence after the Stop, but the sequence does not run. The
  // later Start has to set the existing sequence running rather than wait for a new pass.
  EXPECT_EQ(1u, session()->sequence_count());
  EXPECT_FALSE(session()->sequences()[0]->running());
  session()->StartGetAllPorts();
  EXPECT_TRUE(session()->sequences()[0]->running());
  EXPECT_TRUE(session()->IsGettingAllPorts());
}

// A configuration that counts its deletions.
struct CountedConfig : public PortConfiguration {
  explicit CountedConfig(int* deleted)
      : PortConfiguration(netbase::SocketAddress(), "", "", ""), deleted(deleted) {}
  // Overrides a virtual destructor, so a delete through a PortConfiguration pointer is counted
  // too. The counter belongs to the test and has to outlive the session that owns the
  // configuration.
  ~CountedConfig() override { ++*deleted; }
  int* deleted;
};

TEST_F(AllocatorTest, DeletingASessionDeletesAQueuedConfiguration) {
  int deleted = 0;
  MakeSession(nullptr, nullptr);
  // There is no Pump between this and the reset, so the configuration is still in the queue when
  // the session is deleted.
  session()->PostConfiguration(new CountedConfig(&deleted));
  session_.reset();
  EXPECT_EQ(1, deleted);
  // And one that arrived is deleted with the session.
  MakeSession(nullptr, nullptr);
  session()->PostConfiguration(new CountedConfig(&deleted));
  // Pump delivers the configuration, so this time it is the session's own list that has to free
  // it.
  Pump();
  EXPECT_EQ(1u, session()->config_count());
  session_.reset();
  EXPECT_EQ(2, deleted);
}

// A session whose configurations come only from the test.
class ManualSession : public BasicPortAllocatorSession {
 public:
  explicit ManualSession(BasicPortAllocator* allocator)
      : BasicPortAllocatorSession(allocator, "rtp", "test") {}

 protected:
  // Posts nothing, so the one configuration of the test is the only source of relay servers.
  void GetPortConfigurations() override {}
};

// A relay server entry with a udp, a tcp and an ssltcp address: one relay
// port with one server, no candidate for the relay's own addresses.
TEST_F(AllocatorTest, OnlyUdpRelayServersAreServed) {
  LogCapture log;
  allocator_.reset(new BasicPortAllocator(&network_manager_, nullptr));
  ManualSession* s = new ManualSession(allocator_.get());
  session_.reset(s);
  s->GetInitialPorts();
  Pump();
  auto* config = new PortConfiguration(netbase::SocketAddress(), "u", "relay-secret", "");
  config->AddRelayServer({ProtocolAddress(relay_address_, PROTO_UDP),
                          ProtocolAddress(netbase::SocketAddress(testing::kLoopback, 443), PROTO_TCP),
                          ProtocolAddress(netbase::SocketAddress(testing::kLoopback, 444),
                                          PROTO_SSLTCP)},
                         0.0f);
  s->PostConfiguration(config);
  s->StartGetAllPorts();
  // At 1100 ms the Relay phase has run and the Tcp phase, due at 2000, has not. The relay port is
  // therefore the newest one and back() finds it.
  Run(1100);
  ASSERT_EQ(1, Ports("relay"));
  RelayPort* relay = static_cast<RelayPort*>(s->ports().back());
  ASSERT_EQ("relay", relay->type());
  ASSERT_TRUE(relay->GetServerAddress(0));
  EXPECT_EQ(relay_address_, relay->GetServerAddress(0)->address);
  // Three addresses went in and one is kept, so index 1 is already past the end and gives null.
  EXPECT_EQ(nullptr, relay->GetServerAddress(1));
  // The relay peer never answers, so no relayed address was obtained, and the server's own
  // addresses must not show up as candidates either.
  EXPECT_TRUE(relay->candidates().empty());
  EXPECT_EQ(1, log.Count("(tcp) cannot be served; not announced"));
  EXPECT_EQ(1, log.Count("(ssltcp) cannot be served; not announced"));
  EXPECT_FALSE(log.Has("relay-secret")) << "credentials in the log";
}

TEST(LocalCandidateToPhaseTest, Table) {
  struct Case {
    const char* type;
    const char* protocol;
    int phase;
    bool asserts;
  };
  // A pair that has no phase gives 0 and logs an assertion without ending the program. Local
  // ssltcp, an unknown type and an unknown protocol do so, while a stun candidate maps to 0 with
  // any protocol and no assertion.
  const Case kCases[] = {
      {"local", "udp", 0, false},  {"local", "tcp", 2, false},  {"local", "ssltcp", 0, true},
      {"stun", "udp", 0, false},   {"stun", "tcp", 0, false},   {"stun", "ssltcp", 0, false},
      {"relay", "udp", 1, false},  {"relay", "tcp", 2, false},  {"relay", "ssltcp", 3, false},
      {"prflx", "udp", 0, true},   {"local", "sctp", 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.protocol);
    LogCapture log;
    Candidate cand;
    cand.set_type(c.type);
    cand.set_protocol(c.protocol);
    EXPECT_EQ(c.phase, LocalCandidateToPhase(cand));
    EXPECT_EQ(c.asserts, log.Has("ASSERTION FAILED!: (false)"));
  }
}

// A writable connection on a local udp candidate records phase 0; a
// recorded later phase makes the next sessions start there.
TEST_F(AllocatorTest, WritableConnectionsTeachTheStartPhase) {
  MakeSession(&stun_address_, nullptr, ALLOCATOR_NO_TCP);
  // -1 stands for nothing learnt yet, so the first recorded phase is taken whatever its value.
  EXPECT_EQ(-1, allocator_->InitialPhase());
  allocator_->RecordConnectedPhase(2);
  EXPECT_EQ(2, allocator_->InitialPhase());
  {
    LogCapture log;
    NewSession();
    EXPECT_TRUE(log.Has("Allocation Phase=Udp (Step=0)"));
    EXPECT_TRUE(log.Has("Allocation Phase=Relay (Step=0)"));
    EXPECT_TRUE(log.Has("Allocation Phase=Tcp (Step=0)"));
    // With 2 learnt, SslTcp would come at step 1. The session is not started, so step 0 is all
    // that runs.
    EXPECT_FALSE(log.Has("Allocation Phase=SslTcp"));
  }
  session()->StartGetAllPorts();
  Port* udp = nullptr;
  // ALLOCATOR_NO_TCP leaves udp as the one local port, so the type is enough to pick it.
  for (Port* p : session()->ports()) {
    if (p->type() == "local") udp = p;
  }
  ASSERT_TRUE(udp);
  std::unique_ptr<UDPPort> peer(
      new UDPPort(&thread_, nullptr, &network_, netbase::SocketAddress(testing::kLoopback, 0)));
  peer->set_name("rtp");
  // Gathers the peer's candidate, which has to exist before candidates()[0] is handed to the other
  // channel.
  peer->PrepareAddress();
  testing::TestTransportChannel ours(&thread_), theirs(&thread_);
  ours.AddPort(udp);
  theirs.AddPort(peer.get());
  ours.AddRemoteCandidate(peer->candidates()[0]);
  theirs.AddRemoteCandidate(udp->candidates()[0]);
  // Each side knows the other's candidate, and the connection becomes writable through real
  // packets over loopback. Its local candidate is local udp, which LocalCandidateToPhase maps to
  // 0, so the learnt 2 drops to 0.
  ASSERT_TRUE(RunUntil([&] { return ours.Ready() != nullptr; }, 5000));
  EXPECT_EQ(0, allocator_->best_phase());
  // Only ever lower.
  allocator_->RecordConnectedPhase(1);
  EXPECT_EQ(0, allocator_->InitialPhase());
  LogCapture log;
  NewSession();
  EXPECT_TRUE(log.Has("Allocation Phase=Udp (Step=0)"));
  // With 0 learnt, step 0 holds Udp alone, and a session that is not started goes no further.
  EXPECT_FALSE(log.Has("Allocation Phase=Relay"));
  // Locals are destroyed in reverse order, which would end the channels before the peer port. This
  // ends the port while both channels still exist.
  peer.reset();
}

// Replaces the random delay of 45 to 90 seconds with a fixed one that a test can bracket.
int ShortShake() { return 500; }

TEST_F(AllocatorTest, ShakerDestroysConnectionsOfReadyPortsAndKeepsThePorts) {
  LogCapture log;
  allocator_.reset(new BasicPortAllocator(&network_manager_, nullptr, &stun_address_, nullptr));
  // Without tcp, stun and a relay address, the session has exactly one port, so the counts in the
  // shake's log line are known.
  allocator_->set_flags(ALLOCATOR_ENABLE_SHAKER | ALLOCATOR_NO_TCP | ALLOCATOR_NO_STUN);
  session_.reset(static_cast<BasicPortAllocatorSession*>(allocator_->CreateSession("rtp", "t")));
  // Set before GetInitialPorts, so the first shake already uses the short delay.
  session_->set_shake_delay(&ShortShake);
  session_->GetInitialPorts();
  Pump();
  ASSERT_EQ(1u, session_->port_count());
  Port* udp = session_->ports()[0];
  Candidate remote;
  remote.set_protocol("udp");
  // The peer is silent, so the connection stays unanswered and can end through the shake alone.
  remote.set_address(stun_peer_.address());
  ASSERT_TRUE(udp->CreateConnection(remote, 2));
  Run(490);
  EXPECT_FALSE(log.Has("SHAKE"));
  Run(20);
  EXPECT_TRUE(log.HasLine(">>>>> SHAKE <<<<< >>>>> SHAKE <<<<< >>>>> SHAKE <<<<<"));
  EXPECT_TRUE(log.HasLine(">>>>> Destroying 1 ports and 1 connections")) << log.All();
  // The connection leaves the port when the queue is handled, not inside the shake itself, so the
  // count is read after a Pump.
  Pump();
  EXPECT_EQ(0u, udp->connection_count());
  EXPECT_EQ(1u, session_->port_count());
  // Stopped, yet a ready port: it keeps shaking.
  Run(500);
  EXPECT_TRUE(log.HasLine(">>>>> Destroying 1 ports and 0 connections"));
  EXPECT_EQ(2, log.Count(">>>>> Destroying"));
}

TEST_F(AllocatorTest, StoppedShakerWithNothingReadyStopsAfterTheNextShake) {
  LogCapture log;
  allocator_.reset(new BasicPortAllocator(&network_manager_, nullptr));
  allocator_->set_flags(ALLOCATOR_ENABLE_SHAKER);
  session_.reset(static_cast<BasicPortAllocatorSession*>(allocator_->CreateSession("rtp", "t")));
  session_->set_shake_delay(&ShortShake);
  session_->GetInitialPorts();
  // 3000 ms would hold six shakes of 500 ms. One line and an empty queue show that the shaker does
  // not post itself again once stopped with no ready port.
  Run(3000);
  EXPECT_EQ(1, log.Count(">>>>> Destroying 0 ports and 0 connections"));
  EXPECT_EQ(netbase::kForever, thread_.GetDelay());
}

TEST(ShakeDelayTest, StaysWithinItsRange) {
  // Both ends of the range are allowed. The values are random, so a thousand draws are checked
  // rather than a single one.
  for (int i = 0; i < 1000; ++i) {
    const int d = BasicPortAllocatorSession::RandomShakeDelay();
    ASSERT_GE(d, 45000);
    ASSERT_LE(d, 90000);
  }
}

// Configuration services ------------------------------------------------------

// Records what GetPortConfigurations saw, and on which thread.
class ReportSession : public BasicPortAllocatorSession {
 public:
  explicit ReportSession(BasicPortAllocator* allocator)
      : BasicPortAllocatorSession(allocator, "rtp", "test") {}
  int calls = 0;
  bool on_network_thread = false;
  std::vector<std::string> hosts;
  std::vector<netbase::SocketAddress> stuns;
  std::string token;

 protected:
  // Copies what the session holds at the time of the call and posts no configuration, so these
  // tests look at the report alone and no ports come of it.
  void GetPortConfigurations() override {
    ++calls;
    on_network_thread = netbase::Thread::Current() == network_thread();
    hosts = relay_hosts();
    stuns = stun_hosts();
    token = relay_token();
  }
};

// A service that reports what it is given: at once in Start, from a thread
// of its own, twice, or never.
class ScriptedService : public AllocatorConfigService {
 public:
  enum Mode { IN_START, OWN_THREAD, TWICE, NEVER };
  ScriptedService(Mode mode, int hosts, size_t token_length, int* deleted)
      : mode_(mode), token_(token_length, 't'), deleted_(deleted) {
    for (int i = 0; i < hosts; ++i) {
      hosts_.push_back("relay" + std::to_string(i) + ".tovo.test");
      stuns_.push_back(netbase::SocketAddress(0x0A000001 + i, 3478));
    }
  }
  ~ScriptedService() override {
    // A std::thread destroyed while joinable ends the program, so the reporting thread is joined
    // first. The service must therefore not be deleted on that thread, which cannot join itself.
    if (thread_.joinable()) thread_.join();
    ++*deleted_;
  }
  void Start() override {
    switch (mode_) {
      case IN_START:
        Report();
        break;
      case TWICE:
        Report();
        // This runs on the same object after the first report, so the session may not delete the
        // service from inside the signal. The second report has to be ignored.
        Report();
        break;
      case OWN_THREAD:
        // Raises the signal on a foreign thread. The session has to bring the report over to its
        // network thread before it calls GetPortConfigurations.
        thread_ = std::thread([this] { Report(); });
        break;
      case NEVER:
        break;
    }
  }

 private:
  void Report() { SignalConfigReady(token_, hosts_, stuns_); }
  Mode mode_;
  std::string token_;
  std::vector<std::string> hosts_;
  std::vector<netbase::SocketAddress> stuns_;
  int* deleted_;
  std::thread thread_;
};

class ScriptedFactory : public AllocatorConfigFactory {
 public:
  ScriptedFactory(ScriptedService::Mode mode, int hosts, size_t token_length)
      : mode_(mode), hosts_(hosts), token_length_(token_length) {}
  AllocatorConfigService* CreateService() override {
    ++created;
    // The service counts its deletion in this factory, so the factory has to outlive the services
    // it made.
    return new ScriptedService(mode_, hosts_, token_length_, &deleted);
  }
  int created = 0;
  int deleted = 0;

 private:
  ScriptedService::Mode mode_;
  int hosts_;
  size_t token_length_;
};

TEST_F(AllocatorTest, ConfigurationServices) {
  struct Case {
    const char* name;
    ScriptedService::Mode mode;
    int hosts;
    size_t token_length;
    size_t kept_hosts;
    size_t kept_token;
    uint32_t wait_ms;     // Before the report is looked at.
    const char* log_line;  // Expected, or null.
  };
  // Lists are cut to 16 entries, while a token that is too long is dropped whole: 5000 characters
  // leave 0, and the one host of that report is still kept. A service that never reports leads to
  // a call with empty values after 10000 ms.
  const Case kCases[] = {
      {"reports in Start", ScriptedService::IN_START, 2, 8, 2, 8, 0, nullptr},
      {"reports from its own thread", ScriptedService::OWN_THREAD, 2, 8, 2, 8, 0, nullptr},
      {"reports twice", ScriptedService::TWICE, 2, 8, 2, 8, 0,
       "Configuration report after the service was released; ignored"},
      {"too many hosts", ScriptedService::IN_START, 100, 8, 16, 8, 0,
       "Configuration of 100 relay hosts and 100 STUN servers; kept the first 16 of each"},
      {"too long a token", ScriptedService::IN_START, 1, 5000, 1, 0, 0,
       "Relay token of 5000 characters refused"},
      {"never reports", ScriptedService::NEVER, 0, 0, 0, 0, 10010,
       "The configuration service did not report within 10000 ms; allocating without it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ScriptedFactory* factory = new ScriptedFactory(c.mode, c.hosts, c.token_length);
    allocator_.reset(new BasicPortAllocator(&network_manager_, factory));
    ReportSession* s = new ReportSession(allocator_.get());
    session_.reset(s);
    s->GetInitialPorts();
    // A second request still starts one service only.
    s->GetInitialPorts();
    if (c.mode == ScriptedService::OWN_THREAD) {
      // The report comes in real time: the clock stays until it is here.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (s->calls == 0 && std::chrono::steady_clock::now() < deadline) {
        Pump();
        std::this_thread::yield();
      }
    }
    // The limit of 20000 ms leaves room for the row that has to wait out the 10000 ms.
    ASSERT_TRUE(RunUntil([&] { return s->calls > 0; }, 20000, 10)) << log.All();
    Pump();
    EXPECT_EQ(1, factory->created);
    EXPECT_EQ(1, s->calls);
    EXPECT_TRUE(s->on_network_thread);
    EXPECT_EQ(c.kept_hosts, s->hosts.size());
    EXPECT_EQ(c.kept_hosts, s->stuns.size());
    EXPECT_EQ(c.kept_token, s->token.size());
    if (c.wait_ms) {
      // For the row that never reports the bound is 100000 + 10010 - 20 = 109990, so giving up
      // early fails the test.
      EXPECT_GE(clock_.now, 100000u + c.wait_ms - 20);
    }
    // Released once it has reported (or given up on).
    EXPECT_EQ(1, factory->deleted);
    if (c.log_line) {
      EXPECT_TRUE(log.HasLine(c.log_line)) << log.All();
    }
    session_.reset();
    allocator_.reset();
  }
}

// A STUN server that reports a new mapped address on every answer: the port
// keeps eight candidates, the session announces the first one once.
TEST_F(AllocatorTest, HostileStunServerFillsNothing) {
  LogCapture log;
  RawPeer server(&ss_);
  uint32_t next_ip = 0xCB007100;
  // Answers each binding request as a STUN server would, but with the next address every time,
  // beginning at 203.0.113.0.
  server.on_packet = [&](const std::string& bytes, const netbase::SocketAddress& from) {
    StunMessage request;
    netbase::ByteBuffer buf(bytes.data(), bytes.size());
    // Anything that does not parse as a STUN message gets no answer.
    if (!request.Read(&buf)) return;
    StunMessage response;
    // A STUN client matches a response to its request by this id, so it has to be copied.
    response.SetTransactionID(request.transaction_id());
    response.SetType(STUN_BINDING_RESPONSE);
    StunAddressAttribute* mapped = StunAttribute::CreateAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
    mapped->SetFamily(1);
    mapped->SetIP(next_ip++);
    mapped->SetPort(from.port());
    response.AddAttribute(mapped);
    server.Send(response, from);
  };
  netbase::SocketAddress stun = server.address();
  // Not started, so that the ports do not time out for want of connections.
  MakeSession(&stun, nullptr, ALLOCATOR_NO_TCP | ALLOCATOR_NO_RELAY);
  // A keep-alive every 10 s, each answered with a new address.
  Run(200000, 100);
  Port* stun_port = nullptr;
  for (Port* p : session()->ports()) {
    if (p->type() == "stun") stun_port = p;
  }
  ASSERT_TRUE(stun_port);
  EXPECT_GE(server.received.size(), 19u);
  EXPECT_EQ(Port::kMaxCandidates, stun_port->candidates().size());
  EXPECT_TRUE(log.Has("Already 8 candidates; udp address")) << log.All();
  EXPECT_EQ(1, recorder_->Count("stun", "udp"));
  int stun_ready = 0;
  // Compares pointers, so it counts how often this very port was announced as ready. Further
  // mapped addresses must not announce it again.
  for (Port* p : recorder_->ready_ports) stun_ready += p == stun_port;
  EXPECT_EQ(1, stun_ready);
}

}  // namespace
}  // namespace p2p
