// Two producers and one consumer on the sample queue, the jitter FIFO and
// the thread manager at once, as the media threads share them: every sample
// arrives once and in each producer's order. Meant for ThreadSanitizer too
// (scripts/tsan.sh runs it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "mediacore/jitterfifo.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/samplequeue.h"

namespace {

constexpr int kPerProducer = 400;
// Far fewer elements than the 800 blocks sent, so each must be reused and producers meet an empty
// pool.
constexpr int kPool = 8;
constexpr int kSamples = 16;  // Per element.

// Elements circle from free_pool to ready and back, while their samples go on through the FIFO to
// the reader. The ring holds less than a tenth of the 12800 samples, so it wraps many times and
// can fill up.
struct Shared {
  SampleQueue free_pool, ready;
  std::vector<int16_t> ring = std::vector<int16_t>(1000);
  CJitterFifo fifo{ring.data(), 1000};
  PlatformThreadManager producers[2], consumer, reader;
  std::atomic<int> produced[2] = {{0}, {0}};
  std::atomic<int> consumed{0};
  std::vector<int16_t> out;  // The reader's only.
  std::atomic<bool> reader_done{false};
};

struct Producer {
  Shared* shared;
  int index;
  static int Body(void* user) {
    Producer* me = static_cast<Producer*>(user);
    Shared* s = me->shared;
    int16_t block[kSamples];
    while (s->producers[me->index].running() && s->produced[me->index] < kPerProducer) {
      QueueElement* element = nullptr;
      if (!SampleQueuePop(&s->free_pool, &element, true)) {
        PlatformThreadManager::Sleep(1);
        continue;
      }
      // Producer 0 counts up from 0, producer 1 from 10000; the sample
      // values carry the order.
      int n = s->produced[me->index];
      // The values run 0..399 and 10000..10399, which fit int16_t and cannot be confused with each
      // other.
      for (int i = 0; i < kSamples; ++i) block[i] = static_cast<int16_t>(me->index * 10000 + n);
      QueueElementFill(element, sizeof(block), reinterpret_cast<const uint8_t*>(block));
      // Retried until accepted: giving up would lose a block and leave the pool one element short.
      while (!SampleQueuePush(&s->ready, element)) {
      }
      // Only this producer writes its counter, so a separate load and store lose no update.
      s->produced[me->index] = n + 1;
    }
    return 0;
  }
};

int Consume(void* user) {
  Shared* s = static_cast<Shared*>(user);
  while (s->consumer.running()) {
    QueueElement* element = nullptr;
    if (!SampleQueuePop(&s->ready, &element, true)) {
      PlatformThreadManager::Sleep(1);
      continue;
    }
    const int16_t* samples = reinterpret_cast<const int16_t*>(element->data);
    int written = 0;
    // A nearly full ring may take only part of a block, so the rest is offered again from where
    // the write stopped. Checking running() here lets a stop end the wait when nobody drains the
    // ring.
    while (written < kSamples && s->consumer.running()) {
      int n = s->fifo.write(samples + written, kSamples - written);
      written += n;
      if (n == 0) PlatformThreadManager::Sleep(1);
    }
    // The element goes back only after its samples are in the FIFO, since a producer may refill it
    // immediately.
    while (!SampleQueuePush(&s->free_pool, element)) {
    }
    ++s->consumed;
  }
  return 0;
}

int Read(void* user) {
  Shared* s = static_cast<Shared*>(user);
  int16_t frame[CJitterFifo::kFrameSamples];
  while (s->reader.running()) {
    int n = s->fifo.read(frame);
    s->out.insert(s->out.end(), frame, frame + n);
    // Equality is enough: 2 * 400 * 16 = 12800 samples are sent in total, so the size stops
    // exactly there.
    if (s->out.size() == 2u * kPerProducer * kSamples) s->reader_done = true;
    if (n == 0) PlatformThreadManager::Sleep(1);
  }
  return 0;
}

TEST(MediaThreadsTest, TwoProducersOneConsumerThroughQueueFifoAndManagers) {
  auto shared = std::make_unique<Shared>();
  Shared& s = *shared;
  s.out.reserve(2 * kPerProducer * kSamples);
  for (int i = 0; i < kPool; ++i) ASSERT_TRUE(SampleQueuePush(&s.free_pool, QueueElementCreate(kSamples * 2, i)));
  // The threads get pointers to these two, so both must outlive them; index is what tells the
  // shared Body which producer it is.
  Producer producers[2] = {{&s, 0}, {&s, 1}};
  ASSERT_TRUE(s.reader.Start(&Read, &s));
  ASSERT_TRUE(s.consumer.Start(&Consume, &s));
  ASSERT_TRUE(s.producers[0].Start(&Producer::Body, &producers[0]));
  ASSERT_TRUE(s.producers[1].Start(&Producer::Body, &producers[1]));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!s.reader_done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Stops come from two threads at once, as owners on different threads do.
  std::thread other([&] {
    s.producers[1].Stop();
    s.consumer.Stop();
  });
  s.producers[0].Stop();
  s.reader.Stop();
  // Joined before the next ASSERT, which returns from the test on failure: destroying a joinable
  // std::thread terminates the process.
  other.join();
  ASSERT_TRUE(s.reader_done);
  EXPECT_EQ(2 * kPerProducer, s.consumed.load());
  EXPECT_EQ(static_cast<uint32_t>(kPool), s.free_pool.count);
  // Each producer's samples arrive whole and in its order.
  int next[2] = {0, 0};
  // Stepping by whole blocks works because the single consumer finishes one block before it pops
  // the next. Blocks of the two producers may alternate freely: a 10003 is right whenever next[1]
  // is 3, wherever next[0] stands.
  for (size_t i = 0; i < s.out.size(); i += kSamples) {
    int16_t v = s.out[i];
    int who = v >= 10000 ? 1 : 0;
    ASSERT_EQ(who * 10000 + next[who], v) << "at sample " << i;
    for (int k = 1; k < kSamples; ++k) ASSERT_EQ(v, s.out[i + k]);
    ++next[who];
  }
  EXPECT_EQ(kPerProducer, next[0]);
  EXPECT_EQ(kPerProducer, next[1]);
}

TEST(MediaThreadsTest, StartsAndStopsFromTwoThreadsOnOneManager) {
  PlatformThreadManager manager;
  auto body = [](void* user) {
    auto* m = static_cast<PlatformThreadManager*>(user);
    while (m->running()) PlatformThreadManager::Sleep(1);
    return 0;
  };
  // Both threads run this on the same manager, so a Start may come while the other's thread is
  // running and must still return true. Odd rounds use Stop, even ones StopWithTimeout.
  auto churn = [&] {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(manager.Start(body, &manager));
      if (i % 2) {
        manager.Stop();
      } else {
        manager.StopWithTimeout(1000);
      }
    }
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  manager.Stop();
  EXPECT_FALSE(manager.running());
}

}  // namespace
