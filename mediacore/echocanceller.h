// The echo canceller of the voice path: SpeexDSP's acoustic echo canceller
// (20 ms frames, a 200 ms tail) followed by its preprocessor with denoise
// and residual echo suppression on and gain control off. The playback
// thread hands it every frame as it is written to the playback device; the
// capture thread runs each captured block through it. The two are aligned
// by the devices' reported delays on the monotonic clock: a far-end frame
// is filed under the time it will sound, a captured block under the time it
// was heard, and the block is cancelled against what sounded then.
//
// SpeexDSP says nothing when its filter diverges, so the canceller watches
// for it: when its output outweighs its input over a whole second it resets
// the echo state. Cancellation can be switched off; captured blocks then
// pass unchanged.
//
// Threads: FarEnd on the playback thread, Process on the capture thread,
// the rest on any; a lock guards the far-end ring only while it is copied.
#ifndef MEDIACORE_ECHOCANCELLER_H_
#define MEDIACORE_ECHOCANCELLER_H_

#include <atomic>
#include <cstdint>
#include <mutex>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

class EchoCanceller {
 public:
  static constexpr int kFrame = 320;      // Samples per call: 20 ms at 16 kHz.
  static constexpr int kTail = 3200;      // The echo path it can model: 200 ms.
  static constexpr int kRing = kTail;     // Far-end samples it keeps.
  // Timing that moves by less than this keeps a stream's samples contiguous;
  // more (an xrun, a restart) files the stream anew.
  static constexpr int kRealign = 160;    // 10 ms.

  EchoCanceller();
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  // Playback thread: |frame| (320 samples) has just been written; the device
  // then reported |delayFrames| frames queued, this frame's included; |nowUs|
  // is the monotonic clock in microseconds.
  void FarEnd(const int16_t* frame, long delayFrames, int64_t nowUs);
  // Capture thread: |nearEnd| (320 samples) has just been read; the device
  // then held |delayFrames| frames more. Writes the cancelled block to |out|
  // (which may be |nearEnd|). Far-end samples it does not have count as
  // silence.
  void Process(const int16_t* nearEnd, int16_t* out, long delayFrames, int64_t nowUs);

  // What an enabled canceller does with a captured block: cancel the echo
  // (then suppress noise and residual echo), or suppress noise alone with
  // no echo cancelled, as while nothing of the far end is played.
  enum class Mode { kEchoCancellation, kNoiseSuppression };
  // Capture thread (or before it runs); applied from the next Process.
  void SetMode(Mode mode) { mode_.store(mode, std::memory_order_release); }
  Mode mode() const { return mode_.load(std::memory_order_acquire); }
  // Capture thread: forgets the echo path learnt and the far end kept, so
  // that what is played after a stop is filed and learnt anew.
  void Flush();
  // Blocks the echo was cancelled from.
  uint64_t blocks_cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }
  // Resets made because the output outweighed the input for a second.
  uint32_t resets() const { return resets_.load(std::memory_order_acquire); }
  // Times the far end or the capture was filed anew (the first included).
  uint32_t realignments() const { return realignments_.load(std::memory_order_acquire); }

  // The monotonic clock in microseconds, as the threads read it.
  static int64_t NowUs();

 private:
  // The far-end samples that sounded over [start, start + kFrame).
  void FarEndAt(int64_t start, int16_t* far);
  void WatchDivergence(const int16_t* in, const int16_t* out);

  SpeexEchoState_* echo_;               // Owned.
  SpeexPreprocessState_* preprocess_;   // Owned.
  std::atomic<bool> enabled_{true};
  std::atomic<Mode> mode_{Mode::kEchoCancellation};
  std::atomic<uint64_t> cancelled_{0};
  bool residual_attached_ = true;  // The capture thread's: the preprocessor reads echo_.
  std::atomic<uint32_t> resets_{0};
  std::atomic<uint32_t> realignments_{0};

  std::mutex far_lock_;          // Guards the four fields below.
  int16_t far_ring_[kRing] = {};  // Indexed by sounding time in samples, modulo kRing.
  int64_t far_end_ = 0;          // The sounding time just after the newest sample.
  bool far_started_ = false;

  // The capture thread's own.
  int64_t near_next_ = 0;        // The expected time of the next block.
  bool near_started_ = false;
  int16_t far_[kFrame] = {};
  int16_t in_[kFrame] = {};
  double energy_in_ = 0, energy_out_ = 0;
  int frames_watched_ = 0;
};

#endif  // MEDIACORE_ECHOCANCELLER_H_
