/*
 * Builds a repeatable echo scene from fixed random seeds and measures how well it is cleaned.
 * FarEndSignal is what gets played, HeardCapture turns what was sounded into the microphone's
 * side, and RunSpeexDirectly cleans such a capture. Erle and SpeechLoss compare power before and
 * after through Power. FarEndSilent is shared by the signal and the echo measurement, which must
 * agree on where the gap lies.
 */
#include "mediacore/tests/echoscene.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "mediacore/echocanceller.h"

namespace voicetest {

namespace {

constexpr int kEchoDelay = 960;   // 60 ms.
constexpr int kEchoLength = 800;  // Decaying over 50 ms.

}  // namespace

// The gap runs from 11.5 s to 13.75 s, wider than the speech from 12 s to 13.5 s. The echo path
// reaches back at most 1759 samples, about 110 ms, so the last echo has died before speech starts.
bool FarEndSilent(int n) { return n >= kSpeechFrom - kEchoRate / 2 && n < kSpeechTo + kEchoRate / 4; }

std::vector<int16_t> FarEndSignal() {
  std::mt19937 random(55);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<int16_t> far(kEchoSamples, 0);
  for (int n = 0; n < kEchoSamples; ++n) {
    if (FarEndSilent(n)) continue;
    const double t = static_cast<double>(n) / kEchoRate;
    double v = 0;
    if (t < 8.0) {
      // Noise bursts: 400 ms on, 200 ms off.
      if (std::fmod(t, 0.6) < 0.4) v = 4000.0 * gauss(random);
    } else {
      // A chirp from 200 Hz to 6 kHz over 2 s, repeated.
      const double u = std::fmod(t - 8.0, 2.0);
      // The sweep's frequency is the derivative of the bracket, 200 + 2900u: 200 Hz at u = 0 and
      // 6000 Hz at u = 2.
      v = 6000.0 * std::sin(2 * M_PI * (200.0 * u + (5800.0 / 4.0) * u * u));
    }
    far[n] = static_cast<int16_t>(std::lround(v));
  }
  return far;
}

std::vector<int16_t> HeardCapture(const std::vector<int16_t>& sounded) {
  std::mt19937 random(56);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> path(kEchoLength);
  for (int j = 0; j < kEchoLength; ++j) path[j] = 0.25 * std::exp(-j / 120.0) * gauss(random);
  std::vector<int16_t> capture(sounded.size());
  for (size_t m = 0; m < sounded.size(); ++m) {
    double echo = 0;
    for (int j = 0; j < kEchoLength; ++j) {
      // Sample m hears sounded[m - 960] back to sounded[m - 1759]; the first 960 samples carry no
      // echo.
      const long n = static_cast<long>(m) - kEchoDelay - j;
      if (n >= 0) echo += path[j] * sounded[n];
    }
    double speech = 0;
    const int mi = static_cast<int>(m);
    if (mi >= kSpeechFrom && mi < kSpeechTo) {
      // Voiced speech: harmonics of 140 Hz under a 4 Hz syllable envelope.
      const double t = static_cast<double>(m) / kEchoRate;
      const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
      for (int h = 1; h <= 8; ++h) speech += 2500.0 / h * std::sin(2 * M_PI * 140.0 * h * t);
      speech *= envelope;
    }
    const double v = echo + speech + 200.0 * gauss(random);
    capture[m] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return capture;
}

std::vector<int16_t> RunSpeexDirectly(const std::vector<int16_t>& capture, const std::vector<int16_t>& sounded) {
  constexpr int kFrame = EchoCanceller::kFrame;
  SpeexEchoState* echo = speex_echo_state_init(kFrame, EchoCanceller::kTail);
  SpeexPreprocessState* pre = speex_preprocess_state_init(kFrame, kEchoRate);
  int rate = kEchoRate, on = 1, off = 0;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  // A rest shorter than a block is dropped, so the output can be shorter than both inputs.
  const size_t blocks = std::min(capture.size(), sounded.size()) / kFrame;
  std::vector<int16_t> out(blocks * kFrame);
  for (size_t k = 0; k < blocks; ++k) {
    speex_echo_cancellation(echo, &capture[k * kFrame], &sounded[k * kFrame], &out[k * kFrame]);
    speex_preprocess_run(pre, &out[k * kFrame]);
  }
  // The preprocessor was given the echo state, so it goes first.
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  return out;
}

double Power(const std::vector<int16_t>& s, int from, int to, bool echoOnly) {
  double sum = 0;
  int n = 0;
  for (int i = from; i < to && i < static_cast<int>(s.size()); ++i) {
    if (echoOnly && FarEndSilent(i)) continue;
    sum += static_cast<double>(s[i]) * s[i];
    ++n;
  }
  return n ? sum / n : 0;
}

double Erle(const std::vector<int16_t>& capture, const std::vector<int16_t>& out) {
  // Power leaves out the far end's gap, so 7.75 s of the 10 s count. A result of 20 dB means a
  // hundredth of the power remains.
  const int from = 6 * kEchoRate, to = kEchoSamples;
  return 10 * std::log10(Power(capture, from, to, true) / Power(out, from, to, true));
}

double SpeechLoss(const std::vector<int16_t>& capture, const std::vector<int16_t>& out) {
  // From 12.25 s to 13.25 s, wholly inside the far end's gap: echoOnly has to be false, or no
  // sample would count.
  const int from = kSpeechFrom + kEchoRate / 4, to = kSpeechTo - kEchoRate / 4;
  return 10 * std::log10(Power(capture, from, to, false) / Power(out, from, to, false));
}

}  // namespace voicetest
