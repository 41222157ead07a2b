// The project's paced test device, behind the same PCM interface as ALSA's
// devices: "tovo-null" captures silence and discards what is played;
// "tovo-wav" captures from the WAV file named by TOVO_WAV_CAPTURE and plays
// into the one named by TOVO_WAV_PLAYBACK (each read when the device opens;
// without it the device acts as "tovo-null"). Unlike ALSA's "null" plugin it
// keeps time: it moves one 20 ms period per expiry of a timer descriptor of
// the monotonic clock, which is also what its poll descriptor is, and it
// reports its delay (to the frame, between periods too) and its xruns as
// ALSA does. The played file is the
// speaker's timeline: a period that finds the device dry or in its xrun is
// written as silence.
//
// The thread that drives it (one at a time) calls everything but Freeze and
// StallNextCall, which tests call from any thread.
#ifndef MEDIACORE_PACEDFILEDEVICE_H_
#define MEDIACORE_PACEDFILEDEVICE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediacore/pcmdevice.h"
#include "mediacore/wavfile.h"

class PacedFileDevice : public PcmDevice {
 public:
  // Opens |id| ("tovo-null" or "tovo-wav"). Null, with |*error| saying why,
  // for another identifier, a capture file that is refused, or a played file
  // that cannot be made.
  static std::unique_ptr<PacedFileDevice> Open(const std::string& id, AudioDirection direction,
                                               const PcmConfig& config, std::string* error);
  ~PacedFileDevice() override;

  const std::string& id() const override { return id_; }
  AudioDirection direction() const override { return direction_; }
  unsigned buffer_frames() const override { return buffer_frames_; }
  int PollDescriptors(pollfd* fds, int space) override;
  int Service(pollfd* fds, int count) override;
  long Avail() override;
  long Delay() override;
  long Read(int16_t* samples, unsigned frames) override;
  long Write(const int16_t* samples, unsigned frames) override;
  int Prepare() override;
  int Start() override;
  int Drop() override;

  // Tests: while frozen the device stops moving (its timer still wakes the
  // thread), as a stuck card does.
  void Freeze(bool frozen) { frozen_.store(frozen, std::memory_order_release); }
  // Tests: the driving thread's next Service sleeps |milliseconds| first,
  // while the device's clock runs on, as a thread that was not scheduled.
  void StallNextCall(uint32_t milliseconds) { stall_ms_.store(milliseconds, std::memory_order_release); }
  // Periods moved since the device opened.
  uint64_t periods() const { return periods_.load(std::memory_order_acquire); }

 private:
  enum class State { kSetup, kPrepared, kRunning, kXrun };

  PacedFileDevice(std::string id, AudioDirection direction, unsigned bufferFrames, int timer);
  void Tick();
  // Frames the device has moved since its last period, on the clock: the
  // part of the delay a sound card's position reports between periods.
  long SincePeriod() const;
  long Queued() const { return static_cast<long>(direction_ == AudioDirection::kPlayback ? appl_ - hw_ : hw_ - appl_); }

  std::string id_;
  AudioDirection direction_;
  unsigned buffer_frames_;
  int timer_;  // The timer descriptor; owned.
  State state_ = State::kSetup;
  std::vector<int16_t> ring_;  // The device's buffer, made at open.
  uint64_t appl_ = 0;          // Frames the application has moved.
  uint64_t hw_ = 0;            // Frames the device has moved.
  WavReader capture_file_;     // Open for "tovo-wav" capture with its variable set.
  WavWriter playback_file_;    // Likewise for playback.
  std::vector<int16_t> period_;
  std::atomic<bool> frozen_{false};
  std::atomic<uint32_t> stall_ms_{0};
  std::atomic<uint64_t> periods_{0};
  int64_t started_ns_ = 0;       // When the timer was armed.
  uint64_t expirations_ = 0;     // Of the timer since then, frozen ones too.
};

#endif  // MEDIACORE_PACEDFILEDEVICE_H_
