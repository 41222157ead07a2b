// What the render feed's tests share: decoded I420 pictures as the
// incoming video processor queues them, a frame queue pair with its pool,
// and a producer thread that fills the queue as the processor's thread
// does (30 pictures a second, each from the pool and back).
#ifndef MEDIACORE_TESTS_FEEDTESTING_H_
#define MEDIACORE_TESTS_FEEDTESTING_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "mediacore/samplequeue.h"
#include "mediacore/videopushsource.h"

namespace feed_testing {

// A |width| x |height| I420 picture, luma from |luma| (x, y), chroma grey.
inline std::vector<uint8_t> I420(int width, int height,
                                 const std::function<uint8_t(int, int)>& luma) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3 / 2, 128);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p[static_cast<size_t>(y) * width + x] = luma(x, y);
  return p;
}

inline std::vector<uint8_t> SolidI420(int width, int height, uint8_t luma) {
  return I420(width, height, [luma](int, int) { return luma; });
}

// Luma of the feed's YUY2 sample at (x, y).
inline uint8_t LumaAt(const uint8_t* yuy2, int x, int y) {
  return yuy2[(static_cast<size_t>(y) * kFeedWidth + x) * 2];
}

// The processor's side: a free pool of |elements| buffers and the filled
// queue, with the pair the pin is given.
struct FrameQueues {
  explicit FrameQueues(int elements = 5, uint32_t bytes = kFeedSampleBytes) {
    for (int i = 0; i < elements; ++i) SampleQueuePush(&free_queue, QueueElementCreate(bytes, i));
    pair.free_queue = &free_queue;
    pair.filled_queue = &filled_queue;
  }
  // A picture from the pool into the filled queue; false with none free.
  bool Queue(const std::vector<uint8_t>& picture) {
    QueueElement* e = nullptr;
    if (!SampleQueuePop(&free_queue, &e, true) || !e) return false;
    QueueElementFill(e, static_cast<uint32_t>(picture.size()), picture.data());
    SampleQueuePush(&filled_queue, e);
    return true;
  }
  SampleQueue free_queue, filled_queue;
  VideoSampleQueues pair;
};

// Queues |picture(n)| 30 times a second on a fixed schedule until
// destroyed, skipping a tick when the pool is empty.
class QueuePusher {
 public:
  QueuePusher(FrameQueues* queues, std::function<std::vector<uint8_t>(uint64_t)> picture)
      : queues_(queues), picture_(std::move(picture)), thread_([this] { Run(); }) {}
  ~QueuePusher() {
    stop_ = true;
    thread_.join();
  }
  uint64_t pushed() const { return pushed_; }
  uint64_t ticks() const { return ticks_; }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0; !stop_; ++n) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / 30));
      if (queues_->Queue(picture_(pushed_.load()))) ++pushed_;
      ++ticks_;
    }
  }
  FrameQueues* queues_;
  std::function<std::vector<uint8_t>(uint64_t)> picture_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> pushed_{0};
  std::atomic<uint64_t> ticks_{0};
  std::thread thread_;
};

}  // namespace feed_testing

#endif  // MEDIACORE_TESTS_FEEDTESTING_H_
