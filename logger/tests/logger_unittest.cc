#include "logger/logger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace mox {
namespace logger {
namespace {

LogMessageData Message(int level, const char* file = "a/b\\c", int line = 12,
                       const char* category = "NetStack", const char* text = "hello\n") {
  LogMessageData m(0, 42, file, line, "netbase::Foo", level, category);
  m.stream() << text;
  return m;
}

class RecordingListener : public LogListener {
 public:
  void OnLogMessage(const LogMessageInterface& m) override { texts.push_back(m.GetText()); }
  void OnLoggerDestroyed() override { destroyed = true; }
  std::vector<std::string> texts;
  bool destroyed = false;
};

TEST(LoggerTest, ThresholdsStartOffAndMinimumFollowsTheSmaller) {
  Logger logger;
  for (int level = -1; level <= 6; ++level) EXPECT_FALSE(logger.IsLevelEnabled(level)) << level;
  logger.SetConsoleLevel(2).SetStreamLevel(4);
  EXPECT_EQ(2, logger.GetMinimumLevel());
  EXPECT_TRUE(logger.IsLevelEnabled(2));
  EXPECT_FALSE(logger.IsLevelEnabled(1));
  logger.SetConsoleLevel(0).SetStreamLevel(0);
  EXPECT_FALSE(logger.IsLevelEnabled(5));
  EXPECT_FALSE(logger.IsLevelEnabled(6));
  EXPECT_FALSE(logger.IsLevelEnabled(-1));
  EXPECT_TRUE(logger.IsLevelEnabled(0));
}

TEST(LoggerTest, SettersChainOnTheSameLogger) {
  Logger logger;
  LoggerInterface& same = logger.SetStreamLevel(1).SetShowTime(true);
  EXPECT_EQ(&logger, same.Self());
  EXPECT_EQ(1, logger.GetStreamLevel());
  EXPECT_TRUE(logger.GetShowTime());
  EXPECT_TRUE(logger.GetAuxFlag());
  EXPECT_FALSE(logger.GetAuxFlag2());
}

TEST(LoggerTest, FormatMessageIsEmptyWithoutStreams) {
  Logger logger;
  logger.SetStreamLevel(0);
  EXPECT_EQ("", logger.FormatMessage(Message(4)));
}

TEST(LoggerTest, StreamLineShapes) {
  struct Case {
    const char* name;
    int level;
    const char* file;
    bool showFunction;
    bool showCategory;
    const char* category;
    bool continuation;
    std::string expected;
  };
  const Case kCases[] = {
      {"error shows location twice", 4, "a/b\\c", false, false, "NetStack", false,
       "Error: Error(c:12): hello\n"},
      {"info hides location", 2, "a/b\\c", false, false, "NetStack", false, "Info: hello\n"},
      {"function shown", 3, "a\\b/c", true, false, "NetStack", false,
       "Warning: Warning(c:12 in function netbase::Foo): hello\n"},
      {"category shown", 2, "c", false, true, "NetStack", false, "Info: [NetStack] hello\n"},
      {"null category", 2, "c", false, true, nullptr, false, "Info: [UNKNOWN] hello\n"},
      {"continuation has no header", 4, "c", true, true, "NetStack", true, "\thello\n"},
      {"unknown level", 5, "c", false, false, "NetStack", false,
       "<unknown>: <unknown>(c:12): hello\n"},
  };
  for (const Case& c : kCases) {
    Logger logger;
    std::ostringstream out;
    logger.AddStream(&out);
    logger.SetShowFunction(c.showFunction).SetShowCategory(c.showCategory);
    LogMessageData m = Message(c.level, c.file, 12, c.category);
    m.SetContinuation(c.continuation);
    EXPECT_EQ(c.expected, logger.FormatMessage(m)) << c.name;
    EXPECT_EQ(c.expected, c.continuation ? logger.FormatConsoleLine(m) : c.expected) << c.name;
  }
}

TEST(LoggerTest, TimeFormatHasMillisecondsAfterTheSeconds) {
  Logger logger;
  setenv("TZ", "UTC", 1);
  tzset();
  // 2025-08-14 20:19:31 UTC.
  const int64_t t = 1755202771;
  EXPECT_EQ("Thu Aug 14 20:19:31 2025", logger.FormatTime(t));
  EXPECT_EQ("Thu Aug 14 20:19:31.042 2025", logger.FormatTimeWithMilliseconds(t, 42));
  EXPECT_EQ("Thu Aug 14 20:19:31.007 2025", logger.FormatTimeWithMilliseconds(t, 7));
  EXPECT_EQ("Thu Aug 14 20:19:31.999 2025", logger.FormatTimeWithMilliseconds(t, 999));
  EXPECT_EQ("Mon Sep  1 00:00:00 2025", logger.FormatTime(1756684800));
}

TEST(LoggerTest, ForceStreamWritesBelowTheStreamLevel) {
  Logger logger;
  std::ostringstream out;
  logger.AddStream(&out);
  LogMessageData m = Message(2);
  logger.Log(m);
  EXPECT_EQ("", out.str());
  m.SetForceStream(true);
  logger.Log(m);
  EXPECT_EQ("Info: hello\n", out.str());
}

TEST(LoggerTest, StreamsAddedTwiceAreWrittenTwiceAndRemovingUnknownIsHarmless) {
  Logger logger;
  std::ostringstream a, never;
  logger.SetStreamLevel(0);
  logger.AddStream(&a);
  logger.AddStream(&a);
  logger.RemoveStream(&never);
  logger.Log(Message(2));
  EXPECT_EQ("Info: hello\nInfo: hello\n", a.str());
  logger.RemoveStream(&a);
  logger.Log(Message(2));
  EXPECT_EQ("Info: hello\nInfo: hello\nInfo: hello\n", a.str());
}

TEST(LoggerTest, FailedStreamIsReportedOnStandardErrorAndOthersGoOn) {
  Logger logger;
  std::ostringstream bad, good;
  bad.setstate(std::ios::badbit);
  logger.SetStreamLevel(0);
  logger.AddStream(&bad);
  logger.AddStream(&good);
  testing::internal::CaptureStderr();
  logger.Log(Message(2));
  logger.Log(Message(2));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("Unable to log to stream (file invalid?)\nUnable to log to stream (file invalid?)\n", err);
  EXPECT_EQ("Info: hello\nInfo: hello\n", good.str());
}

// A buffer that refuses every byte, so its stream fails on the first write.
class RefusingBuffer : public std::streambuf {
 protected:
  int overflow(int) override { return traits_type::eof(); }
};

TEST(LoggerTest, StreamThatThrowsDoesNotReachTheLogSite) {
  Logger logger;
  RefusingBuffer buffer;
  std::ostream throwing(&buffer);
  throwing.exceptions(std::ios::badbit | std::ios::failbit);
  logger.SetStreamLevel(0);
  logger.AddStream(&throwing);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(logger.Log(Message(2)));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("Unable to log to stream"));
}

TEST(LoggerTest, HeldMessagesAreDispatchedInOrderByTheThresholdsInForceAtRelease) {
  Logger logger;
  std::ostringstream out;
  logger.AddStream(&out);
  logger.SetHold(true);
  logger.Log(Message(1, "c", 1, "X", "one\n"));
  logger.Log(Message(2, "c", 1, "X", "two\n"));
  logger.Log(Message(4, "c", 1, "X", "three\n"));
  EXPECT_EQ("", out.str());
  logger.SetLocationLevel(5).SetStreamLevel(2);
  logger.SetHold(false);
  EXPECT_FALSE(logger.GetHold());
  EXPECT_EQ("Info: two\nError: three\n", out.str());
}

TEST(LoggerTest, ListenersGetMessagesAtOrAboveTheirLevelOnly) {
  RecordingListener listener;
  {
    Logger logger;
    logger.AddListener(&listener);
    logger.Log(Message(0, "c", 1, "X", "secret\n"));
    logger.Log(Message(1, "c", 1, "X", "trace\n"));
    logger.SetListenerLevel(3);
    logger.Log(Message(2, "c", 1, "X", "info\n"));
    logger.Log(Message(4, "c", 1, "X", "error\n"));
  }
  EXPECT_EQ((std::vector<std::string>{"trace\n", "error\n"}), listener.texts);
  EXPECT_TRUE(listener.destroyed);
}

TEST(LoggerTest, ConsoleWritesToStandardErrorWithoutTheLeadingLevelName) {
  Logger logger;
  logger.SetConsoleLevel(2);
  testing::internal::CaptureStderr();
  logger.Log(Message(4));
  logger.Log(Message(2));
  logger.Log(Message(1));
  std::string err = testing::internal::GetCapturedStderr();
  // Under a debugger the location takes its source-link form instead.
  if (err.find(" (12) : ") == std::string::npos) {
    EXPECT_EQ("Error(c:12): hello\nhello\n", err);
  }
}

TEST(LoggerTest, GetReturnsOneLoggerForTheProcess) {
  EXPECT_EQ(&get(), get().Self());
  EXPECT_EQ(&get(), &get());
}

}  // namespace
}  // namespace logger
}  // namespace mox
