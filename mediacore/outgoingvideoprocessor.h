// The send half of the video path. The camera's colour stage fills frames
// of 320 x 240 YUY2 into the processor's pool (a sample queue of ten
// preallocated elements) and queues them; the processor's own thread,
// "Outgoing Video Processor", keeps only the newest waiting frame, has the
// video subsystem encode it, writes the RTP header (payload type 96, 90 kHz
// timestamps, the marker on the last slice) in front of each slice and
// hands the packets one by one to the video channel. A frame is started
// every 66 ms while frames keep coming.
//
// Made and owned by a video device (the full-duplex device, or the
// capture-only source), with the video subsystem as owner; the thread runs
// from construction to destruction. SetState, SetMTU and ForceKeyFrame come
// from the engine's callers' threads; the pool and queue are filled on the
// capture thread; everything else happens on the processor's thread.
#ifndef MEDIACORE_OUTGOINGVIDEOPROCESSOR_H_
#define MEDIACORE_OUTGOINGVIDEOPROCESSOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "mediacore/colorspace.h"
#include "mediacore/h264ctl.h"
#include "mediacore/hresult.h"
#include "mediacore/mediacoreexport.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/samplequeue.h"
#include "mediacore/videodevice.h"

// What the processor needs of the video subsystem.
class IVideoEncoderOwner {
 public:
  virtual ~IVideoEncoderOwner() = default;
  // The full-duplex device, whose attached channel the packets go to; null
  // when there is none.
  virtual IFullDuplexVideoDevice* GetFullDuplexDevice() = 0;
  // Encodes |length| bytes of |frame| (not kept) and appends one packet per
  // slice to |packets|, 14 bytes of header room first (12 zero bytes for
  // the RTP header, then the FU indicator and header). |*isKeyFrame| says
  // whether the frame coded is a key frame. 0 on success, nonzero when
  // nothing was coded. Serialised with decoding by the owner's codec lock.
  virtual int EncodeFrame(H264PacketList* packets, const uint8_t* frame, size_t length,
                          unsigned mtu, bool keyFrame, uint32_t bitrate, bool* isKeyFrame) = 0;
};

// The processor's sizes and times.
constexpr int kOutgoingVideoPoolElements = 10;
constexpr uint32_t kOutgoingVideoElementBytes = 1228928;
constexpr uint32_t kOutgoingVideoFrameBytes = 320 * 240 * 2;  // One 320 x 240 YUY2 frame.
constexpr uint32_t kOutgoingVideoFrameMs = 66;     // One frame started this often.
constexpr uint32_t kOutgoingVideoPollMs = 5;       // An empty queue, or a frame that took long.
constexpr uint32_t kOutgoingVideoSlowFrameMs = 60;  // Above this a frame took long.
constexpr uint32_t kOutgoingVideoFpsPeriodMs = 2000;  // CaptureFPS is reported this often.
constexpr unsigned kOutgoingVideoMinMtu = 700, kOutgoingVideoMaxMtu = 1426;
constexpr unsigned kOutgoingVideoDefaultMtu = 1350;
constexpr uint8_t kOutgoingVideoPayloadType = 96;

class MEDIACORE_HIDDEN IOutgoingVideoSampleProcessor {
 public:
  virtual ~IOutgoingVideoSampleProcessor() = default;
  // The sample processors' common operations.
  virtual int InitializeThreadAndEvents() = 0;
  virtual int DestroyThreadAndEvents() = 0;
  virtual IFullDuplexVideoDevice* GetDevice() = 0;
  virtual void SetState(int state) = 0;  // 0 stopped, 2 sending.
  virtual int GetState() = 0;
  virtual HRESULT SetCodecState() = 0;
  // The video channel's.
  virtual int SetMTU(unsigned mtu) = 0;
  virtual int Reserved1() = 0;
  virtual int SetRateControlInfo(unsigned bitrate, unsigned second) = 0;
  virtual int GetMTU(unsigned* mtu) = 0;
  virtual int Reserved2() = 0;
};

class MEDIACORE_HIDDEN COutgoingVideoSampleProcessor : public IOutgoingVideoSampleProcessor,
                                                       public VideoFrameConsumer {
 public:
  typedef std::function<uint32_t()> Clock;         // Millisecond ticks.
  typedef std::function<bool(uint32_t)> Sleeper;   // False when interrupted.
  typedef std::function<bool(uint32_t*)> Random;   // False when it failed.
  struct Hooks {
    Clock clock;    // Default: MillisecondTick.
    Sleeper sleep;  // Default: PlatformThreadManager::Sleep.
    Random random;  // The sequence's start; default: RandomRtpWord.
  };

  // |owner| (not owned, may be null: frames are then returned unsent).
  // Starts the thread at once; the pool is empty until FillPool.
  explicit COutgoingVideoSampleProcessor(IVideoEncoderOwner* owner, Hooks hooks = Hooks());
  // Stops the thread and waits until it has ended, then frees every
  // element of both queues.
  ~COutgoingVideoSampleProcessor() override;
  COutgoingVideoSampleProcessor(const COutgoingVideoSampleProcessor&) = delete;
  COutgoingVideoSampleProcessor& operator=(const COutgoingVideoSampleProcessor&) = delete;

  // Ten elements of 1,228,928 bytes into the free pool (the device, right
  // after construction).
  void FillPool();

  int InitializeThreadAndEvents() override;
  // Stops the thread, waiting at most 250 ms (a time-out is logged).
  int DestroyThreadAndEvents() override;
  IFullDuplexVideoDevice* GetDevice() override;
  // State 0 first returns every waiting frame to the pool.
  void SetState(int state) override;
  int GetState() override { return state_.load(); }
  HRESULT SetCodecState() override { return E_NOTIMPL; }
  // Stored within 700..1426.
  int SetMTU(unsigned mtu) override;
  int Reserved1() override { return 0; }
  int SetRateControlInfo(unsigned, unsigned) override { return 0; }
  int GetMTU(unsigned* mtu) override;
  int Reserved2() override { return 0; }
  // The next frame encoded is a key frame (one frame only).
  void ForceKeyFrame() { force_key_frame_.store(true); }

  // VideoFrameConsumer: the capture side's pool and queue.
  SampleQueue* FreePool() override { return &free_pool_; }
  SampleQueue* FrameQueue() override { return &ready_queue_; }

  // What the thread has done, for tests and statistics.
  uint64_t frames_sent() const { return frame_count_.load(); }
  uint64_t frames_dropped() const { return frames_dropped_.load(); }
  uint32_t sequence() const { return sequence_.load(); }
  uint32_t thread_id() const { return thread_.thread_id(); }

 private:
  static int ThreadEntry(void* processor);
  int ProcessorThreadProc();
  // One pass of the thread; |*wait| is the next pass's sleep.
  void Pass(uint32_t* wait, uint32_t* ssrc);
  // Encodes and sends the frame of |element|; true when a key frame went out.
  bool SendFrame(const QueueElement* element, CMoxVideoChannel* channel, uint32_t ssrc,
                 uint32_t* wait);
  // Counts |frames| taken from the ready queue; reports the rate measured
  // over each 2 s to |channel|'s listener.
  void CountCaptured(uint32_t frames, CMoxVideoChannel* channel, bool keyFrame);
  void ReturnReadyFrames();
  static void PushRetrying(SampleQueue* queue, QueueElement* element);

  IVideoEncoderOwner* owner_;  // Not owned.
  Clock clock_;
  Sleeper sleep_;
  std::atomic<int> state_{0};
  std::atomic<unsigned> mtu_{kOutgoingVideoDefaultMtu};
  std::atomic<uint64_t> frame_count_{0};
  std::atomic<uint32_t> sequence_{0};
  std::atomic<bool> force_key_frame_{false};
  std::atomic<uint64_t> frames_dropped_{0};  // Stale or malformed frames.
  SampleQueue free_pool_;
  SampleQueue ready_queue_;
  int next_element_id_ = 0;
  // The capture rate's window; the thread's own.
  bool fps_window_open_ = false;
  uint32_t fps_window_start_ = 0;
  uint32_t fps_window_frames_ = 0;
  // Declared last: destroyed (joined) before anything the thread uses.
  PlatformThreadManager thread_;
};

#endif  // MEDIACORE_OUTGOINGVIDEOPROCESSOR_H_
