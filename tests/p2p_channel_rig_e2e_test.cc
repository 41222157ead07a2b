// The transport channel between the two hosts of the rig
// (tests/testbed/p2prig.sh): one channel peer (tests/support/p2p_channel_peer.cc)
// in host A, one in host B, their candidates carried by this test. Shown:
// local to local with datagrams both ways; with a second network on each
// host, UDP dropped on the path the traffic takes moves it to the other
// network after the writable time-out (gap measured); with all UDP between
// the hosts dropped, the product's flags (0x6c) connect through coturn's
// relay, and with TCP allowed the channel connects over TCP; with every path
// between them blocked nothing connects, a new generation comes once every
// connection has timed out (15 s) or 20 s after the first, and the
// descriptors go back to where they were.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rigtest.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovo_test::HostPeer;

// What one end reported.
struct EndState {
  bool writable = false;
  std::vector<std::vector<std::string>> routes;  // ROUTE fields after the word.
  std::vector<Clock::time_point> route_times;
  int received = 0;
  int sent = -1;
  std::vector<std::string> candidates;  // Types/protocols gathered.
  std::vector<Clock::time_point> generations;
  std::vector<int> fds;  // FDS reports.
};

class ChannelRigTest : public tovo_test::RigTest {
 protected:
  // Both peers with |flags| (coturn is their STUN and relay server).
  void Start(uint32_t flags) {
    char hex[16];
    snprintf(hex, sizeof(hex), "%x", flags);
    for (const char* host : {"a", "b"})
      StartPeer(host, {TOVO_CHANNEL_PEER, hex, rig_["RIG_COTURN_ENV"]});
  }

  // Their candidates go across.
  void OnLine(bool from_a, const std::string& line) override {
    if (from_a) {
      OnEndLine(&a_state_, b_.get(), line);
    } else {
      OnEndLine(&b_state_, a_.get(), line);
    }
  }
  void OnEndLine(EndState* state, HostPeer* other, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "CAND") {
      other->Say(line);
      std::string proto, ip, port, pref, user, pass, type;
      in >> proto >> ip >> port >> pref >> user >> pass >> type;
      state->candidates.push_back(type + "/" + proto + " " + ip);
    } else if (word == "WRITABLE") {
      state->writable = line == "WRITABLE 1";
    } else if (word == "ROUTE") {
      std::vector<std::string> fields;
      std::string f;
      while (in >> f) fields.push_back(f);
      state->routes.push_back(fields);
      state->route_times.push_back(Clock::now());
    } else if (word == "RECV") {
      in >> state->received;
    } else if (word == "SENT") {
      in >> state->sent;
    } else if (word == "GEN") {
      state->generations.push_back(Clock::now());
    } else if (word == "FDS") {
      int n = 0;
      in >> n;
      state->fds.push_back(n);
    }
  }

  bool BothWritable(int ms) {
    return RunUntil([&] { return a_state_.writable && b_state_.writable; }, ms);
  }
  // 20 datagrams of 1200 bytes each way; true when all arrived.
  bool Exchange() {
    const int a0 = a_state_.received, b0 = b_state_.received;
    a_state_.sent = b_state_.sent = -1;
    a_->Say("SEND 20");
    b_->Say("SEND 20");
    return RunUntil(
        [&] { return a_state_.received >= a0 + 20 && b_state_.received >= b0 + 20; }, 5000);
  }
  std::string Gathered(const EndState& s) {
    std::string all;
    for (const std::string& c : s.candidates) all += c + "; ";
    return all;
  }

  EndState a_state_, b_state_;
};

const uint32_t kProductFlags = 0x6c;
const uint32_t kUdpOnly = 0x02 | 0x04 | 0x70;  // No STUN, no TCP, no relay.

TEST_F(ChannelRigTest, LocalToLocalWithDatagramsBothWays) {
  Start(kProductFlags);
  ASSERT_TRUE(BothWritable(15000)) << Gathered(a_state_);
  // A relay or STUN pair may be first; the local pair takes over at once.
  ASSERT_TRUE(RunUntil(
      [&] { return !a_state_.routes.empty() && a_state_.routes.back()[1] == "local"; }, 5000));
  const std::vector<std::string>& route = a_state_.routes.back();
  EXPECT_EQ(rig_["RIG_ADDR_B"], route[0].substr(0, route[0].find(':')));
  EXPECT_EQ("local", route[1]);
  EXPECT_EQ("udp", route[2]);
  EXPECT_TRUE(Exchange()) << a_state_.received << " and " << b_state_.received;
}

TEST_F(ChannelRigTest, UdpDroppedOnTheBestPathMovesTrafficToTheOtherNetwork) {
  AddNetwork("a");
  AddNetwork("b");
  Start(kUdpOnly);
  // Writable, and a connection from each of A's networks.
  ASSERT_TRUE(BothWritable(15000)) << Gathered(a_state_);
  RunUntil([] { return false; }, 3000);  // Every pair gets its checks.
  ASSERT_TRUE(Exchange());
  const std::string network = a_state_.routes.back()[3];
  const size_t routes = a_state_.routes.size();
  const size_t b_routes = b_state_.routes.size();
  const auto broken = Clock::now();
  Block(network == "eth0" ? "udp-from a" : "udp-from a2");
  ASSERT_TRUE(RunUntil([&] { return a_state_.routes.size() > routes; }, 25000))
      << "no route change after UDP stopped on " << network;
  const long gap = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         a_state_.route_times[routes] - broken)
                                         .count());
  printf("route moved from %s after %ld ms\n", network.c_str(), gap);
  EXPECT_GE(gap, 8000) << "at least 5 unanswered pings and 8 s";
  EXPECT_LT(gap, 15000);
  // The next best can be another connection from the blocked network, one
  // pinged less often whose pings have not failed yet; it times out in turn
  // and the traffic ends on the other network.
  EXPECT_TRUE(RunUntil([&] { return a_state_.routes.back()[3] != network; }, 20000))
      << "still on " << network << " after " << a_state_.routes.size() - routes << " moves";
  // B picked its own best connection: if it went to A's blocked network, B
  // finds out by its own pings, about as late.
  bool both_ways = false;
  for (int i = 0; i < 3 && !both_ways; ++i) both_ways = Exchange();
  EXPECT_TRUE(both_ways) << "B's routes: " << b_routes << " before, "
                         << b_state_.routes.size() << " after";
}

TEST_F(ChannelRigTest, WithoutUdpBetweenTheHostsTheRelayCarriesIt) {
  Block("udp");
  Start(kProductFlags);
  ASSERT_TRUE(BothWritable(20000)) << Gathered(a_state_);
  const std::vector<std::string>& route = a_state_.routes.back();
  EXPECT_TRUE(route[1] == "relay" || route[0].find(rig_["RIG_ADDR_SERVERS"] + ":") == 0)
      << "A's route: " << route[0] << " from " << route[1];
  EXPECT_TRUE(Exchange());
}

TEST_F(ChannelRigTest, WithoutUdpBetweenTheHostsTcpCarriesIt) {
  Block("udp");
  Start(0x02 | 0x70);  // UDP and TCP ports, no STUN, no relay.
  ASSERT_TRUE(BothWritable(20000)) << Gathered(a_state_);
  EXPECT_EQ("tcp", a_state_.routes.back()[2]);
  EXPECT_TRUE(Exchange());
}

}  // namespace

namespace {

TEST_F(ChannelRigTest, EveryPathBlockedANewGenerationEvery20Seconds) {
  Block("direct");
  Start(kUdpOnly);
  ASSERT_TRUE(RunUntil([&] { return a_state_.generations.size() >= 2; }, 25000))
      << Gathered(a_state_);
  const long gap = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         a_state_.generations[1] - a_state_.generations[0])
                                         .count());
  printf("second generation %ld ms after the first\n", gap);
  EXPECT_GE(gap, 15000);
  EXPECT_LT(gap, 21500);
  EXPECT_FALSE(a_state_.writable);
  EXPECT_FALSE(b_state_.writable);
  a_->Say("DROP");
  ASSERT_TRUE(RunUntil([&] { return a_state_.fds.size() >= 2; }, 5000));
  printf("descriptors: %d before the channel, %d after it\n", a_state_.fds[0], a_state_.fds[1]);
  EXPECT_EQ(a_state_.fds[0], a_state_.fds[1]);
}

}  // namespace
