#include "logger/logger.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>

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

void AppendCategory(const LogMessageInterface& m, std::string* out) {
  const char* category = m.GetCategory();
  if (!category) {
    out->append("[UNKNOWN] ");
    return;
  }
  out->push_back('[');
  out->append(category);
  out->append("] ");
}

std::string CategoryText(const LogMessageInterface& m) {
  std::string text;
  AppendCategory(m, &text);
  return text;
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

namespace {

// The texts a held message owns; a base of it, so that they exist before the
// record that points into them.
struct OwnedTexts {
  explicit OwnedTexts(const LogMessageInterface& m)
      : file(Copy(m.GetFile())), function(Copy(m.GetFunction())), category(Copy(m.GetCategory())),
        has_file(m.GetFile() != nullptr), has_function(m.GetFunction() != nullptr),
        has_category(m.GetCategory() != nullptr) {}
  static std::string Copy(const char* text) { return text ? std::string(text) : std::string(); }

  const std::string file, function, category;
  const bool has_file, has_function, has_category;  // The log site's null stays null.
};

}  // namespace

class Logger::HeldMessage : private OwnedTexts, public LogMessageData {
 public:
  explicit HeldMessage(const LogMessageInterface& m)
      : OwnedTexts(m),
        LogMessageData(m.GetTime(), m.GetMilliseconds(), has_file ? file.c_str() : nullptr,
                       m.GetLine(), has_function ? function.c_str() : nullptr, m.GetLevel(),
                       has_category ? category.c_str() : nullptr) {
    SetForceTime(m.ForceTime()).SetForceCategory(m.ForceCategory());
    SetForceLocation(m.ForceLocation()).SetForceConsole(m.ForceConsole());
    SetForceStream(m.ForceStream()).SetContinuation(m.IsContinuation());
    stream() << m.GetText();
  }
  // A copy would point into the texts of the original.
  HeldMessage(const HeldMessage&) = delete;
};

Logger::Logger() {}

Logger::~Logger() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (LogListener* listener : listeners_) listener->OnLoggerDestroyed();
  listeners_.clear();
  has_listeners_.store(false, std::memory_order_release);
  streams_.clear();
  held_.clear();
}

bool Logger::IsLevelEnabled(int level) {
  return static_cast<unsigned>(level) <= LEVEL_ERROR && level >= minimumLevel;
}

// The two setters take the lock so that two of them on two threads cannot
// leave the minimum above one of the thresholds it must follow.
LoggerInterface& Logger::SetConsoleLevel(int level) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  consoleLevel.store(level, std::memory_order_relaxed);
  minimumLevel.store(std::min(level, streamLevel.load(std::memory_order_relaxed)),
                     std::memory_order_relaxed);
  return *this;
}

LoggerInterface& Logger::SetStreamLevel(int level) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  streamLevel.store(level, std::memory_order_relaxed);
  minimumLevel.store(std::min(level, consoleLevel.load(std::memory_order_relaxed)),
                     std::memory_order_relaxed);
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
  has_listeners_.store(true, std::memory_order_release);
}

void Logger::RemoveListener(LogListener* listener) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
  has_listeners_.store(!listeners_.empty(), std::memory_order_release);
}

int64_t Logger::GetCurrentTime(uint16_t* millisecondsOut) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (millisecondsOut) *millisecondsOut = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return static_cast<int64_t>(now.tv_sec);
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
  std::string text;
  AppendTimeWithMilliseconds(time, milliseconds, &text);
  return text;
}

// MoxLogger is loaded with the program, never opened later, so its
// per-thread values can sit in the thread's static block: reaching them
// then costs one load instead of a call into the dynamic loader per line.
#define MOXLOGGER_THREAD_VALUE static thread_local __attribute__((tls_model("initial-exec")))

// What one thread keeps between the lines it writes: a log writes many lines
// a second, and a line mostly repeats the one before it. Kept per thread, so
// that threads logging at once share no lock for it.
struct Logger::ThreadLines {
  // The thread's own; once it is destroyed (lines logged during the
  // thread's exit), a new one that |own| keeps for the caller.
  static ThreadLines* KeptOr(std::unique_ptr<ThreadLines>* own);

  // Brings second_text up to |time|.
  void FormatSecond(Logger* logger, int64_t time) {
    if (has_second && second == time) return;
    const std::string text = logger->FormatTime(time);
    if (text.size() >= 19) {
      second_text.assign(text, 0, 19);
      second_text.append(".000");
      second_text.append(text, 19, std::string::npos);
      millisecondsAt = 20;
    } else {
      second_text = text;
      millisecondsAt = std::string::npos;
    }
    second = time;
    has_second = true;
  }

  // The local time of |second| with a place for the milliseconds after the
  // seconds ("Thu Dec 31 12:12:22.000 2026"); millisecondsAt is where the
  // three digits go, or npos when the text has no place for them.
  bool has_second = false;
  int64_t second = 0;
  std::string second_text;
  size_t millisecondsAt = std::string::npos;

  std::string line;  // The line being written; keeps its capacity.
  int depth = 0;     // Lines being written on this thread (a stream may log).

  static bool& Gone() {
    MOXLOGGER_THREAD_VALUE bool gone = false;
    return gone;
  }
};

Logger::ThreadLines* Logger::ThreadLines::KeptOr(std::unique_ptr<ThreadLines>* own) {
  struct Holder {
    ~Holder() { Gone() = true; }
    ThreadLines lines;
  };
  if (Gone()) {
    own->reset(new ThreadLines);
    return own->get();
  }
  MOXLOGGER_THREAD_VALUE Holder holder;
  return &holder.lines;
}

namespace {

void PutMilliseconds(uint16_t milliseconds, char* at) {
  const unsigned ms = static_cast<unsigned>(milliseconds % 1000);
  at[0] = static_cast<char>('0' + ms / 100);
  at[1] = static_cast<char>('0' + ms / 10 % 10);
  at[2] = static_cast<char>('0' + ms % 10);
}

// Writes a line's head into a fixed buffer. A head that does not fit (a very
// long category or file name) is only measured, to be written again into one
// of the size it needs.
class HeadWriter {
 public:
  HeadWriter(char* buffer, size_t room) : buffer_(buffer), room_(room) {}
  void Put(const char* text, size_t size) {
    if (size_ + size <= room_) std::memcpy(buffer_ + size_, text, size);
    size_ += size;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(char c) { Put(&c, 1); }
  void PutDecimal(int value) {
    char digits[16];
    char* const end = digits + sizeof(digits);
    char* p = end;
    unsigned u = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (value < 0) *--p = '-';
    Put(p, static_cast<size_t>(end - p));
  }
  void PutTime(const std::string& text, size_t millisecondsAt, uint16_t milliseconds) {
    const size_t at = size_;
    Put(text.data(), text.size());
    if (millisecondsAt != std::string::npos && size_ <= room_) {
      PutMilliseconds(milliseconds, buffer_ + at + millisecondsAt);
    }
  }
  size_t size() const { return size_; }

 private:
  char* const buffer_;
  const size_t room_;
  size_t size_ = 0;
};

const char* BaseNameOf(const char* file) {
  const char* slash = std::strrchr(file, '/');
  const char* back = std::strrchr(file, '\\');
  const char* last = slash > back ? slash : back;
  return last ? last + 1 : file;
}

}  // namespace

void Logger::AppendTimeWithMilliseconds(int64_t time, uint16_t milliseconds, std::string* out) {
  std::unique_ptr<ThreadLines> own;
  ThreadLines* lines = ThreadLines::KeptOr(&own);
  lines->FormatSecond(this, time);
  const size_t at = out->size();
  out->append(lines->second_text);
  if (lines->millisecondsAt != std::string::npos) {
    PutMilliseconds(milliseconds, &(*out)[at + lines->millisecondsAt]);
  }
}

bool Logger::LocationShown(const LogMessageInterface& m) const {
  return m.GetLevel() >= locationLevel_ || m.ForceLocation();
}

std::string Logger::FormatMessage(const LogMessageInterface& m) {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (streams_.empty()) return std::string();
  }
  std::string line;
  line.reserve(160);
  AppendStreamLine(m, &line);
  return line;
}

void Logger::AppendStreamLine(const LogMessageInterface& m, std::string* out) {
  std::unique_ptr<ThreadLines> own;
  ThreadLines* lines = ThreadLines::KeptOr(&own);
  AppendLine(m, lines, out);
}

size_t Logger::WriteHead(const LogMessageInterface& m, ThreadLines* lines, char* buffer,
                         size_t room) {
  HeadWriter head(buffer, room);
  if (showTime_ || m.ForceTime()) {
    lines->FormatSecond(this, m.GetTime());
    head.PutTime(lines->second_text, lines->millisecondsAt, m.GetMilliseconds());
    head.Put(' ');
  }
  const char* level = LevelName(m.GetLevel());
  head.Put(level);
  head.Put(": ", 2);
  if (showCategory_ || m.ForceCategory()) {
    const char* category = m.GetCategory();
    if (category) {
      head.Put('[');
      head.Put(category);
      head.Put("] ", 2);
    } else {
      head.Put("[UNKNOWN] ");
    }
  }
  if (LocationShown(m)) {
    head.Put(level);
    head.Put('(');
    if (m.GetFile()) head.Put(BaseNameOf(m.GetFile()));
    head.Put(':');
    head.PutDecimal(m.GetLine());
    if (showFunction_) {
      head.Put(" in function ");
      if (m.GetFunction()) head.Put(m.GetFunction());
    }
    head.Put("): ", 3);
  }
  return head.size();
}

void Logger::AppendLine(const LogMessageInterface& m, ThreadLines* lines, std::string* out) {
  if (m.IsContinuation()) {
    out->push_back('\t');
    m.AppendText(out);
    return;
  }
  // The head is written once into a buffer on the stack and appended whole.
  char buffer[256];
  const size_t size = WriteHead(m, lines, buffer, sizeof(buffer));
  if (size <= sizeof(buffer)) {
    out->append(buffer, size);
  } else {
    std::string head(size, '\0');
    WriteHead(m, lines, &head[0], size);
    out->append(head);
  }
  m.AppendText(out);
}

bool Logger::DebuggerAttached() {
  int attached = debuggerAttached_.load(std::memory_order_relaxed);
  if (attached < 0) {
    attached = 0;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
      if (key == "TracerPid:") {
        long pid = 0;
        status >> pid;
        attached = pid != 0 ? 1 : 0;
        break;
      }
    }
    debuggerAttached_.store(attached, std::memory_order_relaxed);
  }
  return attached == 1;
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
  // Each thread formats into a line of its own that keeps its capacity, and
  // the line goes to each stream's buffer directly: a log written line by
  // line is otherwise mostly allocation and stream bookkeeping.
  // A stream that logs while it writes gets a line of its own.
  std::unique_ptr<ThreadLines> own;
  ThreadLines* lines = ThreadLines::KeptOr(&own);
  std::string nested_line;
  std::string& line = lines->depth == 0 ? lines->line : nested_line;
  line.clear();
  struct Depth {
    explicit Depth(int* d) : d_(d) { ++*d_; }
    ~Depth() { --*d_; }
    int* d_;
  } in_write(&lines->depth);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (streams_.empty()) return;
  AppendLine(m, lines, &line);
  const std::streamsize size = static_cast<std::streamsize>(line.size());
  for (std::ostream* stream : streams_) {
    try {
      std::streambuf* buffer = stream->good() ? stream->rdbuf() : nullptr;
      if (!buffer || buffer->sputn(line.data(), size) != size || buffer->pubsync() == -1)
        stream->setstate(std::ios_base::badbit);
    } catch (...) {
      // A stream that throws is treated as a failed one below.
    }
    if (stream->fail() || stream->bad()) {
      std::cerr << "Unable to log to stream (file invalid?)" << std::endl;
    }
  }
}

void Logger::NotifyListeners(const LogMessageInterface& m) {
  if (m.GetLevel() < listenerLevel_ || !has_listeners_.load(std::memory_order_acquire)) return;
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
