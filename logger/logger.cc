#include "logger/logger.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

namespace mox {
namespace logger {

namespace {

std::string BaseName(const char* file) {
  if (!file) return std::string();
  const char* slash = std::strrchr(file, '/');
  const char* back = std::strrchr(file, '\\');
  const char* last = slash > back ? slash : back;
  return last ? std::string(last + 1) : std::string(file);
}

std::string CategoryText(const LogMessageInterface& m) {
  const char* category = m.GetCategory();
  return category ? "[" + std::string(category) + "] " : std::string("[UNKNOWN] ");
}

// Writes all of |text| to standard error, retrying short writes.
bool WriteAllToStderr(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Logger::Logger() {}

Logger::~Logger() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (LogListener* listener : listeners_) listener->OnLoggerDestroyed();
  listeners_.clear();
  streams_.clear();
  held_.clear();
}

bool Logger::IsLevelEnabled(int level) {
  return static_cast<unsigned>(level) <= LEVEL_ERROR && level >= minimumLevel;
}

LoggerInterface& Logger::SetConsoleLevel(int level) {
  consoleLevel = level;
  minimumLevel = std::min(level, streamLevel);
  return *this;
}

LoggerInterface& Logger::SetStreamLevel(int level) {
  streamLevel = level;
  minimumLevel = std::min(level, consoleLevel);
  return *this;
}

void Logger::AddStream(std::ostream* stream) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  streams_.push_back(stream);
}

void Logger::RemoveStream(std::ostream* stream) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = std::find(streams_.begin(), streams_.end(), stream);
  if (it != streams_.end()) streams_.erase(it);
}

void Logger::AddListener(LogListener* listener) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  listeners_.push_back(listener);
}

void Logger::RemoveListener(LogListener* listener) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

int64_t Logger::GetCurrentTime(uint16_t* millisecondsOut) {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  if (millisecondsOut) *millisecondsOut = static_cast<uint16_t>(tv.tv_usec / 1000);
  return static_cast<int64_t>(tv.tv_sec);
}

std::string Logger::FormatTime(int64_t time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!::localtime_r(&t, &local)) return std::string(24, '?');
  char buf[64];
  // The fixed form of asctime, spelled out so that the locale never changes it.
  std::snprintf(buf, sizeof(buf), "%s %s %2d %02d:%02d:%02d %04d",
                kDays[local.tm_wday % 7], kMonths[local.tm_mon % 12], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return buf;
}

std::string Logger::FormatTimeWithMilliseconds(int64_t time, uint16_t milliseconds) {
  std::string text = FormatTime(time);
  char ms[8];
  std::snprintf(ms, sizeof(ms), ".%03u", static_cast<unsigned>(milliseconds % 1000));
  if (text.size() >= 19) text.insert(19, ms);
  return text;
}

bool Logger::LocationShown(const LogMessageInterface& m) const {
  return m.GetLevel() >= locationLevel_ || m.ForceLocation();
}

std::string Logger::FormatMessage(const LogMessageInterface& m) {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (streams_.empty()) return std::string();
  }
  if (m.IsContinuation()) return "\t" + m.GetText();
  std::string line;
  if (showTime_ || m.ForceTime())
    line += FormatTimeWithMilliseconds(m.GetTime(), m.GetMilliseconds()) + " ";
  const char* level = LevelName(m.GetLevel());
  line += level;
  line += ": ";
  if (showCategory_ || m.ForceCategory()) line += CategoryText(m);
  if (LocationShown(m)) {
    line += level;
    line += "(" + BaseName(m.GetFile()) + ":" + std::to_string(m.GetLine());
    if (showFunction_) line += std::string(" in function ") + (m.GetFunction() ? m.GetFunction() : "");
    line += "): ";
  }
  line += m.GetText();
  return line;
}

bool Logger::DebuggerAttached() {
  if (debuggerAttached_ < 0) {
    debuggerAttached_ = 0;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
      if (key == "TracerPid:") {
        long pid = 0;
        status >> pid;
        debuggerAttached_ = pid != 0 ? 1 : 0;
        break;
      }
    }
  }
  return debuggerAttached_ == 1;
}

std::string Logger::FormatConsoleLine(const LogMessageInterface& m) {
  if (m.IsContinuation()) return "\t" + m.GetText();
  const bool debugger = DebuggerAttached();
  const bool location = LocationShown(m);
  const char* level = LevelName(m.GetLevel());
  std::string line;
  if (debugger && location) {
    // The form a debugger turns into a link to the source line.
    line += std::string(m.GetFile() ? m.GetFile() : "") + " (" + std::to_string(m.GetLine()) +
            ") : " + level + " ";
    if (showFunction_)
      line += std::string(" in function ") + (m.GetFunction() ? m.GetFunction() : "") + ":\n\t";
  }
  if (showTime_ || m.ForceTime())
    line += FormatTimeWithMilliseconds(m.GetTime(), m.GetMilliseconds()) + " ";
  if (showCategory_ || m.ForceCategory()) line += CategoryText(m);
  if (!debugger && location) {
    line += level;
    line += "(" + BaseName(m.GetFile()) + ":" + std::to_string(m.GetLine());
    if (showFunction_) line += std::string(" in function ") + (m.GetFunction() ? m.GetFunction() : "");
    line += "): ";
  }
  line += m.GetText();
  return line;
}

void Logger::WriteConsole(const LogMessageInterface& m) {
  // Linux has no debugger output channel: a debugger reads the standard error
  // descriptor, so both preferences end there; std::cerr is the last resort.
  std::string line = FormatConsoleLine(m);
  if (!WriteAllToStderr(line)) {
    std::cerr << line;
    std::cerr.flush();
  }
}

void Logger::WriteStreams(const LogMessageInterface& m) {
  std::string line = FormatMessage(m);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (std::ostream* stream : streams_) {
    try {
      *stream << line;
      stream->flush();
    } catch (...) {
      // A stream that throws is treated as a failed one below.
    }
    if (stream->fail() || stream->bad()) {
      std::cerr << "Unable to log to stream (file invalid?)" << std::endl;
    }
  }
}

void Logger::NotifyListeners(const LogMessageInterface& m) {
  if (m.GetLevel() < listenerLevel_) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (LogListener* listener : listeners_) {
    try {
      listener->OnLogMessage(m);
    } catch (...) {
      // A listener's failure must not reach the log site.
    }
  }
}

void Logger::Dispatch(const LogMessageInterface& m) {
  const int level = m.GetLevel();
  if (level >= consoleLevel || m.ForceConsole()) WriteConsole(m);
  NotifyListeners(m);
  if (level >= streamLevel || m.ForceStream()) WriteStreams(m);
}

void Logger::Log(const LogMessageInterface& m) {
  try {
    if (hold_) {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      held_.emplace_back(m);
      return;
    }
    Dispatch(m);
  } catch (...) {
    // Out of memory while formatting: the message is lost, the caller goes on.
  }
}

void Logger::SetHold(bool on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  hold_ = on;
  if (!on) FlushHeld();
}

void Logger::FlushHeld() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  while (!held_.empty()) {
    Dispatch(held_.front());
    held_.pop_front();
  }
}

LoggerInterface& get() {
  // Built once even when the first calls come from several threads at once
  // (a new runtime thread names itself in the log while its creator logs);
  // never freed.
  static Logger* const logger = new Logger();
  return *logger;
}

}  // namespace logger
}  // namespace mox
