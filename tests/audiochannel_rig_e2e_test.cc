// Audio channels between the two hosts of the rig (tests/testbed/p2prig.sh):
// an audio-channel peer (tests/support/audiochannel_rig_peer.cc) in host A
// signed in as alice and one in B as bob, on the rig's Prosody; the call
// library's audio channels with RTCP support over the synthetic engine, on
// real voice channels, SRTP and the P2P transport. Shown: each side's
// bitrate manager sends a 105-byte sender report every 2 s from 2 s after
// sending starts, as the far manager receives it (0x82, 200, length 18, a
// zero extension block); and with 5 % of the UDP between A and B dropped
// on the router, the loss B reports about A's stream and A's figure of it
// follow B's engine's count, the loss lines appear only with loss, and A's
// close line carries the figure.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rigtest.h"

namespace {

struct Arrival {
  long ms = 0;
  int bytes = 0, first = 0, type = 0, words = 0;
  uint32_t target = 0;
};

struct AudioEnd : tovo_test::RigCallLines {
  long send_on = 0;
  long first_sent = 0;
  std::vector<long> routes;  // When the channel's route changed.
  std::vector<Arrival> arrivals;
  int reports_done = 0;
  int64_t engine_lost = -1;
  uint32_t sent_lost = 0, remote_lost = 0;
  int loss_lines = -1;
  int losses = 0;
  std::string close;
};

class AudioChannelRigTest : public tovo_test::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (lossy_) tovo_test::RigCommand("unblock");
    RigTest::TearDown();
  }
  void Call() {
    StartPeer("a", {TOVO_AUDIO_PEER, rig_["RIG_PROSODY_ENV"], "alice", "60", "240"});
    StartPeer("b", {TOVO_AUDIO_PEER, rig_["RIG_PROSODY_ENV"], "bob", "60", "240"});
    ASSERT_TRUE(RunUntil([&] { return !a_end_.jid.empty() && !b_end_.jid.empty(); }, 30000))
        << "not signed in";
    PlaceCall(a_end_, b_end_);
  }
  void OnLine(bool from_a, const std::string& line) override {
    if (getenv("TOVO_AUDIO_RIG_VERBOSE")) {
      fprintf(stderr, "%s: %s\n", from_a ? "A" : "B", line.c_str());
    }
    AudioEnd* end = from_a ? &a_end_ : &b_end_;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (end->Read(word, in)) {
    } else if (word == "SENDON") {
      in >> end->send_on;
    } else if (word == "FIRSTSENT") {
      in >> end->first_sent;
    } else if (word == "ROUTE") {
      long ms = 0;
      in >> ms;
      end->routes.push_back(ms);
    } else if (word == "ARRIVAL") {
      Arrival a;
      in >> a.ms >> a.bytes >> a.first >> a.type >> a.words >> a.target;
      end->arrivals.push_back(a);
    } else if (word == "REPORTS") {
      ++end->reports_done;
    } else if (word == "LOSS") {
      in >> end->engine_lost >> end->sent_lost >> end->remote_lost >> end->loss_lines;
      ++end->losses;
    } else if (word == "CLOSE") {
      std::getline(in >> std::ws, end->close);
    }
  }
  tovo_test::HostPeer* a_peer() { return RigTest::a_.get(); }
  tovo_test::HostPeer* b_peer() { return RigTest::b_.get(); }
  void Reports(AudioEnd* end) {
    end->arrivals.clear();
    end->routes.clear();
    const int n = end->reports_done;
    (end == &a_end_ ? a_peer() : b_peer())->Say("REPORTS");
    ASSERT_TRUE(RunUntil([&] { return end->reports_done > n; }, 5000));
  }
  void Loss(AudioEnd* end) {
    const int n = end->losses;
    (end == &a_end_ ? a_peer() : b_peer())->Say("LOSS");
    ASSERT_TRUE(RunUntil([&] { return end->losses > n; }, 5000));
  }

  AudioEnd a_end_, b_end_;
  bool lossy_ = false;
};

TEST_F(AudioChannelRigTest, EachSideSendsASenderReportEveryTwoSeconds) {
  Call();
  Wait(63000);
  struct Direction {
    const char* name;
    AudioEnd* sender;
    AudioEnd* receiver;
  };
  for (const Direction& d : {Direction{"A's reports at B", &a_end_, &b_end_},
                             Direction{"B's reports at A", &b_end_, &a_end_}}) {
    SCOPED_TRACE(d.name);
    Reports(d.sender);
    Reports(d.receiver);
    const std::vector<Arrival>& got = d.receiver->arrivals;
    ASSERT_GE(got.size(), 31u);
    ASSERT_NE(0, d.sender->send_on);
    // The first 2 s after sending started, or after a new route that came
    // later (it starts the reports again); it arrives within the path's time.
    long start = d.sender->send_on;
    for (long route : d.sender->routes) {
      if (route > start && route < d.sender->first_sent) start = route;
    }
    EXPECT_GE(d.sender->first_sent - start, 2000);
    EXPECT_LE(d.sender->first_sent - start, 2000 + 50);
    EXPECT_GE(got.front().ms, d.sender->first_sent);
    EXPECT_LE(got.front().ms - d.sender->first_sent, 50);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("report " + std::to_string(i));
      EXPECT_EQ(105, got[i].bytes);
      EXPECT_EQ(0x82, got[i].first);
      EXPECT_EQ(200, got[i].type);
      EXPECT_EQ(18, got[i].words);
      EXPECT_EQ(0u, got[i].target);
      if (i > 0) {
        EXPECT_NEAR(2000, got[i].ms - got[i - 1].ms, 50);
      }
    }
  }
}

TEST_F(AudioChannelRigTest, LossOnThePathIsWhatBReportsAboutAsStream) {
  Call();
  Wait(10000);
  Loss(&a_end_);
  Loss(&b_end_);
  // No loss yet: no loss line at either end.
  EXPECT_EQ(0, a_end_.loss_lines);
  EXPECT_EQ(0, b_end_.loss_lines);
  EXPECT_EQ(0, b_end_.engine_lost);
  Rig("loss 5");
  lossy_ = true;
  Wait(40000);
  Loss(&b_end_);
  Loss(&a_end_);
  // About 100 packets from A every 2 s, 5 % of them dropped: B's engine
  // lost about 100 in 40 s, and B's last report said so within an interval.
  EXPECT_GT(b_end_.engine_lost, 40);
  EXPECT_LT(b_end_.engine_lost, 200);
  const int64_t reported = b_end_.sent_lost & 0xFFFFFF;
  EXPECT_NEAR(static_cast<double>(b_end_.engine_lost), static_cast<double>(reported), 15.0);
  EXPECT_GT(b_end_.sent_lost >> 24, 0u);
  // A has B's figure from the last report that reached it.
  EXPECT_NEAR(static_cast<double>(b_end_.engine_lost), static_cast<double>(a_end_.remote_lost), 25.0);
  EXPECT_GE(b_end_.loss_lines, 10);
  a_peer()->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return !a_end_.close.empty(); }, 10000)) << "no close line";
  const std::string entry = "m_remoteRcvrReportedPacketsLost=";
  const size_t at = a_end_.close.find(entry);
  ASSERT_NE(std::string::npos, at) << a_end_.close;
  const long closed_lost = atol(a_end_.close.c_str() + at + entry.size());
  EXPECT_NEAR(static_cast<double>(a_end_.remote_lost), static_cast<double>(closed_lost), 15.0);
  EXPECT_GT(closed_lost, 0);
}

}  // namespace
