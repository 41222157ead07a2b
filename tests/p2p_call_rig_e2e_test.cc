// Calls' sessions between the two hosts of the rig (tests/testbed/p2prig.sh):
// a client instance (tests/support/p2p_call_peer.cc) in host A signed in as
// alice, one in host B as bob, both to the rig's Prosody, with the relay
// list that hands out the rig's coturn and the product's allocator flags
// (0x6c). Shown: a session of two descriptions whose "rtp" channels become
// writable local to local and carry 1200-byte datagrams both ways; with
// every media path between the hosts and to coturn blocked and XMPP kept,
// no channel connects, new allocator generations come every 20 s at most,
// the session ends at its time-out with a terminate at B, and the
// descriptors go back to their baseline; a call whose path flaps keeps its
// descriptors and heap flat from one flap to the next.
#include <gtest/gtest.h>
#include <poll.h>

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
struct CallEnd {
  std::string jid;
  std::map<int, bool> writable;
  std::map<int, std::vector<std::string>> routes;  // "<remote> <type> <protocol> <network>".
  std::map<int, int> received;
  std::map<int, std::vector<Clock::time_point>> generations;
  std::vector<std::string> states;
  Clock::time_point ended;
  bool has_ended = false;
  bool ever_writable = false;
  std::vector<std::pair<int, long>> stats;  // Descriptors, heap bytes.
  std::vector<std::string> fds;              // What each descriptor is.
  std::vector<std::string> conns;            // Each channel's connections.

  bool Writable() const {
    for (int id : {1, 2}) {
      auto it = writable.find(id);
      if (it == writable.end() || !it->second) return false;
    }
    return true;
  }
  bool HasState(const std::string& s) const {
    for (const std::string& x : states) {
      if (x == s) return true;
    }
    return false;
  }
};

class CallRigTest : public tovo_test::RigTest {
 protected:
  // alice in A and bob in B, signed in, with their session time-outs.
  // They end by themselves after |limit| seconds.
  void Start(int a_timeout, int b_timeout, int limit = 300) {
    StartPeer("a", {TOVO_CALL_PEER, rig_["RIG_PROSODY_ENV"], "alice", std::to_string(a_timeout),
                    std::to_string(limit)});
    StartPeer("b", {TOVO_CALL_PEER, rig_["RIG_PROSODY_ENV"], "bob", std::to_string(b_timeout),
                    std::to_string(limit)});
    ASSERT_TRUE(RunUntil([&] { return !a_end_.jid.empty() && !b_end_.jid.empty(); }, 30000))
        << "not signed in";
  }

  void OnLine(bool from_a, const std::string& line) override {
    OnEndLine(from_a ? &a_end_ : &b_end_, line);
  }
  void OnEndLine(CallEnd* end, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    int id = 0;
    in >> word;
    if (word == "OPEN") {
      in >> end->jid;
    } else if (word == "WRITABLE") {
      int w = 0;
      in >> id >> w;
      end->writable[id] = w == 1;
      end->ever_writable |= w == 1;
    } else if (word == "ROUTE") {
      in >> id;
      std::string rest;
      std::getline(in, rest);
      end->routes[id].push_back(rest.substr(1));
    } else if (word == "RECV") {
      in >> id;
      in >> end->received[id];
    } else if (word == "GEN") {
      in >> id;
      end->generations[id].push_back(Clock::now());
    } else if (word == "STATE") {
      std::string s;
      in >> s;
      end->states.push_back(s);
    } else if (word == "ENDED") {
      end->has_ended = true;
      end->ended = Clock::now();
    } else if (word == "FDS" || word == "CONNS") {
      std::string rest;
      std::getline(in, rest);
      (word == "FDS" ? end->fds : end->conns).push_back(rest.empty() ? rest : rest.substr(1));
    } else if (word == "STATS") {
      int fds = 0;
      long heap = 0;
      in >> fds >> heap;
      end->stats.emplace_back(fds, heap);
    }
  }
  std::pair<int, long> Stats(HostPeer* peer, CallEnd* end) {
    const size_t n = end->stats.size();
    peer->Say("STATS");
    if (!RunUntil([&] { return end->stats.size() > n; }, 5000)) return {-1, -1};
    return end->stats.back();
  }
  // The connections of a CONNS report that are not timed out for writing
  // ("Conn[...|CRW]", "|CRw]"; a pruned one, "|CR-]", is on its way out).
  static int LiveConnections(const std::string& report) {
    std::istringstream in(report);
    std::string word;
    int n = 0;
    while (in >> word) {
      const size_t end = word.find(']');
      if (end != std::string::npos && end > 0 && word[end - 1] != '-') ++n;
    }
    return n;
  }
  // What |peer|'s descriptors and connections are, for a report that
  // names what grew.
  std::string Report(HostPeer* peer, CallEnd* end) {
    const size_t n = end->fds.size(), m = end->conns.size();
    peer->Say("FDS");
    peer->Say("CONNS");
    if (!RunUntil([&] { return end->fds.size() > n && end->conns.size() > m; }, 5000)) return "?";
    return end->fds.back() + "\n     " + end->conns.back();
  }
  // 20 datagrams each way on each channel; true when all arrived.
  bool Exchange() {
    std::map<int, int> a0 = a_end_.received, b0 = b_end_.received;
    a_->Say("SEND 20");
    b_->Say("SEND 20");
    return RunUntil(
        [&] {
          for (int id : {1, 2}) {
            if (a_end_.received[id] < a0[id] + 20 || b_end_.received[id] < b0[id] + 20)
              return false;
          }
          return true;
        },
        5000);
  }

  CallEnd a_end_, b_end_;
};

TEST_F(CallRigTest, TwoDescriptionsLocalToLocalWithDatagramsBothWays) {
  Start(50, 50);
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil([&] { return a_end_.Writable() && b_end_.Writable(); }, 30000));
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    // A relay pair may be first; the local pair takes over at once.
    ASSERT_TRUE(RunUntil(
        [&] {
          return !a_end_.routes[id].empty() &&
                 a_end_.routes[id].back().find(" local udp ") != std::string::npos;
        },
        5000));
    EXPECT_EQ(0u, a_end_.routes[id].back().find(rig_["RIG_ADDR_B"] + ":"))
        << a_end_.routes[id].back();
  }
  EXPECT_TRUE(a_end_.HasState("STATE_INPROGRESS"));
  EXPECT_TRUE(RunUntil([&] { return b_end_.HasState("STATE_INPROGRESS"); }, 5000));
  EXPECT_TRUE(Exchange()) << a_end_.received[1] << " " << a_end_.received[2] << " "
                          << b_end_.received[1] << " " << b_end_.received[2];
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_end_.has_ended && b_end_.has_ended; }, 20000));
  EXPECT_TRUE(b_end_.HasState("STATE_RECEIVEDTERMINATE"));
}

// Every media path: A to B directly, and each host's UDP to coturn (STUN and
// relay; the product's flags allow no TCP). XMPP to Prosody stays.
TEST_F(CallRigTest, EveryMediaPathBlockedTheSessionEndsAtItsTimeOut) {
  // bob waits longer, so that the session ends by alice's terminate.
  Start(50, 90);
  Wait(2000);  // What signing in opened for a moment has closed.
  const std::pair<int, long> a_base = Stats(a_.get(), &a_end_);
  const std::pair<int, long> b_base = Stats(b_.get(), &b_end_);
  Block("direct");
  Block("udp-from a");
  Block("udp-from b");
  const auto called = Clock::now();
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil([&] { return b_end_.has_ended; }, 75000));
  const long lasted = MsBetween(called, a_end_.ended);
  printf("session ended %ld ms after the call\n", lasted);
  EXPECT_GE(lasted, 49000);
  EXPECT_LT(lasted, 60000);
  EXPECT_FALSE(a_end_.ever_writable);
  EXPECT_FALSE(b_end_.ever_writable);
  EXPECT_TRUE(a_end_.HasState("STATE_SENTTERMINATE"));
  EXPECT_TRUE(b_end_.HasState("STATE_RECEIVEDTERMINATE"));
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    const std::vector<Clock::time_point>& gens = a_end_.generations[id];
    // One at the start, then one at least every 20 s until the end.
    ASSERT_GE(gens.size(), 3u);
    std::string gaps;
    for (size_t i = 1; i < gens.size(); ++i) {
      const long gap = MsBetween(gens[i - 1], gens[i]);
      gaps += std::to_string(gap) + " ";
      EXPECT_LT(gap, 21500);
    }
    EXPECT_LT(MsBetween(gens.back(), a_end_.ended), 21500);
    printf("channel %d: generations %zu apart by %s ms\n", id, gens.size(), gaps.c_str());
  }
  // The sockets of the channels close on the worker after the session.
  std::pair<int, long> a_after, b_after;
  RunUntil(
      [&] {
        a_after = Stats(a_.get(), &a_end_);
        b_after = Stats(b_.get(), &b_end_);
        return a_after.first <= a_base.first && b_after.first <= b_base.first;
      },
      5000);
  printf("descriptors: A %d before, %d after; B %d before, %d after\n", a_base.first,
         a_after.first, b_base.first, b_after.first);
  EXPECT_LE(a_after.first, a_base.first);
  EXPECT_LE(b_after.first, b_base.first);
}

// The path flaps: all of A's UDP is dropped for longer than the writable
// time-out (8 s), then let through again, |TOVO_FLAPS| times (default 3)
// with |TOVO_FLAP_PERIOD_S| seconds from one flap to the next (default 40,
// past the 30 s in which a port of a new generation that carries nothing
// goes). Just before each next flap the descriptors and heap of both ends
// are read: they do not grow from one flap to the next.
TEST_F(CallRigTest, APathFlapKeepsDescriptorsAndHeapFlat) {
  const int flaps = getenv("TOVO_FLAPS") ? atoi(getenv("TOVO_FLAPS")) : 3;
  const int period_ms =
      1000 * (getenv("TOVO_FLAP_PERIOD_S") ? atoi(getenv("TOVO_FLAP_PERIOD_S")) : 40);
  Start(50, 50, flaps * period_ms / 1000 + 120);
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil([&] { return a_end_.Writable() && b_end_.Writable(); }, 30000));
  std::vector<std::pair<int, long>> a_stats, b_stats;
  for (int flap = 0; flap < flaps; ++flap) {
    SCOPED_TRACE(flap);
    const auto start = Clock::now();
    Block("udp-from a");
    ASSERT_TRUE(RunUntil([&] { return !a_end_.Writable(); }, 20000)) << "still writable";
    Wait(1000);
    Unblock();
    ASSERT_TRUE(RunUntil([&] { return a_end_.Writable() && b_end_.Writable(); }, 30000))
        << "not writable again";
    const long recovered = MsBetween(start, Clock::now());
    EXPECT_TRUE(Exchange());
    const long spent = MsBetween(start, Clock::now());
    if (spent < period_ms - 2000) Wait(static_cast<int>(period_ms - 2000 - spent));
    a_stats.push_back(Stats(a_.get(), &a_end_));
    b_stats.push_back(Stats(b_.get(), &b_end_));
    printf("flap %d: writable again after %ld ms; A %d descriptors, %ld heap bytes; B %d, %ld\n",
           flap, recovered, a_stats.back().first, a_stats.back().second, b_stats.back().first,
           b_stats.back().second);
    printf("  A: %s\n  B: %s\n", Report(a_.get(), &a_end_).c_str(),
           Report(b_.get(), &b_end_).c_str());
    // After each flap only the newest generation's connections stay live
    // (the older ones are pruned and time out): no more than after the
    // first flap, however many generations came.
    EXPECT_LE(LiveConnections(a_end_.conns.back()), LiveConnections(a_end_.conns.front()))
        << a_end_.conns.back();
    EXPECT_LE(LiveConnections(b_end_.conns.back()), LiveConnections(b_end_.conns.front()))
        << b_end_.conns.back();
    fflush(stdout);
    const long total = MsBetween(start, Clock::now());
    if (total < period_ms) Wait(static_cast<int>(period_ms - total));
  }
  ASSERT_GE(a_stats.size(), 2u);
  // A socket or two may be open for a moment (a relay's refresh, a
  // connection on its way out); a generation's worth (four and more) is not.
  EXPECT_LE(a_stats.back().first, a_stats.front().first + 2);
  EXPECT_LE(b_stats.back().first, b_stats.front().first + 2);
  EXPECT_LT(a_stats.back().second - a_stats.front().second, 512L << 10);
  EXPECT_LT(b_stats.back().second - b_stats.front().second, 512L << 10);
  a_->Say("HANGUP");
  EXPECT_TRUE(RunUntil([&] { return a_end_.has_ended && b_end_.has_ended; }, 20000));
}

}  // namespace
