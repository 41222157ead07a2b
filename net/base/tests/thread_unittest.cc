#include "net/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "net/base/physicalsocketserver.h"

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

// A payload that, as it is deleted, gives its sender a moment to return and
// notes whether it did: a dropped send's payload must be gone before its
// sender goes on (it may point into the sender's frame).
class PayloadOutlivingItsSender : public MessageData {
 public:
  PayloadOutlivingItsSender(Event* returned, std::atomic<int>* outlived)
      : returned_(returned), outlived_(outlived) {}
  ~PayloadOutlivingItsSender() override {
    if (returned_->Wait(200)) outlived_->fetch_add(1);
  }

 private:
  Event* returned_;
  std::atomic<int>* outlived_;
};

TEST(ThreadTest, ADroppedSendsPayloadIsDeletedBeforeItsSenderReturns) {
  struct Case {
    const char* name;
    bool end_loop;  // Else the handler's messages are cleared.
  };
  const Case kCases[] = {{"loop ends", true}, {"handler cleared", false}};
  for (const Case& c : kCases) {
    SlowEndingThread worker;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.running.Wait());
    Event returned;
    std::atomic<int> outlived(0);
    FunctorHandler handler;
    auto send = std::async(std::launch::async, [&] {
      worker.Send(&handler, 0, new PayloadOutlivingItsSender(&returned, &outlived));
      returned.Set();
    });
    EXPECT_EQ(std::future_status::timeout, send.wait_for(std::chrono::milliseconds(20)));
    if (c.end_loop) {
      worker.release.Set();
    } else {
      worker.Clear(&handler);
    }
    ASSERT_EQ(std::future_status::ready, send.wait_for(std::chrono::seconds(10))) << c.name;
    EXPECT_EQ(0, outlived.load()) << c.name;
    worker.release.Set();
  }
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
  Event sending, returned;
  FunctorHandler starter;
  sender_thread.Post(&starter, 0, FunctorHandler::Wrap([&] {
    sending.Set();
    worker.Send(target, 0, new CountedData(&deleted));
    returned.Set();
  }));
  // The target may go only once the send is queued: a handler deleted
  // before anyone sends to it is the caller's fault, not the queue's. The
  // sender needs microseconds from here to the queue; a loaded machine can
  // hold it longer than a few milliseconds, so give it a generous margin.
  ASSERT_TRUE(sending.Wait());
  EXPECT_FALSE(returned.Wait(250));
  delete target;  // Purges the pending send from the worker's list.
  EXPECT_TRUE(returned.Wait());
  EXPECT_EQ(1, deleted.load());
  release.Set();
}

// A target's socket server that counts the wake-ups given to it: a sender
// wakes its target right after queueing its request.
class CountingSocketServer : public PhysicalSocketServer {
 public:
  void WakeUp() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++wakeups_;
    }
    changed_.notify_all();
    PhysicalSocketServer::WakeUp();
  }
  int wakeups() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakeups_;
  }
  // False when fewer than |count| wake-ups came within ten seconds.
  bool WaitForWakeUps(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return wakeups_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int wakeups_ = 0;
};

// A sender's socket server that, while |hold| is set, keeps its thread from
// going on after each wait until |hold| is signalled: a sender woken at the
// end of its Send resumes only when the test says so.
class HoldingSocketServer : public PhysicalSocketServer {
 public:
  bool Wait(int cms, bool process_io) override {
    bool ok = PhysicalSocketServer::Wait(cms, process_io);
    if (hold) hold->Wait();
    return ok;
  }
  Event* hold = nullptr;  // Read and written on the owning thread only.
};

// A target whose memory is overwritten when it is deleted, as a reuse of it
// would overwrite it, and kept (in |graveyard|) until the test ends: a sender
// that still touches it afterwards finds a lock that refuses, every time,
// instead of failing by chance.
class ScribbledThread : public Thread {
 public:
  using Thread::Thread;
  // Stops the loop before this class's part of the object goes.
  ~ScribbledThread() override { Stop(); }
  static void operator delete(void* p, size_t size) {
    std::memset(p, 0xdd, size);
    graveyard.push_back(p);
  }
  static void Bury() {
    for (void* p : graveyard) ::operator delete(p);
    graveyard.clear();
  }
  static std::vector<void*> graveyard;  // Touched by the test's thread only.
};
std::vector<void*> ScribbledThread::graveyard;

// Deletes each payload it receives and counts the calls.
class DeletingHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    delete msg->pdata;
    calls.fetch_add(1);
  }
  std::atomic<int> calls{0};
};

TEST(ThreadTest, DestroyingTheTargetReleasesWaitingSendersWithoutTouchingItAfterwards) {
  const int kSenders = 4;
  const int kRounds = 20;
  std::vector<std::unique_ptr<HoldingSocketServer>> sender_ss;
  std::vector<std::unique_ptr<Thread>> senders;
  for (int i = 0; i < kSenders; ++i) {
    sender_ss.emplace_back(new HoldingSocketServer);
    senders.emplace_back(new Thread(sender_ss.back().get(), "Sender"));
    ASSERT_TRUE(senders.back()->Start());
  }
  FunctorHandler starter;
  for (int round = 0; round < kRounds; ++round) {
    CountingSocketServer target_ss;
    DeletingHandler handler;
    std::atomic<int> deleted(0);
    Event resume;
    std::vector<std::unique_ptr<Event>> returned;
    std::vector<std::string> failures(kSenders);
    Thread* target = new ScribbledThread(&target_ss, "Target");
    ASSERT_TRUE(target->Start());
    // Keep the target busy so that every send stays queued.
    Event busy, release;
    target->Post(&starter, 0, FunctorHandler::Wrap([&] {
      busy.Set();
      release.Wait();
    }));
    ASSERT_TRUE(busy.Wait());
    const int queued = target_ss.wakeups() + kSenders;
    for (int i = 0; i < kSenders; ++i) {
      returned.emplace_back(new Event);
      Event* done = returned.back().get();
      HoldingSocketServer* ss = sender_ss[i].get();
      std::string* failure = &failures[i];
      senders[i]->Post(&starter, 0, FunctorHandler::Wrap([&, done, ss, failure] {
        ss->hold = &resume;
        try {
          target->Send(&handler, 0, new CountedData(&deleted));
        } catch (const std::exception& e) {
          *failure = e.what();  // A lock of the freed target refused.
        }
        ss->hold = nullptr;
        done->Set();
      }));
    }
    ASSERT_TRUE(target_ss.WaitForWakeUps(queued)) << "round " << round;
    // The target's end delivers or drops the sends and wakes every sender;
    // the senders go on only once it is gone.
    release.Set();
    delete target;
    resume.Set();
    for (int i = 0; i < kSenders; ++i) {
      ASSERT_TRUE(returned[i]->Wait()) << "round " << round;
      EXPECT_EQ("", failures[i]) << "round " << round << ", sender " << i;
    }
    EXPECT_EQ(kSenders, deleted.load()) << "round " << round;
    EXPECT_LE(handler.calls.load(), kSenders) << "round " << round;
  }
  senders.clear();
  ScribbledThread::Bury();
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

// A thread class of a library (as the IM session's threads) ends while
// handlers die on another thread, each of them walking every registered
// queue. The walk must reach the dying queue without a virtual call, whose
// target changes while the derived destructors run (ThreadSanitizer sees a
// race on the object's vtable pointer), and must still drop the sends and
// messages meant for the dead handler.
class DerivedThread : public Thread {
 public:
  DerivedThread() : Thread(nullptr, "Derived") {}
  ~DerivedThread() override { Stop(); }
};

TEST(ThreadTest, ADerivedThreadEndsWhileHandlersDieOnAnotherThread) {
  std::atomic<bool> done(false);
  std::atomic<int> walks(0);
  std::thread dying_handlers([&] {
    while (!done.load()) {
      FunctorHandler handler;
      walks.fetch_add(1);
    }
  });
  std::atomic<int> deleted(0);
  for (int i = 0; i < 200; ++i) {
    FunctorHandler handler;
    auto thread = std::make_unique<DerivedThread>();
    ASSERT_TRUE(thread->Start());
    // Registered, with a message left for the destructor to delete.
    thread->PostDelayed(100000, &handler, 1, new CountedData(&deleted));
    thread.reset();
  }
  done.store(true);
  dying_handlers.join();
  EXPECT_EQ(200, deleted.load());
  EXPECT_GT(walks.load(), 0);
}

}  // namespace
}  // namespace netbase
