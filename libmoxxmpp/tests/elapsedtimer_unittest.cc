// The stopwatch on a clock the test moves: the monotonic time measures, the
// wall clock only dates the start.
#include "libmoxxmpp/elapsedtimer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace mox {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

class MovedClock : public ElapsedTimer::Clock {
 public:
  std::chrono::steady_clock::time_point Monotonic() override { return mono; }
  std::chrono::system_clock::time_point Utc() override { return utc; }
  std::chrono::steady_clock::time_point mono{seconds(1000)};
  // 2027-01-01 05:39:09 UTC, a Friday.
  std::chrono::system_clock::time_point utc{seconds(1798781949)};
};

TEST(ElapsedTimerTest, MeasuresWhileRunningAndHoldsWhenStopped) {
  MovedClock clock;
  ElapsedTimer timer(&clock);
  EXPECT_FALSE(timer.IsRunning());
  clock.mono += seconds(5);
  EXPECT_EQ(microseconds(0), timer.Elapsed());
  timer.Restart();
  EXPECT_TRUE(timer.IsRunning());
  clock.mono += microseconds(2500001);
  EXPECT_EQ(microseconds(2500001), timer.Elapsed());
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  clock.mono += seconds(60);
  EXPECT_EQ(microseconds(2500001), timer.Elapsed());
  timer.Restart();
  EXPECT_EQ(microseconds(0), timer.Elapsed());
}

TEST(ElapsedTimerTest, AWallClockSetBackOrForwardChangesNothingMeasured) {
  struct Case {
    const char* name;
    std::chrono::system_clock::duration jump;
  } const kCases[] = {{"set back an hour", -std::chrono::hours(1)},
                      {"set forward a day", std::chrono::hours(24)}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MovedClock clock;
    ElapsedTimer timer(&clock);
    timer.Restart();
    clock.utc += c.jump;
    clock.mono += seconds(3);
    EXPECT_EQ(microseconds(3000000), timer.Elapsed());
    EXPECT_EQ(9, timer.GetStartTime().tm_sec);
  }
}

TEST(ElapsedTimerTest, StartTimeIsTheUtcCalendarTimeOfTheRestart) {
  MovedClock clock;
  ElapsedTimer timer(&clock);
  clock.utc += seconds(60);
  timer.Restart();
  const std::tm t = timer.GetStartTime();
  EXPECT_EQ(127, t.tm_year);
  EXPECT_EQ(0, t.tm_mon);
  EXPECT_EQ(1, t.tm_mday);
  EXPECT_EQ(5, t.tm_wday);
  EXPECT_EQ(0, t.tm_yday);
  EXPECT_EQ(5, t.tm_hour);
  EXPECT_EQ(40, t.tm_min);
  EXPECT_EQ(9, t.tm_sec);
  EXPECT_EQ(-1, t.tm_isdst);
}

TEST(ElapsedTimerTest, TheSystemClockRuns) {
  ElapsedTimer timer;
  timer.Restart();
  EXPECT_GE(timer.Elapsed().count(), 0);
  EXPECT_TRUE(timer.IsRunning());
}

// A timer started while the statics go (a channel made on a media thread
// when a library calls exit()): the system clock is still there. The exit
// handler is registered before the clock's first use, so it runs after the
// clock would have been destroyed; a fresh process, where nothing used it.
void StartATimerOnTheWayOut() {
  ElapsedTimer late;
  late.Restart();
  _exit(late.Elapsed().count() >= 0 ? 3 : 4);
}

TEST(ElapsedTimerTest, TheSystemClockOutlivesTheStaticsOnTheWayOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(StartATimerOnTheWayOut);
        ElapsedTimer first;
        first.Restart();
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace mox
