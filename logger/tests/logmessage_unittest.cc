#include "logger/logmessage.h"

#include <gtest/gtest.h>

namespace mox {
namespace logger {
namespace {

TEST(LogMessageTest, QualifiedFunctionNameCutsSignatures) {
  struct Case {
    const char* pretty;
    const char* expected;
  };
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
  m.SetForceTime(true).SetForceConsole(true).SetContinuation(true);
  m.stream() << "text";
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

}  // namespace
}  // namespace logger
}  // namespace mox
