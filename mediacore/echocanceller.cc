/*
 * Removes from captured blocks the echo of what was played, by placing both streams on one time
 * line of 16 kHz samples taken from the monotonic clock. FarEnd files played frames in far_ring_
 * by sounding time; Process works out when its block was heard, fetches the matching samples
 * through FarEndAt and runs SpeexDSP over them. far_lock_ covers the far-end ring fields alone, so
 * Process and Flush, which share the rest unlocked, must stay on one thread.
 */
#include "mediacore/echocanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "mediacore/mediacorelog.h"

#define ECHOLOG(level) MEDIACORE_LOG("EchoCanceller", (level))

namespace {

constexpr int kRate = 16000;
constexpr int kFramesPerSecond = kRate / EchoCanceller::kFrame;

int64_t SamplesAt(int64_t us) { return us * kRate / 1000000; }

// The % operator keeps the dividend's sign, so -1 % 3200 is -1; this gives 3199, a valid ring
// index.
int64_t Mod(int64_t t, int64_t n) {
  const int64_t r = t % n;
  return r < 0 ? r + n : r;
}

double Energy(const int16_t* s) {
  double e = 0;
  for (int i = 0; i < EchoCanceller::kFrame; ++i) e += static_cast<double>(s[i]) * s[i];
  return e;
}

}  // namespace

EchoCanceller::EchoCanceller()
    : echo_(speex_echo_state_init(kFrame, kTail)), preprocess_(speex_preprocess_state_init(kFrame, kRate)) {
  int rate = kRate;
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  int on = 1, off = 0;
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  // Residual echo suppression: the preprocessor reads the canceller's state.
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
}

EchoCanceller::~EchoCanceller() {
  // The preprocessor can hold a pointer to echo_, so it goes first.
  speex_preprocess_state_destroy(preprocess_);
  speex_echo_state_destroy(echo_);
}

int64_t EchoCanceller::NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void EchoCanceller::FarEnd(const int16_t* frame, long delayFrames, int64_t nowUs) {
  if (!frame) return;
  // The delay counts this frame too, so its first sample sounds 320 before the queue's end: at 1 s
  // (sample 16000) with 960 queued, 16000 + 960 - 320 = 16640.
  const int64_t measured = SamplesAt(nowUs) + std::max(0L, delayFrames) - kFrame;
  std::lock_guard<std::mutex> guard(far_lock_);
  int64_t start = far_end_;
  if (!far_started_ || std::llabs(measured - far_end_) > kRealign) {
    // A new stream, or one moved by an xrun or a restart: what was kept
    // belongs to another time.
    std::fill(far_ring_, far_ring_ + kRing, 0);
    start = measured;
    far_started_ = true;
    realignments_.fetch_add(1, std::memory_order_acq_rel);
  }
  for (int i = 0; i < kFrame; ++i) far_ring_[Mod(start + i, kRing)] = frame[i];
  far_end_ = start + kFrame;
}

void EchoCanceller::FarEndAt(int64_t start, int16_t* far) {
  std::lock_guard<std::mutex> guard(far_lock_);
  for (int i = 0; i < kFrame; ++i) {
    const int64_t t = start + i;
    // A time outside the newest 3200 samples would land on a slot that belongs to another time, so
    // it reads as silence.
    far[i] = far_started_ && t < far_end_ && t >= far_end_ - kRing ? far_ring_[Mod(t, kRing)] : 0;
  }
}

void EchoCanceller::Process(const int16_t* nearEnd, int16_t* out, long delayFrames, int64_t nowUs) {
  if (!nearEnd || !out) return;
  // The block ended delayFrames before now: at sample 16000 with 320 still held, it began at
  // 15360.
  const int64_t measured = SamplesAt(nowUs) - std::max(0L, delayFrames) - kFrame;
  int64_t start = measured;
  if (near_started_ && std::llabs(measured - near_next_) <= kRealign) {
    start = near_next_;
  } else {
    realignments_.fetch_add(1, std::memory_order_acq_rel);
  }
  near_started_ = true;
  near_next_ = start + kFrame;
  // near_next_ has already moved on, so blocks passed through while disabled keep the time line
  // going.
  if (!enabled()) {
    if (out != nearEnd) std::memcpy(out, nearEnd, kFrame * sizeof(int16_t));
    return;
  }
  const bool cancel = mode() == Mode::kEchoCancellation;
  if (cancel != residual_attached_) {
    // Residual echo suppression only makes sense behind the canceller.
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, cancel ? echo_ : nullptr);
    residual_attached_ = cancel;
  }
  if (!cancel) {
    if (out != nearEnd) std::memcpy(out, nearEnd, kFrame * sizeof(int16_t));
    speex_preprocess_run(preprocess_, out);
    return;
  }
  // out may be nearEnd, and WatchDivergence needs the untouched input after out is written.
  std::memcpy(in_, nearEnd, sizeof(in_));
  FarEndAt(start, far_);
  speex_echo_cancellation(echo_, in_, far_, out);
  speex_preprocess_run(preprocess_, out);
  cancelled_.fetch_add(1, std::memory_order_acq_rel);
  WatchDivergence(in_, out);
}

void EchoCanceller::Flush() {
  speex_echo_state_reset(echo_);
  {
    std::lock_guard<std::mutex> guard(far_lock_);
    std::fill(far_ring_, far_ring_ + kRing, 0);
    far_started_ = false;
  }
  // The next block is then filed at its measured time and counted as a realignment.
  near_started_ = false;
  energy_in_ = energy_out_ = 0;
  frames_watched_ = 0;
}

void EchoCanceller::WatchDivergence(const int16_t* in, const int16_t* out) {
  energy_in_ += Energy(in);
  energy_out_ += Energy(out);
  if (++frames_watched_ < kFramesPerSecond) return;
  // The totals cover 16000 / 320 = 50 cancelled blocks. A second of digital silence has an
  // energy_in_ of 0 and causes no reset.
  if (energy_out_ > energy_in_ && energy_in_ > 0) {
    speex_echo_state_reset(echo_);
    resets_.fetch_add(1, std::memory_order_acq_rel);
    ECHOLOG(2) << "The echo canceller's output outweighed its input for a second; its state is reset";
  }
  energy_in_ = energy_out_ = 0;
  frames_watched_ = 0;
}
