// The recordings of the echo tests: a far-end signal (noise bursts, then a
// chirp, silent around a stretch of near-end speech), what the microphone
// hears of what the speaker sounded through a fixed echo path (60 ms,
// decaying over 50 ms) with near-end noise and that speech, SpeexDSP's
// canceller and preprocessor run directly as the reference, and the
// figures the tests compare.
#ifndef MEDIACORE_TESTS_ECHOSCENE_H_
#define MEDIACORE_TESTS_ECHOSCENE_H_

#include <cstdint>
#include <vector>

namespace voicetest {

constexpr int kEchoRate = 16000;
constexpr int kEchoSeconds = 16;
constexpr int kEchoSamples = kEchoSeconds * kEchoRate;
// Near-end speech, while the far end is silent.
constexpr int kSpeechFrom = 12 * kEchoRate, kSpeechTo = 13 * kEchoRate + kEchoRate / 2;

// The far-end signal, kEchoSamples long.
std::vector<int16_t> FarEndSignal();
// Whether sample |n| lies where the far end is silent.
bool FarEndSilent(int n);
// What the microphone hears, sample for sample with |sounded| (what the
// speaker played at the same instants).
std::vector<int16_t> HeardCapture(const std::vector<int16_t>& sounded);
// SpeexDSP directly: each 320-sample block of |capture| cancelled against
// the block of |sounded| at the same place.
std::vector<int16_t> RunSpeexDirectly(const std::vector<int16_t>& capture, const std::vector<int16_t>& sounded);

double Power(const std::vector<int16_t>& s, int from, int to, bool echoOnly);
// Echo return loss enhancement after convergence: over the last 6 s of echo.
double Erle(const std::vector<int16_t>& capture, const std::vector<int16_t>& out);
// What near-end speech loses over its middle second, in dB.
double SpeechLoss(const std::vector<int16_t>& capture, const std::vector<int16_t>& out);

}  // namespace voicetest

#endif  // MEDIACORE_TESTS_ECHOSCENE_H_
