// The voice path between two program instances' engines in one process,
// over real UDP on loopback: engine A captures a generated tone-and-noise
// file through the paced "tovo-wav" capture device, its voice channel sends
// Speex RTP through a UDP transport of the test, engine B's channel
// receives it and plays it into the "tovo-wav" playback file. What B's
// file holds is compared with A's input; a seeded relay between them shows
// the loss windows, the silence reset and a hostile peer's flood.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "mediacore/incomingsampleprocessor.h"
#include "mediacore/moxvoicechannel.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/rtpssrc.h"
#include "mediacore/tests/voicedevicesupport.h"
#include "mediacore/windowsaudiosubsystem.h"
#include "tests/support/processstats.h"
#include "tests/support/udprelay.h"
#include "tests/support/voiceend.h"

namespace {

constexpr int kRate = 16000;

using tovo_test::UdpTransport;
using tovo_test::VoiceEnd;

// Tones of a new pitch (300 to 3000 Hz) every 100 ms over low noise,
// after half a second of noise alone.
std::vector<int16_t> ToneAndNoise(int seconds) {
  std::vector<int16_t> s(static_cast<size_t>(seconds) * kRate);
  std::mt19937 random(68);
  std::uniform_real_distribution<double> pitch(300.0, 3000.0);
  std::normal_distribution<double> noise(0.0, 300.0);
  double hz = 0.0, phase = 0.0;
  for (size_t n = 0; n < s.size(); ++n) {
    if (n % (kRate / 10) == 0) hz = pitch(random);
    phase += 2 * M_PI * hz / kRate;
    const double tone = n < static_cast<size_t>(kRate / 2) ? 0.0 : 7000.0 * std::sin(phase);
    s[n] = static_cast<int16_t>(std::clamp(tone + noise(random), -32767.0, 32767.0));
  }
  return s;
}

struct Match {
  int lag;  // Samples from the input to where it was heard.
  double correlation;
};

// The lag in [0, |most|) at which |heard| best matches |said|[at, at + n).
Match BestLag(const std::vector<int16_t>& said, const std::vector<int16_t>& heard, size_t at, size_t n, int most) {
  Match best = {-1, 0.0};
  double e1 = 0;
  for (size_t i = 0; i < n; ++i) e1 += double(said[at + i]) * said[at + i];
  for (int lag = 0; lag < most; ++lag) {
    if (at + lag + n > heard.size()) break;
    double dot = 0, e2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double h = heard[at + lag + i];
      dot += said[at + i] * h;
      e2 += h * h;
    }
    const double c = e1 > 0 && e2 > 0 ? dot / std::sqrt(e1 * e2) : 0.0;
    if (c > best.correlation) best = {lag, c};
  }
  return best;
}

class VoicePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
    setenv("XDG_STATE_HOME", folder_.File("state").c_str(), 1);
  }
  voicetest::TempFolder folder_;
};

TEST_F(VoicePathTest, AToneAndNoiseFileCapturedByAPlaysIntoBsFileAtOneFixedDelay) {
  constexpr int kSeconds = 6;
  const std::vector<int16_t> said = ToneAndNoise(kSeconds);
  voicetest::WriteWav(folder_.File("mouth.wav"), said);
  setenv("TOVO_WAV_CAPTURE", folder_.File("mouth.wav").c_str(), 1);
  setenv("TOVO_WAV_PLAYBACK", folder_.File("ear.wav").c_str(), 1);
  {
    VoiceEnd a("tovo-wav", "tovo-null");
    VoiceEnd b("tovo-null", "tovo-wav");
    a.SendTo(b.port());
    b.SendTo(a.port());
    b.channel()->SetPlayout(true);
    a.channel()->SetPlayout(true);
    b.channel()->SetSend(true);
    a.channel()->SetSend(true);
    const size_t frames = said.size() / 320;
    ASSERT_TRUE(voicetest::WaitFor([&] { return b.received() >= frames + 25; }, 30000)) << b.received();
    a.channel()->SetSend(false);

    const std::vector<VoiceEnd::Arrival> got = b.Arrivals();
    ASSERT_GE(got.size(), frames);
    const uint32_t ssrc = got[0].ssrc;
    EXPECT_GE(ssrc, kMinRtpSsrc);
    EXPECT_EQ(ssrc, a.channel()->GetSendingRTPSSRC(false));
    int steps = 0;
    for (size_t i = 1; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ssrc, got[i].ssrc);
      EXPECT_EQ(static_cast<uint16_t>(got[i - 1].seq + 1), got[i].seq) << "consecutive";
      EXPECT_EQ(got[i - 1].timestamp + 320u, got[i].timestamp) << "timestamp step 320";
      if (++steps > 5 && ::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(0u, got.back().discarded);
    b.channel()->SetPlayout(false);
  }
  unsetenv("TOVO_WAV_CAPTURE");
  unsetenv("TOVO_WAV_PLAYBACK");

  const std::vector<int16_t> heard = voicetest::ReadPlayedSamples(folder_.File("ear.wav"));
  ASSERT_GT(heard.size(), said.size());
  // Five windows of half a second over the tones: each sounds like what
  // was said, heard at one delay (below).
  std::vector<Match> matches;
  for (int w = 0; w < 5; ++w) {
    matches.push_back(BestLag(said, heard, static_cast<size_t>(kRate) * (1 + w), kRate / 2, kRate));
    std::printf("window %d: lag %.1f ms, correlation %.3f\n", w, matches.back().lag * 1000.0 / kRate,
                matches.back().correlation);
  }
  // One fixed delay, but for the jitter ring's own correction: a packet
  // that comes late on a loaded machine makes the ring insert a whole
  // frame, which moves the delay by one frame from then on. So the delay
  // may change at most once, and only by whole 20 ms frames. A window that
  // holds the correction itself hears its first part at one delay and the
  // rest at the other: its best lag is neither (CI saw 0.75 at a lag 133
  // samples off), so that one window is told by its lower correlation and
  // only has to sound like what was said; a clean window matches at 0.93
  // or better.
  constexpr double kClean = 0.9;
  int corrections = 0, first = -1, last = -1;
  bool straddled = false;  // Since the last clean window.
  for (size_t w = 0; w < matches.size(); ++w) {
    SCOPED_TRACE(w);
    EXPECT_GT(matches[w].correlation, 0.5);
    if (matches[w].correlation < kClean) {
      ++corrections;
      straddled = true;
      continue;
    }
    if (first < 0) first = matches[w].lag;
    const int step = matches[w].lag - first;
    EXPECT_EQ(0, step % 320) << "whole frames only: " << step;
    // A change across the straddling window is that window's correction.
    if (last >= 0 && matches[w].lag != last && !straddled) ++corrections;
    last = matches[w].lag;
    straddled = false;
  }
  EXPECT_LE(corrections, 1) << "one fixed delay, corrected at most once";
}

// Through a relay that drops 5 % of A's packets (seed 68): every loss
// window B's channel closes reports the numbers the relay dropped in its
// range; a 1.6 s silence of the relay resets B's jitter ring and the next
// packet plays; then a hostile peer's flood of 2,048-byte packets is
// discarded, packet by packet, with B's heap where it was.
TEST_F(VoicePathTest, ThroughASeededRelayLossSilenceAndAFloodAreCountedAndSurvived) {
  VoiceEnd a("tovo-null", "tovo-null");
  VoiceEnd b("tovo-null", "tovo-null");
  tovo_test::SeededUdpRelay relay(68, 0.05, b.port());
  a.SendTo(relay.port());
  b.SendTo(a.port());
  b.channel()->SetPlayout(true);
  a.channel()->SetSend(true);
  ASSERT_TRUE(voicetest::WaitFor([&] { return b.received() >= 150; }, 20000));
  CIncomingSampleProcessor* incoming = b.incoming();
  ASSERT_TRUE(incoming);
  EXPECT_EQ(0u, incoming->resets());

  relay.Silence(1600);
  ASSERT_TRUE(voicetest::WaitFor([&] { return incoming->resets() >= 1; }, 5000)) << "a 1.5 s silence resets the ring";
  EXPECT_EQ(0u, incoming->jitter().LastArrival());
  const CAudioJitter::Counts before = incoming->jitter().GetCounts();
  ASSERT_TRUE(voicetest::WaitFor([&] { return incoming->jitter().GetCounts().played > before.played + 10; }, 5000))
      << "the next packets play";
  const size_t afterSilence = b.received();
  ASSERT_TRUE(voicetest::WaitFor([&] { return b.received() >= afterSilence + 100; }, 20000));
  a.channel()->SetSend(false);

  // Each window's loss against the relay's log: a window runs from the end
  // of the last one that reported to the highest number received before
  // the packet that closed it.
  const std::vector<VoiceEnd::Arrival> got = b.Arrivals();
  const std::vector<uint16_t> dropped = relay.Dropped();
  ASSERT_FALSE(dropped.empty());
  auto droppedIn = [&dropped](uint16_t from, uint16_t to) {
    int n = 0;
    for (uint16_t seq : dropped) n += static_cast<uint16_t>(seq - from) <= static_cast<uint16_t>(to - from);
    return n;
  };
  uint16_t start = got[0].seq, highest = got[0].seq;
  uint32_t seen = 0;
  int windows = 0, counted = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    if (got[i].discarded > seen) {
      const uint32_t lost = got[i].discarded - seen;
      EXPECT_EQ(static_cast<int>(lost), droppedIn(start, highest)) << "window " << start << " to " << highest;
      seen = got[i].discarded;
      start = static_cast<uint16_t>(highest + 1);
      ++windows;
      counted += static_cast<int>(lost);
    }
    if (static_cast<int16_t>(got[i].seq - highest) > 0) highest = got[i].seq;
  }
  std::printf("relay dropped %zu of %zu; %d windows reported %d lost\n", dropped.size(), dropped.size() + got.size(),
              windows, counted);
  EXPECT_GE(windows, 5);
  EXPECT_GE(counted, 80) << "the silence's packets among them";

  // The flood: paced so that the kernel keeps every packet, each one
  // refused before it reaches a queue.
  mox::MULTIMEDIA_NETWORK_STATS stats;
  b.channel()->GetNetworkStats(&stats);
  const uint32_t discardedBefore = stats.packets_discarded;
  const uint32_t storedBefore = incoming->jitter().GetCounts().stored;
  const size_t heapBefore = tovo_test::HeapInUse();
  UdpTransport hostile;
  hostile.SetTarget(b.port());
  std::vector<uint8_t> big(2048, 0x11);
  big[0] = 0x80;
  big[1] = 99;
  constexpr int kFlood = 5000;
  const size_t arrivedBefore = b.received();
  for (int i = 0; i < kFlood; i += 100) {
    for (int j = 0; j < 100; ++j) {
      big[3] = static_cast<uint8_t>(i + j);
      hostile.SendPacket(big.data(), static_cast<int>(big.size()));
    }
    ASSERT_TRUE(voicetest::WaitFor([&] { return b.received() >= arrivedBefore + i + 100; }, 5000));
  }
  b.channel()->GetNetworkStats(&stats);
  EXPECT_EQ(discardedBefore + kFlood, stats.packets_discarded);
  EXPECT_EQ(storedBefore, incoming->jitter().GetCounts().stored) << "nothing reached the ring";
  const size_t heapAfter = tovo_test::HeapInUse();
  std::printf("heap before the flood %zu, after %zu\n", heapBefore, heapAfter);
  EXPECT_LT(heapAfter, heapBefore + 64 * 1024) << "memory stays flat";
  b.channel()->SetPlayout(false);
}

}  // namespace
