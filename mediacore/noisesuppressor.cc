/*
 * Denoises voice block by block with overlapping spectra. SuppressNoise feeds the block's peak to
 * the noise floor and judges the block by it; then each window is transformed, its bins are scaled
 * by a fixed gain or by their distance from the learned noise, and it is transformed back and
 * averaged with its neighbours. The floor, the bins and the window history carry over between
 * calls, so one CFFTCalculation serves one stream, with its blocks passed in order.
 */
#include "mediacore/noisesuppressor.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

constexpr int kN = FFTConfiguration::kSize;
// Three entries leave a list when it ages.
constexpr int kAged = 3;
// A noise block is at most this much above the floor.
constexpr float kNoiseMargin = 1.3f;
// Every 52nd noise block ages the bins.
constexpr uint16_t kAgeEvery = 50;
constexpr float kNoiseGain = 0.3f;

int16_t Saturate(float v) {
  // Truncation toward zero, held to the 16-bit range.
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

// Inserts |value| before the first larger entry of the ascending |list|;
// the last entry falls out. Nothing when no entry is larger.
template <typename T, int N>
bool InsertAscending(T (&list)[N], T value) {
  // The strict comparison puts an equal value behind its equals: 5 into {3, 5, 9} gives {3, 5, 5}.
  for (int i = 0; i < N; ++i) {
    if (list[i] > value) {
      for (int j = N - 1; j > i; --j) list[j] = list[j - 1];
      list[i] = value;
      return true;
    }
  }
  return false;
}

template <typename T, int N>
void DropSmallest(T (&list)[N], T empty) {
  for (int i = 0; i < N - kAged; ++i) list[i] = list[i + kAged];
  for (int i = N - kAged; i < N; ++i) list[i] = empty;
}

}  // namespace

// A plan that cannot be allocated stays null, and SuppressNoise then answers null.
FFTConfiguration::FFTConfiguration()
    : forward(kiss_fftr_alloc(kSize, 0, nullptr, nullptr)),
      inverse(kiss_fftr_alloc(kSize, 1, nullptr, nullptr)) {}

FFTConfiguration::~FFTConfiguration() {
  kiss_fftr_free(forward);
  kiss_fftr_free(inverse);
}

FFTBinsContainer::FFTBinsContainer() { std::fill(std::begin(entries_), std::end(entries_), 0.0f); }

FFTBinsContainer::~FFTBinsContainer() = default;

void FFTBinsContainer::Add(float magnitude) {
  InsertAscending(entries_, magnitude);
  float sum = 0.0f;
  int count = 0;
  for (float e : entries_) {
    if (e != kEmpty) {
      sum += e;
      ++count;
    }
  }
  if (count > 0) estimate_ = sum / count;
}

void FFTBinsContainer::Age() { DropSmallest(entries_, kEmpty); }

CNoiseFloor::CNoiseFloor() { std::fill(std::begin(entries_), std::end(entries_), kEmpty); }

CNoiseFloor::~CNoiseFloor() = default;

void CNoiseFloor::AddPeak(int16_t peak) {
  InsertAscending(entries_, peak);
  if (++inserts_ >= kPeaksPerUpdate) {
    // The mean is taken before the drop, so the smallest peaks still count in it. A peak too large
    // to be inserted counts towards the 50 as well.
    const int16_t level = AverageLevel();
    inserts_ = 0;
    DropSmallest(entries_, kEmpty);
    level_ = level;
  }
}

int16_t CNoiseFloor::AverageLevel() const {
  int sum = 0;
  int count = 0;
  for (int16_t e : entries_) {
    if (e != kEmpty) {
      sum += e;
      ++count;
    }
  }
  return count > 0 ? static_cast<int16_t>(sum / count) : level_;
}

CFFTCalculation::CFFTCalculation() {
  for (int i = 0; i < kN; ++i) {
    // A Hamming window: its ends are 0.08, not 0, which lets SuppressNoise divide by it later.
    window_[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * i / (kN - 1)));
  }
  for (auto& slot : history_) std::fill(std::begin(slot), std::end(slot), 0.0f);
}

CFFTCalculation::~CFFTCalculation() = default;

std::unique_ptr<int16_t[]> CFFTCalculation::SuppressNoise(const int16_t* current,
                                                          const int16_t* previous,
                                                          const FFTConfiguration& fft) {
  if (!current || !previous || !fft.forward || !fft.inverse) return nullptr;
  // Holds 640 samples, of which the five windows read 512: the last starts at 256, so 192 samples
  // of |current| serve as look-ahead.
  float a[2 * kBlock];
  int peak = 0;
  for (int i = 0; i < kBlock; ++i) {
    a[i] = previous[i];
    a[kBlock + i] = current[i];
    peak = std::max(peak, std::abs(static_cast<int>(previous[i])));
  }
  // |-32768| does not fit 16 bits: it counts as the loudest peak there is.
  floor_.AddPeak(static_cast<int16_t>(std::min(peak, 32767)));
  // At the initial level of 125 a peak of 162 is noise and 163 is not.
  const bool noise = peak <= static_cast<int>(floor_.Level() * kNoiseMargin);
  last_was_noise_ = noise;
  if (noise && noise_frames_++ > kAgeEvery) {
    noise_frames_ = 0;
    for (FFTBinsContainer& bin : bins_) bin.Age();
  }

  std::unique_ptr<int16_t[]> out(new int16_t[kBlock]);
  float w[kN];
  kiss_fft_cpx x[kN / 2 + 1];
  float z[kN];
  for (int h = 0; h < kHops; ++h) {
    const int s = kHop * h;
    for (int i = 0; i < kN; ++i) w[i] = a[s + i] * window_[i];
    kiss_fftr(fft.forward, w, x);
    for (int k = 0; k < kBins; ++k) {
      // The kiss_fftr transforms do not scale, so a round trip multiplies by 256; the division
      // undoes that.
      const float re = x[k].r / kN;
      const float im = x[k].i / kN;
      const float m = std::sqrt(re * re + im * im);
      float g;
      if (noise) {
        bins_[k].Add(m);
        g = kNoiseGain;
      } else {
        const float e = bins_[k].Estimate();
        // With an estimate of 50, a magnitude of 149 is scaled by 0.8, 150 by 0.85, 250 by 0.9,
        // and 350 passes unchanged.
        g = m < e + 100 ? 0.8f : m < e + 200 ? 0.85f : m < e + 300 ? 0.9f : 1.0f;
      }
      x[k].r = g * re;
      x[k].i = g * im;
    }
    // The 129th bin has no learning entry and is cleared in both cases.
    x[kBins].r = 0.0f;
    x[kBins].i = 0.0f;
    kiss_fftri(fft.inverse, x, z);
    for (int i = 0; i < kN; ++i) z[i] /= window_[i];
    for (int i = 0; i < kHop; ++i) {
      // Four windows cover each sample. For h = 0 the other three are slots 4, 3 and 2 of the call
      // before, which is why the history outlives a call; in the first call they are zeros.
      const float sum = z[i] + history_[(h + 4) % kHops][kHop + i] +
                        history_[(h + 3) % kHops][2 * kHop + i] +
                        history_[(h + 2) % kHops][3 * kHop + i];
      out[s + i] = Saturate(0.25f * sum);
    }
    std::copy(std::begin(z), std::end(z), history_[h]);
  }
  return out;
}
