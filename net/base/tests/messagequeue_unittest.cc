/*
 * Checks the message queue: delivery order, timers, clearing, stopping, and who deletes a payload.
 * Handlers record the ids they receive, and payloads count their own deletion, so a test can tell
 * delivered, cleared and leaked messages apart. Where time matters, most of the work is done with
 * a fake clock that a test advances by hand, which makes the wrap of the 32-bit tick reachable.
 * The later tests cover the registry of queues, which a dying handler walks to remove its
 * messages, and handlers that throw or fault.
 */
#include "net/base/messagequeue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "net/base/sehexception.h"
#include "net/base/tests/runtime_test_util.h"
#include "net/base/thread.h"

namespace netbase {
namespace {

using runtimetest::CountedData;
using runtimetest::FakeClock;
using runtimetest::ThreadLogCapture;

class RecordingHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    // The payload comes to the handler along with the message, so it is deleted here; deleting a
    // null one does nothing.
    delete msg->pdata;
  }
  std::vector<uint32_t> ids;
};

// Takes every message that is ready now, in order, and dispatches it.
std::vector<uint32_t> DrainReady(MessageQueue* queue, RecordingHandler* handler) {
  // Clearing first makes the result cover this drain alone. Get with a wait of 0 ends the loop as
  // soon as nothing is due.
  handler->ids.clear();
  Message msg;
  while (queue->Get(&msg, 0)) queue->Dispatch(&msg);
  return handler->ids;
}

TEST(MessageQueueTest, PostsArriveInOrderAndDueTimersAfterEarlierPosts) {
  FakeClock clock(1000);
  MessageQueue queue;
  queue.set_clock(&clock);
  RecordingHandler handler;
  // Due at once and posted first, yet expected last: a due timer lines up behind the posts already
  // waiting when the queue is read.
  queue.PostDelayed(0, &handler, 10);
  queue.Post(&handler, 1);
  queue.Post(&handler, 2);
  queue.Post(&handler, 3);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 10}), DrainReady(&queue, &handler));
}

// Timers fire in trigger order, equal trigger times in posting order, also
// when the trigger times straddle the wrap of the 32-bit tick.
TEST(MessageQueueTest, DelayedMessagesFireInOrderAcrossTheTickWrap) {
  struct Step {
    uint32_t advance;
    std::vector<uint32_t> fired;
  };
  struct Case {
    const char* name;
    uint32_t start;
    std::vector<std::pair<int, uint32_t>> posts;  // (delay, id)
    std::vector<Step> steps;
  };
  // Advancing by 99 and then by 1 pins a trigger to its exact tick. In the second case 0x2C is
  // numerically below 0xFFFFFF64 but 200 ticks later, so plain unsigned order would fire id 3
  // before id 1.
  const Case kCases[] = {
      {"far from the wrap",
       100000,
       {{300, 3}, {100, 1}, {200, 2}, {200, 22}, {0, 0}},
       {{0, {0}}, {99, {}}, {1, {1}}, {100, {2, 22}}, {100, {3}}, {1000, {}}}},
      {"just before the wrap",
       0xFFFFFF00u,
       // Triggers: 0xFFFFFF64, 0x2C (wrapped), 0xFFFFFFC8, 0x2C, 0x90.
       {{100, 1}, {300, 3}, {200, 2}, {300, 33}, {400, 4}},
       {{0, {}}, {100, {1}}, {99, {}}, {1, {2}}, {99, {}}, {1, {3, 33}}, {100, {4}}}},
      {"posted at the last tick before the wrap",
       0xFFFFFFFFu,
       {{2, 2}, {1, 1}, {0, 0}},
       {{0, {0}}, {1, {1}}, {1, {2}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(c.start);
    MessageQueue queue;
    queue.set_clock(&clock);
    RecordingHandler handler;
    for (const auto& post : c.posts) queue.PostDelayed(post.first, &handler, post.second);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      clock.Advance(c.steps[i].advance);
      EXPECT_EQ(c.steps[i].fired, DrainReady(&queue, &handler));
    }
    EXPECT_EQ(kForever, queue.GetDelay());
  }
}

TEST(MessageQueueTest, GetDelayCountsAcrossTheWrap) {
  FakeClock clock(0xFFFFFFF0u);
  MessageQueue queue;
  queue.set_clock(&clock);
  RecordingHandler handler;
  EXPECT_EQ(kForever, queue.GetDelay());
  // The trigger is 0xFFFFFFF0 + 50, which wraps to 0x22. At 0x0E that leaves 20; 40 ticks later
  // the message is 20 overdue, which counts as 0 and not as a negative delay.
  queue.PostDelayed(50, &handler, 1);
  EXPECT_EQ(50, queue.GetDelay());
  clock.Advance(30);  // Now 0x0E, past the wrap.
  EXPECT_EQ(20, queue.GetDelay());
  clock.Advance(40);
  EXPECT_EQ(0, queue.GetDelay());
  queue.Post(&handler, 2);
  EXPECT_EQ(0, queue.GetDelay());
  queue.Clear(nullptr);
}

TEST(MessageQueueTest, GetWithZeroWaitOnAnEmptyQueueReturnsFalse) {
  MessageQueue queue;
  Message msg;
  EXPECT_FALSE(queue.Get(&msg, 0));
}

TEST(MessageQueueTest, GetWaitsForADelayedMessageOnTheRealClock) {
  MessageQueue queue;
  RecordingHandler handler;
  auto start = std::chrono::steady_clock::now();
  queue.PostDelayed(30, &handler, 7);
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 10000));
  EXPECT_EQ(7u, msg.message_id);
  // The start is taken before the post, so the span covers the full delay; 29 instead of 30 leaves
  // a millisecond for rounding between the clocks.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

TEST(MessageQueueTest, PeekKeepsTheMessageForTheNextGetUnlessCleared) {
  MessageQueue queue;
  RecordingHandler handler;
  std::atomic<int> deleted(0);
  queue.Post(&handler, 1, new CountedData(&deleted));
  queue.Post(&handler, 2);
  Message peeked, got;
  ASSERT_TRUE(queue.Peek(&peeked));
  ASSERT_TRUE(queue.Peek(&got));
  // Peek fills in a copy and leaves the message queued, so both copies and the later Get share one
  // payload, which must be deleted once.
  EXPECT_EQ(peeked.pdata, got.pdata);
  ASSERT_TRUE(queue.Get(&got, 0));
  EXPECT_EQ(1u, got.message_id);
  EXPECT_EQ(peeked.pdata, got.pdata);
  delete got.pdata;

  queue.Post(&handler, 3, new CountedData(&deleted));
  ASSERT_TRUE(queue.Peek(&peeked));
  EXPECT_EQ(2u, peeked.message_id);
  // Message 2 has been peeked and is held for the next Get; Clear must reach it there too.
  queue.Clear(&handler, 2);
  ASSERT_TRUE(queue.Get(&got, 0));
  EXPECT_EQ(3u, got.message_id);
  delete got.pdata;
  EXPECT_EQ(2, deleted.load());
}

TEST(MessageQueueTest, ClearRemovesWhatMatchesDeletesItsPayloadAndKeepsTheRestInOrder) {
  struct Case {
    const char* name;
    bool by_handler;  // Clear for handler a; else for every handler.
    uint32_t id;
    std::vector<uint32_t> left_for_a;
    std::vector<uint32_t> left_for_b;
    int deleted;
  };
  // Seven messages are posted below, five for a and two for b. Handler a with id 5 matches one
  // post and one timer, so 2 payloads go; id 5 for any handler adds the one for b, which makes 3.
  const Case kCases[] = {
      {"one handler, one id", true, 5, {4, 6, 9}, {5, 4}, 2},
      {"one handler, any id", true, kAnyMessageId, {}, {5, 4}, 5},
      {"any handler, one id", false, 5, {4, 6, 9}, {4}, 3},
      {"everything", false, kAnyMessageId, {}, {}, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(5000);
    MessageQueue queue;
    queue.set_clock(&clock);
    RecordingHandler a, b;
    std::atomic<int> deleted(0);
    queue.Post(&a, 4, new CountedData(&deleted));
    queue.Post(&a, 5, new CountedData(&deleted));
    queue.Post(&b, 5, new CountedData(&deleted));
    queue.Post(&a, 6, new CountedData(&deleted));
    queue.PostDelayed(10, &a, 5, new CountedData(&deleted));
    queue.PostDelayed(20, &a, 9, new CountedData(&deleted));
    queue.Post(&b, 4, new CountedData(&deleted));
    queue.Clear(c.by_handler ? &a : nullptr, c.id);
    EXPECT_EQ(c.deleted, deleted.load());
    // Goes past the delays of 10 and 20, so that timers left by Clear come out as well.
    clock.Advance(100);
    Message msg;
    while (queue.Get(&msg, 0)) queue.Dispatch(&msg);
    EXPECT_EQ(c.left_for_a, a.ids);
    EXPECT_EQ(c.left_for_b, b.ids);
    // Cleared and dispatched payloads together make 7: none is lost and none is counted twice.
    EXPECT_EQ(7, deleted.load());
  }
}

class Doomed {
 public:
  explicit Doomed(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~Doomed() { deleted_->fetch_add(1); }

 private:
  std::atomic<int>* deleted_;
};

TEST(MessageQueueTest, DisposedObjectIsDeletedInsideGetAndNeverReturned) {
  MessageQueue queue;
  RecordingHandler handler;
  std::atomic<int> deleted(0);
  queue.Dispose(new Doomed(&deleted));
  queue.Post(&handler, 1);
  EXPECT_EQ(0, deleted.load());
  // Get deletes the disposed object on its way to the next message, so the drain yields id 1
  // alone.
  EXPECT_EQ((std::vector<uint32_t>{1}), DrainReady(&queue, &handler));
  EXPECT_EQ(1, deleted.load());
  // A null pointer gives no type to deduce, hence the explicit argument. Nothing is queued for it,
  // so the delay stays kForever.
  queue.Dispose<Doomed>(nullptr);
  EXPECT_EQ(kForever, queue.GetDelay());
}

TEST(MessageQueueTest, WhatReachesAStoppingQueueHasItsPayloadDeleted) {
  MessageQueue queue;
  RecordingHandler handler;
  std::atomic<int> deleted(0);
  queue.Stop();
  EXPECT_TRUE(queue.IsStopping());
  // A stopping queue takes nothing in: the payloads of posts and timers, and disposed objects, are
  // already deleted when these calls return.
  queue.Post(&handler, 1, new CountedData(&deleted));
  queue.PostDelayed(10, &handler, 2, new CountedData(&deleted));
  std::atomic<int> disposed(0);
  queue.Dispose(new Doomed(&disposed));
  EXPECT_EQ(2, deleted.load());
  EXPECT_EQ(1, disposed.load());
  Message msg;
  EXPECT_FALSE(queue.Get(&msg, 0));
  queue.Restart();
  queue.Post(&handler, 3);
  EXPECT_EQ((std::vector<uint32_t>{3}), DrainReady(&queue, &handler));
}

TEST(MessageQueueTest, AStoppedQueueStillDeliversWhatIsReadyBeforeGetFails) {
  MessageQueue queue;
  RecordingHandler handler;
  queue.Post(&handler, 1);
  queue.PostDelayed(0, &handler, 2);
  queue.PostDelayed(100000, &handler, 3);
  // What was queued before Stop stays: the post and the due timer still come out, while the timer
  // far ahead remains and Get returns false.
  queue.Stop();
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), DrainReady(&queue, &handler));
  EXPECT_GT(queue.GetDelay(), 0);
  queue.Clear(nullptr);
}

TEST(MessageQueueTest, DestroyingTheQueueDeletesPendingPayloads) {
  std::atomic<int> deleted(0);
  RecordingHandler handler;
  {
    MessageQueue queue;
    queue.Post(&handler, 1, new CountedData(&deleted));
    queue.PostDelayed(100000, &handler, 2, new CountedData(&deleted));
  }
  EXPECT_EQ(2, deleted.load());
}

TEST(MessageQueueTest, DestroyedHandlerLeavesNoMessageInAnyQueue) {
  MessageQueue first, second;
  RecordingHandler survivor;
  std::atomic<int> deleted(0);
  {
    // Its destruction at the end of this block removes its messages from both queues, the pending
    // timer included, and deletes their payloads.
    RecordingHandler doomed;
    first.Post(&doomed, 1, new CountedData(&deleted));
    second.PostDelayed(5, &doomed, 2, new CountedData(&deleted));
    first.Post(&survivor, 3);
    second.Post(&survivor, 4);
  }
  EXPECT_EQ(2, deleted.load());
  EXPECT_EQ((std::vector<uint32_t>{3}), DrainReady(&first, &survivor));
  Message msg;
  EXPECT_TRUE(second.Get(&msg, 0));
  EXPECT_EQ(&survivor, msg.phandler);
  EXPECT_EQ(4u, msg.message_id);
  EXPECT_EQ(kForever, second.GetDelay());
}

// A payload that owns a queue of its own.
class QueueOwningData : public MessageData {
 public:
  explicit QueueOwningData(MessageQueue* queue) : queue_(queue) {}

 private:
  // Deleting the payload destroys this queue, which takes it out of the registry at that moment.
  std::unique_ptr<MessageQueue> queue_;
};

// Purging a dead handler's messages deletes a payload that owns a queue
// registered before the one being cleared; the registry shifts under the walk,
// and the queue behind must still be cleared.
TEST(MessageQueueTest, PurgeReachesEveryQueueWhenAPayloadTakesAQueueWithIt) {
  std::atomic<int> deleted(0);
  MessageQueue* owned = new MessageQueue;
  RecordingHandler other;
  owned->Post(&other, 9);  // Registered first.
  MessageQueue holder, behind;
  {
    RecordingHandler doomed;
    // A first post registers its queue, so the order is owned, holder, behind. Clearing holder
    // destroys owned and the other two move up one place; a walk by plain index would then step
    // over behind.
    holder.Post(&doomed, 1, new QueueOwningData(owned));
    behind.Post(&doomed, 2, new CountedData(&deleted));
  }
  EXPECT_EQ(1, deleted.load());
  Message msg;
  EXPECT_FALSE(behind.Get(&msg, 0));
  EXPECT_FALSE(holder.Get(&msg, 0));
}

// A queue listed by hand leaves the registry with its destruction, as one
// registered by its first post does: a later purge walks no freed queue.
TEST(MessageQueueTest, QueueAddedByHandLeavesTheRegistryWhenDestroyed) {
  MessageQueueManager* manager = MessageQueueManager::Instance();
  uint64_t serial;
  MessageQueue* gone;
  {
    MessageQueue queue;
    manager->Add(&queue);
    // A double entry could outlive a single removal and leave a dangling pointer in the registry.
    manager->Add(&queue);  // Listed once.
    // Address and serial are saved because the queue is gone when they are looked up; PostIfAlive
    // has to refuse without reading through the pointer.
    gone = &queue;
    serial = queue.serial();
  }
  RecordingHandler handler;
  EXPECT_FALSE(manager->PostIfAlive(gone, serial, &handler));
}  // The handler's purge walks the registry here (AddressSanitizer watches).

TEST(MessageQueueTest, PostIfAliveReachesOnlyTheLiveQueueWithThatSerial) {
  MessageQueueManager* manager = MessageQueueManager::Instance();
  RecordingHandler handler;
  MessageQueue live, unlisted;
  manager->Add(&live);
  struct Case {
    const char* name;
    MessageQueue* queue;
    uint64_t serial;
    bool posted;
  };
  // Address and serial must both match a listed queue, since a new queue can be given a dead one's
  // address. The serial raised by 1000 plays the part of such a mismatch.
  const Case kCases[] = {
      {"listed queue", &live, live.serial(), true},
      {"a later queue at a dead one's address", &live, live.serial() + 1000, false},
      {"never listed", &unlisted, unlisted.serial(), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.posted, manager->PostIfAlive(c.queue, c.serial, &handler, 31));
    EXPECT_EQ(c.posted ? std::vector<uint32_t>{31} : std::vector<uint32_t>{},
              DrainReady(c.queue, &handler));
  }
  manager->Remove(&live);
  EXPECT_FALSE(manager->PostIfAlive(&live, live.serial(), &handler));
  MessageQueue other;
  EXPECT_NE(live.serial(), other.serial());
}

TEST(MessageQueueTest, LateTimeSensitiveMessageLogsItsDelay) {
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t late_by;
    bool logged;
  };
  // The delay is a difference of 32-bit ticks, so it is still 400 when the clock runs from
  // 0xFFFFFF00 past zero to 0x90. A delay of exactly 150 is not logged.
  const Case kCases[] = {
      {"delivered after 400 ms", 1000, 400, true},
      {"delivered within 150 ms", 1000, 150, false},
      {"400 ms late across the wrap", 0xFFFFFF00u, 400, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ThreadLogCapture log;
    FakeClock clock(c.start);
    MessageQueue queue;
    queue.set_clock(&clock);
    RecordingHandler handler;
    queue.Post(&handler, 77, nullptr, true);
    clock.Advance(c.late_by);
    Message msg;
    ASSERT_TRUE(queue.Get(&msg, 0));
    auto lines = log.Find("id: 77  delay: ", LS_WARNING);
    if (c.logged) {
      ASSERT_EQ(1u, lines.size());
      EXPECT_NE(std::string::npos,
                lines[0].find("netbase::MessageQueue::Get: id: 77  delay: " +
                              std::to_string(c.late_by) + "ms"));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

class ThrowingHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    // Freed before the throw, as nothing after it would run.
    delete msg->pdata;
    throw std::runtime_error("handler gave up");
  }
};

TEST(MessageQueueTest, HandlerThatThrowsIsLoggedAndTheLoopGoesOn) {
  ThreadLogCapture log;
  MessageQueue queue;
  ThrowingHandler thrower;
  RecordingHandler handler;
  queue.Post(&thrower, 5);
  queue.Post(&handler, 6);
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 0));
  // The exception must not leave Dispatch: it becomes one error line that names the message and
  // the handler's class, and message 6 is still delivered.
  queue.Dispatch(&msg);
  auto lines = log.Find("Exception: handler gave up", LS_ERROR);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("*pmsg: phandler="));
  EXPECT_NE(std::string::npos, lines[0].find("id=5"));
  EXPECT_NE(std::string::npos, lines[0].find("ThrowingHandler"));
  EXPECT_NE(std::string::npos, lines[0].find("pmsg->pdata is invalid"));
  EXPECT_EQ((std::vector<uint32_t>{6}), DrainReady(&queue, &handler));
}

// Registration on first post (which a posting thread does) and the purge of a
// dying handler (which walks the registry and takes each queue's lock) run
// concurrently without blocking each other.
TEST(MessageQueueTest, FirstPostsAndHandlerPurgesRunConcurrently) {
  auto run = std::async(std::launch::async, [] {
    std::atomic<bool> stop(false);
    std::thread purger([&stop] {
      while (!stop.load()) {
        // Made and destroyed at once, because the purge in its destructor is the work wanted here.
        RecordingHandler shortlived;
      }
    });
    // Each round needs a fresh queue, since it is the first post that registers one; its
    // destruction takes it out again.
    for (int i = 0; i < 300; ++i) {
      MessageQueue queue;
      RecordingHandler handler;
      queue.Post(&handler, 1);
      queue.PostDelayed(1, &handler, 2);
      queue.Clear(&handler);
    }
    // Must come before the join, or the purger would loop for ever.
    stop.store(true);
    purger.join();
  });
  ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace netbase

namespace netbase {
namespace {

class FaultingHandler : public MessageHandler {
 public:
  void OnMessage(Message*) override {
    mox::ThrowSehException(mox::kExceptionIntDivideByZero, nullptr);
  }
};

TEST(MessageQueueDeathTest, HardwareFaultInAHandlerEndsTheProcessWithItsCode) {
  // The threadsafe style runs the test binary afresh for the child instead of going on from a bare
  // fork, which matters once other threads have been started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If Dispatch returned, the child would exit with 0 instead of the fault's code. An exit status
  // keeps only its low eight bits, hence the mask on the expected value.
  EXPECT_EXIT(
      {
        MessageQueue queue;
        FaultingHandler handler;
        queue.Post(&handler, 3);
        Message msg;
        if (queue.Get(&msg, 0)) queue.Dispatch(&msg);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(static_cast<int>(mox::kExceptionIntDivideByZero & 0xFF)), "");
}

}  // namespace
}  // namespace netbase
