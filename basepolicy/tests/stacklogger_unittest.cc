#include "basepolicy/stacklogger.h"

#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "net/base/sehexception.h"

namespace mox {
namespace policy {
namespace {

// A walk that finds no frame at all.
class EmptyWalk : public StackLogger {
 protected:
  int CaptureFrames(void**, int) override { return 0; }
};

TEST(StackLoggerTest, NothingBeforeAWalk) {
  StackLogger logger;
  EXPECT_EQ("", logger.text());
}

TEST(StackLoggerTest, AWalkThatReportsNothingLeavesTheTextEmpty) {
  EmptyWalk logger;
  logger.ShowCallstack();
  EXPECT_EQ("", logger.text());
}

TEST(StackLoggerTest, EveryFrameIsATabbedLine) {
  StackLogger logger;
  logger.ShowCallstack();
  const std::string& text = logger.text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(0u, text.find("\t#0 ")) << text;
  EXPECT_EQ('\n', text.back());
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    EXPECT_EQ('\t', text[at]) << "line " << lines << " of\n" << text;
    ++lines;
  }
  // This test's frame, gtest's runner and main at least.
  EXPECT_GE(lines, 3u) << text;
  // The frames are those of this program.
  EXPECT_NE(std::string::npos, text.find("basepolicy_unittests")) << text;
}

TEST(StackLoggerTest, ASecondWalkAppends) {
  StackLogger logger;
  logger.ShowCallstack();
  std::string first = logger.text();
  logger.ShowCallstack();
  EXPECT_EQ(0u, logger.text().find(first));
  EXPECT_GT(logger.text().size(), first.size());
}

// The sanitizers would report the store themselves; the test wants the fault.
__attribute__((no_sanitize_address, no_sanitize_undefined, noinline)) void Store(
    volatile int* p) {
  *p = 1;
}

// A hook as the policy adds one to the runtime's fault filters: asked
// inside the fault handler, it collects the faulting thread's stack and
// claims nothing, so the runtime logs the fault and ends the process.
bool WriteStackOfFault(const SehFilterInfo* info) {
  StackLogger logger;
  logger.ShowCallstack(info->pointers ? info->pointers->ContextRecord : nullptr);
  std::string text = "Policy stack:\n" + logger.text();
  ssize_t written = write(STDERR_FILENO, text.data(), text.size());
  (void)written;
  return false;
}

TEST(StackLoggerDeathTest, WalksTheFaultingThreadInsideTheFaultHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SehFilterList::Instance().Add(WriteStackOfFault);
        Win32_SEH_Handler guard;
        Store(nullptr);
      },
      ::testing::ExitedWithCode(0xC0000005u & 0xFF),
      "Policy stack:\n\t#0 [^\n]*\n(\t#[0-9]+ [^\n]*\n)*\t#[0-9]+ [^\n]*basepolicy_unittests");
}

}  // namespace
}  // namespace policy
}  // namespace mox
