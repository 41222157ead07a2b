// The transport channel on fake ports and connections and a clock the test
// moves: remote candidates and their bounds, the sort, switching and
// pruning rows, the ping pacing, the 20 s gathering cycle, options, sending
// and reset, with the tick started just before its 32-bit wrap where the
// timing matters. Real sockets, a relay and a hostile peer are in the
// end-to-end tests (tests/p2p_channel_e2e_test.cc).
#include "net/p2p/base/p2ptransportchannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/network.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/portallocator.h"
#include "net/p2p/base/stun.h"
#include "net/p2p/base/tests/fakeports.h"
#include "net/p2p/base/tests/p2ptestutil.h"
#include "net/xmllite/xmlelement.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::FakeAllocator;
using testing::FakeClock;
using testing::FakeConnection;
using testing::FakePort;
using testing::FakeSession;

// Ticks just before the wrap: timing rows run across it.
constexpr uint32_t kBeforeWrap = 0xFFFFFFFFu - 2000;

Candidate Remote(int port, float preference = 1.0f, uint32_t generation = 0,
                 const std::string& username = "remoteuserfrag01") {
  Candidate c;
  c.set_name("rtp");
  c.set_protocol("udp");
  c.set_address(netbase::SocketAddress(0x0A000002, port));  // 10.0.0.2
  c.set_preference(preference);
  c.set_username(username);
  c.set_password("remotepassword01");
  c.set_type("local");
  c.set_network_name("eth0");
  c.set_generation(generation);
  return c;
}

class ChannelTest : public ::testing::Test, public sigs::has_slots<> {
 public:
  ChannelTest()
      : auto_thread_(&ss_),
        thread_(netbase::Thread::Current()),
        net1_("eth0", 0x0A000001),
        net2_("eth1", 0x0B000001),
        allocator_(thread_) {
    clock_.now = kBeforeWrap;
    thread_->set_clock(&clock_);
    MakeChannel();
  }
  void MakeChannel() {
    channel_.reset(new P2PTransportChannel("rtp", "t", nullptr, &allocator_));
    channel_->SignalRequestSignaling.connect(this, &ChannelTest::OnRequestSignaling);
    channel_->SignalRouteChange.connect(this, &ChannelTest::OnRouteChange);
    channel_->SignalChannelMessage.connect(this, &ChannelTest::OnChannelMessage);
  }
  ~ChannelTest() override {
    channel_.reset();
    Pump();
    thread_->set_clock(nullptr);
  }

  void OnRequestSignaling() {
    ++signaling_requests;
    if (answer_signaling) channel_->OnSignalingReady();
  }
  void OnRouteChange(TransportChannel*, const netbase::SocketAddress& addr) {
    routes.push_back(addr);
  }
  void OnChannelMessage(TransportChannelImpl*, jabber::XmlElement* msg) {
    std::unique_ptr<jabber::XmlElement> owned(msg);
    ++channel_messages;
  }

 protected:

  // Connects and takes the first session; without pinging when |ping| is
  // false, so the rows stay as the test sets them.
  FakeSession* Start(bool ping = false) {
    channel_->Connect();
    if (!ping) thread_->Clear(channel_.get(), P2PTransportChannel::MSG_PING);
    return allocator_.newest();
  }

  // Delivers what is due, without moving the clock.
  void Pump() {
    netbase::Message msg;
    for (int i = 0; i < 10000 && thread_->Get(&msg, 0); ++i) thread_->Dispatch(&msg);
  }
  // Moves the clock by |ms|, one |step| at a time, delivering on the way.
  void Run(uint32_t ms, uint32_t step = 1) {
    for (uint32_t t = 0; t < ms; t += step) {
      Pump();
      clock_.now += step;
    }
    Pump();
  }

  netbase::PhysicalSocketServer ss_;
  netbase::AutoThread auto_thread_;
  netbase::Thread* thread_;
  FakeClock clock_;
  netbase::Network net1_;
  netbase::Network net2_;
  FakeAllocator allocator_;
  std::unique_ptr<P2PTransportChannel> channel_;
  bool answer_signaling = true;
  int signaling_requests = 0;
  int channel_messages = 0;
  std::vector<netbase::SocketAddress> routes;
};

// Remote candidates -------------------------------------------------------------

TEST_F(ChannelTest, ACandidateBeforeAnyPortIsRememberedAndConnectedLater) {
  FakeSession* session = Start();
  EXPECT_EQ("rtp", allocator_.last_name) << "sessions are made for the channel's name";
  ASSERT_TRUE(channel_->AddRemoteCandidate(Remote(7000)));
  EXPECT_TRUE(channel_->connections().empty());
  ASSERT_EQ(1u, channel_->remote_candidates().size());
  EXPECT_EQ(1, session->starts) << "the first remote candidate starts full gathering";
  FakePort* port = session->AddPort(&net1_);
  ASSERT_EQ(1u, channel_->connections().size());
  EXPECT_EQ(std::vector<int>{2}, port->origins) << "origin 2: from signalling";
  EXPECT_EQ(channel_->connections()[0], channel_->best_connection())
      << "the first connection is the best at once, while still connecting";
  EXPECT_EQ(1u, routes.size());
}

TEST_F(ChannelTest, DuplicatesGenerationsAndChangedCandidates) {
  FakeSession* session = Start();
  FakePort* port = session->AddPort(&net1_);
  LogCapture log;
  channel_->AddRemoteCandidate(Remote(7000));
  channel_->AddRemoteCandidate(Remote(7000));
  EXPECT_TRUE(log.Has("Duplicate candidate: 10.0.0.2:7000"));
  EXPECT_EQ(1u, channel_->connections().size());

  // Same address, another user name: refused, the old connection stays.
  Candidate changed = Remote(7000, 1.0f, 0, "otheruserfrag001");
  channel_->AddRemoteCandidate(changed);
  EXPECT_TRUE(log.Has("Attempt to change a remote candidate"));
  ASSERT_EQ(1u, channel_->connections().size());
  EXPECT_EQ("remoteuserfrag01", channel_->connections()[0]->remote_candidate().username());

  channel_->AddRemoteCandidate(Remote(7001, 1.0f, 1));
  channel_->AddRemoteCandidate(Remote(7002, 1.0f, 2));
  EXPECT_TRUE(log.Has("Pruning candidate from old generation: 10.0.0.2:7000"));
  EXPECT_TRUE(log.Has("Pruning candidate from old generation: 10.0.0.2:7001"));
  ASSERT_EQ(1u, channel_->remote_candidates().size());
  // An older generation after a newer one is still kept.
  channel_->AddRemoteCandidate(Remote(7003, 1.0f, 1));
  ASSERT_EQ(2u, channel_->remote_candidates().size());
  EXPECT_EQ(1u, channel_->remote_candidates()[1].generation());
  EXPECT_EQ(4u, channel_->connections().size()) << "pruning keeps the connections";
  EXPECT_EQ(4u, port->connection_count());
}

TEST_F(ChannelTest, NewCandidatesReachOnlyTheNewestSessionsPorts) {
  FakeSession* first = Start();
  FakePort* old_port = first->AddPort(&net1_);
  channel_->AddRemoteCandidate(Remote(7000));
  Run(P2PTransportChannel::kReallocateDelayMs, 100);
  FakeSession* second = allocator_.newest();
  ASSERT_NE(first, second);
  EXPECT_EQ(1u, second->generation());
  EXPECT_EQ(1, second->starts) << "pinging had started: the new session gets all ports";
  FakePort* new_port = second->AddPort(&net1_);
  EXPECT_EQ(1u, new_port->connection_count()) << "the remembered candidate";
  channel_->AddRemoteCandidate(Remote(7001));
  EXPECT_EQ(1u, old_port->connection_count());
  EXPECT_EQ(2u, new_port->connection_count());
}

// The bounds of what a peer can make the channel hold.
TEST_F(ChannelTest, HostilePeerCandidatesStopAtTheBounds) {
  FakeSession* session = Start();
  session->AddPort(&net1_);
  LogCapture log;
  const size_t per_generation = ChannelLimits::kMaxRemoteCandidatesPerGeneration;
  for (size_t i = 0; i <= per_generation; ++i)
    channel_->AddRemoteCandidate(Remote(7000 + static_cast<int>(i)));
  EXPECT_EQ(per_generation, channel_->remote_candidates().size());
  EXPECT_EQ(per_generation, channel_->connections().size());
  EXPECT_TRUE(log.Has("Remote candidate 10.0.0.2:7032 refused: already 32 candidates of "
                      "generation 0"))
      << log.All();
  // A duplicate of a kept one is no new candidate.
  EXPECT_TRUE(channel_->AddRemoteCandidate(Remote(7000)));

  // Newer generations prune the remembered ones, but connections stay:
  // they stop at their own bound.
  for (uint32_t generation = 1; generation < 10; ++generation) {
    for (size_t i = 0; i < per_generation; ++i) {
      channel_->AddRemoteCandidate(Remote(8000 + static_cast<int>(generation * 100 + i), 1.0f,
                                          generation));
    }
  }
  EXPECT_EQ(ChannelLimits::kMaxConnections, channel_->connections().size());
  EXPECT_TRUE(log.Has("Already 256 connections; none made to 10.0.0.2:")) << log.All();
  EXPECT_EQ(per_generation, channel_->remote_candidates().size());
}

// Sorting, switching, pruning ---------------------------------------------------

TEST_F(ChannelTest, SortOrdersByWriteStateProductAndRtt) {
  FakeSession* session = Start();
  FakePort* port = session->AddPort(&net1_);
  struct Spec {
    int port;
    float preference;
    Connection::WriteState write;
    uint32_t rtt;
  };
  // Named by the position each should end in. One network, so the best
  // (writable, product 1) would prune a lower product: none here.
  const Spec kSpecs[] = {
      {7005, 1.0f, Connection::STATE_WRITE_CHECKING, 5},  // 4: connecting, product 1
      {7002, 1.0f, Connection::STATE_WRITABLE, 30},       // 1: rtt 30, the first
      {7001, 1.0f, Connection::STATE_WRITABLE, 20},       // 0: rtt 20
      {7003, 1.0f, Connection::STATE_WRITABLE, 30},       // 2: rtt 30, the second
      {7000, 2.0f, Connection::STATE_WRITE_CHECKING, 90}, // 3: connecting, product 2
  };
  for (const Spec& s : kSpecs) channel_->AddRemoteCandidate(Remote(s.port, s.preference));
  for (const Spec& s : kSpecs) {
    FakeConnection* c = port->conn(Remote(s.port).address());
    c->set_connected(false);  // No pings: the states stay as set.
    c->SetRtt(s.rtt);
    c->SetWrite(s.write);
  }
  Pump();
  std::vector<int> order;
  for (Connection* c : channel_->connections()) order.push_back(c->remote_candidate().address().port());
  EXPECT_EQ((std::vector<int>{7001, 7002, 7003, 7000, 7005}), order);
  ASSERT_NE(nullptr, channel_->best_connection());
  EXPECT_EQ(7001, channel_->best_connection()->remote_candidate().address().port());
}

TEST_F(ChannelTest, SwitchRows) {
  struct Case {
    const char* name;
    Connection::WriteState best_write;  // The best connection's state when the other changes.
    uint32_t best_rtt;
    float other_preference;
    uint32_t other_rtt;
    uint32_t since_switch_ms;
    bool switches;
  };
  const Case kCases[] = {
      {"rtt 100 against 75, 10 s after", Connection::STATE_WRITABLE, 100, 1.0f, 75, 10001, true},
      {"rtt 100 against 76, 10 s after", Connection::STATE_WRITABLE, 100, 1.0f, 76, 10001, false},
      {"rtt 100 against 50, just inside 10 s", Connection::STATE_WRITABLE, 100, 1.0f, 50, 10000,
       false},
      {"rtt 100 against 50, 5 s after, across the wrap", Connection::STATE_WRITABLE, 100, 1.0f, 50,
       5000, false},
      {"better product, 1 s after", Connection::STATE_WRITABLE, 100, 2.0f, 200, 1000, true},
      {"lower write state, 1 s after", Connection::STATE_WRITE_CHECKING, 100, 1.0f, 300, 1000,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    clock_.now = kBeforeWrap;
    MakeChannel();
    FakeSession* session = Start();
    FakePort* port = session->AddPort(&net1_);
    channel_->AddRemoteCandidate(Remote(7000));
    channel_->AddRemoteCandidate(Remote(7001, c.other_preference));
    FakeConnection* best = port->conn(Remote(7000).address());
    FakeConnection* other = port->conn(Remote(7001).address());
    best->set_connected(false);
    other->set_connected(false);
    best->SetRtt(c.best_rtt);
    best->SetWrite(Connection::STATE_WRITABLE);
    Pump();
    ASSERT_EQ(best, channel_->best_connection());

    clock_.now += c.since_switch_ms;
    LogCapture log;
    routes.clear();
    best->SetWrite(c.best_write);
    other->SetRtt(c.other_rtt);
    other->SetWrite(Connection::STATE_WRITABLE);
    Pump();
    EXPECT_EQ(c.switches ? other : best, channel_->best_connection());
    EXPECT_EQ(c.switches ? 1u : 0u, routes.size());
    if (!c.switches && c.since_switch_ms <= 10000) {
      EXPECT_TRUE(log.Has("Ignoring best connection check since its been too soon.",
                          mox::logger::LEVEL_VERBOSE));
    }
  }
}

TEST_F(ChannelTest, PruningStaysOnTheNetworkOfAWritableBest) {
  FakeSession* session = Start();
  FakePort* p1 = session->AddPort(&net1_);
  FakePort* p2 = session->AddPort(&net2_);
  channel_->AddRemoteCandidate(Remote(7000, 1.0f));
  channel_->AddRemoteCandidate(Remote(7001, 0.5f));
  channel_->AddRemoteCandidate(Remote(7002, 1.0f));
  // Readable, so that a pruned one stays to be looked at.
  for (Connection* c : channel_->connections()) {
    c->set_connected(false);
    static_cast<FakeConnection*>(c)->SetRead(Connection::STATE_READABLE);
  }
  FakeConnection* best = p1->conn(Remote(7000).address());
  best->SetWrite(Connection::STATE_WRITABLE);
  Pump();
  ASSERT_EQ(best, channel_->best_connection());
  struct Row {
    FakePort* port;
    int remote;
    bool pruned;
  };
  const Row kRows[] = {
      {p1, 7001, true},   // Same network, lower product.
      {p1, 7002, false},  // Same network, equal product.
      {p2, 7000, false},  // Other network: its best is not writable.
      {p2, 7001, false},
      {p2, 7002, false},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.port->ToString() + " to " + std::to_string(r.remote));
    Connection* c = r.port->conn(Remote(r.remote).address());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(r.pruned, c->pruned());
    EXPECT_EQ(r.pruned, c->write_state() == Connection::STATE_WRITE_TIMEOUT);
  }
}

// After a path was lost and found again, the older generation's
// connections go once one of the newest generation is writable and no
// worse; a newer one that is worse, or not writable, prunes nothing.
TEST_F(ChannelTest, AWritableNewerGenerationPrunesTheOlderOnesOfItsStanding) {
  struct Row {
    const char* what;
    float new_preference;     // Of the port of generation 1.
    unsigned writable;        // Bits over kConns.
    unsigned pruned;          // Bits over kConns.
  };
  // p0 (generation 0) and p1 (generation 1) on eth0, q0 on eth1; remote
  // candidates 7000 (generation 0) and 7001 (generation 1).
  enum { P0_7000 = 1, P1_7000 = 2, P1_7001 = 4, Q0_7000 = 8 };
  const Row kRows[] = {
      {"all of eth0 writable", 1.0f, P0_7000 | P1_7000 | P1_7001, P0_7000 | P1_7000},
      {"only the old one writable", 1.0f, P0_7000, 0},
      {"the new port's remote side old", 1.0f, P0_7000 | P1_7000, P0_7000},
      {"the new generation worse", 0.5f, P0_7000 | P1_7001, P1_7000 | P1_7001},
      {"other network's old one writable too", 1.0f, P1_7001 | Q0_7000 | P0_7000,
       P0_7000 | P1_7000},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.what);
    MakeChannel();
    FakeSession* first = Start();
    FakePort* p0 = first->AddPort(&net1_);
    FakePort* q0 = first->AddPort(&net2_);
    channel_->AddRemoteCandidate(Remote(7000));
    FakeConnection* lost = p0->conn(Remote(7000).address());
    lost->SetWrite(Connection::STATE_WRITABLE);
    Pump();
    lost->SetWrite(Connection::STATE_WRITE_CHECKING);  // A new generation at once.
    Pump();
    ASSERT_NE(first, allocator_.newest());
    FakePort* p1 = allocator_.newest()->AddPort(&net1_, r.new_preference);
    ASSERT_EQ(1u, p1->generation());
    channel_->AddRemoteCandidate(Remote(7001, 1.0f, 1));
    FakeConnection* conns[] = {lost, p1->conn(Remote(7000).address()),
                               p1->conn(Remote(7001).address()), q0->conn(Remote(7000).address())};
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(nullptr, conns[i]) << i;
      conns[i]->set_connected(false);
      conns[i]->SetRead(Connection::STATE_READABLE);  // Stays to be looked at.
    }
    for (int i = 0; i < 4; ++i) {
      conns[i]->SetWrite((r.writable >> i) & 1 ? Connection::STATE_WRITABLE
                                               : Connection::STATE_WRITE_CHECKING);
    }
    Pump();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(((r.pruned >> i) & 1) != 0, conns[i]->pruned()) << i;
    ASSERT_NE(nullptr, channel_->best_connection());
    EXPECT_EQ(Connection::STATE_WRITABLE, channel_->best_connection()->write_state())
        << "the best is one that stays";
  }
}

// An older session goes once it gathers no more and its last port has
// gone; one still gathering stays until it stops; the generations count on.
TEST_F(ChannelTest, AnOlderSessionGoesWithItsLastPort) {
  FakeSession* s0 = Start();
  FakePort* p0 = s0->AddPort(&net1_);
  p0->Start();
  channel_->AddRemoteCandidate(Remote(7000));
  FakeConnection* c0 = p0->conn(Remote(7000).address());
  c0->set_connected(false);
  c0->SetWrite(Connection::STATE_WRITABLE);
  Pump();
  c0->SetWrite(Connection::STATE_WRITE_CHECKING);  // A new generation at once.
  Pump();
  ASSERT_EQ(2u, channel_->allocator_sessions().size());
  FakeSession* s1 = allocator_.newest();
  FakePort* p1 = s1->AddPort(&net1_);
  p1->Start();
  FakeConnection* c1 = p1->conn(Remote(7000).address());
  ASSERT_NE(nullptr, c1);
  c1->set_connected(false);
  c1->SetWrite(Connection::STATE_WRITABLE);  // Prunes c0; p0 goes at its time-out.
  Run(Port::kPortTimeoutMs + 100, 100);
  ASSERT_EQ(1u, channel_->allocator_sessions().size()) << "stopped, no port: gone";
  EXPECT_EQ(s1, channel_->allocator_sessions()[0]);
  EXPECT_EQ(2u, channel_->generations());

  // Lost again: s2 gathers, and a new remote candidate restarts s1 as well.
  c1->SetWrite(Connection::STATE_WRITE_CHECKING);
  Pump();
  FakeSession* s2 = allocator_.newest();
  ASSERT_NE(s1, s2);
  EXPECT_EQ(2u, s2->generation());
  channel_->AddRemoteCandidate(Remote(7001, 1.0f, 1));
  ASSERT_TRUE(s1->getting_all);
  c1->Destroy();  // No connection left: yet another session at once.
  Pump();
  EXPECT_TRUE(s1->ports.empty());
  auto held = [&](FakeSession* s) {
    const auto& all = channel_->allocator_sessions();
    return std::find(all.begin(), all.end(), s) != all.end();
  };
  EXPECT_TRUE(held(s1)) << "still gathering: kept";
  FakePort* p2 = s2->AddPort(&net1_);
  p2->Start();
  FakeConnection* c2 = p2->conn(Remote(7001).address());
  ASSERT_NE(nullptr, c2);
  c2->set_connected(false);
  c2->SetWrite(Connection::STATE_WRITABLE);
  Pump();
  EXPECT_FALSE(held(s1)) << "stopped now: gone";
  EXPECT_TRUE(held(s2)) << "its port lives";
  EXPECT_EQ(4u, channel_->generations());
  ASSERT_EQ(2u, channel_->allocator_sessions().size());

  // Writable on the newest session's port, and the peer's next candidate
  // restarts every session: s2, gathering again, still goes with its port.
  FakeSession* s3 = allocator_.newest();
  FakePort* p3 = s3->AddPort(&net1_);
  FakeConnection* c3 = p3->conn(Remote(7001).address());
  ASSERT_NE(nullptr, c3);
  c3->set_connected(false);
  c3->SetWrite(Connection::STATE_WRITABLE);  // Supersedes c2.
  Pump();
  channel_->AddRemoteCandidate(Remote(7002, 1.0f, 2));
  ASSERT_TRUE(s2->getting_all);
  Run(Port::kPortTimeoutMs + 100, 100);  // p2 goes at its time-out.
  EXPECT_FALSE(held(s2)) << "gathering on a writable channel, no port: gone";
  EXPECT_EQ(1u, channel_->allocator_sessions().size());
}

TEST_F(ChannelTest, ChannelStatesFollowTheConnections) {
  FakeSession* session = Start();
  // No connection at all: timed out, and the first sorts ask for nothing.
  const int requests = signaling_requests;
  channel_->SortConnections();
  channel_->SortConnections();
  EXPECT_FALSE(channel_->readable());
  EXPECT_FALSE(channel_->writable());
  EXPECT_EQ(nullptr, channel_->best_connection());
  EXPECT_EQ(requests, signaling_requests);

  FakePort* port = session->AddPort(&net1_);
  channel_->AddRemoteCandidate(Remote(7000));
  FakeConnection* c = port->conn(Remote(7000).address());
  c->set_connected(false);
  c->SetRead(Connection::STATE_READABLE);
  c->SetWrite(Connection::STATE_WRITABLE);
  Pump();
  EXPECT_TRUE(channel_->readable());
  EXPECT_TRUE(channel_->writable());
  EXPECT_EQ(0, session->getting_all ? 1 : 0) << "writable: full gathering stops";

  // Losing writability asks for signalling once, however many sorts follow.
  answer_signaling = false;
  c->SetWrite(Connection::STATE_WRITE_CHECKING);
  Pump();
  channel_->SortConnections();
  EXPECT_FALSE(channel_->writable());
  EXPECT_EQ(requests + 1, signaling_requests);

  // The best connection goes (its port with it): none until the scheduled
  // sort, which takes the top connection as a first one.
  FakePort* other = session->AddPort(&net2_);
  Connection* second = other->conn(Remote(7000).address());
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(c, channel_->best_connection());
  session->ports.erase(session->ports.begin());
  routes.clear();
  delete port;
  EXPECT_EQ(nullptr, channel_->best_connection());
  EXPECT_TRUE(routes.empty());
  Pump();
  EXPECT_EQ(second, channel_->best_connection());
  EXPECT_EQ(1u, routes.size());
}

// Pinging --------------------------------------------------------------------

TEST_F(ChannelTest, PingPacingAcrossTheWrap) {
  struct Case {
    std::string name;
    uint32_t start;
  };
  std::vector<Case> cases = {{"far from the wrap", 100000},
                             {"across the signed midpoint", 0x7FFFFFFFu - 1500}};
  // The wrap at every eighth of a best connection's ping period into the
  // writable phase, so that some ping of it falls just before the wrap.
  for (uint32_t shift = 0; shift < 960; shift += 120)
    cases.push_back({"the wrap " + std::to_string(1000 + shift) + " ms in", 0u - 1000 - shift});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.now = c.start;
    MakeChannel();
    FakeSession* session = Start(true);
    FakePort* port = session->AddPort(&net1_);
    channel_->AddRemoteCandidate(Remote(7000));
    channel_->AddRemoteCandidate(Remote(7001));
    const netbase::SocketAddress a = Remote(7000).address(), b = Remote(7001).address();
    Run(500);
    ASSERT_GE(port->sent.size(), 8u);
    // Not writable: a ping every 48 ms, the one waiting longest first.
    for (size_t i = 1; i < 8; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(48, netbase::TimeDiff(port->sent[i].time, port->sent[i - 1].time));
      EXPECT_NE(port->sent[i].to, port->sent[i - 1].to) << "the two take turns";
    }
    FakeConnection* best = port->conn(a);
    best->SetWrite(Connection::STATE_WRITABLE);
    Pump();
    ASSERT_TRUE(channel_->writable());
    const size_t from = port->sent.size();
    Run(4000);  // Under the 8 s in which unanswered pings count.
    ASSERT_TRUE(channel_->writable());
    ASSERT_GE(port->sent.size(), from + 7);
    bool best_pinged = false;
    uint32_t last_best = 0;
    for (size_t i = from + 1; i < port->sent.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(480, netbase::TimeDiff(port->sent[i].time, port->sent[i - 1].time));
      if (port->sent[i].to == a) {
        if (best_pinged) {
          EXPECT_GE(netbase::TimeDiff(port->sent[i].time, last_best), 900);
        }
        best_pinged = true;
        last_best = port->sent[i].time;
      } else {
        EXPECT_EQ(b, port->sent[i].to);
        // The best one is pinged whenever 900 ms have passed since its last.
        if (best_pinged) {
          EXPECT_LT(netbase::TimeDiff(port->sent[i].time, last_best), 900);
        }
      }
    }
    EXPECT_TRUE(best_pinged);
  }
}

// The gathering cycle --------------------------------------------------------

TEST_F(ChannelTest, ANewSessionEvery20SecondsUntilWritable) {
  Start(true);
  Run(2 * P2PTransportChannel::kReallocateDelayMs + 100, 10);
  ASSERT_EQ(3, allocator_.made);
  for (size_t i = 1; i < allocator_.made_at.size(); ++i) {
    EXPECT_EQ(20000, netbase::TimeDiff(allocator_.made_at[i], allocator_.made_at[i - 1]));
    EXPECT_EQ(i, allocator_.live[i]->generation());
  }
  FakePort* port = allocator_.newest()->AddPort(&net1_);
  channel_->AddRemoteCandidate(Remote(7000, 1.0f, 2));
  FakeConnection* c = port->conn(Remote(7000).address());
  c->set_connected(false);
  c->SetWrite(Connection::STATE_WRITABLE);
  Run(3 * P2PTransportChannel::kReallocateDelayMs, 10);
  EXPECT_EQ(3, allocator_.made) << "writable: no new generation";
  for (FakeSession* s : allocator_.live) EXPECT_FALSE(s->getting_all);

  // Writability lost: a new cycle at once.
  c->SetWrite(Connection::STATE_WRITE_CHECKING);
  Pump();
  EXPECT_EQ(4, allocator_.made);
  EXPECT_EQ(1, allocator_.newest()->starts) << "pinging had started";
}

// Every connection timing out restarts the cycle at once; the next session
// then comes 20 s after that one, not at the first cycle's timer as well.
TEST_F(ChannelTest, AnEarlyRestartKeepsOneReallocationTimer) {
  FakeSession* session = Start(true);
  FakePort* port = session->AddPort(&net1_);
  channel_->AddRemoteCandidate(Remote(7000));
  FakeConnection* c = port->conn(Remote(7000).address());
  c->set_connected(false);
  Run(5000, 10);
  c->SetWrite(Connection::STATE_WRITE_TIMEOUT);
  Pump();
  ASSERT_EQ(2, allocator_.made) << "all timed out: a new cycle";
  Run(P2PTransportChannel::kReallocateDelayMs + 100, 10);
  ASSERT_EQ(3, allocator_.made);
  EXPECT_EQ(20000, netbase::TimeDiff(allocator_.made_at[2], allocator_.made_at[1]));
}

TEST_F(ChannelTest, APausedAllocatorIsAskedAgain20SecondsLater) {
  allocator_.paused = true;
  LogCapture log;
  Start();
  EXPECT_TRUE(log.Has("Allocator session is NULL (allocator paused?).", mox::logger::LEVEL_WARNING));
  allocator_.paused = false;
  Run(P2PTransportChannel::kReallocateDelayMs, 100);
  EXPECT_EQ(1, allocator_.made);
  EXPECT_EQ(0u, allocator_.newest()->generation());
}

// Options, sending, reset -------------------------------------------------------

TEST_F(ChannelTest, OptionsReachEveryPortNowAndLater) {
  FakeSession* session = Start();
  FakePort* first = session->AddPort(&net1_);
  EXPECT_EQ(0, channel_->SetOption(netbase::Socket::OPT_RCVBUF, 65536));
  EXPECT_EQ(0, channel_->SetOption(netbase::Socket::OPT_RCVBUF, 65536));
  EXPECT_EQ(1u, first->options.size()) << "the same value again touches no port";
  EXPECT_EQ(0, channel_->SetOption(netbase::Socket::OPT_DONTFRAGMENT, 1));
  channel_->AddRemoteCandidate(Remote(7000));

  LogCapture log;
  FakeSession* late = session;
  late->ports.back()->option_result = 0;
  FakePort* second = new FakePort(thread_, &net2_, 6000);
  second->set_preference(1.0f);
  second->PrepareAddress();
  second->option_result = -1;
  late->ports.push_back(second);
  late->SignalPortReady(late, second);
  ASSERT_EQ(2u, second->options.size());
  EXPECT_EQ(netbase::Socket::OPT_DONTFRAGMENT, second->options[0].first) << "ascending order";
  EXPECT_EQ(netbase::Socket::OPT_RCVBUF, second->options[1].first);
  EXPECT_TRUE(log.Has("SetOption(1, 00000100) failed: 10022", mox::logger::LEVEL_WARNING))
      << log.All();
  EXPECT_EQ(1u, second->connection_count()) << "options first, then the connection";

  channel_->Reset();
  EXPECT_TRUE(channel_->connections().empty());
  EXPECT_TRUE(channel_->remote_candidates().empty());
  EXPECT_TRUE(allocator_.live.empty());
  channel_->Connect();
  FakePort* after = allocator_.newest()->AddPort(&net1_);
  EXPECT_EQ(2u, after->options.size()) << "the options outlive a reset";
}

TEST_F(ChannelTest, SendGoesOverTheBestConnection) {
  char data[1200] = {};
  EXPECT_EQ(-1, channel_->SendPacket(data, sizeof(data)));
  EXPECT_EQ(10035, channel_->GetError());
  FakeSession* session = Start();
  FakePort* port = session->AddPort(&net1_);
  channel_->AddRemoteCandidate(Remote(7000));
  FakeConnection* c = port->conn(Remote(7000).address());
  EXPECT_EQ(1200, channel_->SendPacket(data, sizeof(data)));
  EXPECT_EQ(1, c->sends);
  c->send_result = -1;
  EXPECT_EQ(-1, channel_->SendPacket(data, sizeof(data)));
  EXPECT_EQ(10054, channel_->GetError()) << "the connection's error";
}

TEST_F(ChannelTest, AnUnknownMessageIsLoggedAndIgnored) {
  LogCapture log;
  netbase::Message msg;
  msg.phandler = channel_.get();
  msg.message_id = 77;
  channel_->OnMessage(&msg);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (false)"));
}

}  // namespace
}  // namespace p2p
