// Video channels between the two hosts of the rig (tests/testbed/p2prig.sh):
// a video-channel peer (tests/support/videochannel_rig_peer.cc) in host A
// signed in as alice and one in B as bob, on the rig's Prosody; the call
// library's video channels and bitrate managers over the synthetic engine
// (or B on the loopback engines), the voice channels, SRTP and the P2P
// transport real. Shown: a route change sends a 1424-byte MTU test that
// sets B's encoder payload to 1412 and a second test changes nothing; the
// loopback engine gives A its own test back; decoder requests and a
// scripted sender's flood are paced, each request answered by a key frame
// that arrives at the far end; a maximum video bitrate below 64000 mutes
// the video and B hears of it; and, on a rig of its own, A's send bitrate
// follows a link of 300 kbit/s with 20 ms each way. Through coturn the
// test arrives whole only in fragments, and sets the payload only then.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rigtest.h"

namespace {

struct VideoFigures {
  uint32_t payload = 0, mtu = 0, furs_sent = 0, furs_received = 0, furs_ignored = 0;
  uint64_t key_frames_asked = 0, key_frames = 0, packets = 0, expected = 0;
  int muted = -1;
  uint32_t selected = 0;
  std::string route;
};

struct Bitrate {
  long ms;
  uint32_t bitrate;
};

struct VideoEnd : tovo_test::RigCallLines {
  std::vector<std::string> logs, mutes;
  std::vector<int> fur_seqs, mtu_tests;
  std::vector<Bitrate> bitrates;
  int done = 0, furs_done = 0, floods_done = 0;
  VideoFigures video;

  // The log lines that start with |text|.
  int Logged(const std::string& text) const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) {
      return l.compare(0, text.size(), text) == 0;
    }));
  }
};

const char kSentTest[] = "Media channel (video";
const char kReceivedTest[] = "Received MTU test message";
const char kSwitched[] = "MTU size seems to have switched to ";
const char kSwitchedTo1412[] = "MTU size seems to have switched to 1412 bytes (1424 bytes requested)";

class VideoChannelRigTest : public tovo_test::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
  }
  void Start(const std::string& b_engine = "synthetic", const std::string& limit = "240") {
    StartPeer("a", {TOVO_VIDEO_CHANNEL_PEER, rig_["RIG_PROSODY_ENV"], "alice", "60", limit,
                    "synthetic"});
    StartPeer("b", {TOVO_VIDEO_CHANNEL_PEER, rig_["RIG_PROSODY_ENV"], "bob", "60", limit,
                    b_engine});
    ASSERT_TRUE(RunUntil([&] { return !a_end_.jid.empty() && !b_end_.jid.empty(); }, 30000))
        << "not signed in";
  }
  void Call() { PlaceCall(a_end_, b_end_); }
  void OnLine(bool from_a, const std::string& line) override {
    if (getenv("TOVO_VIDEO_RIG_VERBOSE")) {
      fprintf(stderr, "%s: %s\n", from_a ? "A" : "B", line.c_str());
    }
    VideoEnd* end = from_a ? &a_end_ : &b_end_;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (end->Read(word, in)) {
    } else if (word == "LOG") {
      std::string text;
      std::getline(in >> std::ws, text);
      end->logs.push_back(text);
    } else if (word == "MUTE") {
      std::string name, on;
      in >> name >> on;
      end->mutes.push_back(name + " " + on);
    } else if (word == "FURSEQ") {
      int seq = -1;
      in >> seq;
      end->fur_seqs.push_back(seq);
    } else if (word == "MTUTEST") {
      int bytes = 0;
      in >> bytes;
      end->mtu_tests.push_back(bytes);
    } else if (word == "BITRATE") {
      Bitrate b{};
      in >> b.ms >> b.bitrate;
      end->bitrates.push_back(b);
    } else if (word == "VIDEO") {
      VideoFigures& f = end->video;
      in >> f.payload >> f.mtu >> f.furs_sent >> f.furs_received >> f.furs_ignored >>
          f.key_frames_asked >> f.key_frames >> f.packets >> f.expected >> f.muted >> f.selected;
    } else if (word == "VROUTE") {
      in >> end->video.route;
    } else if (word == "STATS") {
      ++end->done;
    } else if (word == "FURS") {
      ++end->furs_done;
    } else if (word == "FLOOD") {
      ++end->floods_done;
    }
  }
  tovo_test::HostPeer* Peer(VideoEnd* end) { return end == &a_end_ ? a_.get() : b_.get(); }
  void Stats(VideoEnd* end) {
    const int n = end->done;
    Peer(end)->Say("STATS");
    ASSERT_TRUE(RunUntil([&] { return end->done > n; }, 5000));
  }
  // Until |done| holds on fresh figures, or |ms|.
  bool StatsUntil(VideoEnd* end, const std::function<bool()>& done, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      Stats(end);
      if (done()) return true;
      Wait(100);
    }
    return false;
  }
  // Moves the call to A's other network: whichever carries it is cut.
  void SwitchAsPath() {
    Stats(&a_end_);
    const bool on_second = a_end_.video.route.find(rig_["RIG_ADDR_A2"] + ":") != std::string::npos;
    Block(on_second ? "udp-from a2" : "udp-from a");
  }
  void HangUp() {
    a_->Say("HANGUP");
    EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
    a_->Say("QUIT");
    b_->Say("QUIT");
    EXPECT_EQ(0, a_->Finish());
    EXPECT_EQ(0, b_->Finish());
  }

  VideoEnd a_end_;
  VideoEnd b_end_;
};

TEST_F(VideoChannelRigTest, ARouteChangeSendsAnMtuTestAndASecondChangesNothing) {
  AddNetwork("a");
  Start();
  Call();
  // A's route change: a 1424-byte test, which sets B's payload to 1412.
  ASSERT_TRUE(RunUntil(
      [&] {
        return a_end_.Logged(std::string(kSentTest)) >= 1 && b_end_.Logged(kSwitchedTo1412) == 1;
      },
      20000));
  EXPECT_NE(b_end_.mtu_tests.end(), std::find(b_end_.mtu_tests.begin(), b_end_.mtu_tests.end(), 1424));
  // (B's own route changes set its last test length back to 1400.)
  ASSERT_TRUE(StatsUntil(&b_end_, [&] { return b_end_.video.payload == 1412; }, 5000));

  // The path moves to A's second network: a new route, a new test, and
  // nothing else changes at B.
  const int sent = a_end_.Logged(kSentTest);
  const int received = b_end_.Logged(kReceivedTest);
  SwitchAsPath();
  ASSERT_TRUE(RunUntil(
      [&] {
        return a_end_.Logged(kSentTest) > sent && b_end_.Logged(kReceivedTest) > received;
      },
      30000))
      << "no second test";
  Stats(&b_end_);
  EXPECT_EQ(1412u, b_end_.video.payload);
  EXPECT_EQ(1, b_end_.Logged(kSwitched));
  HangUp();
}

// All direct UDP between the hosts dropped: the call goes through the
// rig's coturn. An end that sends to the far end's relay address sends its
// 1424-byte test whole (1452 bytes protected, 1480 on the wire, don't-
// fragment set), and coturn hands it on in a data indication of 1512
// bytes, which its host cuts into two fragments (1500 and 60 bytes on the
// wire): reassembled, the test sets the far payload to 1412; with R
// dropping fragments nothing of it arrives. An end that sends from its own
// allocation wraps the test in a send indication of 1492 bytes, 1520 on
// the wire with don't-fragment set, which the 1500-byte link never
// carries. Where nothing arrives, the payload stays the first one, 800,
// and the media go on; a second test that arrives changes nothing.
TEST_F(VideoChannelRigTest, ThroughCoturnWhatArrivesOfTheTestSetsThePayload) {
  struct Case {
    const char* name;
    bool drop_fragments;
  };
  const Case kCases[] = {
      {"fragments reassembled", false},
      {"fragments dropped", true},
  };
  // Whether |end|'s route leaves from its own relay allocation.
  auto from_allocation = [](const VideoEnd& end) {
    const size_t arrow = end.video.route.find("->");
    return end.video.route.find("rtp:relay:") < arrow;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    a_end_ = VideoEnd();
    b_end_ = VideoEnd();
    Block("udp");
    if (c.drop_fragments) Block("fragments");
    Start();
    Call();
    for (VideoEnd* end : {&a_end_, &b_end_}) {
      ASSERT_TRUE(StatsUntil(
          end, [&] { return end->video.route.find(":relay:") != std::string::npos; }, 30000))
          << "not through coturn: " << end->video.route;
    }
    // The first test may have left on a direct connection that carried
    // nothing before the relayed one took over: a route change at each end
    // sends one through coturn.
    const int a_sent = a_end_.Logged(kSentTest), b_sent = b_end_.Logged(kSentTest);
    a_->Say("REROUTE");
    b_->Say("REROUTE");
    ASSERT_TRUE(RunUntil(
        [&] { return a_end_.Logged(kSentTest) > a_sent && b_end_.Logged(kSentTest) > b_sent; },
        20000));
    Stats(&a_end_);
    Stats(&b_end_);
    // What each end should see of the other's test.
    const bool a_gets = !c.drop_fragments && !from_allocation(b_end_);
    const bool b_gets = !c.drop_fragments && !from_allocation(a_end_);
    if (a_gets || b_gets) {
      ASSERT_TRUE(RunUntil(
          [&] {
            return (!a_gets || a_end_.Logged(kSwitchedTo1412) == 1) &&
                   (!b_gets || b_end_.Logged(kSwitchedTo1412) == 1);
          },
          20000));
    }
    Wait(3000);  // Far past a test's way through coturn (a few ms).
    for (VideoEnd* end : {&a_end_, &b_end_}) {
      SCOPED_TRACE(end == &a_end_ ? "A" : "B");
      const bool gets = end == &a_end_ ? a_gets : b_gets;
      const uint64_t packets = end->video.packets;
      ASSERT_TRUE(StatsUntil(end, [&] { return end->video.packets > packets + 20; }, 5000))
          << "the media stopped";
      EXPECT_EQ(gets ? 1412u : 800u, end->video.payload);
      EXPECT_EQ(gets ? 1 : 0, end->Logged(kSwitched));
      const bool whole = std::find(end->mtu_tests.begin(), end->mtu_tests.end(), 1424) !=
                         end->mtu_tests.end();
      EXPECT_EQ(gets, whole);
    }
    fprintf(stderr, "%s: payload A %u (route %s), B %u (route %s)\n", c.name,
            a_end_.video.payload, a_end_.video.route.c_str(), b_end_.video.payload,
            b_end_.video.route.c_str());
    HangUp();
    Unblock();
  }
}

TEST_F(VideoChannelRigTest, OnTheLoopbackEngineBGivesAItsOwnTestBack) {
  Start("loopback");
  Call();
  // A's own 1424-byte test comes back from B and sets A's payload; so does
  // its media.
  ASSERT_TRUE(RunUntil([&] { return a_end_.Logged(kSwitchedTo1412) == 1; }, 20000))
      << "A's test did not come back";
  EXPECT_NE(a_end_.mtu_tests.end(), std::find(a_end_.mtu_tests.begin(), a_end_.mtu_tests.end(), 1424));
  ASSERT_TRUE(StatsUntil(&a_end_, [&] { return a_end_.video.packets >= 100; }, 10000));
  EXPECT_EQ(1412u, a_end_.video.payload);
  // B's own channel was never told a test: it sent everything back.
  EXPECT_EQ(0, b_end_.Logged(kSwitched));
  HangUp();
}

TEST_F(VideoChannelRigTest, KeyFrameRequestsArePacedBothWays) {
  Start();
  Call();
  // Sending started on both ends (a key frame each); the figures before.
  ASSERT_TRUE(StatsUntil(&a_end_, [&] { return a_end_.video.key_frames >= 1; }, 10000));
  // On a loaded machine A's engine may have asked for a key frame on its
  // own as the call started: the script starts past that request's
  // spacing, and counts from the figures as they are then.
  Wait(600);
  Stats(&a_end_);
  Stats(&b_end_);
  const uint64_t asked_before = b_end_.video.key_frames_asked;
  const uint64_t arrived_before = a_end_.video.key_frames;
  const uint32_t sent_before = a_end_.video.furs_sent;

  // A's decoder asks at 0, 0.3 and 0.9 s: two requests, the next two
  // sequence numbers, each answered by one key frame that reaches A.
  const size_t seen_before = b_end_.fur_seqs.size();
  a_->Say("FURS 0 300 900");
  ASSERT_TRUE(RunUntil([&] { return a_end_.furs_done == 1; }, 5000));
  ASSERT_TRUE(RunUntil([&] { return b_end_.fur_seqs.size() >= seen_before + 2; }, 5000));
  EXPECT_EQ((std::vector<int>{static_cast<int>(sent_before), static_cast<int>(sent_before) + 1}),
            std::vector<int>(b_end_.fur_seqs.begin() + seen_before, b_end_.fur_seqs.end()));
  ASSERT_TRUE(StatsUntil(&a_end_, [&] { return a_end_.video.key_frames >= arrived_before + 2; },
                         5000));
  Stats(&a_end_);
  Stats(&b_end_);
  EXPECT_EQ(sent_before + 2u, a_end_.video.furs_sent);
  EXPECT_EQ(asked_before + 2, b_end_.video.key_frames_asked);
  EXPECT_EQ(arrived_before + 2, a_end_.video.key_frames);

  // A scripted sender of 100 requests in one second gets two key frames.
  const uint32_t received_before = b_end_.video.furs_received;
  const uint64_t asked_mid = b_end_.video.key_frames_asked;
  Wait(600);  // Past the last answer's 0.5 s.
  a_->Say("FLOOD 100 100");
  ASSERT_TRUE(RunUntil([&] { return a_end_.floods_done == 1; }, 5000));
  ASSERT_TRUE(StatsUntil(&b_end_,
                         [&] { return b_end_.video.furs_received >= received_before + 100; }, 5000));
  EXPECT_EQ(2u, b_end_.video.key_frames_asked - asked_mid);
  EXPECT_EQ(98u, b_end_.video.furs_ignored);
  HangUp();
}

TEST_F(VideoChannelRigTest, AMaximumVideoBitrateBelow64000MutesTheVideo) {
  AddNetwork("a");
  Start();
  a_->Say("MAXBITRATE 60000");
  Call();
  // The first route change applies the maximum: the video is muted and B
  // receives the mute indication.
  ASSERT_TRUE(RunUntil(
      [&] {
        return std::find(b_end_.mutes.begin(), b_end_.mutes.end(), "video 1") != b_end_.mutes.end();
      },
      20000))
      << "B saw no mute";
  // Once or twice: the start of sending announces the bounded start too.
  EXPECT_GE(a_end_.Logged("Requested bitrate is very low. Muting the video"), 1);
  bool sixty = false;
  for (const Bitrate& b : a_end_.bitrates) sixty = sixty || b.bitrate == 60000;
  EXPECT_TRUE(sixty);
  // Raised to 768000: the video returns at a monitor step, and B hears it.
  a_->Say("MAXBITRATE 768000");
  SwitchAsPath();
  ASSERT_TRUE(RunUntil([&] { return !b_end_.mutes.empty() && b_end_.mutes.back() == "video 0"; },
                       40000))
      << "B saw no unmute";
  ASSERT_TRUE(StatsUntil(&a_end_, [&] { return a_end_.video.muted == 0; }, 5000));
  EXPECT_GE(a_end_.bitrates.back().bitrate, 64000u);
  HangUp();
}

// A's send bitrate through A's link held 20 ms each way and limited to
// 300 kbit/s (a 20000-byte queue in front of the limit): from 384000 it
// falls below the limit, holds after the loss, probes again; the limit
// lifted, it climbs by at most 32000 per 10 s to 768000. The figures go to
// the test's output for the note.
TEST_F(VideoChannelRigTest, TheSendBitrateTracksALimitedLink) {
  const uint32_t kLimit = 300000;
  Rig("delay a 20 rate 300 buffer 20000");
  Start("synthetic", "850");
  Call();
  ASSERT_TRUE(RunUntil([&] { return !a_end_.bitrates.empty(); }, 10000));
  EXPECT_EQ(384000u, a_end_.bitrates.front().bitrate);
  const long first = a_end_.bitrates.front().ms;

  // Below the limit, on the loss that 384000 and the voice make.
  ASSERT_TRUE(RunUntil([&] { return a_end_.bitrates.back().bitrate < kLimit; }, 90000))
      << "never below the limit";
  const long fell = a_end_.bitrates.back().ms;
  // Held below the limit for 60 s after the fall (the far end's hold after
  // loss), then a probe: a rise within the next two minutes.
  const size_t fall_index = a_end_.bitrates.size() - 1;
  auto rise_after = [&](size_t from) {
    for (size_t i = from + 1; i < a_end_.bitrates.size(); ++i) {
      if (a_end_.bitrates[i].bitrate > a_end_.bitrates[i - 1].bitrate) return i;
    }
    return size_t{0};
  };
  Wait(60000);
  for (size_t i = fall_index; i < a_end_.bitrates.size(); ++i) {
    EXPECT_LT(a_end_.bitrates[i].bitrate, kLimit) << "at " << a_end_.bitrates[i].ms - first;
  }
  ASSERT_TRUE(RunUntil([&] { return rise_after(fall_index) != 0; }, 120000)) << "no probe";

  // The figures of the limited part: share of time within 64000 under the
  // limit, and the loss at B.
  Stats(&b_end_);
  // The peers stamp on the machine's monotonic clock, as this does.
  const long lifted = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            Clock::now().time_since_epoch())
                                            .count());
  long within = 0;
  for (size_t i = 0; i < a_end_.bitrates.size(); ++i) {
    const long until = i + 1 < a_end_.bitrates.size() ? a_end_.bitrates[i + 1].ms : lifted;
    const uint32_t b = a_end_.bitrates[i].bitrate;
    if (a_end_.bitrates[i].ms >= fell && b <= kLimit && b + 64000 >= kLimit) {
      within += until - a_end_.bitrates[i].ms;
    }
  }
  const double loss = b_end_.video.expected
                          ? 1.0 - double(b_end_.video.packets) / b_end_.video.expected
                          : 0.0;
  fprintf(stderr,
          "limited link: below the limit after %ld ms; within 64000 under it %.0f %% of %ld ms; "
          "video loss at B %.1f %% (%llu of %llu)\n",
          fell - first, lifted > fell ? 100.0 * within / (lifted - fell) : 0.0, lifted - fell,
          100 * loss, static_cast<unsigned long long>(b_end_.video.expected - b_end_.video.packets),
          static_cast<unsigned long long>(b_end_.video.expected));
  std::string bitrates;
  for (const Bitrate& b : a_end_.bitrates) {
    bitrates += std::to_string(b.ms - first) + ":" + std::to_string(b.bitrate) + " ";
  }
  fprintf(stderr, "A's bitrates (ms:bit/s): %s\n", bitrates.c_str());

  // The limit lifted: it climbs, never faster than 32000 per 10 s (a
  // monitor step every 20 s), to 768000.
  Rig("delay-set rate 0");
  const size_t climb_from = a_end_.bitrates.size();
  ASSERT_TRUE(RunUntil([&] { return a_end_.bitrates.back().bitrate == 768000; }, 420000))
      << "never reached 768000";
  for (size_t i = std::max<size_t>(climb_from, 1); i < a_end_.bitrates.size(); ++i) {
    const Bitrate& was = a_end_.bitrates[i - 1];
    const Bitrate& now = a_end_.bitrates[i];
    if (now.bitrate <= was.bitrate) continue;
    const long tens = (now.ms - was.ms + 9999) / 10000;
    EXPECT_LE(now.bitrate - was.bitrate, 32000u * std::max(tens, 1L) + 32000u)
        << "at " << now.ms - first << " ms";
  }
  fprintf(stderr, "lifted: 768000 after %ld ms\n", a_end_.bitrates.back().ms - lifted);
  HangUp();
}

}  // namespace
