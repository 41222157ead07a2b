// Two modules in one process log through the one logger into a real file.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logger/logmessage.h"
#include "tests/support/second_logging_module.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(LoggingTwoModulesTest, BothModulesWriteTheSameFileInTheLineFormat) {
  const std::string path = testing::TempDir() + "/MoxDesktop.log";
  {
    std::ofstream file(path, std::ios::trunc);
    mox::logger::LoggerInterface& logger = mox::logger::get();
    logger.AddStream(&file);
    logger.SetStreamLevel(2).SetShowTime(true).SetShowCategory(true);

    MOX_LOG("TovoApp", mox::logger::LEVEL_INFO) << "from the program";
    second_module::LogFromSecondModule(7);
    // The example line: an assertion from ".\base\helpers", line 120.
    {
      mox::logger::LogMessage m(".\\base\\helpers", 120, "p2p::CreateRandomString",
                                mox::logger::LEVEL_ERROR, "NetStack");
      m.stream() << "ASSERTION FAILED!: (s_initrandom)";
    }
    MOX_LOG("TovoApp", mox::logger::LEVEL_VERBOSE) << "below the file level";

    logger.RemoveStream(&file);
    logger.SetStreamLevel(mox::logger::LEVEL_OFF).SetShowTime(false).SetShowCategory(false);
  }
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(3u, lines.size());
  const std::string time = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d\.\d{3} \d{4} )";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(time + R"(Info: \[TovoApp\] from the program)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(time + R"(Warning: \[SecondModule\] Warning\(second_logging_module\.cc:\d+\): from the second module 7)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(time + R"(Error: \[NetStack\] Error\(helpers:120\): ASSERTION FAILED!: \(s_initrandom\))")))
      << lines[2];
}

}  // namespace
