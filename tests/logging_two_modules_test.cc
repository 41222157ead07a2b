// Two modules in one process log through the one logger into a real file.
#include <gtest/gtest.h>
#include <regex.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logger/logmessage.h"
#include "tests/support/second_logging_module.h"

namespace {

// A file that cannot be opened gives no lines, so the count check in the test catches it.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Whether all of |text| matches the POSIX extended expression |pattern|.
bool FullMatch(const std::string& text, const std::string& pattern) {
  regex_t re;
  // regexec finds a match anywhere in the text, so the anchors are what make it cover the whole
  // line. A pattern that does not compile counts as no match.
  if (regcomp(&re, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool match = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return match;
}

TEST(LoggingTwoModulesTest, BothModulesWriteTheSameFileInTheLineFormat) {
  const std::string path = testing::TempDir() + "/MoxDesktop.log";
  {
    // The stream lives in this block so that it is flushed and closed before ReadLines opens the
    // path. Truncating drops lines of an earlier run, which would upset the count of three.
    std::ofstream file(path, std::ios::trunc);
    mox::logger::LoggerInterface& logger = mox::logger::get();
    logger.AddStream(&file);
    logger.SetStreamLevel(2).SetShowTime(true).SetShowCategory(true);

    MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "from the program";
    second_module::LogFromSecondModule(7);
    // The example line: an assertion from ".\base\helpers", line 120.
    {
      // The expected line keeps only "helpers" of this path and leaves out the function name.
      mox::logger::LogMessage m(".\\base\\helpers", 120, "p2p::CreateRandomString",
                                mox::logger::LEVEL_ERROR, "NetStack");
      m.stream() << "ASSERTION FAILED!: (s_initrandom)";
    }
    MOX_LOG("TovoApp", mox::logger::LEVEL_VERBOSE) << "below the file level";

    // The logger holds a pointer to the local stream, so it must let go before the block destroys
    // it.
    logger.RemoveStream(&file);
    logger.SetStreamLevel(mox::logger::LEVEL_OFF).SetShowTime(false).SetShowCategory(false);
  }
  std::vector<std::string> lines = ReadLines(path);
  // Fatal, because lines[0] to lines[2] are read below.
  ASSERT_EQ(3u, lines.size());
  const std::string time =
      R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} [0-9]{4} )";
  EXPECT_TRUE(FullMatch(lines[0], time + R"(Info: \[TovoApp\] from the program)")) << lines[0];
  // The source line number is left open, so edits to the second module do not break the test.
  EXPECT_TRUE(FullMatch(lines[1], time + R"(Warning: \[SecondModule\] Warning\(second_logging_module\.cc:[0-9]+\): from the second module 7)"))
      << lines[1];
  EXPECT_TRUE(FullMatch(lines[2], time + R"(Error: \[NetStack\] Error\(helpers:120\): ASSERTION FAILED!: \(s_initrandom\))"))
      << lines[2];
}

}  // namespace
