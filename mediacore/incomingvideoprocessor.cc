/*
 * Runs the picture loop of the receiving side. Each Pass waits, lets the jitter buffer move a
 * frame and derives the next wait from its answer; a decoded picture goes to ShowPicture, which
 * copies it into an element from free_pool_ and queues that on filled_queue_. Elements circulate
 * between the two queues, which the consumer shares, while the pacing and frame counters belong to
 * the thread alone. The thread has to be stopped before the queues are destroyed.
 */
#include "mediacore/incomingvideoprocessor.h"

#include <algorithm>
#include <exception>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/screensaver.h"
#include "mediacore/sehguard.h"
#include "mediacore/threadname.h"

namespace {
const char kSource[] = "IncomingVideoProcessor";
constexpr uint32_t kStopTimeoutMs = 250;
const char kPassFunction[] = "CIncomingVideoSampleProcessor::ProcessorThreadProc";

// Calls the listener, logging what it throws; the pass goes on.
template <typename Call>
void NotifyGuarded(Call&& call) {
  // An exception must not leave Pass halfway: one from RenderFPS would otherwise skip the update
  // of last_stats_ and the key frame request that follows.
  try {
    call();
  } catch (const std::exception& e) {
    MEDIACORE_LOG(kSource, 4) << kPassFunction << " threw exception: " << e.what();
  } catch (...) {
    MEDIACORE_LOG(kSource, 4) << kPassFunction << " threw unknown exception";
  }
}
}  // namespace

CIncomingVideoSampleProcessor::CIncomingVideoSampleProcessor(IIncomingVideoOwner* owner,
                                                             Hooks hooks)
    : owner_(owner),
      clock_(hooks.clock ? std::move(hooks.clock) : Clock(MillisecondTick)),
      sleep_(hooks.sleep ? std::move(hooks.sleep) : Sleeper(&SleepOrWait)) {
  // The thread may enter Pass before the constructor returns, so every member it uses is
  // initialized by now.
  InitializeThreadAndEvents();
}

CIncomingVideoSampleProcessor::~CIncomingVideoSampleProcessor() {
  RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [this] {
    DestroyThreadAndEvents();
    ReturnFilledFrames();
  });
  // Comes before the queues are destroyed, because ShowPicture takes from one and pushes to the
  // other on the thread.
  thread_.Stop();
  SampleQueueDestroy(&filled_queue_);
  SampleQueueDestroy(&free_pool_);
}

// Each call adds up to five more elements, numbered on from the last id. When one cannot be made,
// those already pushed stay in the pool.
void CIncomingVideoSampleProcessor::FillPool() {
  for (int i = 0; i < kIncomingVideoPoolElements; ++i) {
    QueueElement* element = QueueElementCreate(kIncomingVideoElementBytes, next_element_id_++);
    if (!element) {
      MEDIACORE_LOG(kSource, 4) << "The incoming video frame pool could not be filled";
      return;
    }
    PushRetrying(&free_pool_, element);
  }
}

int CIncomingVideoSampleProcessor::InitializeThreadAndEvents() {
  if (!thread_.Start(&CIncomingVideoSampleProcessor::ThreadEntry, this))
    MEDIACORE_LOG(kSource, 4) << "The incoming video thread could not be made";
  return 0;
}

int CIncomingVideoSampleProcessor::DestroyThreadAndEvents() {
  if (!thread_.running()) return 0;
  const uint32_t id = thread_.thread_id();
  if (!thread_.StopWithTimeout(kStopTimeoutMs))
    MEDIACORE_LOG(kSource, 4) << " INCOMINGVIDEOSAMPLEPROCESSOR Thread: " << id << " timed out!";
  return 0;
}

void CIncomingVideoSampleProcessor::SetState(int state) {
  if (state == 0) ReturnFilledFrames();
  state_.store(state);
}

void CIncomingVideoSampleProcessor::PushRetrying(SampleQueue* queue, QueueElement* element) {
  // A failed push is repeated at once, without a pause, until it succeeds, so no element drops out
  // of circulation.
  while (!SampleQueuePush(queue, element)) {
  }
}

void CIncomingVideoSampleProcessor::ReturnFilledFrames() {
  QueueElement* element = nullptr;
  // Ends at the first pop that fails or yields no element.
  while (SampleQueuePop(&filled_queue_, &element, true) && element)
    PushRetrying(&free_pool_, element);
}

bool CIncomingVideoSampleProcessor::SleepOrWait(uint32_t milliseconds, ThreadWakeup* wakeup) {
  return wakeup ? wakeup->Wait(milliseconds) : PlatformThreadManager::Sleep(milliseconds);
}

int CIncomingVideoSampleProcessor::ThreadEntry(void* processor) {
  if (!processor) return -1;
  return static_cast<CIncomingVideoSampleProcessor*>(processor)->ProcessorThreadProc();
}

int CIncomingVideoSampleProcessor::ProcessorThreadProc() {
  MEDIACORE_LOG(kSource, 1) << "Creating Thread Video INCOMINGVIDEOSAMPLEPROCESSOR ID: "
                            << CurrentSystemThreadId();
  SetCurrentThreadName("Incoming Video Processor", CurrentSystemThreadId());
  SetCurrentThreadPriority(ThreadPriority::kAboveNormal);
  {
    // Held off while pictures may come; released on every way out.
    ScreenSaverHold screenSaver;
    last_stats_ = clock_();
    wait_ = kIncomingVideoFirstPollMs;
    frames_ = last_frames_ = 0;
    while (thread_.running()) {
      RunGuarded(kSource, __LINE__, kPassFunction, [this] { Pass(); });
    }
    MEDIACORE_LOG(kSource, 1) << "  INCOMINGVIDEOSAMPLEPROCESSOR thread["
                              << CurrentSystemThreadId() << "] is exiting";
  }
  return 0;
}

void CIncomingVideoSampleProcessor::Pass() {
  last_wait_.store(wait_);
  // A frame completed meanwhile ends the wait: it is played at once, not
  // up to 66 ms later.
  if (!sleep_(wait_, wakeup_.get()) || !thread_.running()) return;
  if (GetState() != 2) {
    // Counting starts over after a pause, so the first picture shown on return to state 2 is again
    // number 1 and is announced even if it is not a key frame.
    frames_ = last_frames_ = 0;
    return;
  }
  IVideoPlayout* playout = owner_ ? owner_->ReceivingPlayout() : nullptr;
  // The channel's buffer may change between passes: its wake-up is taken
  // anew each time.
  wakeup_ = playout ? playout->FrameWakeup() : nullptr;
  if (!playout) return;

  // Goes in as the wait just used and is read back as the jitter buffer's answer, which is then
  // halved. Left at 4 it gives 2, then 1, then 1 / 2 = 0 falls back to 4; an answer of 100 gives
  // 50, and 200 is capped at 66.
  long ready = static_cast<long>(wait_);
  const int r = playout->MoveVideoFrameIntoJitterBuffer2(ready);
  wait_ = ready / 2 > 0 ? static_cast<uint32_t>(std::min<long>(ready / 2, kIncomingVideoIdleMs))
                        : kIncomingVideoFirstPollMs;
  const uint32_t now = clock_();
  if (r == kMoveDecoded) ShowPicture(playout);
  // Overrides the halved value for the remaining answers, a drop or nothing buffered, where
  // polling sooner gains nothing.
  if (r != kMoveDecoded && r != kMoveBuffering) wait_ = kIncomingVideoIdleMs;

  // The unsigned difference stays right when the millisecond tick wraps. owner_ needs no check
  // from here on, since a playout can only have come from it.
  if (now - last_stats_ > kIncomingVideoFpsPeriodMs) {
    mox::VideoChannelNotifications* listener = owner_->ReceivingListener();
    if (listener) {
      // Takes the period as two seconds: 60 pictures since the last report give 30, and 61 also
      // give 30.
      const int fps = static_cast<int>((frames_ - last_frames_) / 2);
      NotifyGuarded([&] { listener->RenderFPS(0, fps); });
      last_frames_ = frames_;
    }
    End2EndIncomingStats* stats = owner_->ReceivingStats();
    if (stats) {
      std::lock_guard<std::mutex> hold(stats->lock);
      stats->values[3] = static_cast<int32_t>(now);
    }
    last_stats_ = now;
  }

  // The jitter buffer raises its flag at most once per 750 ms but keeps it
  // up until a key frame is shown: the requests are limited here as well.
  if (playout->NeedsIFrame() && (!requested_ || now - last_request_ >= kFastUpdateRequestMs)) {
    // Lets the first request through whatever the tick reads; after that, a request at tick 10000
    // blocks further ones until 10750.
    requested_ = true;
    last_request_ = now;
    fast_updates_++;
    owner_->GenerateFastUpdateRequest();
  }
}

void CIncomingVideoSampleProcessor::ShowPicture(IVideoPlayout* playout) {
  DecompressedVideoFrame* picture = nullptr;
  unsigned short count = 0;
  if (playout->PullVideoFrameFromJitterBuffer(&picture, count) != 0 || !picture) return;
  QueueElement* element = nullptr;
  // With no free element the picture is not queued, and the thread does not wait for the consumer.
  // It still counts as a frame and is released below.
  if (SampleQueuePop(&free_pool_, &element, true) && element) {
    if (picture->buffer) {
      // Bounded by the picture's buffer and the element's.
      const uint32_t bytes = std::min(frame_size_.load(), kVideoPictureBytes);
      if (bytes <= element->capacity) QueueElementFill(element, bytes, picture->buffer);
    }
    PushRetrying(&filled_queue_, element);
    // Raised after the push, so that whoever wakes on it finds the element already in the queue.
    ready_->Raise();
  }
  ++frames_;
  frames_total_++;
  // Read before the release, after which the picture belongs to the playout again and must not be
  // touched.
  const bool iframe = picture->isIFrame;
  playout->ReleaseDecompressedVideoFrame(picture);
  if (frames_ == 1 || iframe) {
    mox::VideoChannelNotifications* listener = owner_->ReceivingListener();
    if (listener) NotifyGuarded([&] { listener->RenderingIFrame(0); });
  }
}
