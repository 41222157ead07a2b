// The microphone side of the voice path. CDirectSoundCapture drives one
// capture device of the PCM layer (16 kHz mono 16-bit, 20 ms periods) with
// a capture thread that wakes on the device's poll descriptors and cuts
// what was captured into 640-byte blocks (320 samples, 20 ms), queued to the
// outgoing sample processor its owner names. The device is either its own
// (CreateCaptureDevice) or the full-duplex pair's (AttachCaptureBuffer),
// which brings the echo canceller that every block then passes through.
//
// Start, Stop and destruction run on the engine's control thread; the
// capture thread is the only one to touch the device between them.
#ifndef MEDIACORE_DIRECTSOUNDCAPTURE_H_
#define MEDIACORE_DIRECTSOUNDCAPTURE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "mediacore/audioprocessorqueues.h"
#include "mediacore/devicethreadwait.h"
#include "mediacore/hresult.h"
#include "mediacore/pcmdevice.h"
#include "mediacore/platformthreadmanager.h"

class EchoCanceller;

class CDirectSoundCapture {
 public:
  static constexpr uint32_t kBlockBytes = 640;
  static constexpr unsigned kBlockFrames = kBlockBytes / 2;

  // |owner| (not owned) outlives this object.
  explicit CDirectSoundCapture(AudioDeviceOwner* owner);
  virtual ~CDirectSoundCapture();
  CDirectSoundCapture(const CDirectSoundCapture&) = delete;
  CDirectSoundCapture& operator=(const CDirectSoundCapture&) = delete;

  // Adopts the full-duplex pair's capture device and echo canceller (may be
  // null); neither is owned and both outlive this object. E_FAIL when a
  // device is held already or |device| is null. The canceller is switched
  // on here and by Start, and off by Stop.
  HRESULT AttachCaptureBuffer(PcmDevice* device, EchoCanceller* canceller);
  // How a capture device is set up: eight periods of buffer, a wake-up per
  // period.
  static PcmConfig DeviceConfig() { return PcmConfig(); }

  // Opens the device |deviceId| of its own. E_FAIL, logged, when it cannot
  // be opened or a device is held already.
  HRESULT CreateCaptureDevice(const std::string& deviceId);

  // Prepares and starts the device, then the thread. A failure is logged
  // and returned and leaves nothing running.
  HRESULT Start();
  // Stops the thread, then the device, and drains the processors' queues.
  HRESULT Stop();

  bool running() const { return running_.load(std::memory_order_acquire); }
  uint32_t thread_id() const { return thread_.thread_id(); }
  // Blocks queued to the processor, and those dropped for want of a free
  // element; device overruns recovered.
  uint64_t blocks_queued() const { return queued_.load(std::memory_order_acquire); }
  uint64_t blocks_dropped() const { return dropped_.load(std::memory_order_acquire); }
  uint32_t overruns() const { return overruns_.load(std::memory_order_acquire); }
  unsigned long wakeups() const { return wait_.wakeups(); }

 private:
  static int StaticProcessorThreadProc(void* self);
  int ProcessorThreadProc();
  void CapturePass();
  // Reads one block and hands it to |processor| (may be null: the block is
  // read and dropped, so the position moves on).
  void ReadBlock(AudioProcessorQueues* processor);
  void DestroyThreadData();

  AudioDeviceOwner* owner_;             // Not owned.
  std::unique_ptr<PcmDevice> own_device_;
  PcmDevice* device_ = nullptr;         // own_device_ or the pair's.
  EchoCanceller* canceller_ = nullptr;  // The pair's; not owned.
  bool adopted_ = false;
  std::atomic<bool> running_{false};
  PlatformThreadManager thread_;
  DeviceThreadWait wait_;
  int16_t block_[kBlockFrames] = {};    // The thread's.
  std::atomic<uint64_t> queued_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint32_t> overruns_{0};
};

#endif  // MEDIACORE_DIRECTSOUNDCAPTURE_H_
