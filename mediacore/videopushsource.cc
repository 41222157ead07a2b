/*
 * Turns decoded I420 pictures from a pair of sample queues into YUY2 samples of one fixed picture
 * size. FillBuffer copies the queue pair under the lock, empties the filled queue down to its
 * newest picture, has ConvertInto scale that into the sample and returns the elements to the free
 * queue. Without queues it takes the black-frame path, and each successful call reports a wait in
 * milliseconds. FeedReadyEvent wraps a descriptor that one side raises and the other clears.
 */
#include "mediacore/videopushsource.h"

#include <sys/eventfd.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "mediacore/mediacorelog.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/sehguard.h"

namespace {

const char kSource[] = "IncomingVideoSampleProcessorFilter";
const char kFillFunction[] = "CVideoOutputPin::FillBuffer() <NORMAL_VIDEO_RENDERING>";
constexpr int64_t kAvgTimePerFrame = 333333;

// I420 halves its chroma planes both ways, so width and height must both be even.
bool GoodSourceSize(int width, int height) {
  return width >= 2 && height >= 2 && width <= kMaxFeedSide && height <= kMaxFeedSide &&
         width % 2 == 0 && height % 2 == 0;
}

// Black in YUY2: luma 16, chroma 128.
void FillBlack(uint8_t* data, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) data[i] = (i % 2 == 0) ? 16 : 128;
}

}  // namespace

FeedReadyEvent::FeedReadyEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) MEDIACORE_LOG(kSource, 4) << "No ready event for the feed: it is pulled on a tick";
}

FeedReadyEvent::~FeedReadyEvent() {
  if (fd_ >= 0) close(fd_);
}

// Adds 1 to the eventfd's counter. The descriptor is non-blocking, so a write to a full counter
// fails at once instead of holding up the caller.
void FeedReadyEvent::Raise() {
  const uint64_t one = 1;
  if (fd_ >= 0 && write(fd_, &one, sizeof(one)) != sizeof(one)) {
    // Saturated: the watcher has been told already.
  }
}

// One read takes the whole counter to 0, so three raises need one clear.
void FeedReadyEvent::Clear() {
  uint64_t count;
  if (fd_ >= 0 && read(fd_, &count, sizeof(count)) != sizeof(count)) {
    // Not raised: nothing to clear.
  }
}

struct CVideoOutputPin::Scaler {
  ~Scaler() { sws_freeContext(context); }
  SwsContext* context = nullptr;
};

CVideoOutputPin::CVideoOutputPin(Sleeper sleep)
    : sleep_(sleep ? std::move(sleep)
                   : Sleeper([](uint32_t ms) { PlatformThreadManager::Sleep(ms); })),
      scaler_(new Scaler) {}

CVideoOutputPin::~CVideoOutputPin() = default;

HRESULT CVideoOutputPin::DecideBufferSize(size_t* bytes) {
  if (!bytes) return E_POINTER;
  *bytes = kFeedSampleBytes;
  std::lock_guard<std::mutex> lock(lock_);
  BitmapInfoHeader& h = source_format_.bmiHeader;
  source_format_.dwBitRate = 0;
  h.biSize = 40;
  h.biPlanes = 1;
  h.biBitCount = 16;
  h.biCompression = kCompressionI420;
  h.biSizeImage = static_cast<uint32_t>(h.biWidth) * static_cast<uint32_t>(std::abs(h.biHeight)) * 2;
  if (source_format_.AvgTimePerFrame == 0) source_format_.AvgTimePerFrame = kAvgTimePerFrame;
  return S_OK;
}

HRESULT CVideoOutputPin::SetSourceSize(int width, int height) {
  if (!GoodSourceSize(width, height)) {
    MEDIACORE_LOG(kSource, 4) << "Refusing a decoded picture size of " << width << "x" << height;
    return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> lock(lock_);
  source_format_.bmiHeader.biWidth = width;
  source_format_.bmiHeader.biHeight = height;
  source_format_.bmiHeader.biSizeImage = static_cast<uint32_t>(width) * height * 2;
  return S_OK;
}

int CVideoOutputPin::source_width() const {
  std::lock_guard<std::mutex> lock(lock_);
  return source_format_.bmiHeader.biWidth;
}

int CVideoOutputPin::source_height() const {
  std::lock_guard<std::mutex> lock(lock_);
  return source_format_.bmiHeader.biHeight;
}

void CVideoOutputPin::AttachSampleQueues(const VideoSampleQueues* queues) {
  std::lock_guard<std::mutex> lock(lock_);
  queues_ = queues ? *queues : VideoSampleQueues();
}

// Detaching with pause sleeps only if a queue picture has been handled since the counter was last
// zeroed, so a second detach returns at once. AttachSampleQueues changes the queues without
// touching the counter.
void CVideoOutputPin::SetSampleQueues(const VideoSampleQueues* queues, bool pause) {
  bool wait = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    queues_ = queues ? *queues : VideoSampleQueues();
    if (!queues && pause && frame_counter_ != 0) {
      MEDIACORE_LOG(kSource, 1) << "!!!!! SETTING INCOMING VIDEO SAMPLE QUEUES TO 0";
      frame_counter_ = 0;
      wait = true;
    }
  }
  // Outside the lock: the pin keeps serving black frames meanwhile.
  if (wait) sleep_(kDetachPauseMs);
}

bool CVideoOutputPin::has_queues() const {
  std::lock_guard<std::mutex> lock(lock_);
  return queues_.free_queue && queues_.filled_queue;
}

std::shared_ptr<FeedReadyEvent> CVideoOutputPin::ready_event() const {
  std::lock_guard<std::mutex> lock(lock_);
  return queues_.ready;
}

void CVideoOutputPin::OnThreadStartPlay() {
  std::lock_guard<std::mutex> lock(lock_);
  current_time_ = 0;
  sample_time_ = 0;
  frame_counter_ = 0;
  discontinuity_ = true;
}

// Tries until the queue takes the element, without sleeping between attempts. An element given up
// here would be lost to both queues.
void CVideoOutputPin::PushRetrying(SampleQueue* queue, QueueElement* element) {
  while (!SampleQueuePush(queue, element)) {
  }
}

HRESULT CVideoOutputPin::FillBuffer(VideoSample* sample, uint32_t* waitMs) {
  if (!sample || !waitMs) return E_POINTER;
  VideoSampleQueues queues;
  {
    // The pops below work on this copy without the lock, so a detach meanwhile does not change the
    // queues of a call already under way.
    std::lock_guard<std::mutex> lock(lock_);
    queues = queues_;
  }
  if (!queues.free_queue || !queues.filled_queue) {
    *waitMs = kBlackFrameWaitMs;
    MEDIACORE_LOG(kSource, 1) << "CVideoOutputPin::FillBuffer displaying a black frame.";
    std::lock_guard<std::mutex> lock(lock_);
    // Black frames do not advance the counter. At the limit or above it, the sample's bytes are
    // left as they are.
    if (frame_counter_ < kBlackFrameLimit && sample->data)
      FillBlack(sample->data, std::min(sample->length, kFeedSampleBytes));
    sample->sync_point = true;
    return S_OK;
  }

  // Only the newest picture is shown; the older ones go back at once.
  QueueElement* newest = nullptr;
  // With nothing waiting, the sample is left untouched and S_OK still returned; waitMs is what
  // tells the caller to come back later.
  if (!SampleQueuePop(queues.filled_queue, &newest, true) || !newest) {
    *waitMs = kDryQueueWaitMs;
    return S_OK;
  }
  // With A, B and C waiting, A and B go back unconverted and C is left in newest.
  for (;;) {
    QueueElement* next = nullptr;
    if (!SampleQueuePop(queues.filled_queue, &next, true) || !next) break;
    PushRetrying(queues.free_queue, newest);
    newest = next;
  }

  // Held through the conversion, which uses source_format_, the scaler and the scratch picture.
  std::lock_guard<std::mutex> lock(lock_);
  RunGuarded(kSource, __LINE__, kFillFunction, [&] {
    if (!ConvertInto(*newest, sample)) ++refused_;
  });
  // Returned only now, since the conversion reads its data. A refused picture goes back too and
  // still advances the counter and the time.
  PushRetrying(queues.free_queue, newest);
  ++frame_counter_;
  sample_time_ += source_format_.AvgTimePerFrame ? source_format_.AvgTimePerFrame
                                                 : kAvgTimePerFrame;
  current_time_ = sample_time_;
  sample->sync_point = true;
  *waitMs = 0;
  return S_OK;
}

bool CVideoOutputPin::ConvertInto(const QueueElement& element, VideoSample* sample) {
  const int width = source_format_.bmiHeader.biWidth;
  const int height = std::abs(source_format_.bmiHeader.biHeight);
  // I420 takes 12 bits a pixel: 320 x 240 needs 115200 bytes. An unusable size gives 0, which the
  // next test refuses.
  const size_t needed = GoodSourceSize(width, height)
                            ? static_cast<size_t>(width) * height * 3 / 2
                            : 0;
  if (needed == 0 || !element.data || element.length < needed || !sample->data) {
    // Said once per run of refusals at the normal level.
    MEDIACORE_LOG(kSource, refused_ ? 1 : 2)
        << "Refusing a decoded picture of " << element.length << " bytes for " << width << "x"
        << height << " (" << needed << " bytes of I420)";
    return false;
  }
  // Written straight into a sample that holds a whole picture, otherwise
  // through the scratch picture and cut to the sample.
  uint8_t* out = sample->data;
  // sws_scale writes a whole output picture whatever the sample holds, so a short sample must not
  // be its target.
  if (sample->length < kFeedSampleBytes) {
    scratch_.resize(kFeedSampleBytes);
    out = scratch_.data();
  }
  // A 320-wide picture is doubled; any other size than the connection's is
  // scaled to it, so nothing is written past the sample.
  scaler_->context = sws_getCachedContext(scaler_->context, width, height, AV_PIX_FMT_YUV420P,
                                          kFeedWidth, kFeedHeight, AV_PIX_FMT_YUYV422,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr);
  // sws_getCachedContext reuses the context while the sizes stay the same and frees it otherwise,
  // so its result has to replace the stored pointer on each call.
  if (!scaler_->context) return false;
  // The planes lie back to back: for 320 x 240, Y starts at 0, U at 76800 and V at 96000.
  const uint8_t* planes[4] = {element.data, element.data + static_cast<size_t>(width) * height,
                              element.data + static_cast<size_t>(width) * height * 5 / 4,
                              nullptr};
  const int strides[4] = {width, width / 2, width / 2, 0};
  uint8_t* outPlanes[4] = {out, nullptr, nullptr, nullptr};
  const int outStrides[4] = {kFeedWidth * 2, 0, 0, 0};
  // The return value is the number of rows written; anything but a full picture counts as a
  // failure.
  if (sws_scale(scaler_->context, planes, strides, 0, height, outPlanes, outStrides) !=
      kFeedHeight)
    return false;
  if (out != sample->data) std::memcpy(sample->data, out, sample->length);
  return true;
}

uint32_t CVideoOutputPin::frame_counter() const {
  std::lock_guard<std::mutex> lock(lock_);
  return frame_counter_;
}

int64_t CVideoOutputPin::sample_time() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sample_time_;
}

uint64_t CVideoOutputPin::refused() const {
  std::lock_guard<std::mutex> lock(lock_);
  return refused_;
}

CIncomingVideoSampleProcessorFilter::CIncomingVideoSampleProcessorFilter(
    CVideoOutputPin::Sleeper sleep)
    : pin_(std::move(sleep)) {}

CIncomingVideoSampleProcessorFilter::~CIncomingVideoSampleProcessorFilter() {
  MEDIACORE_LOG(kSource, 3)
      << "CIncomingVideoSampleProcessorFilter::~CIncomingVideoSampleProcessorFilter";
}
