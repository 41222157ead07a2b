#include "libmoxxmpp/bitratecalculator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "logger/testing/logcapture.h"
#include "net/base/thread.h"

namespace mox {
namespace {

TEST(HistoryTest, AverageOfTheRing) {
  struct Case {
    const char* name;
    size_t capacity;
    std::vector<int> samples;
    int average;
    size_t size;
  };
  const Case kCases[] = {
      {"empty", 5, {}, 0, 0},
      {"truncated", 5, {1, 2}, 1, 2},
      {"negative truncates toward zero", 5, {-1, -2}, -1, 2},
      {"a sixth sample drops the oldest", 5, {100, 1, 2, 3, 4, 5}, 3, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    History<int32_t> h(c.capacity);
    for (int s : c.samples) h.Add(s);
    EXPECT_EQ(c.average, h.Average());
    EXPECT_EQ(c.size, h.Size());
    EXPECT_EQ(static_cast<int>(c.samples.size()), h.SamplesSinceClear());
    EXPECT_EQ(c.capacity, h.Capacity());
  }
  History<unsigned long> big(10);
  for (int i = 0; i < 10; ++i) big.Add(0xFFFFFFFFul);
  EXPECT_EQ(0xFFFFFFFFul, big.Average());  // The sum does not overflow.
  big.Clear();
  EXPECT_EQ(0ul, big.Average());
  EXPECT_EQ(0, big.SamplesSinceClear());
}

// A runtime thread of the test's own whose timers run on a clock the test
// moves: each step advances it and serves every message that is due.
class ClockedThread {
 public:
  struct Clock : netbase::MessageClock {
    uint32_t Now() override { return now.load(); }
    std::atomic<uint32_t> now{0xFFFFF000u};  // Close to the wrap of the tick.
  };

  // Runs |body| on an OS thread whose runtime thread uses the clock.
  void Run(const std::function<void(ClockedThread*)>& body) {
    std::thread t([&] {
      netbase::AutoThread thread;
      thread.set_clock(&clock_);
      thread_ = &thread;
      body(this);
      thread_ = nullptr;
    });
    t.join();
  }
  // Moves the clock by |ms| and serves what became due.
  void Advance(uint32_t ms) {
    clock_.now.fetch_add(ms);
    netbase::Message msg;
    while (thread_->Get(&msg, 0)) thread_->Dispatch(&msg);
  }
  netbase::Thread* thread() { return thread_; }

 private:
  Clock clock_;
  netbase::Thread* thread_ = nullptr;
};

TEST(BitrateCalculatorTest, AveragesTheLastTenSeconds) {
  ClockedThread clocked;
  clocked.Run([](ClockedThread* t) {
    BitrateCalculator calc;
    calc.Start();
    EXPECT_TRUE(calc.running());
    EXPECT_EQ(0ul, calc.Average());
    for (uint32_t second = 1; second <= 12; ++second) {
      calc.AddBytes(100 * second);
      EXPECT_EQ(100 * second * (second + 1) / 2, calc.TotalBytes());  // Open second included.
      t->Advance(999);
      EXPECT_EQ(static_cast<int>(second - 1), calc.SamplesSinceClear()) << second;
      t->Advance(1);
      EXPECT_EQ(static_cast<int>(second), calc.SamplesSinceClear()) << second;
    }
    EXPECT_EQ(750ul, calc.Average());  // (300 + ... + 1200) / 10
    EXPECT_EQ(7800u, calc.TotalBytes());
    calc.Reset();
    EXPECT_EQ(0u, calc.TotalBytes());
    EXPECT_EQ(0ul, calc.Average());
    t->Advance(1000);  // The timer survived the reset.
    EXPECT_EQ(1, calc.SamplesSinceClear());
  });
}

TEST(BitrateCalculatorTest, StartAndStop) {
  ClockedThread clocked;
  clocked.Run([](ClockedThread* t) {
    BitrateCalculator calc;
    calc.Stop();  // Stopped already: nothing happens.
    EXPECT_FALSE(calc.running());
    calc.Start();
    calc.AddBytes(50);
    t->Advance(500);
    calc.Start();  // Restarts the period and clears the counts.
    EXPECT_EQ(0u, calc.TotalBytes());
    t->Advance(500);
    EXPECT_EQ(0, calc.SamplesSinceClear());  // The first timer went with the restart.
    t->Advance(500);
    EXPECT_EQ(1, calc.SamplesSinceClear());  // Exactly one timer is pending.
    t->Advance(1000);
    EXPECT_EQ(2, calc.SamplesSinceClear());
    calc.AddBytes(10);
    calc.Stop();
    EXPECT_FALSE(calc.running());
    t->Advance(5000);
    EXPECT_EQ(2, calc.SamplesSinceClear());
    EXPECT_EQ(10u, calc.TotalBytes());
  });
}

TEST(BitrateCalculatorTest, StartOffTheRuntimeIsLogged) {
  mox::logger::testing::LogCapture capture;
  std::thread t([] {
    BitrateCalculator calc;
    calc.Start();
    EXPECT_FALSE(calc.running());
  });
  t.join();
  EXPECT_TRUE(capture.Has("ASSERTION FAILED!: (netbase::Thread::Current())", 4));
}

// Additions from other threads while the timer ticks: every byte is counted
// once.
TEST(BitrateCalculatorTest, AdditionsDuringTicksAreCountedOnce) {
  ClockedThread clocked;
  clocked.Run([](ClockedThread* t) {
    BitrateCalculator calc;
    calc.Start();
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    uint32_t added = 0;
    // Adds until the timer has ticked three times, so that additions and
    // ticks overlap however the two threads are scheduled.
    std::thread adder([&] {
      while (added < 200000 || ticks < 3) {
        calc.AddBytes(1);
        ++added;
      }
      stop = true;
    });
    while (!stop) {
      t->Advance(1000);
      ++ticks;
    }
    adder.join();
    EXPECT_EQ(added, calc.TotalBytes());
    t->Advance(1000);
    EXPECT_EQ(added, calc.TotalBytes());
    EXPECT_GE(ticks, 3);
  });
}

// The one test at real speed: the timer of a started runtime thread ticks
// about once a second.
TEST(BitrateCalculatorTest, TicksEverySecondOnARealThread) {
  netbase::Thread thread(nullptr, "Bitrate");
  ASSERT_TRUE(thread.Start());
  BitrateCalculator calc;
  struct StartHandler : netbase::MessageHandler {
    BitrateCalculator* calc;
    void OnMessage(netbase::Message* msg) override { calc->Start(); }
  } starter;
  starter.calc = &calc;
  const auto begin = std::chrono::steady_clock::now();
  thread.Send(&starter);
  calc.AddBytes(4000);
  const auto deadline = begin + std::chrono::seconds(10);
  while (calc.SamplesSinceClear() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(2, calc.SamplesSinceClear());
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_EQ(2000ul, calc.Average());  // 4000 and 0 bytes.
  struct StopHandler : netbase::MessageHandler {
    BitrateCalculator* calc;
    void OnMessage(netbase::Message* msg) override { calc->Stop(); }
  } stopper;
  stopper.calc = &calc;
  thread.Send(&stopper);
  thread.Stop();
}

}  // namespace
}  // namespace mox
