/*
 * Runs real threads through PlatformThreadManager to check start, stop, sleep and destruction
 * together, then thread priority and names. Two bodies behave in opposite ways: Ticker polls
 * running() and sleeps between ticks, so a stop reaches it quickly, while Stubborn spins until its
 * own flag is set, so a stop must wait for it. Bodies report through atomics, which the test
 * thread polls with WaitFor or reads once the thread has been stopped. A body gets its data as a
 * raw pointer, so that data has to outlive the thread.
 */
#include "mediacore/platformthreadmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "logger/testing/logcapture.h"
#include "mediacore/threadname.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for |done| until a deadline.
template <class Done>
bool WaitFor(Done done, int timeout_ms = 5000) {
  // The condition is tested before the deadline, so one that already holds gives true without any
  // sleep, even with a time-out of 0.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A body that ticks every 20 ms while running, as the sample processors do.
struct Ticker {
  // Must be set before Start: Body uses it without a null check.
  PlatformThreadManager* manager = nullptr;
  std::atomic<int> ticks{0};
  std::atomic<bool> interrupted{false};
  std::atomic<bool> returned{false};
  std::atomic<uint32_t> own_id{0};

  static int Body(void* user) {
    Ticker* t = static_cast<Ticker*>(user);
    // Stored before the first tick, so a test that has seen a tick can rely on it.
    t->own_id = CurrentSystemThreadId();
    while (t->manager->running()) {
      if (!PlatformThreadManager::Sleep(20)) {
        // False from Sleep means it was cut short, so this round is not counted as a tick.
        t->interrupted = true;
        continue;  // The flag is already clear: the loop ends.
      }
      ++t->ticks;
    }
    t->returned = true;
    return 42;
  }
};

TEST(PlatformThreadManagerTest, RunsTheBodyAndStopsItWithinOneTick) {
  PlatformThreadManager manager;
  Ticker ticker;
  ticker.manager = &manager;
  ASSERT_TRUE(manager.Start(&Ticker::Body, &ticker));
  EXPECT_TRUE(manager.running());
  ASSERT_TRUE(WaitFor([&] { return ticker.ticks >= 2; }));
  // Relies on the wait above: own_id is 0 until the new thread has stored it.
  EXPECT_EQ(ticker.own_id.load(), manager.thread_id());
  // The sleep ends at once: a 20 ms tick is enough for the whole stop.
  EXPECT_TRUE(manager.StopWithTimeout(20));
  EXPECT_TRUE(ticker.interrupted);
  EXPECT_TRUE(ticker.returned);
  // The value Body returned, read only after the stop has reported the thread's end.
  EXPECT_EQ(42, manager.result());
  EXPECT_FALSE(manager.running());
  EXPECT_FALSE(manager.StopWithTimeout(20)) << "a second stop has nothing to stop";
}

TEST(PlatformThreadManagerTest, StopEdgeCases) {
  {
    SCOPED_TRACE("a timed stop of a manager never started");
    PlatformThreadManager manager;
    EXPECT_FALSE(manager.StopWithTimeout(10));
    manager.Stop();
  }
  {
    SCOPED_TRACE("a manager whose body has returned is destroyed at once");
    auto manager = std::make_unique<PlatformThreadManager>();
    std::atomic<bool> done{false};
    ASSERT_TRUE(manager->Start(
        [](void* user) {
          static_cast<std::atomic<bool>*>(user)->store(true);
          return 7;
        },
        &done));
    // The body sets done before it returns, so the thread may still be on its way out when the
    // destructor runs.
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    manager.reset();
  }
  {
    SCOPED_TRACE("the same manager runs a second thread after a stop");
    PlatformThreadManager manager;
    Ticker first, second;
    first.manager = second.manager = &manager;
    ASSERT_TRUE(manager.Start(&Ticker::Body, &first));
    // No tick is awaited first, so this stop may come before the body reaches its loop. The body
    // must still run to its end for first.returned to hold.
    manager.Stop();
    ASSERT_TRUE(manager.Start(&Ticker::Body, &second));
    ASSERT_TRUE(WaitFor([&] { return second.ticks >= 1; }));
    manager.Stop();
    EXPECT_TRUE(first.returned);
    EXPECT_TRUE(second.returned);
  }
}

TEST(PlatformThreadManagerTest, SleepOnAnUnmanagedThreadSleepsTheFullTime) {
  bool slept = false;
  Clock::duration took{};
  std::thread plain([&] {
    const Clock::time_point t0 = Clock::now();
    slept = PlatformThreadManager::Sleep(30);
    took = Clock::now() - t0;
  });
  // The join makes the plain variables slept and took readable here; neither is atomic.
  plain.join();
  EXPECT_TRUE(slept);
  EXPECT_GE(took, std::chrono::milliseconds(30));
}

// A body that does not look at the flag or sleep: it spins until told, and
// marks its owner's data when it returns.
struct Stubborn {
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  static int Body(void* user) {
    Stubborn* s = static_cast<Stubborn*>(user);
    while (!s->release) std::this_thread::yield();
    s->returned = true;
    return 0;
  }
};

TEST(PlatformThreadManagerTest, ATimedOutStopStillWaitsForTheThreadBeforeItsDataGoes) {
  Stubborn stubborn;
  // Lives outside the block because it is still joinable when the block ends, and destroying a
  // joinable std::thread calls std::terminate.
  std::thread releaser;
  {
    PlatformThreadManager manager;
    ASSERT_TRUE(manager.Start(&Stubborn::Body, &stubborn));
    EXPECT_FALSE(manager.StopWithTimeout(20));
    EXPECT_FALSE(stubborn.returned);
    // The 50 ms delay lets the destructor begin while the body still spins. Released earlier, the
    // thread could end by itself and the wait would go untested.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stubborn.release = true;
    });
    // The destructor joins the thread that outlived the timed stop.
  }
  EXPECT_TRUE(stubborn.returned);
  releaser.join();
}

TEST(PlatformThreadManagerTest, AStartNeverDropsAThreadStillRunning) {
  PlatformThreadManager manager;
  Stubborn stubborn;
  ASSERT_TRUE(manager.Start(&Stubborn::Body, &stubborn));
  EXPECT_FALSE(manager.StopWithTimeout(10));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stubborn.release = true;
  });
  Ticker ticker;
  ticker.manager = &manager;
  // Blocks for about 50 ms, until the releaser lets the old body return. The manager is then free
  // to run Ticker.
  ASSERT_TRUE(manager.Start(&Ticker::Body, &ticker));
  EXPECT_TRUE(stubborn.returned) << "the old thread was joined before the new one started";
  manager.Stop();
  releaser.join();
}

TEST(PlatformThreadManagerTest, ABodyThatThrowsIsLoggedAndItsThreadEnds) {
  struct Case {
    const char* name;
    int (*body)(void*);
    const char* line;
  };
  const Case kCases[] = {
      {"standard exception", [](void*) -> int { throw std::runtime_error("broken tick"); },
       "threw exception: broken tick"},
      {"anything else", [](void*) -> int { throw 5; }, "threw unknown exception"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared before the manager, so it is destroyed after it and still captures whatever the
    // thread logs on its way out.
    mox::logger::testing::LogCapture capture;
    PlatformThreadManager manager;
    ASSERT_TRUE(manager.Start(c.body, nullptr));
    EXPECT_TRUE(manager.running()) << "the flag stays for the owner's stop";
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& r : capture.records()) {
        if (r.text == c.line) return true;
      }
      return false;
    }));
    manager.Stop();
    for (const auto& r : capture.records()) {
      if (r.text != c.line) continue;
      EXPECT_EQ(4, r.level);
      EXPECT_EQ("PlatformThreadManager", r.file);
      EXPECT_EQ("PlatformThreadManager::StaticThreadProcedure", r.function);
      EXPECT_EQ("Mediacore", r.category);
    }
  }
}

TEST(PlatformThreadManagerTest, PriorityIsSetWithOneLogLine) {
  mox::logger::testing::LogCapture capture;
  // A thread of its own takes the lower priority, so the test runner's thread keeps its own.
  std::thread worker([] { SetCurrentThreadPriority(ThreadPriority::kBelowNormal); });
  worker.join();
  int lines = 0;
  for (const auto& r : capture.records()) {
    if (r.function == "SetCurrentThreadPriority") ++lines;
  }
  EXPECT_EQ(1, lines);
}

TEST(ThreadNameTest, KeepsTheFullNameAndGivesTheSystemFifteenBytes) {
  struct Case {
    const char* name;
    const char* given;
    const char* system;
  };
  // Linux holds 15 bytes and a terminating null. "Outgoing Audio " is exactly 15, its last space
  // included. In the third name "Wiedergabe Ton" is 14 bytes and the two-byte "ö" would fill bytes
  // 15 and 16, so the cut falls back to 14.
  const Case kCases[] = {
      {"short name", "Sound", "Sound"},
      {"cut at fifteen bytes", "Outgoing Audio Processor", "Outgoing Audio "},
      {"never inside a UTF-8 sequence", "Wiedergabe Tonö x", "Wiedergabe Ton"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string stored, system;
    std::thread named([&] {
      SetCurrentThreadName(c.given, CurrentSystemThreadId());
      stored = GetCurrentThreadName();
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
      system = buffer;
    });
    named.join();
    EXPECT_EQ(c.given, stored);
    EXPECT_EQ(c.system, system);
  }
}

TEST(ThreadNameTest, WithoutAnIdTheNameIsOnlyStored) {
  std::string stored, system;
  std::thread named([&] {
    // A marker: with id 0 the system name must still be "before" at the end.
    pthread_setname_np(pthread_self(), "before");
    SetCurrentThreadName("Playback ProcessorThreadProc", 0);
    stored = GetCurrentThreadName();
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    system = buffer;
    SetCurrentThreadName(nullptr, 0);
    // A name that was not cleared is reported by overwriting stored, which then fails the
    // comparison after the join.
    if (!GetCurrentThreadName().empty()) stored = "not cleared";
  });
  named.join();
  EXPECT_EQ("Playback ProcessorThreadProc", stored);
  EXPECT_EQ("before", system);
}

}  // namespace
