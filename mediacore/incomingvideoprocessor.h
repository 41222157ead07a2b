// The play-out half of the video path. The processor's thread, "Incoming
// Video Processor", asks the channel's jitter buffer to move one frame
// towards the decoder at a time, copies each decoded picture into one of
// five preallocated frame buffers and queues it for the push source, which
// hands it to the window. It paces itself by the jitter buffer's answers
// (every 4, 2, 1 ms while frames come, half the missing time while it
// buffers, 66 ms after a drop or with nothing buffered; a frame completed
// in the jitter buffer ends any of these waits), tells the program
// when the first picture or a key frame is shown (RenderingIFrame) and how
// many pictures a second it shows (RenderFPS, every 2 s), and asks the far
// end for a key frame while the jitter buffer awaits one, at most once per
// 750 ms. While the thread runs the screen saver is held off.
//
// Made and owned by the full-duplex video device; the thread runs from
// construction to destruction. SetState comes from the device on the
// engine caller's thread; the filled queue's consumer is the push source.
#ifndef MEDIACORE_INCOMINGVIDEOPROCESSOR_H_
#define MEDIACORE_INCOMINGVIDEOPROCESSOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "mediacore/hresult.h"
#include "mediacore/mediacoreexport.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/samplequeue.h"
#include "mediacore/videojitterbuffer.h"
#include "mediacore/videomixer.h"
#include "mediacore/videopushsource.h"

class End2EndIncomingStats;
namespace mox {
class VideoChannelNotifications;
}

// What the processor reaches through its owner: the receiving channel's
// jitter buffer, listener, fast-update request and statistics record.
class IIncomingVideoOwner {
 public:
  virtual ~IIncomingVideoOwner() = default;
  // Null when there is no device, channel or jitter buffer.
  virtual IVideoPlayout* ReceivingPlayout() = 0;
  virtual mox::VideoChannelNotifications* ReceivingListener() = 0;
  virtual void GenerateFastUpdateRequest() = 0;
  virtual End2EndIncomingStats* ReceivingStats() = 0;
};

constexpr int kIncomingVideoPoolElements = 5;
constexpr uint32_t kIncomingVideoElementBytes = 1228928;
constexpr uint32_t kIncomingVideoFirstPollMs = 4;
constexpr uint32_t kIncomingVideoIdleMs = 66;
constexpr uint32_t kIncomingVideoFpsPeriodMs = 2000;
constexpr uint32_t kFastUpdateRequestMs = 750;

class MEDIACORE_HIDDEN CIncomingVideoSampleProcessor : public VideoSampleSource {
 public:
  typedef std::function<uint32_t()> Clock;         // Millisecond ticks.
  // Waits the milliseconds, or less when |wakeup| (the jitter buffer's,
  // null without one) is raised; false when interrupted.
  typedef std::function<bool(uint32_t, ThreadWakeup* wakeup)> Sleeper;
  struct Hooks {
    Clock clock;    // Default: MillisecondTick.
    Sleeper sleep;  // Default: SleepOrWait.
  };
  static bool SleepOrWait(uint32_t milliseconds, ThreadWakeup* wakeup);

  // |owner| (not owned, may be null: nothing is played). Starts the thread
  // at once; the pool is empty until FillPool.
  explicit CIncomingVideoSampleProcessor(IIncomingVideoOwner* owner, Hooks hooks = Hooks());
  ~CIncomingVideoSampleProcessor() override;
  CIncomingVideoSampleProcessor(const CIncomingVideoSampleProcessor&) = delete;
  CIncomingVideoSampleProcessor& operator=(const CIncomingVideoSampleProcessor&) = delete;

  // Five elements of 1,228,928 bytes into the free pool.
  void FillPool();

  int InitializeThreadAndEvents();
  // Stops the thread, waiting at most 250 ms (a time-out is logged).
  int DestroyThreadAndEvents();
  // State 0 first returns every filled frame to the free pool.
  void SetState(int state);
  int GetState() { return state_.load(); }
  HRESULT SetCodecState() { return E_NOTIMPL; }
  // Bytes copied per picture (the decoder's width x height x 2).
  void SetFrameSize(uint32_t bytes) { frame_size_.store(bytes); }

  SampleQueue* FreePool() { return &free_pool_; }
  SampleQueue* FilledQueue() { return &filled_queue_; }
  // Raised after each picture is queued; the pin's watcher pulls on it.
  VideoSampleQueues Queues() { return VideoSampleQueues{&free_pool_, &filled_queue_, ready_}; }

  // What the thread has done, for tests.
  uint64_t frames_shown() const { return frames_total_.load(); }
  uint64_t fast_updates() const { return fast_updates_.load(); }
  uint32_t last_wait() const { return last_wait_.load(); }
  uint32_t thread_id() const { return thread_.thread_id(); }

 private:
  static int ThreadEntry(void* processor);
  int ProcessorThreadProc();
  void Pass();
  void ShowPicture(IVideoPlayout* playout);
  void ReturnFilledFrames();
  static void PushRetrying(SampleQueue* queue, QueueElement* element);

  IIncomingVideoOwner* owner_;  // Not owned.
  Clock clock_;
  Sleeper sleep_;
  std::shared_ptr<ThreadWakeup> wakeup_;  // The thread's own.
  std::atomic<int> state_{0};
  std::atomic<uint32_t> frame_size_{kVideoPictureBytes};
  SampleQueue free_pool_;
  SampleQueue filled_queue_;
  const std::shared_ptr<FeedReadyEvent> ready_ = std::make_shared<FeedReadyEvent>();
  uint32_t next_element_id_ = 0;
  // The thread's own.
  uint32_t wait_ = kIncomingVideoFirstPollMs;
  uint32_t last_stats_ = 0;
  uint64_t frames_ = 0, last_frames_ = 0;
  bool requested_ = false;
  uint32_t last_request_ = 0;
  std::atomic<uint64_t> frames_total_{0};
  std::atomic<uint64_t> fast_updates_{0};
  std::atomic<uint32_t> last_wait_{kIncomingVideoFirstPollMs};
  // Declared last: destroyed (joined) before anything the thread uses.
  PlatformThreadManager thread_;
};

#endif  // MEDIACORE_INCOMINGVIDEOPROCESSOR_H_
