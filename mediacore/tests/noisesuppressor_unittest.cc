#include "mediacore/noisesuppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kBlock = CFFTCalculation::kBlock;

using Block = std::vector<int16_t>;

// Uniform white noise of at most |amplitude|, plus a 1 kHz tone of
// |tone| at 16 kHz, continuing from sample |start|.
Block Generate(std::mt19937& random, int amplitude, double tone, long start) {
  std::uniform_int_distribution<int> noise(-amplitude, amplitude);
  Block b(kBlock);
  for (int i = 0; i < kBlock; ++i) {
    const double t = static_cast<double>(start + i) / 16000.0;
    b[i] = static_cast<int16_t>(noise(random) + tone * std::sin(2 * M_PI * 1000.0 * t));
  }
  return b;
}

double Rms(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s / v.size());
}

// The amplitude of the 1 kHz component of |v| (which starts at sample
// |start| of the stream), by projection onto sine and cosine.
double ToneAmplitude(const std::vector<double>& v, long start) {
  double s = 0, c = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(start + static_cast<long>(i)) / 16000.0;
    s += v[i] * std::sin(2 * M_PI * 1000.0 * t);
    c += v[i] * std::cos(2 * M_PI * 1000.0 * t);
  }
  return 2.0 * std::sqrt(s * s + c * c) / v.size();
}

// Runs |blocks| through a suppressor as the outgoing processor does; the
// output of each call is the block before it.
struct Chain {
  FFTConfiguration fft;
  CFFTCalculation ns;
  Block previous;
  Block Process(const Block& current) {
    const Block& prev = previous.empty() ? current : previous;
    std::unique_ptr<int16_t[]> out = ns.SuppressNoise(current.data(), prev.data(), fft);
    previous = current;
    return Block(out.get(), out.get() + kBlock);
  }
};

TEST(NoiseSuppressorTest, LearntNoiseFallsWhileATonePasses) {
  std::mt19937 random(54);
  Chain chain;
  long at = 0;
  // Five seconds of noise to learn from.
  for (int i = 0; i < 250; ++i, at += kBlock) chain.Process(Generate(random, 100, 0, at));
  // One more second of noise, measured.
  std::vector<double> in, out;
  for (int i = 0; i < 50; ++i, at += kBlock) {
    Block b = Generate(random, 100, 0, at);
    Block o = chain.Process(b);
    if (i > 0) out.insert(out.end(), o.begin(), o.end());
    if (i < 49) in.insert(in.end(), b.begin(), b.end());
  }
  const double noiseDb = 20 * std::log10(Rms(out) / Rms(in));
  std::printf("learnt noise: %.2f dB\n", noiseDb);
  EXPECT_LT(noiseDb, -6.0);

  // The tone in the same noise.
  std::vector<double> toneIn, toneOut;
  const long toneStart = at;
  for (int i = 0; i < 50; ++i, at += kBlock) {
    Block b = Generate(random, 100, 8000.0, at);
    Block o = chain.Process(b);
    if (i > 0) toneOut.insert(toneOut.end(), o.begin(), o.end());
    if (i < 49) toneIn.insert(toneIn.end(), b.begin(), b.end());
  }
  const double toneDb = 20 * std::log10(ToneAmplitude(toneOut, toneStart) / ToneAmplitude(toneIn, toneStart));
  std::printf("1 kHz tone: %.2f dB\n", toneDb);
  EXPECT_LT(std::fabs(toneDb), 1.0);
}

TEST(NoiseSuppressorTest, TheFirst50BlocksJudgeAgainstAFloorOf125) {
  struct Case {
    const char* name;
    int peak;
    bool noise;
  };
  const Case cases[] = {
      {"digital silence", 0, true},
      {"a peak of 162 is at most 125 x 1.3", 162, true},
      {"a peak of 163 is not", 163, false},
      {"the most negative sample counts as the loudest", -32768, false},
  };
  for (const Case& c : cases) {
    FFTConfiguration fft;
    CFFTCalculation ns;
    Block b(kBlock, 0);
    b[100] = static_cast<int16_t>(c.peak);
    ASSERT_NE(ns.SuppressNoise(b.data(), b.data(), fft), nullptr) << c.name;
    EXPECT_EQ(ns.LastWasNoise(), c.noise) << c.name;
    EXPECT_EQ(ns.NoiseFloor().Level(), 125) << c.name;
  }
}

TEST(NoiseSuppressorTest, TheDecisionFollowsThePreviousBlock) {
  Chain chain;
  Block speech(kBlock);
  for (int i = 0; i < kBlock; ++i) speech[i] = static_cast<int16_t>(5000 * std::sin(i * 0.3));
  Block silence(kBlock, 0);
  chain.Process(speech);
  EXPECT_FALSE(chain.ns.LastWasNoise());
  chain.Process(silence);
  EXPECT_FALSE(chain.ns.LastWasNoise()) << "decided on the speech block, now previous";
  chain.Process(silence);
  EXPECT_TRUE(chain.ns.LastWasNoise());
}

TEST(NoiseSuppressorTest, BinsLearnOnlyAfterTheFirstAging) {
  Chain chain;
  std::mt19937 random(7);
  for (int i = 0; i < 51; ++i) {
    chain.Process(Generate(random, 100, 0, 0));
    ASSERT_TRUE(chain.ns.LastWasNoise());
  }
  for (int k = 0; k < CFFTCalculation::kBins; ++k) ASSERT_EQ(chain.ns.Bin(k).Estimate(), 0.0f) << k;
  // The 52nd noise frame ages every list: three places open and fill.
  chain.Process(Generate(random, 100, 0, 0));
  int learnt = 0;
  for (int k = 0; k < CFFTCalculation::kBins; ++k) learnt += chain.ns.Bin(k).Estimate() > 0.0f;
  EXPECT_GT(learnt, 100);
}

TEST(NoiseSuppressorTest, AFloorWithNoEntriesKeepsItsLevel) {
  CNoiseFloor floor;
  // 50 peaks of 32766 are never inserted: the mean of no entries.
  for (int i = 0; i < 50; ++i) floor.AddPeak(32766);
  EXPECT_EQ(floor.Level(), 125);
  for (int i = 0; i < 50; ++i) floor.AddPeak(static_cast<int16_t>(40 + i));
  // The ten smallest are 40..49: mean 44.
  EXPECT_EQ(floor.Level(), 44);
}

TEST(NoiseSuppressorTest, NullBlocksGiveNoOutput) {
  FFTConfiguration fft;
  CFFTCalculation ns;
  Block b(kBlock, 0);
  EXPECT_EQ(ns.SuppressNoise(nullptr, b.data(), fft), nullptr);
  EXPECT_EQ(ns.SuppressNoise(b.data(), nullptr, fft), nullptr);
}

}  // namespace
