// The echo-cancelled capture of the voice path. CVistaAECCapture opens the
// capture device (16 kHz mono 16-bit, 20 ms periods, through the PCM layer)
// and runs the "Vista AEC Capture Thread", which sleeps on the device's
// poll descriptors and takes one 640-byte frame per period through the
// program's echo canceller and preprocessor. While the outgoing processor
// runs each frame is handed to it: cancelled against what the playback
// thread played while the incoming processor runs too (system mode 0), with
// noise suppression alone otherwise (system mode 5), so that a call that
// sends without playing still sends the microphone. Without the outgoing
// processor frames are read and dropped. Leaving the state where both run,
// the canceller returns to mode 5 and is flushed, once per stop.
//
// Made, set up and destroyed by the capture device object on the engine's
// control thread; the thread starts with the set-up and runs until
// destruction. Each pass holds the ends' lock (the one that guards the
// device objects' processors), so a pass never meets a processor or a
// device object being torn down; the destructor clears the ends under the
// same lock, then stops the thread before anything is freed.
#ifndef MEDIACORE_VISTAAECCAPTURE_H_
#define MEDIACORE_VISTAAECCAPTURE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mediacore/audioprocessorqueues.h"
#include "mediacore/devicethreadwait.h"
#include "mediacore/hresult.h"
#include "mediacore/pcmdevice.h"
#include "mediacore/platformthreadmanager.h"

class EchoCanceller;

// A device object as the capture thread sees it, asked under the ends' lock.
class AecCaptureEnd {
 public:
  virtual ~AecCaptureEnd() = default;
  // The processor's queues, null when it has none; |*running| is whether it
  // is in state 2.
  virtual AudioProcessorQueues* AecQueues(bool* running) = 0;
};

class CVistaAECCapture {
 public:
  static constexpr uint32_t kFrameBytes = 640;  // 1 × 16000 ÷ 50 × 2: one 20 ms frame.
  static constexpr unsigned kFrameSamples = kFrameBytes / 2;
  // The system modes: echo cancellation, and noise suppression alone.
  static constexpr int kModeEchoCancellation = 0;
  static constexpr int kModeNoiseSuppression = 5;
  static constexpr uint32_t kStopWaitMs = 1000;

  // |source| and |sink| (the capture and playback device objects) and
  // |canceller| (shared with the playback) are not owned; |endsLock| guards
  // the ends and their processors and outlives this object.
  CVistaAECCapture(AecCaptureEnd* source, AecCaptureEnd* sink, EchoCanceller* canceller,
                   std::mutex* endsLock);
  virtual ~CVistaAECCapture();
  CVistaAECCapture(const CVistaAECCapture&) = delete;
  CVistaAECCapture& operator=(const CVistaAECCapture&) = delete;

  // Tests: the capture device to use instead of opening one (before Setup).
  void AdoptCaptureDevice(std::unique_ptr<PcmDevice> device) { device_ = std::move(device); }

  // Opens |captureDeviceId| (unless one was adopted), puts the canceller in
  // noise suppression, starts the device and then the thread. E_FAIL,
  // logged, when the device does not open or start, or the thread does not
  // start. |renderDeviceId| is the playback's, opened by the sink.
  HRESULT Setup(const std::string& captureDeviceId, const std::string& renderDeviceId);
  // E_FAIL without a source or a sink, or a device; starts the thread.
  HRESULT InitializeThreadAndEvents();
  // Stops the thread, waiting at most kStopWaitMs before it is logged, and
  // then for the rest.
  void DestroyThreadAndEvents();

  PcmDevice* device() const { return device_.get(); }
  uint32_t thread_id() const { return thread_.thread_id(); }
  bool running() const { return thread_.running(); }
  int system_mode() const { return mode_.load(std::memory_order_acquire); }
  // Frames handed to the outgoing processor; frames dropped: short reads,
  // an empty pool, and (separately) those read while the outgoing
  // processor stood.
  uint64_t frames_delivered() const { return delivered_.load(std::memory_order_acquire); }
  uint64_t short_frames() const { return short_.load(std::memory_order_acquire); }
  uint64_t frames_without_node() const { return no_node_.load(std::memory_order_acquire); }
  uint64_t frames_idle() const { return idle_.load(std::memory_order_acquire); }
  uint32_t flushes() const { return flushes_.load(std::memory_order_acquire); }
  uint32_t overruns() const { return overruns_.load(std::memory_order_acquire); }
  unsigned long wakeups() const { return wait_.wakeups(); }

 private:
  static int StaticProcessorThreadProc(void* self);
  int ProcessorThreadProc();
  // One wake-up on the device: every whole frame it holds, then one
  // signal to the outgoing processor.
  void CapturePass();
  // True when the frame was queued to the outgoing processor.
  bool CaptureFrame();
  void SetSystemMode(int mode);
  // The device prepared and started again after an overrun or a suspend.
  bool Recover(long avail);

  AecCaptureEnd* source_;        // Not owned; guarded by *ends_lock_.
  AecCaptureEnd* sink_;          // Likewise.
  EchoCanceller* canceller_;     // Not owned.
  std::mutex* ends_lock_;        // Not owned.
  std::unique_ptr<PcmDevice> device_;
  PlatformThreadManager thread_;
  DeviceThreadWait wait_;
  // The thread's:
  int16_t frame_[kFrameSamples] = {};
  bool flowing_ = true;  // Both processors ran at the last frame (set at start: one reset then).
  int last_playout_ = 0;
  std::atomic<int> mode_{kModeNoiseSuppression};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> short_{0};
  std::atomic<uint64_t> no_node_{0};
  std::atomic<uint64_t> idle_{0};
  std::atomic<uint32_t> flushes_{0};
  std::atomic<uint32_t> overruns_{0};
};

#endif  // MEDIACORE_VISTAAECCAPTURE_H_
