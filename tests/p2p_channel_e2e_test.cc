// The p2p transport channel on real sockets: two channels, each with the
// basic port allocator on loopback, reach each other over UDP and over TCP,
// and through the test bed's coturn relay; traffic moves to the other path
// when a forwarder on the best one starts to black-hole (real speed); and a
// hostile UDP peer learns that only checked binding requests teach the
// channel an address, that the learned ones stop at their bound, and that
// data count only after a valid check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/asyncudpsocket.h"
#include "net/base/helpers.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/stun.h"
#include "net/p2p/base/tests/p2ptestutil.h"
#include "net/p2p/client/basicportallocator.h"
#include "net/p2p/client/tests/allocatortestutil.h"
#include "net/p2p/client/tests/testportallocator.h"
#include "net/xmllite/xmlelement.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using mox::logger::testing::LogCapture;
using p2p::Candidate;
using p2p::Connection;
using p2p::P2PTransportChannel;

const uint32_t kLoopback = 0x7F000001;

// A candidate element as the peer's transport would read it (the channel
// tests hand it over directly: the transport refuses loopback addresses).
Candidate ReadCandidate(const jabber::XmlElement* elem) {
  Candidate c;
  std::map<std::string, std::string> a;
  for (const jabber::XmlAttr* attr = elem->FirstAttr(); attr; attr = attr->NextAttr())
    a[attr->Name().LocalPart()] = attr->Value();
  c.set_name(a["name"]);
  netbase::SocketAddress address;
  address.SetIP(a["address"], false);
  address.SetPort(atoi(a["port"].c_str()));
  c.set_address(address);
  c.set_preference(strtof(a["preference"].c_str(), nullptr));
  c.set_username(a["username"]);
  c.set_password(a["password"]);
  c.set_protocol(a["protocol"]);
  c.set_type(a["type"]);
  c.set_network_name(a["network"]);
  c.set_generation(static_cast<uint32_t>(strtoul(a["generation"].c_str(), nullptr, 10)));
  return c;
}

// One end: a channel with its allocator, answering its own requests for
// signalling at once, and what it received.
class End : public sigs::has_slots<> {
 public:
  End(const std::string& label, p2p::PortAllocator* allocator) : label_(label) {
    channel.reset(new P2PTransportChannel("rtp", "t", nullptr, allocator));
    channel->SignalRequestSignaling.connect(this, &End::OnRequestSignaling);
    channel->SignalChannelMessage.connect(this, &End::OnChannelMessage);
    channel->SignalReadPacket.connect(this, &End::OnReadPacket);
    channel->SignalRouteChange.connect(this, &End::OnRouteChange);
  }
  ~End() override {
    // Before the allocator goes.
    channel.reset();
  }

  void OnRequestSignaling() { channel->OnSignalingReady(); }
  void OnChannelMessage(p2p::TransportChannelImpl*, jabber::XmlElement* msg) {
    std::unique_ptr<jabber::XmlElement> owned(msg);
    Candidate c = ReadCandidate(msg);
    gathered.push_back(c);
    if (on_candidate) on_candidate(c);
  }
  void OnReadPacket(p2p::TransportChannel*, const char* data, size_t len) {
    packets.emplace_back(data, len);
  }
  void OnRouteChange(p2p::TransportChannel*, const netbase::SocketAddress& addr) {
    routes.push_back(addr);
    route_times.push_back(Clock::now());
  }

  std::unique_ptr<P2PTransportChannel> channel;
  std::function<void(const Candidate&)> on_candidate;
  std::vector<Candidate> gathered;
  std::vector<std::string> packets;
  std::vector<netbase::SocketAddress> routes;
  std::vector<Clock::time_point> route_times;

 private:
  std::string label_;
};

// A UDP forwarder between two fixed ends: what reaches its front goes out of
// its back to |b|, what reaches its back goes out of its front to |a|; while
// black-holing it drops everything.
class Forwarder : public sigs::has_slots<> {
 public:
  explicit Forwarder(netbase::SocketServer* ss)
      : front_(ss->CreateAsyncSocket(SOCK_DGRAM)), back_(ss->CreateAsyncSocket(SOCK_DGRAM)) {
    front_.Bind(netbase::SocketAddress(kLoopback, 0));
    back_.Bind(netbase::SocketAddress(kLoopback, 0));
    front_.SignalReadPacket.connect(this, &Forwarder::OnFront);
    back_.SignalReadPacket.connect(this, &Forwarder::OnBack);
  }
  netbase::SocketAddress front() const { return front_.GetLocalAddress(); }
  netbase::SocketAddress back() const { return back_.GetLocalAddress(); }

  netbase::SocketAddress a, b;
  bool black_hole = false;
  int forwarded = 0;

 private:
  void OnFront(const char* data, size_t size, const netbase::SocketAddress&,
               netbase::AsyncPacketSocket*) {
    if (black_hole || b.port() == 0) return;
    ++forwarded;
    back_.SendTo(data, size, b);
  }
  void OnBack(const char* data, size_t size, const netbase::SocketAddress&,
              netbase::AsyncPacketSocket*) {
    if (black_hole || a.port() == 0) return;
    ++forwarded;
    front_.SendTo(data, size, a);
  }
  netbase::AsyncUDPSocket front_;
  netbase::AsyncUDPSocket back_;
};

class ChannelE2eTest : public testing::Test {
 protected:
  ChannelE2eTest() { network_manager_.Add("lo", kLoopback); }

  // A basic allocator on loopback with |flags|. Its sessions allocate only
  // with a configuration, so it is given a STUN address; the flags keep its
  // STUN port from being made.
  p2p::BasicPortAllocator* Allocator(uint32_t flags) {
    p2p::BasicPortAllocator* allocator =
        new p2p::BasicPortAllocator(&network_manager_, nullptr, &unused_stun_, nullptr);
    allocators_.emplace_back(allocator);
    allocator->set_flags(flags);
    return allocator;
  }
  // Each end's candidates go to the other as they come.
  void Cross(End* a, End* b) {
    a->on_candidate = [b](const Candidate& c) { b->channel->AddRemoteCandidate(c); };
    b->on_candidate = [a](const Candidate& c) { a->channel->AddRemoteCandidate(c); };
  }

  bool RunUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < deadline) {
      netbase::Message msg;
      if (thread_.Get(&msg, 5)) thread_.Dispatch(&msg);
    }
    return done();
  }
  void Run(int ms) {
    RunUntil([] { return false; }, ms);
  }

  // 20 datagrams of 1200 bytes each way; true when all arrived.
  bool Exchange(End* a, End* b) {
    const std::string payload(1200, 'x');
    a->packets.clear();
    b->packets.clear();
    for (int i = 0; i < 20; ++i) {
      if (a->channel->SendPacket(payload.data(), payload.size()) != 1200) return false;
      if (b->channel->SendPacket(payload.data(), payload.size()) != 1200) return false;
    }
    bool all = RunUntil([&] { return a->packets.size() >= 20 && b->packets.size() >= 20; }, 5000);
    for (const std::string& p : a->packets) all = all && p == payload;
    return all;
  }

  netbase::PhysicalSocketServer ss_;
  netbase::Thread thread_{&ss_};
  p2p::testing::ScopedCurrentThread current_{&thread_};
  p2p::testing::FakeNetworkManager network_manager_;
  netbase::SocketAddress unused_stun_{kLoopback, 3478};
  std::vector<std::unique_ptr<p2p::PortAllocator>> allocators_;
};

const uint32_t kUdpOnly = p2p::ALLOCATOR_NO_STUN | p2p::ALLOCATOR_NO_TCP | p2p::ALLOCATOR_NO_RELAY;
const uint32_t kTcpOnly = p2p::ALLOCATOR_NO_UDP | p2p::ALLOCATOR_NO_STUN | p2p::ALLOCATOR_NO_RELAY;

// A session gathers beyond its first phase (TCP comes at 2 s) only once a
// remote candidate arrived, so in the TCP row A also offers a UDP candidate,
// to which B, with only a TCP port, cannot connect.
TEST_F(ChannelE2eTest, TwoChannelsReachEachOtherOverUdpAndTcp) {
  struct Case {
    const char* name;
    uint32_t a_flags, b_flags;
    const char* protocol;
  };
  const uint32_t kUdpAndTcp = p2p::ALLOCATOR_NO_STUN | p2p::ALLOCATOR_NO_RELAY;
  const Case kCases[] = {{"udp", kUdpOnly, kUdpOnly, "udp"}, {"tcp", kUdpAndTcp, kTcpOnly, "tcp"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    End a("A", Allocator(c.a_flags)), b("B", Allocator(c.b_flags));
    Cross(&a, &b);
    a.channel->Connect();
    b.channel->Connect();
    ASSERT_TRUE(RunUntil([&] { return a.channel->writable() && b.channel->writable(); }, 15000))
        << log.All();
    for (End* e : {&a, &b}) {
      Connection* best = e->channel->best_connection();
      ASSERT_NE(nullptr, best);
      EXPECT_EQ(c.protocol, best->local_candidate().protocol());
      EXPECT_EQ("local", best->local_candidate().type());
      EXPECT_EQ(kLoopback, best->remote_candidate().address().ip());
      EXPECT_FALSE(e->routes.empty());
    }
    EXPECT_TRUE(Exchange(&a, &b)) << a.packets.size() << " and " << b.packets.size();
  }
}

TEST_F(ChannelE2eTest, ARelayPathThroughCoturn) {
  auto env = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
  if (env["COTURN_PORT"].empty()) GTEST_SKIP() << "run with the coturn fixture";
  p2p::testing::TurnServerConfig server;
  server.address = netbase::SocketAddress(env["COTURN_HOST"], atoi(env["COTURN_PORT"].c_str()));
  server.username = env["COTURN_USER"];
  server.password = env["COTURN_PASSWORD"];
  // A has only its relay port; B only a UDP port.
  allocators_.emplace_back(new p2p::testing::TestPortAllocator(&network_manager_, server));
  allocators_.back()->set_flags(p2p::ALLOCATOR_NO_UDP | p2p::ALLOCATOR_NO_STUN |
                                p2p::ALLOCATOR_NO_TCP);
  LogCapture log;
  End a("A", allocators_.back().get()), b("B", Allocator(kUdpOnly));
  Cross(&a, &b);
  a.channel->Connect();
  b.channel->Connect();
  ASSERT_TRUE(RunUntil([&] { return a.channel->writable() && b.channel->writable(); }, 20000))
      << log.All();
  EXPECT_EQ("relay", a.channel->best_connection()->local_candidate().type());
  EXPECT_EQ("relay", b.channel->best_connection()->remote_candidate().type());
  EXPECT_TRUE(Exchange(&a, &b));
  EXPECT_FALSE(log.Has(server.password)) << "the relay password was logged";
}

// Two paths through forwarders with equal preferences: black-holing the one
// the traffic takes moves it to the other once the best connection has
// missed its pings for the writable time-out. Real clock.
TEST_F(ChannelE2eTest, ABlackHolingPathHandsTheTrafficToTheOther) {
  Forwarder f1(&ss_), f2(&ss_);
  End a("A", Allocator(kUdpOnly)), b("B", Allocator(kUdpOnly));
  // Each end hears of the other only through the forwarders.
  a.on_candidate = [&](const Candidate& c) {
    f1.a = f2.a = c.address();
    for (Forwarder* f : {&f1, &f2}) {
      Candidate via = c;
      via.set_address(f->back());
      b.channel->AddRemoteCandidate(via);
    }
  };
  b.on_candidate = [&](const Candidate& c) {
    f1.b = f2.b = c.address();
    for (Forwarder* f : {&f1, &f2}) {
      Candidate via = c;
      via.set_address(f->front());
      a.channel->AddRemoteCandidate(via);
    }
  };
  a.channel->Connect();
  b.channel->Connect();
  // Both paths writable at A.
  ASSERT_TRUE(RunUntil(
      [&] {
        int writable = 0;
        for (Connection* c : a.channel->connections())
          writable += c->write_state() == Connection::STATE_WRITABLE;
        return writable == 2 && b.channel->writable();
      },
      15000));
  Connection* best = a.channel->best_connection();
  Forwarder* used = best->remote_candidate().address() == f1.front() ? &f1 : &f2;
  Forwarder* spare = used == &f1 ? &f2 : &f1;
  ASSERT_TRUE(Exchange(&a, &b));

  const size_t routes = a.routes.size();
  const auto broken = Clock::now();
  used->black_hole = true;
  ASSERT_TRUE(RunUntil([&] { return a.routes.size() > routes; }, 20000));
  const long gap = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(a.route_times.back() - broken).count());
  printf("route change %ld ms after the path broke\n", gap);
  EXPECT_EQ(spare->front(), a.routes.back());
  EXPECT_GE(gap, static_cast<long>(Connection::kDefaultWritableTimeoutMs));
  EXPECT_LT(gap, 12000);
  EXPECT_EQ(spare->front(), a.channel->best_connection()->remote_candidate().address());
  ASSERT_TRUE(RunUntil([&] { return b.channel->best_connection()->remote_candidate().address() ==
                                    spare->back(); },
                       15000));
  EXPECT_TRUE(Exchange(&a, &b));
}

// The hostile peer: raw UDP sockets that know (as a signalling peer would)
// A's port credentials and the user name of a remote candidate A was given.
class HostilePeerTest : public ChannelE2eTest {
 protected:
  void SetUp() override {
    a_.reset(new End("A", Allocator(kUdpOnly)));
    a_->channel->Connect();
    ASSERT_TRUE(RunUntil([&] { return !a_->channel->ports().empty(); }, 5000));
    port_ = a_->channel->ports()[0];
    signalled_.reset(new p2p::testing::RawPeer(&ss_));
    Candidate c;
    c.set_name("rtp");
    c.set_protocol("udp");
    c.set_type("local");
    c.set_address(signalled_->address());
    c.set_preference(1.0f);
    c.set_username(kUser);
    c.set_password("peerpassword0001");
    c.set_generation(0);
    ASSERT_TRUE(a_->channel->AddRemoteCandidate(c));
  }
  void TearDown() override { a_.reset(); }

  // A binding request from |peer| with the user name "<A's fragment><user>",
  // signed with |key| when it is not empty.
  void Check(p2p::testing::RawPeer* peer, const std::string& user, const std::string& key) {
    std::unique_ptr<p2p::StunMessage> msg(p2p::testing::MakeStun(
        p2p::STUN_BINDING_REQUEST, p2p::CreateRandomString(16), port_->username_fragment() + user,
        key));
    peer->Send(*msg, port_->candidates()[0].address());
  }
  // The type of the first answer |peer| got to a request (its binding
  // response or error response; A's own pings to it are skipped), once one
  // came; 0 when none did.
  int Answer(p2p::testing::RawPeer* peer) {
    int type = 0;
    RunUntil(
        [&] {
          for (size_t i = 0; i < peer->received.size() && type == 0; ++i) {
            std::unique_ptr<p2p::StunMessage> msg = peer->Parse(i);
            if (msg && msg->type() != p2p::STUN_BINDING_REQUEST) type = msg->type();
          }
          return type != 0;
        },
        2000);
    return type;
  }

  static constexpr const char* kUser = "peeruserfrag0001";
  std::unique_ptr<End> a_;
  p2p::Port* port_ = nullptr;
  std::unique_ptr<p2p::testing::RawPeer> signalled_;
};

TEST_F(HostilePeerTest, OnlyACheckedRequestTeachesAnAddress) {
  LogCapture log;
  struct Case {
    const char* name;
    std::string user;
    std::string key;
    int answer;       // The STUN type answered, 0 for none.
    size_t learned;   // Remote candidates A holds after it.
  };
  const std::string password = port_->password();
  const Case kCases[] = {
      {"unknown user name", "unknownfrag00001", password, p2p::STUN_BINDING_ERROR_RESPONSE, 1},
      {"wrong integrity", kUser, "notthepassword00", 0, 1},
      {"checked, unsigned", kUser, "", p2p::STUN_BINDING_RESPONSE, 2},
      {"checked, signed", kUser, password, p2p::STUN_BINDING_RESPONSE, 3},
  };
  std::vector<std::unique_ptr<p2p::testing::RawPeer>> peers;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    peers.emplace_back(new p2p::testing::RawPeer(&ss_));
    Check(peers.back().get(), c.user, c.key);
    EXPECT_EQ(c.answer, Answer(peers.back().get()));
    EXPECT_EQ(c.learned, a_->channel->remote_candidates().size());
  }
  // The peer's user name never reaches the log, its length does.
  EXPECT_TRUE(log.Has("remote_username length = 16")) << log.All();
  EXPECT_FALSE(log.Has("unknownfrag00001"));

  // A flood from new addresses, every request checked: the learned ones
  // stop at the bound of their generation, the rest get an error. Each
  // sender has an IP of its own (127.0.0.2 on): the port answers one IP
  // with a few error replies a second only.
  const size_t bound = p2p::ChannelLimits::kMaxRemoteCandidatesPerGeneration;
  int refused = 0;
  for (size_t i = 0; i < bound + 8; ++i) {
    peers.emplace_back(new p2p::testing::RawPeer(
        &ss_, p2p::testing::kLoopback + 1 + static_cast<uint32_t>(i)));
    Check(peers.back().get(), kUser, password);
    refused += Answer(peers.back().get()) == p2p::STUN_BINDING_ERROR_RESPONSE;
  }
  EXPECT_EQ(bound, a_->channel->remote_candidates().size());
  EXPECT_EQ(11, refused) << "3 kept before, 29 more, then the rest refused";
  EXPECT_TRUE(log.Has("not learned: already 32 candidates of generation 0"));
  EXPECT_LE(a_->channel->connections().size(), bound);
}

TEST_F(HostilePeerTest, DataCountOnlyAfterAValidCheck) {
  // The signalled address sends data before any check: dropped.
  signalled_->Send(std::string("before the check"), port_->candidates()[0].address());
  Run(200);
  EXPECT_TRUE(a_->packets.empty());
  Check(signalled_.get(), kUser, port_->password());
  ASSERT_EQ(p2p::STUN_BINDING_RESPONSE, Answer(signalled_.get()));
  // Answered requests of A's own pings may come in between; only data count.
  signalled_->Send(std::string("after the check"), port_->candidates()[0].address());
  ASSERT_TRUE(RunUntil([&] { return !a_->packets.empty(); }, 2000));
  EXPECT_EQ(std::vector<std::string>{"after the check"}, a_->packets);
}

}  // namespace
