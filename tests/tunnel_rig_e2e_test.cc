// Pseudo-TCP tunnels between the two hosts of the rig (tests/testbed/p2prig.sh):
// a tunnel peer (tests/support/tunnel_peer.cc) in host A signed in as
// alice, one in host B as bob, both to the rig's Prosody; alice starts a
// Jingle session of the test's own type, each end makes a PseudoTcpChannel
// of the same name, and random bytes go through its streams, their SHA-256
// compared at both ends. Shown: 10 MB each way over the direct path, with
// the opening as a capture on R sees it; 1 GB one way; the relay-only path
// through coturn; A's link at MTU 1400; 5 % loss on a link holding every
// frame 20 ms each way; and the endings (a close with data unacknowledged,
// A cut off until its session times out, a reset from the peer, a close
// before the connection was established), each peer leaving without a
// leak.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rigcapture.h"
#include "tests/support/rigtest.h"
#include "tests/support/tunnelpeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovo_test::Capture;
using tovo_test::Datagram;
using tovo_test::HostPeer;
using tovo_test::TunnelReport;

constexpr uint64_t kTenMegabytes = 10u << 20;

class TunnelRigTest : public tovo_test::RigTest {
 protected:
  void TearDown() override {
    if (mtu_) Rig("mtu a 1500");
    tovo_test::RigTest::TearDown();
  }
  // alice in A and bob in B, signed in, with their session time-outs.
  void Start(int a_timeout = 50, int b_timeout = 50) {
    StartPeer("a", {TOVO_TUNNEL_PEER, rig_["RIG_PROSODY_ENV"], "alice",
                    std::to_string(a_timeout), "600"});
    StartPeer("b", {TOVO_TUNNEL_PEER, rig_["RIG_PROSODY_ENV"], "bob",
                    std::to_string(b_timeout), "600"});
    ASSERT_TRUE(RunUntil([&] { return !a_end_.jid.empty() && !b_end_.jid.empty(); }, 30000))
        << "not signed in";
  }
  // alice's session to bob, until both streams are open.
  void Open() {
    a_->Say("CALL " + b_end_.jid);
    ASSERT_TRUE(RunUntil([&] { return a_end_.Opened() && b_end_.Opened(); }, 30000))
        << "not open: " << a_end_.events.size() << " " << b_end_.events.size();
  }
  void OnLine(bool from_a, const std::string& line) override {
    printf("%s: %s\n", from_a ? "A" : "B", line.c_str());
    (from_a ? a_end_ : b_end_).OnLine(line);
  }
  // |bytes| each way (or from A only); true when both hashes match.
  // The transfer's time goes to |ms|.
  void Transfer(uint64_t bytes, bool both_ways, int deadline_ms, long* ms = nullptr) {
    a_end_.written = b_end_.received = a_end_.received = b_end_.written = "";
    const auto t0 = Clock::now();
    // What each end expects counts from the connection's start.
    to_b_ += bytes;
    b_->Say("EXPECT " + std::to_string(to_b_));
    a_->Say("SEND " + std::to_string(bytes));
    if (both_ways) {
      to_a_ += bytes;
      a_->Say("EXPECT " + std::to_string(to_a_));
      b_->Say("SEND " + std::to_string(bytes));
    }
    ASSERT_TRUE(RunUntil(
        [&] {
          return !b_end_.received.empty() && (!both_ways || !a_end_.received.empty()) &&
                 !a_end_.written.empty() && (!both_ways || !b_end_.written.empty());
        },
        deadline_ms))
        << "A wrote '" << a_end_.written << "', B received '" << b_end_.received << "'";
    if (ms) *ms = MsBetween(t0, Clock::now());
    EXPECT_EQ(a_end_.written, b_end_.received);
    if (both_ways) {
      EXPECT_EQ(b_end_.written, a_end_.received);
    }
    EXPECT_TRUE(a_end_.errors.empty()) << a_end_.errors.front();
    EXPECT_TRUE(b_end_.errors.empty()) << b_end_.errors.front();
  }
  // Ends |peer| and reads what it still said; its exit status (0: no
  // leak, LeakSanitizer's exit status otherwise).
  int Finish(std::unique_ptr<HostPeer>* peer, TunnelReport* end) {
    const int status = (*peer)->Finish(20000);
    for (;;) {
      pollfd p = {(*peer)->fd(), POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      if ((*peer)->Read([&](const std::string& l) { end->OnLine(l); }) <= 0) break;
    }
    peer->reset();
    return status;
  }
  void FinishBoth() {
    EXPECT_EQ(0, Finish(&a_, &a_end_)) << "A's exit status";
    EXPECT_EQ(0, Finish(&b_, &b_end_)) << "B's exit status";
    for (TunnelReport* end : {&a_end_, &b_end_}) {
      EXPECT_EQ(1, end->Logged("(MSG_SI_DESTROY)")) << "channel objects deleted";
      EXPECT_LE(end->closes.size(), 1u);
    }
  }
  std::string CaptureFile(const std::string& name) {
    return std::string(getenv("TOVO_RIG_DIR")) + "/" + name + ".pcap";
  }
  void SetMtu(int bytes) {
    Rig("mtu a " + std::to_string(bytes));
    mtu_ = true;
  }

  TunnelReport a_end_, b_end_;
  uint64_t to_a_ = 0, to_b_ = 0;  // Bytes sent to each end so far.
  bool mtu_ = false;
};

TEST_F(TunnelRigTest, TenMegabytesEachWayAndTheOpening) {
  Capture capture(rig_["RIG_NS_R"], "ra", CaptureFile("tunnel-opening"));
  ASSERT_TRUE(capture.listening());
  Start();
  Open();
  // The first event at each end: open, readable and writable at once.
  ASSERT_FALSE(a_end_.events.empty());
  EXPECT_EQ("7 0", a_end_.events.front());
  EXPECT_EQ("7 0", b_end_.events.front());
  long ms = 0;
  Transfer(kTenMegabytes, true, 120000, &ms);
  printf("10 MB each way in %ld ms\n", ms);
  const std::vector<Datagram> seen = capture.Stop();
  std::vector<Datagram> segments;
  for (const Datagram& d : seen) {
    if (d.segment()) segments.push_back(d);
  }
  ASSERT_GE(segments.size(), 2u) << seen.size() << " datagrams";
  for (size_t i = 0; i < 4 && i < segments.size(); ++i) {
    const Datagram& d = segments[i];
    printf("segment %zu at %.6f from %s: %zu bytes, seq %u ack %u flags %u wnd %u\n", i, d.time,
           d.from.c_str(), d.length, d.seq(), d.ack(), d.flags(), d.wnd());
  }
  // alice's connect, then bob's answer: one control byte each, seq 0 (also
  // when bob's transport channel had no route yet as the connect came).
  const Datagram& connect = segments[0];
  EXPECT_EQ(rig_["RIG_ADDR_A"], connect.from);
  EXPECT_EQ(25u, connect.length);
  EXPECT_EQ(0x02, connect.flags());
  EXPECT_EQ(0u, connect.seq());
  EXPECT_EQ(0, connect.head.size() > 24 ? connect.head[24] : -1);
  size_t first_of_b = 0;
  while (first_of_b < segments.size() &&
         !(segments[first_of_b].from == rig_["RIG_ADDR_B"] && (segments[first_of_b].flags() & 0x02)))
    ++first_of_b;
  ASSERT_LT(first_of_b, segments.size());
  printf("bob's answer is segment %zu, %.3f s after the first connect\n", first_of_b,
         segments[first_of_b].time - connect.time);
  EXPECT_EQ(1u, first_of_b);
  for (size_t i = 0; i < first_of_b; ++i) {
    if (segments[i].from != rig_["RIG_ADDR_A"]) continue;
    EXPECT_EQ(25u, segments[i].length);  // Only alice's connect, maybe again.
    EXPECT_EQ(0x02, segments[i].flags());
  }
  const Datagram& answer = segments[first_of_b];
  EXPECT_EQ(25u, answer.length);
  EXPECT_EQ(0x02, answer.flags());
  EXPECT_EQ(0u, answer.seq());
  EXPECT_EQ(1u, answer.ack());
  EXPECT_EQ(61440u, answer.wnd());
  EXPECT_EQ(0, answer.head.size() > 24 ? answer.head[24] : -1);
  // bob never sends a control segment but his one answer.
  int controls_from_b = 0;
  for (const Datagram& d : segments) controls_from_b += d.from == rig_["RIG_ADDR_B"] && (d.flags() & 0x02);
  EXPECT_EQ(1, controls_from_b);
  a_->Say("CLOSE");
  b_->Say("CLOSE");
  FinishBoth();
}

// 1 GB (with TOVO_RUN_LONG set), or TOVO_TUNNEL_BIG_MB megabytes.
TEST_F(TunnelRigTest, OneGigabyteOneWay) {
  if (!getenv("TOVO_TUNNEL_BIG_MB") && !getenv("TOVO_RUN_LONG"))
    GTEST_SKIP() << "the whole gigabyte runs with TOVO_RUN_LONG=1 (ctest -L long)";
  const uint64_t bytes = static_cast<uint64_t>(
      getenv("TOVO_TUNNEL_BIG_MB") ? atoi(getenv("TOVO_TUNNEL_BIG_MB")) : 1024) << 20;
  Start();
  Open();
  long ms = 0;
  Transfer(bytes, false, 900000, &ms);
  printf("%llu MB one way in %ld ms (%.1f MB/s)\n", static_cast<unsigned long long>(bytes >> 20),
         ms, ms > 0 ? static_cast<double>(bytes >> 20) * 1000.0 / ms : 0.0);
  a_->Say("CLOSE");
  b_->Say("CLOSE");
  FinishBoth();
}

// R drops everything between A and B: the only path left is coturn's.
TEST_F(TunnelRigTest, RelayOnlyThroughCoturn) {
  Block("direct");
  Start();
  Open();
  long ms = 0;
  Transfer(kTenMegabytes, true, 120000, &ms);
  printf("10 MB each way through coturn in %ld ms\n", ms);
  a_->Say("CLOSE");
  b_->Say("CLOSE");
  FinishBoth();
}

// A's link (both ends) at MTU 1400: A's route estimate is the 1006
// plateau, B's own 1492 until R's refusals step it down; no datagram on
// the link is larger than the 1006 plateau's segment.
TEST_F(TunnelRigTest, MtuOf1400OnALink) {
  SetMtu(1400);
  Capture capture(rig_["RIG_NS_R"], "ra", CaptureFile("tunnel-mtu"));
  ASSERT_TRUE(capture.listening());
  Start();
  Open();
  ASSERT_TRUE(RunUntil([&] { return a_end_.Logged("MTU estimate: 1006") > 0; }, 5000))
      << (a_end_.logs.empty() ? "" : a_end_.logs.front());
  // Option 4: the read buffer of the channel's UDP sockets, twice the MTU.
  EXPECT_TRUE(RunUntil([&] { return a_end_.Logged("socket buffer size changed to 2012") > 0; },
                       5000));
  Transfer(kTenMegabytes, true, 120000);
  const std::vector<Datagram> seen = capture.Stop();
  size_t largest = 0, segments = 0;
  for (const Datagram& d : seen) {
    largest = std::max(largest, d.length);
    segments += d.segment();
  }
  printf("%zu datagrams (%zu segments), the largest %zu bytes\n", seen.size(), segments, largest);
  EXPECT_GT(segments, 10000u);
  EXPECT_LE(largest, 914u);
  a_->Say("CLOSE");
  b_->Say("CLOSE");
  FinishBoth();
}

// On a rig of its own (the delay stays until the rig stops): A's link holds
// every frame 20 ms each way, and then R drops 5 % of the UDP it forwards.
TEST_F(TunnelRigTest, LossAndDelayKeepTheBytesWhole) {
  const uint64_t bytes = 2u << 20;
  Rig("delay a 20");
  Start();
  Open();
  long delayed = 0, lossy = 0;
  Transfer(bytes, true, 120000, &delayed);
  Block("loss 5");
  Transfer(bytes, true, 240000, &lossy);
  printf("2 MB each way: %ld ms with 20 ms each way, %ld ms with 5 %% loss too\n", delayed,
         lossy);
  EXPECT_GT(lossy, delayed);
  Unblock();
  a_->Say("CLOSE");
  b_->Say("CLOSE");
  FinishBoth();
}

// alice closes right after her last byte was accepted, while much of it is
// still unacknowledged: bob gets every byte, and alice's channel is clocked
// on until then, destroys its transport channel, is purged and deleted.
TEST_F(TunnelRigTest, CloseWithDataUnacknowledged) {
  Start();
  Open();
  b_->Say("EXPECT 1048576");
  a_->Say("SEND 1048576 close");
  ASSERT_TRUE(RunUntil([&] { return !b_end_.received.empty() && !a_end_.written.empty(); },
                       60000));
  EXPECT_EQ(a_end_.written, b_end_.received);
  ASSERT_TRUE(RunUntil([&] { return a_end_.Logged("(MSG_SI_DESTROY)") > 0; }, 30000));
  std::vector<std::string> order;
  for (const std::string& l : a_end_.logs) {
    for (const char* step : {"(MSG_SI_DESTROYCHANNEL)", "(MSG_WK_PURGE)", "(MSG_SI_DESTROY)"}) {
      if (l.find(step) != std::string::npos) order.push_back(step);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"(MSG_SI_DESTROYCHANNEL)", "(MSG_WK_PURGE)",
                                      "(MSG_SI_DESTROY)"}),
            order);
  EXPECT_TRUE(a_end_.closes.empty());  // Closed by its user: no event after that.
  b_->Say("CLOSE");
  FinishBoth();
}

// R drops all of A's traffic; A's session ends at its short time-out and
// takes the transport channel with it: one SE_CLOSE with error 0, and then
// the stream is opening and blocks.
TEST_F(TunnelRigTest, ACutOffUntilItsSessionTimesOut) {
  Start(5, 50);
  Open();
  Block("all-from a");
  const auto cut = Clock::now();
  ASSERT_TRUE(RunUntil([&] { return !a_end_.closes.empty(); }, 40000));
  printf("SE_CLOSE %ld ms after the cut\n", MsBetween(cut, Clock::now()));
  EXPECT_EQ(0, a_end_.closes.front());
  a_->Say("PROBE");
  ASSERT_TRUE(RunUntil([&] { return !a_end_.probes.empty(); }, 5000));
  EXPECT_EQ("1 2 0", a_end_.probes.back());  // SS_OPENING, SR_BLOCK.
  Unblock();
  a_->Say("CLOSE");
  b_->Say("CLOSE");
  FinishBoth();
  EXPECT_EQ(1u, a_end_.closes.size());
}

// bob's end sends one segment with the reset flag: alice's stream closes
// with 10054 and reports itself closed.
TEST_F(TunnelRigTest, AResetFromThePeer) {
  Start();
  Open();
  b_->Say("RESET");
  ASSERT_TRUE(RunUntil([&] { return !a_end_.closes.empty(); }, 10000)) << b_end_.reset;
  EXPECT_EQ(10054, a_end_.closes.front());
  a_->Say("PROBE");
  ASSERT_TRUE(RunUntil([&] { return !a_end_.probes.empty(); }, 5000));
  EXPECT_EQ("0 0 10057", a_end_.probes.back());  // SS_CLOSED, SR_ERROR.
  a_->Say("CLOSE");
  b_->Say("CLOSE");
  FinishBoth();
  EXPECT_EQ(1u, a_end_.closes.size());
}

// alice closes her stream as soon as the session is initiated: her channel
// is gone at once, long before bob could answer.
TEST_F(TunnelRigTest, CloseBeforeEstablishment) {
  Start();
  const auto called = Clock::now();
  a_->Say("CALL " + b_end_.jid + " close");
  ASSERT_TRUE(RunUntil([&] { return a_end_.Logged("(MSG_SI_DESTROY)") > 0; }, 10000));
  const long ms = MsBetween(called, Clock::now());
  printf("deleted %ld ms after the call\n", ms);
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(a_end_.events.empty());
  b_->Say("CLOSE");
  FinishBoth();
}

}  // namespace
