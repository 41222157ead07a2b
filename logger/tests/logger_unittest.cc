/*
 * Exercises the logger from the outside: threads, thresholds, line shapes, stream failures, held
 * messages, listeners and the console. Most tests make a Logger on the stack, attach string
 * streams or a recording listener, hand it messages from one helper and compare the exact text
 * that comes out. A new Logger starts with its stream and console thresholds off, so a test that
 * expects output sets a level, forces the stream or calls the formatter directly. Log statements
 * go to the process logger of get(), which outlives a test, so the test that changes its settings
 * turns them back at its end.
 */
#include "logger/logger.h"
#include "logger/logmessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mox {
namespace logger {
namespace {

// Builds the plain record instead of a LogMessage, whose destructor would send it to the process
// logger. That destructor also adds the final newline, so here the caller's text must bring its
// own. The default file name holds both kinds of separator.
LogMessageData Message(int level, const char* file = "a/b\\c", int line = 12,
                       const char* category = "NetStack", const char* text = "hello\n") {
  LogMessageData m(0, 42, file, line, "netbase::Foo", level, category);
  m.stream() << text;
  return m;
}

// Keeps the texts without a lock, so only one thread at a time may log to a logger it listens to.
// It must outlive that logger or be removed first, because the logger's end writes to it too.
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
  // The smaller of 2 and 4 decides: 2 passes and 1 does not.
  EXPECT_EQ(2, logger.GetMinimumLevel());
  EXPECT_TRUE(logger.IsLevelEnabled(2));
  EXPECT_FALSE(logger.IsLevelEnabled(1));
  logger.SetConsoleLevel(0).SetStreamLevel(0);
  // With both thresholds at 0, levels 5 and 6 lie above the minimum and still must be disabled, so
  // a bare "level >= minimum" would not pass. The enabled range here is bounded on both sides.
  EXPECT_FALSE(logger.IsLevelEnabled(5));
  EXPECT_FALSE(logger.IsLevelEnabled(6));
  EXPECT_FALSE(logger.IsLevelEnabled(-1));
  EXPECT_TRUE(logger.IsLevelEnabled(0));
}

// A test's log capture lowers the thresholds while threads of earlier tests
// still log; under ThreadSanitizer this shows any unguarded word. Two setters
// racing each other must still leave the minimum at the smaller threshold.
TEST(LoggerTest, ThresholdsAndSwitchesChangeWhileOtherThreadsLog) {
  Logger logger;
  std::ostringstream out;
  logger.AddStream(&out);
  RecordingListener listener;
  logger.AddListener(&listener);
  constexpr int kRounds = 2000;
  // Holds the three threads back until all exist, so that their loops overlap instead of running
  // one after the other.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      // Below Error, which the console threshold lets through at times.
      LogMessageData m = Message(i % 4);
      logger.Log(m);
      logger.IsLevelEnabled(i % 4);
    }
  });
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      logger.SetConsoleLevel(LEVEL_OFF - i % 2).SetShowFunction(i % 2 == 0);
      logger.SetListenerLevel(i % 5).SetShowTime(i % 3 == 0);
    }
  });
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) logger.SetStreamLevel(i % 5).SetShowCategory(i % 2 == 1);
  });
  go.store(true);
  for (std::thread& t : threads) t.join();
  // Each threshold has one writing thread, so its last value is fixed: round 1999 leaves the
  // stream at 1999 % 5 = 4 and the console at LEVEL_OFF - 1. The minimum depends on both, and a
  // setter that worked from an outdated value of the other threshold would leave it wrong.
  EXPECT_EQ(std::min(logger.GetConsoleLevel(), logger.GetStreamLevel()),
            logger.GetMinimumLevel());
  // The listener was declared after the logger and is destroyed before it, so it must be taken out
  // here, or the logger's end would call a dead object.
  logger.RemoveListener(&listener);
  logger.RemoveStream(&out);
}

TEST(LoggerTest, SettersChainOnTheSameLogger) {
  Logger logger;
  LoggerInterface& same = logger.SetStreamLevel(1).SetShowTime(true);
  // The setters return the interface; Self() shows that the chain ended on the same object and not
  // on a copy.
  EXPECT_EQ(&logger, same.Self());
  EXPECT_EQ(1, logger.GetStreamLevel());
  EXPECT_TRUE(logger.GetShowTime());
  EXPECT_TRUE(logger.GetAuxFlag());
  EXPECT_FALSE(logger.GetAuxFlag2());
}

TEST(LoggerTest, FormatMessageIsEmptyWithoutStreams) {
  Logger logger;
  logger.SetStreamLevel(0);
  // Level 4 passes the stream threshold of 0, so the empty result comes from having no stream
  // attached.
  EXPECT_EQ("", logger.FormatMessage(Message(4)));
}

TEST(LoggerTest, StreamAndConsoleLineShapes) {
  struct Case {
    const char* name;
    int level;
    const char* file;
    bool showFunction;
    bool showCategory;
    const char* category;
    bool continuation;
    std::string expected;  // The stream's line.
    std::string console;   // The console's line (no debugger attached).
  };
  // Both separators end a directory: "a/b\c" and "a\b/c" each shrink to "c". The location shows at
  // levels 3, 4 and 5 but not at 2, with the location level left at its default. A continuation
  // replaces the whole head with one tab, even at level 4 with function and category switched on.
  const Case kCases[] = {
      {"error shows location twice", 4, "a/b\\c", false, false, "NetStack", false,
       "Error: Error(c:12): hello\n", "Error(c:12): hello\n"},
      {"info hides location", 2, "a/b\\c", false, false, "NetStack", false, "Info: hello\n",
       "hello\n"},
      {"function shown", 3, "a\\b/c", true, false, "NetStack", false,
       "Warning: Warning(c:12 in function netbase::Foo): hello\n",
       "Warning(c:12 in function netbase::Foo): hello\n"},
      {"category shown", 2, "c", false, true, "NetStack", false, "Info: [NetStack] hello\n",
       "[NetStack] hello\n"},
      {"null category", 2, "c", false, true, nullptr, false, "Info: [UNKNOWN] hello\n",
       "[UNKNOWN] hello\n"},
      {"continuation has no header", 4, "c", true, true, "NetStack", true, "\thello\n",
       "\thello\n"},
      {"unknown level", 5, "c", false, false, "NetStack", false,
       "<unknown>: <unknown>(c:12): hello\n", "<unknown>(c:12): hello\n"},
  };
  for (const Case& c : kCases) {
    // A new logger for each case keeps one case's switches out of the next.
    Logger logger;
    std::ostringstream out;
    // Without a stream FormatMessage would return an empty string. The stream level can stay off,
    // since formatting does not look at it.
    logger.AddStream(&out);
    logger.SetShowFunction(c.showFunction).SetShowCategory(c.showCategory);
    LogMessageData m = Message(c.level, c.file, 12, c.category);
    m.SetContinuation(c.continuation);
    EXPECT_EQ(c.expected, logger.FormatMessage(m)) << c.name;
    EXPECT_EQ(c.console, logger.FormatConsoleLine(m)) << c.name;
  }
}

TEST(LoggerTest, TimeFormatHasMillisecondsAfterTheSeconds) {
  Logger logger;
  // The expected texts are in UTC, so the zone must not come from the machine; tzset makes the C
  // library read the new value. The setting stays in force for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2025-08-14 20:19:31 UTC.
  const int64_t t = 1755202771;
  EXPECT_EQ("Thu Aug 14 20:19:31 2025", logger.FormatTime(t));
  EXPECT_EQ("Thu Aug 14 20:19:31.042 2025", logger.FormatTimeWithMilliseconds(t, 42));
  // The milliseconds are padded to three digits: 7 becomes ".007", not ".7".
  EXPECT_EQ("Thu Aug 14 20:19:31.007 2025", logger.FormatTimeWithMilliseconds(t, 7));
  EXPECT_EQ("Thu Aug 14 20:19:31.999 2025", logger.FormatTimeWithMilliseconds(t, 999));
  // A day of one digit is padded with a blank, which gives two spaces after "Sep".
  EXPECT_EQ("Mon Sep  1 00:00:00 2025", logger.FormatTime(1756684800));
}

TEST(LoggerTest, StreamLinesWithTimesAndLongHeadsAreWrittenWhole) {
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t t = 1755202771;  // 2025-08-14 20:19:31 UTC.
  // The long names are spelled out whole in the expected lines, so any cut in the head shows. Both
  // strings must outlive kCases, which keeps pointers into them.
  const std::string longCategory(300, 'c');
  const std::string longFile = "dir/" + std::string(400, 'f') + ".cc";
  struct Case {
    const char* name;
    int level;
    const char* file;
    int line;
    const char* category;
    int64_t time;
    uint16_t milliseconds;
    std::string expected;
  };
  // The cases run in order on one thread. If formatted time were carried over from the first case,
  // the second would show :31 instead of :32.
  const Case kCases[] = {
      {"time with milliseconds", 2, "a/b.cc", 12, "NetStack", t, 7,
       "Thu Aug 14 20:19:31.007 2025 Info: [NetStack] hello\n"},
      {"the next second", 2, "a/b.cc", 12, "NetStack", t + 1, 999,
       "Thu Aug 14 20:19:32.999 2025 Info: [NetStack] hello\n"},
      {"a category longer than a head's buffer", 2, "a/b.cc", 12, longCategory.c_str(), t, 42,
       "Thu Aug 14 20:19:31.042 2025 Info: [" + longCategory + "] hello\n"},
      {"a file name longer than a head's buffer", 4, longFile.c_str(), 12, "NetStack", t, 0,
       "Thu Aug 14 20:19:31.000 2025 Error: [NetStack] Error(" + std::string(400, 'f') +
           ".cc:12): hello\n"},
      {"a negative line number", 4, "x.cc", -5, "NetStack", t, 1,
       "Thu Aug 14 20:19:31.001 2025 Error: [NetStack] Error(x.cc:-5): hello\n"},
  };
  for (const Case& c : kCases) {
    Logger logger;
    std::ostringstream out;
    logger.AddStream(&out);
    logger.SetShowTime(true).SetShowCategory(true).SetStreamLevel(0);
    // Built directly, because Message fixes the time at 0.
    LogMessageData m(c.time, c.milliseconds, c.file, c.line, "netbase::Foo", c.level, c.category);
    m.stream() << "hello\n";
    logger.Log(m);
    EXPECT_EQ(c.expected, out.str()) << c.name;
  }
}

TEST(LoggerTest, ForceStreamWritesBelowTheStreamLevel) {
  Logger logger;
  std::ostringstream out;
  logger.AddStream(&out);
  LogMessageData m = Message(2);
  logger.Log(m);
  EXPECT_EQ("", out.str());
  // The same record is logged again, so the flag alone makes the difference while the stream level
  // stays off.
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
  // Takes out one of the two entries, so the next message adds a single line: two and one make
  // three.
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
  // Logged twice to show that a failed stream stays attached and is reported for each message.
  logger.Log(Message(2));
  logger.Log(Message(2));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("Unable to log to stream (file invalid?)\nUnable to log to stream (file invalid?)\n", err);
  EXPECT_EQ("Info: hello\nInfo: hello\n", good.str());
}

// Logs a line when it is destroyed, at its thread's exit.
struct LogsAtThreadExit {
  Logger* logger = nullptr;
  ~LogsAtThreadExit() {
    if (!logger) return;
    LogMessageData m = Message(2, "x.cc", 1, "NetStack", "at exit\n");
    logger->Log(m);
  }
};

TEST(LoggerTest, ALineLoggedAtItsThreadsExitIsWrittenWhole) {
  Logger logger;
  std::ostringstream out;
  logger.AddStream(&out);
  logger.SetStreamLevel(0).SetShowTime(true);
  // The thread's thread_local objects are destroyed before join returns, so the line logged at
  // exit is already in the stream when it is read.
  std::thread([&] {
    // Made before the thread's first line, so destroyed after what the
    // logger keeps for the thread.
    static thread_local LogsAtThreadExit atExit;
    atExit.logger = &logger;
    LogMessageData m = Message(2);
    logger.Log(m);
  }).join();
  logger.SetShowTime(false);
  // Each line is "Www Mmm dd hh:mm:ss.mmm yyyy Info: " and its text.
  std::istringstream lines(out.str());
  const char* const kTexts[] = {"hello", "at exit"};
  for (const char* expected : kTexts) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << out.str();
    // "Thu Aug 14 20:19:31" fills columns 0 to 18, ".mmm yyyy" runs to column 27, and " Info: "
    // starts at 28. The date itself is not compared, so the time zone does not matter.
    ASSERT_GT(line.size(), 28u) << line;
    EXPECT_EQ('.', line[19]) << line;
    EXPECT_EQ(std::string(" Info: ") + expected, line.substr(28)) << line;
  }
}

// A buffer that refuses every byte, so its stream fails on the first write.
class RefusingBuffer : public std::streambuf {
 protected:
  // The buffer has no put area, so the first byte of any write ends up here and is refused.
  int overflow(int) override { return traits_type::eof(); }
};

TEST(LoggerTest, StreamThatThrowsDoesNotReachTheLogSite) {
  Logger logger;
  RefusingBuffer buffer;
  std::ostream throwing(&buffer);
  // With this mask a failed write throws instead of only setting a bit. The stream is still good
  // at this point, so the throw happens inside Log.
  throwing.exceptions(std::ios::badbit | std::ios::failbit);
  logger.SetStreamLevel(0);
  logger.AddStream(&throwing);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(logger.Log(Message(2)));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("Unable to log to stream"));
}

// A buffer that logs a line of its own the first time it is written to.
class LoggingBuffer : public std::stringbuf {
 public:
  explicit LoggingBuffer(Logger* logger) : logger_(logger) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!logged_) {
      // Must be set before the call below: the inner line is written to this same buffer and
      // re-enters this method, which would otherwise log again without end.
      logged_ = true;
      logger_->Log(Message(2, "a/b\\c", 12, "NetStack",
                           "a long inner line that needs a buffer of its own, longer than the "
                           "outer one, so that sharing one would move it\n"));
    }
    return std::stringbuf::xsputn(s, n);
  }

 private:
  Logger* logger_;
  bool logged_ = false;
};

TEST(LoggerTest, AStreamThatLogsWhileItWritesLeavesTheOuterLineWhole) {
  Logger logger;
  LoggingBuffer buffer(&logger);
  std::ostream logging(&buffer);
  std::ostringstream second;
  logger.SetStreamLevel(0);
  logger.AddStream(&logging);
  logger.AddStream(&second);
  logger.Log(Message(2, "a/b\\c", 12, "NetStack", "outer\n"));
  const std::string inner =
      "Info: a long inner line that needs a buffer of its own, longer than the outer one, so "
      "that sharing one would move it\n";
  // The outer line's bytes are appended only after the inner Log call returns, and that call has
  // by then written to both streams. So the inner line comes first in each, and Log has to bear
  // being called again on its own thread.
  EXPECT_EQ(inner + "Info: outer\n", buffer.str());
  EXPECT_EQ(inner + "Info: outer\n", second.str());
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
  // The thresholds change only after the messages were logged: at 2, "one" of level 1 is dropped
  // on release. A location level of 5 keeps "Error(c:1): " out of the third line.
  logger.SetLocationLevel(5).SetStreamLevel(2);
  logger.SetHold(false);
  EXPECT_FALSE(logger.GetHold());
  EXPECT_EQ("Info: two\nError: three\n", out.str());
}

// A log statement as every module writes one: its message, and the function
// name that message cuts out of the signature, live on this stack frame only.
__attribute__((noinline)) int LogFromASite() {
  // The return shares the statement's line so that __LINE__ gives the very number the message
  // records.
  MOX_LOG("NetStack", LEVEL_ERROR) << "kept while held"; return __LINE__;
}

// Reuses the stack and the heap that the site's message had.
__attribute__((noinline)) void OverwriteWhatTheSiteLeft() {
  // The volatile keeps the compiler from dropping writes that nothing reads.
  volatile char stack[4096];
  for (size_t i = 0; i < sizeof(stack); ++i) stack[i] = 'x';
  std::vector<std::string> heap;
  // At 48 characters the strings are too long for the in-object buffer of the common standard
  // libraries, so each takes heap memory.
  for (int i = 0; i < 16; ++i) heap.emplace_back(48, 'x');
}

TEST(LoggerTest, HeldMessageOfALogSiteKeepsItsTextsUntilTheFlush) {
  LoggerInterface& logger = get();
  std::ostringstream out;
  logger.AddStream(&out);
  logger.SetStreamLevel(LEVEL_ERROR).SetShowFunction(true);
  logger.SetHold(true);
  const int line = LogFromASite();
  OverwriteWhatTheSiteLeft();
  EXPECT_EQ("", out.str());
  // Writes the held message while the hold is still on. The site's frame is long gone, so its text
  // and function name must come from storage that outlived the statement.
  logger.FlushHeld();
  logger.SetHold(false);
  logger.SetShowFunction(false).SetStreamLevel(LEVEL_OFF);
  logger.RemoveStream(&out);
  // GCC's signature "int mox::logger::{anonymous}::LogFromASite()" loses its return type at the
  // space and its parameter list at the parenthesis.
  EXPECT_EQ("Error: Error(logger_unittest.cc:" + std::to_string(line) +
                " in function mox::logger::{anonymous}::LogFromASite): kept while held\n",
            out.str());
}

TEST(LoggerTest, ListenersGetMessagesAtOrAboveTheirLevelOnly) {
  // Declared outside the block so that it outlives the logger and can be asked afterwards whether
  // it was told of the end.
  RecordingListener listener;
  {
    Logger logger;
    logger.AddListener(&listener);
    logger.Log(Message(0, "c", 1, "X", "secret\n"));
    logger.Log(Message(1, "c", 1, "X", "trace\n"));
    // Until here a new logger's listener threshold lets level 1 through but not 0. From here on 2
    // is dropped and 4 passes, while the stream and console stay off throughout.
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
    // Level 4 carries its location, level 2 is bare text and level 1 falls below the threshold.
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
