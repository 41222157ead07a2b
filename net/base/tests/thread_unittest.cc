#include "net/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <pthread.h>

#include "net/base/tests/runtime_test_util.h"
#include "net/base/sehexception.h"

namespace netbase {
namespace {

using runtimetest::CountedData;
using runtimetest::Event;
using runtimetest::FunctorHandler;
using runtimetest::RunOn;
using runtimetest::ThreadLogCapture;

TEST(ThreadTest, StartupThreadIsMain) {
  ASSERT_NE(nullptr, Thread::Current());
  EXPECT_EQ("Main", Thread::Current()->name());
  EXPECT_EQ(ThreadManager::Instance()->main_thread(), Thread::Current());
}

TEST(ThreadTest, SendToTheCurrentThreadRunsAtOnce) {
  FunctorHandler handler;
  bool ran = false;
  Thread::Current()->Send(&handler, 0, FunctorHandler::Wrap([&ran] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(ThreadTest, SendRunsOnTheTargetThreadAndReturnsAfterIt) {
  Thread worker(nullptr, "Worker");
  ASSERT_TRUE(worker.Start());
  Thread* seen = nullptr;
  std::string name;
  char kernel_name[16] = {};
  RunOn(&worker, [&] {
    seen = Thread::Current();
    name = mox::GetCurrentThreadName();
    pthread_getname_np(pthread_self(), kernel_name, sizeof(kernel_name));
  });
  EXPECT_EQ(&worker, seen);
  // The system keeps the first 15 bytes of the debug name.
  EXPECT_EQ(name.substr(0, 15), kernel_name);
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "Worker: 0x%.8lx id=", reinterpret_cast<unsigned long>(&worker));
  EXPECT_EQ(0u, name.find(prefix)) << name;
}

TEST(ThreadTest, UnnamedThreadGetsTheDefaultDebugName) {
  Thread worker;
  ASSERT_TRUE(worker.Start());
  std::string name;
  RunOn(&worker, [&] { name = mox::GetCurrentThreadName(); });
  EXPECT_EQ(0u, name.find("netstack:unnamed: 0x")) << name;
  EXPECT_NE(std::string::npos, name.find(" id=")) << name;
}

TEST(ThreadTest, PostedMessagesRunInOrderOnTheThread) {
  Thread worker(nullptr, "Worker");
  ASSERT_TRUE(worker.Start());
  FunctorHandler handler;
  std::vector<int> order;  // Touched only on the worker.
  for (int i = 0; i < 5; ++i) {
    worker.Post(&handler, 0, FunctorHandler::Wrap([&order, i] { order.push_back(i); }));
  }
  // A Send may overtake posts (sends are served first in each pass): the
  // last post itself says that the others ran.
  Event all_ran;
  worker.Post(&handler, 0, FunctorHandler::Wrap([&all_ran] { all_ran.Set(); }));
  ASSERT_TRUE(all_ran.Wait());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
}

TEST(ThreadTest, TwoThreadsSendingToEachOtherBothComplete) {
  Thread a(nullptr, "A"), b(nullptr, "B");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  std::atomic<int> done(0);
  FunctorHandler ha, hb;
  for (int round = 0; round < 50; ++round) {
    Event a_sent, b_sent;
    // Both threads start a Send to the other at about the same time; each
    // serves the other's send while it waits.
    a.Post(&ha, 0, FunctorHandler::Wrap([&] {
      RunOn(&b, [&] { done.fetch_add(1); });
      a_sent.Set();
    }));
    b.Post(&hb, 0, FunctorHandler::Wrap([&] {
      RunOn(&a, [&] { done.fetch_add(1); });
      b_sent.Set();
    }));
    ASSERT_TRUE(a_sent.Wait());
    ASSERT_TRUE(b_sent.Wait());
  }
  EXPECT_EQ(100, done.load());
}

TEST(ThreadTest, SendFromAForeignThreadAdoptsItForTheCall) {
  ThreadLogCapture log;
  Thread worker(nullptr, "Worker");
  ASSERT_TRUE(worker.Start());
  std::atomic<bool> ran(false);
  Thread* after = reinterpret_cast<Thread*>(1);
  std::thread foreign([&] {
    FunctorHandler handler;
    worker.Send(&handler, 0, FunctorHandler::Wrap([&] { ran = true; }));
    after = Thread::Current();
  });
  foreign.join();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(nullptr, after);
  EXPECT_EQ(1u, log.Find("Why the fuck are we here?", LS_WARNING).size());
}

TEST(ThreadTest, SendToAStoppedThreadReturnsAndDeletesThePayload) {
  Thread worker(nullptr, "Worker");
  ASSERT_TRUE(worker.Start());
  worker.Stop();
  std::atomic<int> deleted(0);
  FunctorHandler handler;
  worker.Send(&handler, 0, new CountedData(&deleted));
  EXPECT_EQ(0, handler.calls.load());
  EXPECT_EQ(1, deleted.load());
}

// A thread whose own loop returned, with its object still alive and its stop
// flag never set.
class OneShotThread : public Thread {
 public:
  OneShotThread() : Thread(nullptr, "OneShot") {}
  ~OneShotThread() override { Stop(); }
  void Run() override { ended.Set(); }
  Event ended;
};

TEST(ThreadTest, SendToAThreadWhoseLoopEndedReturns) {
  OneShotThread worker;
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(worker.ended.Wait());
  worker.Join();
  std::atomic<int> deleted(0);
  auto send = std::async(std::launch::async, [&] {
    FunctorHandler handler;
    worker.Send(&handler, 0, new CountedData(&deleted));
  });
  ASSERT_EQ(std::future_status::ready, send.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(1, deleted.load());
}

// A sender that queued its request just before the loop ended is released.
class SlowEndingThread : public Thread {
 public:
  SlowEndingThread() : Thread(nullptr, "SlowEnd") {}
  ~SlowEndingThread() override { Stop(); }
  void Run() override {
    running.Set();
    release.Wait();
  }
  Event running, release;
};

TEST(ThreadTest, SendWaitingWhenTheLoopEndsIsReleased) {
  SlowEndingThread worker;
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(worker.running.Wait());
  std::atomic<int> deleted(0);
  FunctorHandler handler;
  auto send = std::async(std::launch::async, [&] {
    worker.Send(&handler, 0, new CountedData(&deleted));
  });
  EXPECT_EQ(std::future_status::timeout, send.wait_for(std::chrono::milliseconds(20)));
  worker.release.Set();
  ASSERT_EQ(std::future_status::ready, send.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(0, handler.calls.load());
  EXPECT_EQ(1, deleted.load());
}

TEST(ThreadTest, DestroyingTheHandlerReleasesAWaitingSender) {
  Thread worker(nullptr, "Worker");
  ASSERT_TRUE(worker.Start());
  // Keep the worker busy so that the send stays queued.
  Event busy, release;
  FunctorHandler blocker;
  worker.Post(&blocker, 0, FunctorHandler::Wrap([&] {
    busy.Set();
    release.Wait();
  }));
  ASSERT_TRUE(busy.Wait());

  std::atomic<int> deleted(0);
  auto* target = new FunctorHandler;
  Thread sender_thread(nullptr, "Sender");
  ASSERT_TRUE(sender_thread.Start());
  Event returned;
  FunctorHandler starter;
  sender_thread.Post(&starter, 0, FunctorHandler::Wrap([&] {
    worker.Send(target, 0, new CountedData(&deleted));
    returned.Set();
  }));
  EXPECT_FALSE(returned.Wait(20));
  delete target;  // Purges the pending send from the worker's list.
  EXPECT_TRUE(returned.Wait());
  EXPECT_EQ(1, deleted.load());
  release.Set();
}

TEST(ThreadTest, FailedStartIsReportedAndJoinIsSafe) {
  ThreadLogCapture log;
  std::atomic<int> deleted(0);
  {
    Thread worker(nullptr, "NeverRuns");
    FailNextOsThreadStartForTesting();
    EXPECT_FALSE(worker.Start());
    EXPECT_FALSE(worker.started());
    worker.Join();
    FunctorHandler handler;
    auto send = std::async(std::launch::async, [&] {
      worker.Send(&handler, 0, new CountedData(&deleted));
    });
    ASSERT_EQ(std::future_status::ready, send.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, handler.calls.load());
  }
  EXPECT_EQ(1, deleted.load());
  EXPECT_EQ(1u, log.Find("could not start thread \"NeverRuns\"", LS_ERROR).size());
}

TEST(ThreadTest, ProcessMessagesWithZeroBudget) {
  Thread thread(nullptr, "Driven");  // Never started: driven from here.
  std::atomic<int> deleted(0);
  EXPECT_FALSE(thread.ProcessMessages(0));
  FunctorHandler handler;
  thread.Post(&handler, 0, FunctorHandler::Wrap([] {}));
  thread.Post(&handler, 0, FunctorHandler::Wrap([] {}));
  EXPECT_TRUE(thread.ProcessMessages(0));
  EXPECT_EQ(1, handler.calls.load());
  thread.Clear(nullptr);
  (void)deleted;
}

TEST(ThreadTest, DestroyingAStartedThreadJoinsItAndDeletesPendingPayloads) {
  std::atomic<int> deleted(0);
  FunctorHandler handler;
  {
    Thread worker(nullptr, "Worker");
    ASSERT_TRUE(worker.Start());
    worker.PostDelayed(100000, &handler, 1, new CountedData(&deleted));
  }
  EXPECT_EQ(1, deleted.load());
}

}  // namespace
}  // namespace netbase
