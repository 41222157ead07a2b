// The outgoing voice's noise suppressor. Each 20 ms block (320 samples) is
// analysed in five 256-point windows with hop 64; a time-domain floor of the
// blocks' peaks decides which blocks are noise; in noise blocks each
// frequency bin learns its noise level from the smallest magnitudes seen,
// and in the others a bin near its noise level is attenuated. The output is
// the previous block, denoised: one block of delay.
#ifndef MEDIACORE_NOISESUPPRESSOR_H_
#define MEDIACORE_NOISESUPPRESSOR_H_

#include <cstdint>
#include <memory>

struct kiss_fftr_state;

// A forward and an inverse real-FFT plan of 256 points; the outgoing
// processor owns one for the life of its thread.
struct FFTConfiguration {
  static constexpr int kSize = 256;
  FFTConfiguration();
  ~FFTConfiguration();
  FFTConfiguration(const FFTConfiguration&) = delete;
  FFTConfiguration& operator=(const FFTConfiguration&) = delete;

  kiss_fftr_state* forward;
  kiss_fftr_state* inverse;
  int size = kSize;
};

// One frequency bin's noise learning: the ten smallest magnitudes seen in
// noise frames, ascending, and their mean.
class FFTBinsContainer {
 public:
  static constexpr int kEntries = 10;
  static constexpr float kEmpty = 32766.0f;

  FFTBinsContainer();
  virtual ~FFTBinsContainer();

  // Inserts |magnitude| before the first larger entry (the last falls out)
  // and sets the estimate to the mean of the entries that are not empty.
  void Add(float magnitude);
  // Drops the three smallest entries; the last three become empty.
  void Age();
  float Estimate() const { return estimate_; }
  const float* Entries() const { return entries_; }

 private:
  float entries_[kEntries];
  float spare_ = 0.0f;
  float estimate_ = 0.0f;
};

// The time-domain noise floor: the ten smallest block peaks, ascending;
// every 50 peaks their mean becomes the floor level and the three smallest
// are dropped.
class CNoiseFloor {
 public:
  static constexpr int kEntries = 10;
  static constexpr int16_t kEmpty = 32766;
  static constexpr int16_t kInitialLevel = 125;
  static constexpr int kPeaksPerUpdate = 50;

  CNoiseFloor();
  virtual ~CNoiseFloor();

  void AddPeak(int16_t peak);
  // The integer mean of the entries that are not empty; with none, the
  // current level.
  int16_t AverageLevel() const;
  int16_t Level() const { return level_; }

 private:
  int16_t entries_[kEntries];
  int16_t level_ = kInitialLevel;
  int32_t inserts_ = 0;
};

class CFFTCalculation {
 public:
  static constexpr int kBlock = 320;
  static constexpr int kBins = 128;
  static constexpr int kHops = 5;
  static constexpr int kHop = 64;

  CFFTCalculation();
  virtual ~CFFTCalculation();
  CFFTCalculation(const CFFTCalculation&) = delete;
  CFFTCalculation& operator=(const CFFTCalculation&) = delete;

  // The denoised |previous| block (320 samples, saturated to 16 bits); null
  // when either block is null. |previous| is the block passed as |current|
  // in the call before; the very first call passes one block as both.
  std::unique_ptr<int16_t[]> SuppressNoise(const int16_t* current, const int16_t* previous,
                                           const FFTConfiguration& fft);

  const CNoiseFloor& NoiseFloor() const { return floor_; }
  const FFTBinsContainer& Bin(int k) const { return bins_[k]; }
  // Whether the last call took its block for noise.
  bool LastWasNoise() const { return last_was_noise_; }

 private:
  FFTBinsContainer bins_[kBins];
  float window_[FFTConfiguration::kSize];
  float history_[kHops][FFTConfiguration::kSize];
  CNoiseFloor floor_;
  uint16_t noise_frames_ = 0;
  bool last_was_noise_ = false;
};

#endif  // MEDIACORE_NOISESUPPRESSOR_H_
