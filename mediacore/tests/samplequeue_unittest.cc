/*
 * Checks push, pop, peek, fill and clear on a SampleQueue, first from one thread and then against
 * a thread that holds the queue's lock. Ownership moves with the elements: a successful push hands
 * one to the queue, a pop with remove hands it back to the caller, and a peek leaves it with the
 * queue. A push that times out leaves the element with the caller, who may try again.
 */
#include "mediacore/samplequeue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "mediacore/platformthreadmanager.h"

namespace {

struct QueueCase {
  const char* name;
  int queued;      // Elements pushed first (ids 1, 2 ...).
  bool remove;
  bool expected;
  uint32_t id;     // Of the element popped; 0 for none.
  uint32_t count;  // Left in the queue.
};

TEST(SampleQueueTest, PopTable) {
  const QueueCase kCases[] = {
      {"peek on a one-element queue leaves it queued", 1, false, true, 1, 1},
      {"pop on a one-element queue empties it", 1, true, true, 1, 0},
      {"pop takes the oldest", 3, true, true, 1, 2},
      {"pop on an empty queue", 0, true, false, 0, 0},
      {"peek on an empty queue", 0, false, false, 0, 0},
  };
  for (const QueueCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SampleQueue queue;
    for (int i = 1; i <= c.queued; ++i) {
      ASSERT_TRUE(SampleQueuePush(&queue, QueueElementCreate(16, i)));
    }
    // Not a valid element address. A pop on an empty queue must replace it with null, or the id
    // check below would read through it.
    QueueElement* element = reinterpret_cast<QueueElement*>(1);
    EXPECT_EQ(c.expected, SampleQueuePop(&queue, &element, c.remove));
    EXPECT_EQ(c.id, element ? element->id : 0u);
    EXPECT_EQ(c.count, queue.count);
    // Only an element taken out belongs to the test. Freeing a peeked one would leave the queue
    // pointing at freed memory.
    if (element && c.remove) {
      EXPECT_EQ(nullptr, element->next);
      QueueElementFree(element);
    }
    if (queue.count == 0) {
      EXPECT_EQ(nullptr, queue.head);
      EXPECT_EQ(nullptr, queue.tail);
    }
  }
}

TEST(SampleQueueTest, PushOfNullChangesNothing) {
  SampleQueue queue;
  // Null counts as success, so true from a push does not prove that the queue grew.
  EXPECT_TRUE(SampleQueuePush(&queue, nullptr));
  EXPECT_EQ(0u, queue.count);
  EXPECT_EQ(nullptr, queue.head);
}

TEST(SampleQueueTest, FillTable) {
  struct Case {
    const char* name;
    uint32_t length;
    int expected;
  };
  const Case kCases[] = {
      {"empty", 0, 0},
      {"at capacity", 640, 0},
      {"one byte over", 641, 1},
  };
  std::vector<uint8_t> bytes(700, 0x5A);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QueueElement* element = QueueElementCreate(640, 9);
    // Values no case would write by itself: a good fill must replace the 3 and both 77s, a refused
    // one must keep them.
    element->length = 3;
    element->words[0] = element->words[1] = 77;
    const uint32_t before = MillisecondTick();
    EXPECT_EQ(c.expected, QueueElementFill(element, c.length, bytes.data()));
    const uint32_t after = MillisecondTick();
    if (c.expected == 0) {
      EXPECT_EQ(c.length, element->length);
      EXPECT_EQ(0u, element->words[0]);
      EXPECT_EQ(0u, element->words[1]);
      // The signed difference keeps the order right when the 32-bit tick wraps. With before at
      // 0xFFFFFFFE and capture_time at 1 it is -3, so before still counts as earlier, where a
      // plain comparison would say later.
      EXPECT_LE(static_cast<int32_t>(before - element->capture_time), 0);
      EXPECT_GE(static_cast<int32_t>(after - element->capture_time), 0);
      EXPECT_EQ(0, std::memcmp(element->data, bytes.data(), c.length));
    } else {
      EXPECT_EQ(3u, element->length) << "left unchanged";
      EXPECT_EQ(77u, element->words[0]);
      EXPECT_EQ(0u, element->capture_time);
    }
    QueueElementFree(element);
  }
  QueueElement bare;  // No buffer.
  EXPECT_EQ(1, QueueElementFill(&bare, 1, bytes.data()));
}

TEST(SampleQueueTest, OperationsGiveUpAfterTwoSecondsAgainstAHoldingThread) {
  SampleQueue queue;
  ASSERT_TRUE(SampleQueuePush(&queue, QueueElementCreate(8, 1)));
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    queue.lock.lock();
    // Set only once the lock is taken; the test waits for it, so neither the push nor the pop can
    // get the lock first.
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue.lock.unlock();
  });
  while (!held) std::this_thread::yield();
  QueueElement* extra = QueueElementCreate(8, 2);
  QueueElement* sentinel = reinterpret_cast<QueueElement*>(1);
  // A time-out leaves this pointer as it was, while an empty queue sets it to null, so a caller
  // must look at the return value before using it.
  QueueElement* popped = sentinel;
  bool pushed = true, got = true;
  auto t0 = std::chrono::steady_clock::now();
  // Both wait at once, so the test takes one time-out, not two.
  std::thread pusher([&] { pushed = SampleQueuePush(&queue, extra); });
  std::thread popper([&] { got = SampleQueuePop(&queue, &popped, true); });
  pusher.join();
  popper.join();
  auto waited = std::chrono::steady_clock::now() - t0;
  release = true;
  holder.join();
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(got);
  EXPECT_EQ(sentinel, popped) << "the output is left untouched";
  EXPECT_EQ(1u, queue.count) << "nothing changed";
  // Allows 10 ms below the two seconds for timer rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(1990));
  EXPECT_TRUE(SampleQueuePush(&queue, extra)) << "a retry succeeds once the lock is free";
  EXPECT_EQ(2u, queue.count);
}

// A stop does not abort a queue operation that waits for the lock: the
// push still happens once the lock comes free.
TEST(SampleQueueTest, AStopDoesNotAbortAWaitingPush) {
  struct Shared {
    SampleQueue queue;
    QueueElement* element = QueueElementCreate(8, 1);
    std::atomic<bool> waiting{false};
    std::atomic<bool> pushed{false};
  } shared;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    shared.queue.lock.lock();
    held = true;
    while (!shared.waiting) std::this_thread::yield();
    // Holds the lock for 100 ms after the body announces its push, so that the stop arrives while
    // the push is still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shared.queue.lock.unlock();
  });
  while (!held) std::this_thread::yield();
  PlatformThreadManager manager;
  ASSERT_TRUE(manager.Start(
      [](void* user) {
        Shared* s = static_cast<Shared*>(user);
        s->waiting = true;
        s->pushed = SampleQueuePush(&s->queue, s->element);
        return 0;
      },
      &shared));
  // The stop interrupts the thread while its push waits for the lock.
  while (!shared.waiting) std::this_thread::yield();
  // Returns only after the body has ended, so pushed is final when it is checked.
  manager.Stop();
  holder.join();
  EXPECT_TRUE(shared.pushed);
  EXPECT_EQ(1u, shared.queue.count);
}

TEST(SampleQueueTest, ClearFreesEveryElement) {
  SampleQueue queue;
  for (int i = 0; i < 5; ++i) SampleQueuePush(&queue, QueueElementCreate(32, i));
  SampleQueueClear(&queue);
  EXPECT_EQ(0u, queue.count);
  EXPECT_EQ(nullptr, queue.head);
  EXPECT_EQ(nullptr, queue.tail);
  // A cleared queue can be used again; this element is left for the destroy to free.
  SampleQueuePush(&queue, QueueElementCreate(32, 6));
  SampleQueueDestroy(&queue);  // The leak checker sees what is not freed.
  EXPECT_EQ(0u, queue.count);
}

}  // namespace
