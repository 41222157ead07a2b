// The speaker side of the voice path. CDirectSoundPlayback drives one
// playback device of the PCM layer with a playback thread that wakes on
// the device's poll descriptors and keeps 60 ms (three 20 ms frames) queued
// ahead of what is heard: each frame is taken from the incoming sample
// processor's jitter ring, or is silence when none is ready. It recovers
// from an xrun (the device prepared again behind 60 ms of silence) and from
// a device that has not taken a frame for 5 s (restarted, the ring
// flushed), feeds each frame written to the echo canceller of the
// full-duplex pair, and can record the frames it plays ("AudioIn.raw",
// switched by "RecordAudio" in the settings file) for diagnosis.
//
// Start, Stop and destruction run on the engine's control thread; the
// playback thread is the only one to touch the device between them.
#ifndef MEDIACORE_DIRECTSOUNDPLAYBACK_H_
#define MEDIACORE_DIRECTSOUNDPLAYBACK_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "mediacore/audioprocessorqueues.h"
#include "mediacore/devicethreadwait.h"
#include "mediacore/hresult.h"
#include "mediacore/pcmdevice.h"
#include "mediacore/platformthreadmanager.h"

class EchoCanceller;

// The settings section the playback's recording switch is read from.
inline constexpr char kMoxDesktopSection[] = "Software\\Keldor Technologies\\MoxDesktop";

class CDirectSoundPlayback {
 public:
  static constexpr uint32_t kBlockBytes = 640;
  static constexpr unsigned kBlockFrames = kBlockBytes / 2;
  static constexpr unsigned kLeadFrames = 3 * kBlockFrames;  // 60 ms.
  static constexpr uint32_t kCursorRing = 32000;  // One second of bytes.
  static constexpr uint32_t kStuckMs = 5000;

  // |owner| (not owned) outlives this object. |settingsFile| and
  // |recordingFolder| are the voice path's (empty: the defaults of the
  // outgoing audio's recordings).
  explicit CDirectSoundPlayback(AudioDeviceOwner* owner, std::string settingsFile = {},
                                std::string recordingFolder = {});
  virtual ~CDirectSoundPlayback();
  CDirectSoundPlayback(const CDirectSoundPlayback&) = delete;
  CDirectSoundPlayback& operator=(const CDirectSoundPlayback&) = delete;

  // How a playback device is set up: four periods of buffer, woken once no
  // more than two are queued, so that each wake-up has one frame to write.
  static PcmConfig DeviceConfig();

  // Opens the device |deviceId| of its own; E_FAIL, logged, when it cannot
  // be opened or a device is held already.
  HRESULT CreatePlaybackDevice(const std::string& deviceId);
  // Adopts the full-duplex pair's playback device and echo canceller (may
  // be null); neither is owned. E_FAIL when |device| is null or a device is
  // held already.
  HRESULT AdoptPlaybackDevice(PcmDevice* device, EchoCanceller* canceller);
  // The echo canceller (not owned; may be null) that every frame written
  // is handed to, for a device of its own. Control thread, while stopped.
  void SetEchoCanceller(EchoCanceller* canceller) { canceller_ = canceller; }

  // Prepares the device, queues 60 ms of silence with the jitter ring
  // flushed, starts the device and then the thread. A failure is logged
  // and returned and leaves nothing running.
  HRESULT Start();
  // Stops the thread, then the device.
  HRESULT Stop();
  // Signals the data event; E_FAIL when there is none (not started).
  HRESULT NotifyDataAvailable();

  // Gives back a device the system suspended: S_FALSE when it is not
  // suspended; S_OK once resumed; E_FAIL, logged, when it is still not
  // back after kRestoreTries tries 10 ms apart, or the resume failed.
  HRESULT RestoreLostBuffer();
  static constexpr int kRestoreTries = 10;

  // Whether the write cursor |cursor| has passed |writePosition| by at most
  // three blocks, both byte offsets into a ring of |length| bytes: the
  // cursor may have wrapped past the ring's end.
  static bool CursorPassed(uint32_t cursor, uint32_t writePosition, uint32_t length);

  bool playing() const { return playing_.load(std::memory_order_acquire); }
  uint32_t thread_id() const { return thread_.thread_id(); }
  uint64_t frames_played() const { return frames_.load(std::memory_order_acquire); }
  uint64_t silent_blocks() const { return silent_.load(std::memory_order_acquire); }
  uint32_t overruns() const { return overruns_.load(std::memory_order_acquire); }
  uint32_t restarts() const { return restarts_.load(std::memory_order_acquire); }
  bool recording() const { return recording_fd_.load(std::memory_order_acquire) >= 0; }
  unsigned long wakeups() const { return wait_.wakeups(); }

 private:
  static int StaticProcessorThreadProc(void* self);
  int ProcessorThreadProc();
  // One wake-up: the recording switch, the frames due, the xrun and stuck
  // checks, the statistics.
  void PlaybackPass(AudioProcessorQueues* incoming, bool deviceWoke);
  // Writes one frame from the ring, or silence; false when the device took none.
  bool WriteFrame(AudioProcessorQueues* incoming);
  // Queues |frames| of silence (the lead after a start or an xrun).
  int WriteSilence(unsigned frames);
  // The device prepared again and started behind 60 ms of silence.
  int Restart(bool drop);
  void CheckRecordFlag(uint32_t now);
  void Record(const void* bytes);
  void CloseRecording();
  void DestroyThreadData();

  AudioDeviceOwner* owner_;             // Not owned.
  std::string settings_file_;
  std::string recording_folder_;
  std::unique_ptr<PcmDevice> own_device_;
  PcmDevice* device_ = nullptr;         // own_device_ or the pair's.
  EchoCanceller* canceller_ = nullptr;  // Not owned.
  bool adopted_ = false;
  std::atomic<bool> playing_{false};
  std::atomic<int> data_event_{-1};     // An eventfd, from Start to Stop.
  PlatformThreadManager thread_;
  DeviceThreadWait wait_;
  uint64_t written_bytes_ = 0;          // Since the device was last prepared.
  uint32_t progress_ms_ = 0;            // When the device last took a frame.
  uint32_t stats_ms_ = 0;
  uint64_t stats_written_ = 0;
  int16_t frame_[kBlockFrames] = {};    // The thread's.
  uint8_t gap_[kBlockBytes];            // 0xFF: a silent block in the recording.
  std::atomic<int> recording_fd_{-1};   // "AudioIn.raw" while it records.
  uint32_t looked_ms_ = 0;
  bool looked_ = false;
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> silent_{0};
  std::atomic<uint32_t> overruns_{0};
  std::atomic<uint32_t> restarts_{0};
};

#endif  // MEDIACORE_DIRECTSOUNDPLAYBACK_H_
