/*
 * Checks that tick differences stay right when the 32-bit counter wraps, then that Time() follows
 * an injected tick source and moves forward by itself once the previous source is back.
 */
#include "net/base/timeutils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace netbase {
namespace {

uint32_t g_fakeTick = 0;
uint32_t FakeTicks() { return g_fakeTick; }

TEST(TimeUtilsTest, DifferenceAcrossTheWrap) {
  struct Case {
    const char* name;
    uint32_t later;
    uint32_t earlier;
    int32_t diff;
  };
  // 5 lies ten ticks after 0xFFFFFFFB: five up to the wrap to 0 and five past it.
  const Case kCases[] = {
      {"plain", 1500, 1000, 500},
      {"across the wrap", 5, 0xFFFFFFFBu, 10},
      {"backwards", 0, 10, -10},
      {"backwards across the wrap", 0xFFFFFFFBu, 5, -10},
      {"equal", 7, 7, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.diff, TimeDiff(c.later, c.earlier)) << c.name;
}

TEST(TimeUtilsTest, InjectedClockDrivesTimeAndTheRealOneMovesForward) {
  TickSource previous = SetTickSource(FakeTicks);
  g_fakeTick = 0xFFFFFFF0u;
  uint32_t before = Time();
  g_fakeTick += 0x20;  // Wraps.
  EXPECT_EQ(0x10u, Time());
  EXPECT_EQ(0x20, TimeDiff(Time(), before));
  // Must come before the wait below: on the fake source Time() would stay at 0x10 and the loop
  // would spin to its deadline.
  SetTickSource(previous);

  uint32_t start = Time();
  // Wait on the clock itself, with a deadline of the test's own.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (TimeDiff(Time(), start) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GE(TimeDiff(Time(), start), 2);
  EXPECT_EQ(StartTime(), StartTime());
  EXPECT_GE(TimeDiff(Time(), StartTime()), 0);
}

}  // namespace
}  // namespace netbase
