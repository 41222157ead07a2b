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
// descriptors and heap flat from one flap to the next; a socket monitor of
// each channel reports at its rate with the flow's byte rates, names the
// relay when UDP between the hosts is dropped, and reports a path switch
// at once without a second timer.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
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
  // A socket monitor's report ("MREPORT"), with its time of arrival.
  struct Report {
    int id = 0;
    long ms = 0;
    int connections = 0, best = 0, fresh = 0;
    long sent_total = 0, sent_rate = 0, recv_rate = 0;
    bool on_monitoring_thread = false;
    std::string best_text;
    Clock::time_point at;
  };
  std::vector<Report> reports;
  int monitors_stopped = 0;  // "MSTOPPED" lines.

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
    } else if (word == "MREPORT") {
      CallEnd::Report r;
      int here = 0;
      in >> r.id >> r.ms >> r.connections >> r.best >> r.fresh >> r.sent_total >> r.sent_rate >>
          r.recv_rate >> here >> r.best_text;
      r.on_monitoring_thread = here == 1;
      r.at = Clock::now();
      end->reports.push_back(r);
    } else if (word == "MSTOPPED") {
      ++end->monitors_stopped;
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

  // Sends 5 datagrams on each channel every 50 ms from A (100 a second of
  // 1200 bytes) for |ms|, serving both peers' lines meanwhile.
  void Flow(int ms) {
    const Clock::time_point t0 = Clock::now();
    for (int k = 0; k * 50 < ms; ++k) {
      const Clock::time_point tick = t0 + std::chrono::milliseconds(50 * k);
      RunUntil([&] { return Clock::now() >= tick; }, 200);
      a_->Say("SEND 5");
    }
    RunUntil([&] { return Clock::now() >= t0 + std::chrono::milliseconds(ms); }, 200);
  }
  // Stops A's monitors and waits for its word that they have gone: a report
  // still in the pipe would otherwise count as the next monitor's.
  void StopMonitors() {
    const int before = a_end_.monitors_stopped;
    a_->Say("MSTOP");
    ASSERT_TRUE(RunUntil([&] { return a_end_.monitors_stopped > before; }, 10000));
  }
  // A's reports of channel |id| from |first| on.
  std::vector<CallEnd::Report> ReportsOf(int id, size_t first) const {
    std::vector<CallEnd::Report> out;
    for (size_t i = first; i < a_end_.reports.size(); ++i) {
      if (a_end_.reports[i].id == id) out.push_back(a_end_.reports[i]);
    }
    return out;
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

// A's socket monitors on both channels of a writable session: at 100 ms
// (floored to 250) and at 1000 ms, over 20 s each, with a flow of 100
// datagrams of 1200 bytes a second on each channel. Reports come at the
// rate on the monitoring thread, each with one best connection; the first
// one names every connection new and the next none; the best connection's
// send rate and total follow the flow.
TEST_F(CallRigTest, SocketMonitorReportsAtTheRateOnTheMonitoringThread) {
  Start(50, 50);
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil([&] { return a_end_.Writable() && b_end_.Writable(); }, 30000));
  struct Phase {
    const char* name;
    int start;
    int period;
  };
  const Phase kPhases[] = {{"asked 100 ms", 100, 250}, {"asked 1000 ms", 1000, 1000}};
  const int kRunMs = 20000;
  bool first_phase = true;
  for (const Phase& phase : kPhases) {
    SCOPED_TRACE(phase.name);
    const size_t from = a_end_.reports.size();
    a_->Say("MONITOR " + std::to_string(phase.start));
    Flow(kRunMs);
    StopMonitors();
    const size_t stopped_at = a_end_.reports.size();
    for (int id : {1, 2}) {
      SCOPED_TRACE(id);
      std::vector<CallEnd::Report> r = ReportsOf(id, from);
      r.resize(std::min(r.size(), stopped_at - from));
      const double expected = 1.0 + static_cast<double>(kRunMs) / phase.period;
      EXPECT_NEAR(expected, static_cast<double>(r.size()), expected * 0.1);
      ASSERT_GE(r.size(), 3u);
      for (const CallEnd::Report& x : r) {
        EXPECT_TRUE(x.on_monitoring_thread);
        EXPECT_EQ(1, x.best) << x.best_text;
      }
      if (first_phase) {
        // Marked reported by the first monitor, a connection is new to no
        // later one.
        EXPECT_EQ(r[0].connections, r[0].fresh);
        EXPECT_GT(r[0].connections, 0);
        EXPECT_EQ(0, r[1].fresh);
      }
      // Past the first seconds, the last whole second carries 100 x 1200
      // bytes; the total grows by as much a second.
      std::vector<const CallEnd::Report*> settled;
      for (const CallEnd::Report& x : r) {
        if (x.ms >= 3000) settled.push_back(&x);
      }
      ASSERT_GE(settled.size(), 2u);
      for (const CallEnd::Report* x : settled)
        EXPECT_NEAR(120000.0, static_cast<double>(x->sent_rate), 12000.0) << x->ms;
      // A total is the best connection's own: the growth is read over the
      // longest run of reports that name the same best connection (the
      // session may move to another pair, whose total started elsewhere).
      size_t run_from = 0, run_size = 0;
      for (size_t i = 0; i < settled.size();) {
        size_t j = i + 1;
        while (j < settled.size() && settled[j]->best_text == settled[i]->best_text) ++j;
        if (j - i > run_size) run_from = i, run_size = j - i;
        i = j;
      }
      ASSERT_GE(run_size, 2u) << "the best connection changed at every report";
      const CallEnd::Report& a = *settled[run_from];
      const CallEnd::Report& b = *settled[run_from + run_size - 1];
      const double seconds = (b.ms - a.ms) / 1000.0;
      EXPECT_NEAR(120000.0, (b.sent_total - a.sent_total) / seconds, 12000.0)
          << a.best_text << " from " << a.ms << " ms to " << b.ms << " ms";
    }
    first_phase = false;
  }
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_end_.has_ended && b_end_.has_ended; }, 20000));
}

// With UDP between A and B dropped the call moves to coturn's relay, and
// the monitor's best connection names it.
TEST_F(CallRigTest, SocketMonitorNamesTheRelayWhenUdpBetweenTheHostsIsDropped) {
  Start(50, 50);
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil([&] { return a_end_.Writable() && b_end_.Writable(); }, 30000));
  // A relay pair may be first; the direct pair takes over at once.
  ASSERT_TRUE(RunUntil(
      [&] {
        const std::vector<std::string>& r = a_end_.routes[1];
        return !r.empty() && r.back().compare(0, rig_["RIG_ADDR_B"].size() + 1,
                                              rig_["RIG_ADDR_B"] + ":") == 0;
      },
      5000));
  const size_t from = a_end_.reports.size();
  a_->Say("MONITOR 1000");
  ASSERT_TRUE(RunUntil([&] { return !ReportsOf(1, from).empty(); }, 5000));
  EXPECT_EQ(std::string::npos, ReportsOf(1, from).back().best_text.find(":relay:"))
      << ReportsOf(1, from).back().best_text;
  Block("udp");
  // The direct pairs time out; B's relay candidate carries the call.
  auto relayed = [&] {
    const std::vector<CallEnd::Report> r = ReportsOf(1, from);
    return !r.empty() && r.back().best_text.find(":relay:") != std::string::npos;
  };
  EXPECT_TRUE(RunUntil(relayed, 40000))
      << "best: " << ReportsOf(1, from).back().best_text << "; " << Report(a_.get(), &a_end_);
  StopMonitors();
}

// With a second network in A, UDP stopped on the network of the best path
// moves the call to the other one: the sorts of the switch give reports
// off the monitor's rhythm at once, while the rhythm itself stays one a
// second (no second timer).
TEST_F(CallRigTest, SocketMonitorReportsAPathSwitchAtOnceWithoutASecondTimer) {
  AddNetwork("a");
  Start(50, 50);
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil([&] { return a_end_.Writable() && b_end_.Writable(); }, 30000));
  RunUntil([] { return false; }, 3000);  // Every pair gets its checks.
  const size_t from = a_end_.reports.size();
  a_->Say("MONITOR 1000");
  RunUntil([&] { return ReportsOf(1, from).size() >= 3; }, 5000);
  ASSERT_FALSE(a_end_.routes[1].empty());
  const std::string route = a_end_.routes[1].back();
  const std::string network = route.substr(route.rfind(' ') + 1);
  const size_t routes = a_end_.routes[1].size();
  const Clock::time_point blocked = Clock::now();
  Block(network == "eth0" ? "udp-from a" : "udp-from a2");
  ASSERT_TRUE(RunUntil(
      [&] {
        const std::vector<std::string>& r = a_end_.routes[1];
        return r.size() > routes && r.back().substr(r.back().rfind(' ') + 1) != network;
      },
      30000))
      << "still on " << network;
  const Clock::time_point moved = Clock::now();
  RunUntil(
      [&] {
        return Clock::now() >= blocked + std::chrono::seconds(10) &&
               Clock::now() >= moved + std::chrono::seconds(2);
      },
      35000);
  StopMonitors();
  // Reports counted over the 10 s after the block, and near the move.
  int on_rhythm = 0, off_rhythm = 0, off_at_move = 0;
  const Clock::time_point end = blocked + std::chrono::seconds(10);
  for (const CallEnd::Report& r : ReportsOf(1, from)) {
    const long phase = r.ms % 1000;
    const bool rhythm = phase < 150 || phase > 850;
    if (r.at >= blocked && r.at < end) (rhythm ? on_rhythm : off_rhythm)++;
    if (!rhythm && r.at >= moved - std::chrono::milliseconds(1000) &&
        r.at <= moved + std::chrono::milliseconds(1000))
      ++off_at_move;
  }
  printf("over 10 s from the block: %d reports on the rhythm, %d off it; %d off it at the move\n",
         on_rhythm, off_rhythm, off_at_move);
  EXPECT_GE(on_rhythm, 9);
  EXPECT_LE(on_rhythm, 11);
  EXPECT_GE(off_at_move, 1);
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_end_.has_ended && b_end_.has_ended; }, 20000));
}
