/*
 * Tests three separate pieces of the logger: cutting a function signature down to its qualified
 * name, copying a message through its interface, and the log macro used as a single expression.
 * The first two work on plain values. The last sets levels on the logger that get() returns and
 * reads the results back from a LogCapture.
 */
#include "logger/logmessage.h"

#include <gtest/gtest.h>

#include "logger/testing/logcapture.h"

namespace mox {
namespace logger {
namespace {

TEST(LogMessageTest, QualifiedFunctionNameCutsSignatures) {
  struct Case {
    const char* pretty;
    const char* expected;
  };
  // Spaces and parentheses do not mark the cut by themselves. The fourth return type has a space
  // inside its template arguments, and operator() has a pair of parentheses that belongs to the
  // name.
  const Case kCases[] = {
      {"void netbase::Thread::Run(int)", "netbase::Thread::Run"},
      {"int main()", "main"},
      {"netbase::Thread::Thread()", "netbase::Thread::Thread"},
      {"std::vector<int, std::allocator<int> > f::g(std::pair<int, int>)", "f::g"},
      {"bool netbase::Foo::operator()(int) const", "netbase::Foo::operator()"},
      {"static void netbase::X::Y()", "netbase::X::Y"},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.expected, QualifiedFunctionName(c.pretty)) << c.pretty;
}

TEST(LogMessageTest, CopyKeepsEveryValue) {
  LogMessageData m(7, 8, "f", 9, "fn", 3, "Cat");
  // Only three of the five flags are set, so a copy that mixed up two flags or set them all would
  // fail below.
  m.SetForceTime(true).SetForceConsole(true).SetContinuation(true);
  m.stream() << "text";
  // The cast selects construction from any LogMessageInterface instead of LogMessageData's own
  // copy constructor.
  LogMessageData copy(static_cast<const LogMessageInterface&>(m));
  EXPECT_EQ(7, copy.GetTime());
  EXPECT_EQ(8, copy.GetMilliseconds());
  EXPECT_STREQ("f", copy.GetFile());
  EXPECT_EQ(9, copy.GetLine());
  EXPECT_STREQ("fn", copy.GetFunction());
  EXPECT_EQ(3, copy.GetLevel());
  EXPECT_STREQ("Cat", copy.GetCategory());
  EXPECT_EQ("text", copy.GetText());
  EXPECT_TRUE(copy.ForceTime());
  EXPECT_FALSE(copy.ForceCategory());
  EXPECT_FALSE(copy.ForceLocation());
  EXPECT_TRUE(copy.ForceConsole());
  EXPECT_FALSE(copy.ForceStream());
  EXPECT_TRUE(copy.IsContinuation());
}

// A log statement is one expression: in an unbraced if-else it is the
// if's whole branch, and a level that is off evaluates none of its operands.
TEST(LogMessageTest, AStatementIsOneExpressionThatFormatsNothingWhenOff) {
  testing::LogCapture log;
  get().SetStreamLevel(LEVEL_WARNING).SetListenerLevel(LEVEL_WARNING);
  int formatted = 0;
  // Counting calls shows whether the macro evaluated its operands.
  auto format = [&formatted] { return ++formatted; };
  struct Case {
    const char* name;
    bool condition;
    int level;
    int records;    // Logged by the statement.
    int formatted;  // Operands evaluated.
    bool elsed;     // The else branch ran.
  } const kCases[] = {
      {"taken, level on", true, LEVEL_ERROR, 1, 1, false},
      {"taken, level off", true, LEVEL_VERBOSE, 0, 0, false},
      {"not taken", false, LEVEL_ERROR, 0, 0, true},
  };
  for (const Case& c : kCases) {
    // Records pile up over the cases, so each case compares the growth and not the total.
    const size_t before = log.records().size();
    formatted = 0;
    bool elsed = false;
    // The branches stay unbraced on purpose: a macro that expanded to a bare if would capture this
    // else.
    if (c.condition)
      MOX_LOG("Test", c.level) << "value " << format();
    else
      elsed = true;
    EXPECT_EQ(c.records, static_cast<int>(log.records().size() - before)) << c.name;
    EXPECT_EQ(c.formatted, formatted) << c.name;
    EXPECT_EQ(c.elsed, elsed) << c.name;
  }
  // Only the first case logs, and its counter went from 0 to 1.
  EXPECT_EQ("value 1", log.records().back().text);
}

}  // namespace
}  // namespace logger
}  // namespace mox
