// The remote video's render feed: the push source filter "MOX Video Push"
// and its one output pin. Each time the presenter wants a sample the pin
// takes the newest decoded picture from the incoming video processor's
// filled queue (the older ones go back to its free pool), converts it from
// the decoder's planar 4:2:0 layout to packed YUY2 at the connection's size
// (a 320-wide picture doubled, any other size scaled to fit, both bicubic
// with libswscale) and writes it into the sample. Without queues it gives
// black frames; with a dry queue it leaves the sample as it was, so the
// previous picture is shown again.
//
// Plain C++: the presenter calls FillBuffer on its own thread (the UI
// thread of the video window); the processor's thread fills the queue from
// the other side, each queue under its own lock. The pin's lock guards the
// queue pair and the formats. Owned by the graph that shows the window.
#ifndef MEDIACORE_VIDEOPUSHSOURCE_H_
#define MEDIACORE_VIDEOPUSHSOURCE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mediacore/hresult.h"
#include "mediacore/samplequeue.h"
#include "mediacore/videoformat.h"

// Readable once a picture was queued for the pin: the incoming processor
// raises it after each push, and the presenter's UI thread watches it (a
// socket notifier) to pull at once instead of at its next tick. An
// eventfd, so no Qt call is made from the processor's thread. Shared by
// the processor and whoever watches it.
class FeedReadyEvent {
 public:
  FeedReadyEvent();
  ~FeedReadyEvent();
  FeedReadyEvent(const FeedReadyEvent&) = delete;
  FeedReadyEvent& operator=(const FeedReadyEvent&) = delete;
  void Raise();  // Any thread.
  void Clear();  // Before the watcher pulls.
  int fd() const { return fd_; }  // -1 when none could be made.

 private:
  int fd_;
};

// The incoming processor's frame queue pair, as the pin reads it. Neither
// queue is owned.
struct VideoSampleQueues {
  SampleQueue* free_queue = nullptr;    // Elements go back here.
  SampleQueue* filled_queue = nullptr;  // Decoded pictures, oldest first.
  std::shared_ptr<FeedReadyEvent> ready;  // May be null: pulled on a tick.
};

// One sample of the connection: a view over the presenter's buffer.
struct VideoSample {
  uint8_t* data = nullptr;  // Not owned.
  size_t length = 0;        // Bytes that may be written.
  bool sync_point = false;  // Set when the pin wrote it; a dry queue leaves it.
};

// The connection's picture: 640 x 480 YUY2.
constexpr int kFeedWidth = 640;
constexpr int kFeedHeight = 480;
constexpr size_t kFeedSampleBytes = kFeedWidth * kFeedHeight * 2;  // 614400
// The streaming pace: after a black frame, and with a dry queue.
constexpr uint32_t kBlackFrameWaitMs = 15;
constexpr uint32_t kDryQueueWaitMs = 30;
constexpr uint32_t kDetachPauseMs = 125;
constexpr uint32_t kBlackFrameLimit = 100;

class CVideoOutputPin {
 public:
  typedef std::function<void(uint32_t)> Sleeper;  // Milliseconds.

  // |sleep| pauses the caller (default: PlatformThreadManager::Sleep).
  explicit CVideoOutputPin(Sleeper sleep = Sleeper());
  ~CVideoOutputPin();
  CVideoOutputPin(const CVideoOutputPin&) = delete;
  CVideoOutputPin& operator=(const CVideoOutputPin&) = delete;

  // One buffer of kFeedSampleBytes; completes the source format (the
  // decoder's I420 picture, width x height x 2 bytes).
  HRESULT DecideBufferSize(size_t* bytes);
  // The decoder's picture size, as the graph hears of it. A size outside
  // 2..kMaxFeedSide or an odd one: E_INVALIDARG, nothing changed.
  HRESULT SetSourceSize(int width, int height);
  int source_width() const;
  int source_height() const;

  // The graph attaches a processor's queues (null detaches) by storing them
  // under the pin's lock.
  void AttachSampleQueues(const VideoSampleQueues* queues);
  // Stores |queues|; with null, |pause| and frames delivered, logs, counts
  // from 0 again and pauses the caller 125 ms: black frames follow.
  void SetSampleQueues(const VideoSampleQueues* queues, bool pause);
  bool has_queues() const;
  // The attached queues' ready event; null without one.
  std::shared_ptr<FeedReadyEvent> ready_event() const;

  // Play starts: counters and times from 0.
  void OnThreadStartPlay();
  // Fills |sample| as the streaming thread does and says in |*waitMs| how
  // long the caller waits before the next one. S_OK (the sample may be
  // unchanged: a dry queue or a picture refused), E_POINTER for null.
  HRESULT FillBuffer(VideoSample* sample, uint32_t* waitMs);

  uint32_t frame_counter() const;
  int64_t sample_time() const;
  uint64_t refused() const;

 private:
  void PushRetrying(SampleQueue* queue, QueueElement* element);
  bool ConvertInto(const QueueElement& element, VideoSample* sample);

  Sleeper sleep_;
  mutable std::mutex lock_;  // Guards everything below.
  VideoSampleQueues queues_;
  VideoInfoHeader source_format_{};
  int64_t sample_time_ = 0, current_time_ = 0;
  uint32_t frame_counter_ = 0;
  bool discontinuity_ = false;
  uint64_t refused_ = 0;
  std::vector<uint8_t> scratch_;  // A sample too small for a whole picture.
  struct Scaler;
  std::unique_ptr<Scaler> scaler_;
};

// The source filter "MOX Video Push": its one pin.
class CIncomingVideoSampleProcessorFilter {
 public:
  explicit CIncomingVideoSampleProcessorFilter(CVideoOutputPin::Sleeper sleep = {});
  ~CIncomingVideoSampleProcessorFilter();
  CVideoOutputPin* GetPin(int index) { return index == 0 ? &pin_ : nullptr; }
  CVideoOutputPin* pin() { return &pin_; }

 private:
  CVideoOutputPin pin_;
};

constexpr int kMaxFeedSide = 4096;

#endif  // MEDIACORE_VIDEOPUSHSOURCE_H_
