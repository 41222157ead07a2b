// The log statement the log-file benchmarks write, and the very line the
// logger makes of it, for the fwrite+fflush reference to write alike.
#ifndef LOGGER_TESTING_BENCHLINE_H_
#define LOGGER_TESTING_BENCHLINE_H_

#include <sstream>
#include <string>

#include "logger/logmessage.h"

namespace mox {
namespace logger {
namespace testing {

inline void LogBenchStatement(int n) {
  MOX_LOG("NetStack", LEVEL_INFO) << "Thread::Run: message " << n << " handled";
}

// Turns on the stream level with time and category, as the program's log
// file has them, and returns the line one statement makes.
inline std::string StartBenchLogging() {
  LoggerInterface& logger = get();
  logger.SetStreamLevel(LEVEL_INFO).SetShowCategory(true).SetShowTime(true);
  std::ostringstream sample;
  logger.AddStream(&sample);
  LogBenchStatement(12345);
  logger.RemoveStream(&sample);
  return sample.str();
}

inline void StopBenchLogging() { get().SetStreamLevel(LEVEL_OFF).SetShowTime(false); }

}  // namespace testing
}  // namespace logger
}  // namespace mox

#endif  // LOGGER_TESTING_BENCHLINE_H_
