// The echo canceller on recordings made for it (echoscene.h): a far-end
// signal and a capture holding its echo through a fixed path with near-end
// noise and a stretch of near-end speech.
// The canceller is fed as the playback and capture threads feed it, with
// the devices' delays and the clock; SpeexDSP's canceller and preprocessor
// run directly on the same recordings, aligned by hand, as the reference.
#include "mediacore/echocanceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <random>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/tests/echoscene.h"

namespace {

using voicetest::Erle;
using voicetest::FarEndSilent;
using voicetest::Power;
using voicetest::SpeechLoss;

constexpr int kFrame = EchoCanceller::kFrame;
constexpr int kRate = voicetest::kEchoRate;
constexpr int kSeconds = voicetest::kEchoSeconds;
constexpr int kFrames = kSeconds * kRate / kFrame;
// The playback device holds three frames after each write: a frame written
// at time t sounds from t + 40 ms.
constexpr long kPlaybackDelay = 3 * kFrame;
constexpr int kSoundsAfter = kPlaybackDelay - kFrame;

struct Recordings {
  std::vector<int16_t> far_end;  // What is played, in order.
  std::vector<int16_t> sounded;  // What the speaker sounded, with the capture.
  std::vector<int16_t> capture;  // What is heard, from the first frame played.
};

Recordings MakeRecordings() {
  Recordings r;
  r.far_end = voicetest::FarEndSignal();
  r.sounded.assign(r.far_end.size(), 0);
  std::copy(r.far_end.begin(), r.far_end.end() - kSoundsAfter, r.sounded.begin() + kSoundsAfter);
  r.capture = voicetest::HeardCapture(r.sounded);
  return r;
}

// Runs ours as the threads do: frame k is written at k * 20 ms (plus
// |jitterUs| of wake-up lateness) and block k read at (k + 1) * 20 ms.
std::vector<int16_t> RunOurs(const Recordings& r, int jitterUs, EchoCanceller* canceller) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> late(0, jitterUs);
  std::vector<int16_t> out(r.capture.size());
  for (int k = 0; k < kFrames; ++k) {
    const int64_t write_us = 1000000000LL + k * 20000LL + late(random);
    canceller->FarEnd(&r.far_end[k * kFrame], kPlaybackDelay, write_us);
    const int64_t read_us = 1000000000LL + (k + 1) * 20000LL + late(random);
    canceller->Process(&r.capture[k * kFrame], &out[k * kFrame], 0, read_us);
  }
  return out;
}

// SpeexDSP directly, with the far-end frame that sounded during each block.
std::vector<int16_t> RunReference(const Recordings& r) { return voicetest::RunSpeexDirectly(r.capture, r.sounded); }

TEST(EchoCancellerTest, CancelsAsWellAsSpeexDspRunDirectlyAndKeepsNearSpeech) {
  const Recordings r = MakeRecordings();
  const std::vector<int16_t> reference = RunReference(r);
  const double reference_erle = Erle(r.capture, reference);
  struct Case {
    const char* name;
    int jitter_us;
  };
  for (const Case& c : {Case{"wake-ups on time", 0}, Case{"wake-ups up to 2 ms late", 2000}}) {
    EchoCanceller canceller;
    const std::vector<int16_t> ours = RunOurs(r, c.jitter_us, &canceller);
    const double erle = Erle(r.capture, ours);
    const double loss = SpeechLoss(r.capture, ours);
    std::printf("%s: ERLE %.1f dB (SpeexDSP directly %.1f dB), near-end speech loses %.2f dB (directly %.2f dB)\n",
                c.name, erle, reference_erle, loss, SpeechLoss(r.capture, reference));
    EXPECT_GE(erle, reference_erle - 1.0) << c.name;
    EXPECT_GE(erle, 10.0) << c.name;
    EXPECT_LE(loss, 3.0) << c.name;
    EXPECT_EQ(0u, canceller.resets()) << c.name;
  }
}

TEST(EchoCancellerTest, SwitchedOffItPassesTheCaptureUnchanged) {
  const Recordings r = MakeRecordings();
  EchoCanceller canceller;
  canceller.SetEnabled(false);
  EXPECT_EQ(r.capture, RunOurs(r, 0, &canceller));
}

TEST(EchoCancellerTest, FarEndItDoesNotHaveCountsAsSilence) {
  // No far end at all: an echo-free capture passes with the noise reduced,
  // never louder.
  const Recordings r = MakeRecordings();
  EchoCanceller canceller;
  std::vector<int16_t> out(r.capture.size());
  for (int k = 0; k < kFrames; ++k) {
    canceller.Process(&r.capture[k * kFrame], &out[k * kFrame], 0, 1000000000LL + (k + 1) * 20000LL);
  }
  EXPECT_LE(Power(out, 0, kFrames * kFrame, false), Power(r.capture, 0, kFrames * kFrame, false));
}

// SpeexDSP says nothing when its filter has gone wrong. When the echo path
// turns over (the speaker wired the other way round), what the filter learnt
// adds to the echo: the output outweighs the input for a second, the
// canceller resets, and cancels again where SpeexDSP alone still adds.
TEST(EchoCancellerTest, ResetsWhenItsOutputOutweighsItsInputForASecond) {
  Recordings r = MakeRecordings();
  for (int m = 6 * kRate; m < kFrames * kFrame; ++m) r.capture[m] = static_cast<int16_t>(-std::max<int>(-32767, r.capture[m]));
  mox::logger::testing::LogCapture log;
  EchoCanceller canceller;
  const std::vector<int16_t> ours = RunOurs(r, 0, &canceller);
  const std::vector<int16_t> reference = RunReference(r);
  EXPECT_EQ(1u, canceller.resets());
  int lines = 0;
  for (const std::string& text : log.texts()) {
    lines += text == "The echo canceller's output outweighed its input for a second; its state is reset";
  }
  EXPECT_EQ(1, lines);
  const int from = 8 * kRate, to = 10 * kRate;
  const double ours_erle = 10 * std::log10(Power(r.capture, from, to, true) / Power(ours, from, to, true));
  const double reference_erle =
      10 * std::log10(Power(r.capture, from, to, true) / Power(reference, from, to, true));
  std::printf("two seconds after the path turned over: ERLE %.1f dB, SpeexDSP alone %.1f dB\n", ours_erle,
              reference_erle);
  EXPECT_GE(ours_erle, 15.0);
  EXPECT_LT(reference_erle, 5.0);
}

}  // namespace
