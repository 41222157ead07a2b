// The contract between MoxLogger and every module that logs: levels, the
// abstract message record, the record that each client compiles into itself,
// listeners and the abstract logger. MoxLogger exports only mox::logger::get.
// The virtual slot order of each interface is fixed: modules built apart call
// through it.
#ifndef LOGGER_LOGGERINTERFACE_H_
#define LOGGER_LOGGERINTERFACE_H_

#include <atomic>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "logger/messagetextstream.h"

#if defined(MOXLOGGER_BUILD)
#define MOXLOGGER_EXPORT __attribute__((visibility("default")))
#else
#define MOXLOGGER_EXPORT
#endif

namespace mox {
namespace logger {

// Levels are plain ints. A message passes a threshold when its level is at
// least the threshold; 5 is "off" and no message has it; 6 has a name but is
// never enabled.
enum {
  LEVEL_SENSITIVE = 0,
  LEVEL_VERBOSE = 1,
  LEVEL_INFO = 2,
  LEVEL_WARNING = 3,
  LEVEL_ERROR = 4,
  LEVEL_OFF = 5,
  LEVEL_DEBUG = 6,
};

// The name printed in log lines; "<unknown>" for 5 and any unnamed number.
inline const char* LevelName(int level) {
  switch (level) {
    case LEVEL_SENSITIVE: return "Sensitive";
    case LEVEL_VERBOSE: return "Verbose";
    case LEVEL_INFO: return "Info";
    case LEVEL_WARNING: return "Warning";
    case LEVEL_ERROR: return "Error";
    case LEVEL_DEBUG: return "Debug";
    default: return "<unknown>";
  }
}

// One log message as it crosses a library boundary. Owned by the log site
// (a stack object); the logger copies it only when it keeps it.
struct LogMessageInterface {
  virtual ~LogMessageInterface() {}
  virtual int64_t GetTime() const = 0;
  virtual uint16_t GetMilliseconds() const = 0;
  virtual const char* GetFile() const = 0;
  virtual int GetLine() const = 0;
  virtual const char* GetFunction() const = 0;
  virtual int GetLevel() const = 0;
  virtual const char* GetCategory() const = 0;  // May be null.
  virtual std::string GetText() const = 0;      // Ends in a newline.
  virtual bool ForceTime() const = 0;
  virtual bool ForceCategory() const = 0;
  virtual bool ForceLocation() const = 0;
  virtual bool ForceConsole() const = 0;
  virtual bool ForceStream() const = 0;
  virtual bool IsContinuation() const = 0;
  // Appends the text to |out|; a record that holds its text in a buffer
  // spares the copy GetText makes.
  virtual void AppendText(std::string* out) const { out->append(GetText()); }
};

// The concrete record each module compiles from this header. The three
// strings are pointers, not copies: log sites pass literals that live as long
// as the module.
class LogMessageData : public LogMessageInterface {
 public:
  LogMessageData(int64_t time, uint16_t milliseconds, const char* file,
                 int line, const char* function, int level,
                 const char* category)
      : stream_(MessageStreamStock::Take()), time_(time), milliseconds_(milliseconds),
        file_(file), line_(line), function_(function), level_(level), category_(category) {}
  ~LogMessageData() override { MessageStreamStock::Give(stream_); }

  explicit LogMessageData(const LogMessageInterface& other)
      : stream_(MessageStreamStock::Take()), time_(other.GetTime()),
        milliseconds_(other.GetMilliseconds()),
        file_(other.GetFile()), line_(other.GetLine()),
        function_(other.GetFunction()), level_(other.GetLevel()),
        category_(other.GetCategory()),
        forceCategory_(other.ForceCategory()),
        forceLocation_(other.ForceLocation()), forceTime_(other.ForceTime()),
        forceConsole_(other.ForceConsole()), forceStream_(other.ForceStream()),
        continuation_(other.IsContinuation()) {
    *stream_ << other.GetText();
  }

  LogMessageData(const LogMessageData& other)
      : LogMessageData(static_cast<const LogMessageInterface&>(other)) {}
  LogMessageData& operator=(const LogMessageData&) = delete;

  int64_t GetTime() const override { return time_; }
  uint16_t GetMilliseconds() const override { return milliseconds_; }
  const char* GetFile() const override { return file_; }
  int GetLine() const override { return line_; }
  const char* GetFunction() const override { return function_; }
  int GetLevel() const override { return level_; }
  const char* GetCategory() const override { return category_; }
  std::string GetText() const override { return stream_->str(); }
  void AppendText(std::string* out) const override { stream_->AppendTo(out); }
  bool ForceTime() const override { return forceTime_; }
  bool ForceCategory() const override { return forceCategory_; }
  bool ForceLocation() const override { return forceLocation_; }
  bool ForceConsole() const override { return forceConsole_; }
  bool ForceStream() const override { return forceStream_; }
  bool IsContinuation() const override { return continuation_; }

  LogMessageData& SetForceTime(bool on) { forceTime_ = on; return *this; }
  LogMessageData& SetForceCategory(bool on) { forceCategory_ = on; return *this; }
  LogMessageData& SetForceLocation(bool on) { forceLocation_ = on; return *this; }
  LogMessageData& SetForceConsole(bool on) { forceConsole_ = on; return *this; }
  LogMessageData& SetForceStream(bool on) { forceStream_ = on; return *this; }
  LogMessageData& SetContinuation(bool on) { continuation_ = on; return *this; }

  MessageTextStream& stream() { return *stream_; }

 protected:
  void SetTime(int64_t time, uint16_t milliseconds) {
    time_ = time;
    milliseconds_ = milliseconds;
  }

 private:
  MessageTextStream* stream_;  // From the thread's stock; given back at the end.
  int64_t time_;
  uint16_t milliseconds_;
  const char* file_;
  int line_;
  const char* function_;
  int level_;
  const char* category_;
  bool forceCategory_ = false;
  bool forceLocation_ = false;
  bool forceTime_ = false;
  bool forceConsole_ = false;
  bool forceStream_ = false;
  bool continuation_ = false;
};

// Receives every message that the logger dispatches at or above the
// listener level. Owned by whoever registers it; removed before it dies.
class LogListener {
 public:
  virtual ~LogListener() {}
  virtual void OnLogMessage(const LogMessageInterface& message) = 0;
  virtual void OnLoggerDestroyed() = 0;
};

// The process-wide logger. Every log site reads the three thresholds without
// a lock, while a setter may run on another thread: they are atomic words
// (relaxed: a message just after a change may still go by the old one).
// minimumLevel is always the smaller of the other two.
struct LoggerInterface {
  LoggerInterface() : minimumLevel(LEVEL_OFF), consoleLevel(LEVEL_OFF), streamLevel(LEVEL_OFF) {}
  virtual ~LoggerInterface() {}

  virtual std::string FormatMessage(const LogMessageInterface& message) = 0;
  virtual void Log(const LogMessageInterface& message) = 0;
  virtual bool IsLevelEnabled(int level) = 0;
  virtual void AddStream(std::ostream* stream) = 0;
  virtual void RemoveStream(std::ostream* stream) = 0;
  virtual void AddListener(LogListener* listener) = 0;
  virtual void RemoveListener(LogListener* listener) = 0;
  virtual int GetLocationLevel() = 0;
  virtual LoggerInterface& SetLocationLevel(int level) = 0;
  virtual bool GetAuxFlag() = 0;
  virtual LoggerInterface& SetAuxFlag(bool on) = 0;
  virtual bool GetShowTime() = 0;
  virtual LoggerInterface& SetShowTime(bool on) = 0;
  virtual bool GetShowFunction() = 0;
  virtual LoggerInterface& SetShowFunction(bool on) = 0;
  virtual bool GetShowCategory() = 0;
  virtual LoggerInterface& SetShowCategory(bool on) = 0;
  virtual int64_t GetCurrentTime(uint16_t* millisecondsOut) = 0;
  virtual std::string FormatTimeWithMilliseconds(int64_t time, uint16_t milliseconds) = 0;
  virtual std::string FormatTime(int64_t time) = 0;
  virtual LoggerInterface* Self() = 0;
  virtual LoggerInterface& SetConsoleLevel(int level) = 0;
  virtual int GetConsoleLevel() = 0;
  virtual LoggerInterface& SetConsoleToDebugger(bool on) = 0;
  virtual bool GetConsoleToDebugger() = 0;
  virtual LoggerInterface& SetStreamLevel(int level) = 0;
  virtual int GetStreamLevel() = 0;
  virtual int GetMinimumLevel() = 0;
  virtual LoggerInterface& SetAuxFlag2(bool on) = 0;
  virtual bool GetAuxFlag2() = 0;
  virtual void SetHold(bool on) = 0;
  virtual bool GetHold() = 0;
  virtual void FlushHeld() = 0;
  // Listeners receive only messages at or above this level (default Verbose),
  // so that Sensitive text does not reach every listener.
  virtual LoggerInterface& SetListenerLevel(int level) = 0;
  virtual int GetListenerLevel() = 0;

 protected:
  std::atomic<int> minimumLevel;
  std::atomic<int> consoleLevel;
  std::atomic<int> streamLevel;
};

// The one logger of the process, created on the first call and never freed.
MOXLOGGER_EXPORT LoggerInterface& get();

}  // namespace logger
}  // namespace mox

#endif  // LOGGER_LOGGERINTERFACE_H_
