/*
 * Checks that RunGuarded catches what its work throws, logs it once and returns false, so the
 * caller goes on. The guard depth must return to its earlier value on both paths. A signal is
 * different: it passes through the guard to the handler the program installed.
 */
#include "mediacore/sehguard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "logger/testing/logcapture.h"

namespace {

TEST(MediacoreSehGuardTest, ExceptionsAreLoggedAndTheCallerGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> work;
    bool ok;
    const char* logged;  // Null for nothing.
  } const kCases[] = {
      {"no exception", [] {}, true, nullptr},
      {"a standard exception", [] { throw std::runtime_error("camera gone"); }, false,
       "threw exception: camera gone"},
      {"anything else", [] { throw 42; }, false, "threw unknown exception"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::logger::testing::LogCapture capture;
    EXPECT_EQ(c.ok, RunGuarded("Test", 7, "Test::Work", c.work));
    EXPECT_EQ(0, mox::Win32_SEH_Handler::Depth()) << "the guard ended";
    if (c.logged) {
      ASSERT_EQ(1u, capture.records().size());
      const auto r = capture.records()[0];
      EXPECT_EQ(c.logged, r.text);
      EXPECT_EQ(4, r.level);
      EXPECT_EQ("Mediacore", r.category);
      EXPECT_EQ("Test::Work", r.function);
    } else {
      EXPECT_TRUE(capture.records().empty());
    }
  }
}

TEST(MediacoreSehGuardTest, GuardsNestPerThread) {
  EXPECT_EQ(0, mox::Win32_SEH_Handler::Depth());
  // Brings this thread's depth to 1. RunGuarded adds its own guard, giving 2 inside the work and 1
  // again afterwards.
  mox::Win32_SEH_Handler outer;
  RunGuarded("Test", 1, "f", [] { EXPECT_EQ(2, mox::Win32_SEH_Handler::Depth()); });
  EXPECT_EQ(1, mox::Win32_SEH_Handler::Depth());
}

// A hardware fault inside a guard is no exception: it reaches the
// program's own fault handler, which ends the process.
void ProgramFaultHandler(int) {
  static const char kText[] = "program's handler\n";
  (void)!write(2, kText, sizeof kText - 1);
  // _exit may be called from a signal handler, which exit may not. Status 42 tells this ending
  // from the _exit(0) after the guard.
  _exit(42);
}

// The block runs in a child process, so the handler and the exit do not touch the test program.
TEST(MediacoreSehGuardDeathTest, ASegmentationFaultReachesTheProgramsHandler) {
  EXPECT_EXIT(
      {
        struct sigaction action = {};
        action.sa_handler = &ProgramFaultHandler;
        sigaction(SIGSEGV, &action, nullptr);
        RunGuarded("Test", 1, "f", [] { raise(SIGSEGV); });
        _exit(0);  // Not reached.
      },
      ::testing::ExitedWithCode(42), "program's handler");
}

}  // namespace
