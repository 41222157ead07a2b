// The echo canceller on recordings made for it: a far-end signal (noise
// bursts and a chirp) and a capture holding its echo through a fixed path
// (60 ms, decaying) with near-end noise and a stretch of near-end speech.
// The canceller is fed as the playback and capture threads feed it, with
// the devices' delays and the clock; SpeexDSP's canceller and preprocessor
// run directly on the same recordings, aligned by hand, as the reference.
#include "mediacore/echocanceller.h"

#include <gtest/gtest.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "logger/testing/logcapture.h"

namespace {

constexpr int kFrame = EchoCanceller::kFrame;
constexpr int kRate = 16000;
constexpr int kSeconds = 16;
constexpr int kFrames = kSeconds * kRate / kFrame;
// The playback device holds three frames after each write: a frame written
// at time t sounds from t + 40 ms.
constexpr long kPlaybackDelay = 3 * kFrame;
constexpr int kSoundsAfter = kPlaybackDelay - kFrame;
constexpr int kEchoDelay = 960;    // 60 ms.
constexpr int kEchoLength = 800;   // Decaying over 50 ms.
// Near-end speech, while the far end is silent.
constexpr int kSpeechFrom = 12 * kRate, kSpeechTo = 13 * kRate + kRate / 2;

struct Recordings {
  std::vector<int16_t> far_end;  // What is played, in order.
  std::vector<int16_t> capture;  // What is heard, from the first frame played.
};

bool FarEndSilent(int n) { return n >= kSpeechFrom - kRate / 2 && n < kSpeechTo + kRate / 4; }

Recordings MakeRecordings() {
  std::mt19937 random(55);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const int total = kFrames * kFrame;
  std::vector<double> far(total, 0.0);
  for (int n = 0; n < total; ++n) {
    if (FarEndSilent(n)) continue;
    const double t = static_cast<double>(n) / kRate;
    if (t < 8.0) {
      // Noise bursts: 400 ms on, 200 ms off.
      if (std::fmod(t, 0.6) < 0.4) far[n] = 4000.0 * gauss(random);
    } else {
      // A chirp from 200 Hz to 6 kHz over 2 s, repeated.
      const double u = std::fmod(t - 8.0, 2.0);
      far[n] = 6000.0 * std::sin(2 * M_PI * (200.0 * u + (5800.0 / 4.0) * u * u));
    }
  }
  std::vector<double> path(kEchoLength);
  for (int j = 0; j < kEchoLength; ++j) path[j] = 0.5 * std::exp(-j / 120.0) * gauss(random) * 0.5;
  Recordings r;
  r.far_end.resize(total);
  r.capture.resize(total);
  for (int n = 0; n < total; ++n) r.far_end[n] = static_cast<int16_t>(std::lround(far[n]));
  for (int m = 0; m < total; ++m) {
    double echo = 0;
    for (int j = 0; j < kEchoLength; ++j) {
      const int n = m - kSoundsAfter - kEchoDelay - j;
      if (n >= 0) echo += path[j] * r.far_end[n];
    }
    double speech = 0;
    if (m >= kSpeechFrom && m < kSpeechTo) {
      // Voiced speech: harmonics of 140 Hz under a 4 Hz syllable envelope.
      const double t = static_cast<double>(m) / kRate;
      const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
      for (int h = 1; h <= 8; ++h) speech += 2500.0 / h * std::sin(2 * M_PI * 140.0 * h * t);
      speech *= envelope;
    }
    const double v = echo + speech + 30.0 * gauss(random);
    r.capture[m] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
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
std::vector<int16_t> RunReference(const Recordings& r) {
  SpeexEchoState* echo = speex_echo_state_init(kFrame, EchoCanceller::kTail);
  SpeexPreprocessState* pre = speex_preprocess_state_init(kFrame, kRate);
  int rate = kRate, on = 1, off = 0;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<int16_t> out(r.capture.size());
  std::vector<int16_t> far(kFrame);
  for (int k = 0; k < kFrames; ++k) {
    for (int i = 0; i < kFrame; ++i) {
      const int n = k * kFrame + i - kSoundsAfter;
      far[i] = n >= 0 ? r.far_end[n] : 0;
    }
    speex_echo_cancellation(echo, &r.capture[k * kFrame], far.data(), &out[k * kFrame]);
    speex_preprocess_run(pre, &out[k * kFrame]);
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  return out;
}

double Power(const std::vector<int16_t>& s, int from, int to, bool echoOnly) {
  double sum = 0;
  int n = 0;
  for (int i = from; i < to; ++i) {
    if (echoOnly && FarEndSilent(i)) continue;
    sum += static_cast<double>(s[i]) * s[i];
    ++n;
  }
  return n ? sum / n : 0;
}

// Echo return loss enhancement after convergence: the last 6 s of echo.
double Erle(const Recordings& r, const std::vector<int16_t>& out) {
  const int from = 6 * kRate, to = kFrames * kFrame;
  return 10 * std::log10(Power(r.capture, from, to, true) / Power(out, from, to, true));
}

// What near-end speech loses, over its middle second.
double SpeechLoss(const Recordings& r, const std::vector<int16_t>& out) {
  const int from = kSpeechFrom + kRate / 4, to = kSpeechTo - kRate / 4;
  return 10 * std::log10(Power(r.capture, from, to, false) / Power(out, from, to, false));
}

TEST(EchoCancellerTest, CancelsAsWellAsSpeexDspRunDirectlyAndKeepsNearSpeech) {
  const Recordings r = MakeRecordings();
  const std::vector<int16_t> reference = RunReference(r);
  const double reference_erle = Erle(r, reference);
  struct Case {
    const char* name;
    int jitter_us;
  };
  for (const Case& c : {Case{"wake-ups on time", 0}, Case{"wake-ups up to 2 ms late", 2000}}) {
    EchoCanceller canceller;
    const std::vector<int16_t> ours = RunOurs(r, c.jitter_us, &canceller);
    const double erle = Erle(r, ours);
    const double loss = SpeechLoss(r, ours);
    std::printf("%s: ERLE %.1f dB (SpeexDSP directly %.1f dB), near-end speech loses %.2f dB (directly %.2f dB)\n",
                c.name, erle, reference_erle, loss, SpeechLoss(r, reference));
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
