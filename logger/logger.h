// MoxLogger's one implementation of LoggerInterface. It decides by level and
// by a message's force flags where the message goes, formats it, and writes it
// to the console (standard error), to the registered streams and to the
// listeners, or holds it back until the hold is lifted.
// Any thread may log; one recursive lock serialises the lists, stream writes,
// listener calls and the held queue.
#ifndef LOGGER_LOGGER_H_
#define LOGGER_LOGGER_H_

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

#include "logger/loggerinterface.h"

namespace mox {
namespace logger {

class Logger : public LoggerInterface {
 public:
  Logger();
  ~Logger() override;

  std::string FormatMessage(const LogMessageInterface& message) override;
  void Log(const LogMessageInterface& message) override;
  bool IsLevelEnabled(int level) override;
  void AddStream(std::ostream* stream) override;
  void RemoveStream(std::ostream* stream) override;
  void AddListener(LogListener* listener) override;
  void RemoveListener(LogListener* listener) override;
  int GetLocationLevel() override { return locationLevel_; }
  LoggerInterface& SetLocationLevel(int level) override { locationLevel_ = level; return *this; }
  bool GetAuxFlag() override { return auxFlag_; }
  LoggerInterface& SetAuxFlag(bool on) override { auxFlag_ = on; return *this; }
  bool GetShowTime() override { return showTime_; }
  LoggerInterface& SetShowTime(bool on) override { showTime_ = on; return *this; }
  bool GetShowFunction() override { return showFunction_; }
  LoggerInterface& SetShowFunction(bool on) override { showFunction_ = on; return *this; }
  bool GetShowCategory() override { return showCategory_; }
  LoggerInterface& SetShowCategory(bool on) override { showCategory_ = on; return *this; }
  int64_t GetCurrentTime(uint16_t* millisecondsOut) override;
  std::string FormatTimeWithMilliseconds(int64_t time, uint16_t milliseconds) override;
  std::string FormatTime(int64_t time) override;
  LoggerInterface* Self() override { return this; }
  LoggerInterface& SetConsoleLevel(int level) override;
  int GetConsoleLevel() override { return consoleLevel; }
  LoggerInterface& SetConsoleToDebugger(bool on) override { consoleToDebugger_ = on; return *this; }
  bool GetConsoleToDebugger() override { return consoleToDebugger_; }
  LoggerInterface& SetStreamLevel(int level) override;
  int GetStreamLevel() override { return streamLevel; }
  int GetMinimumLevel() override { return minimumLevel; }
  LoggerInterface& SetAuxFlag2(bool on) override { auxFlag2_ = on; return *this; }
  bool GetAuxFlag2() override { return auxFlag2_; }
  void SetHold(bool on) override;
  bool GetHold() override { return hold_; }
  void FlushHeld() override;
  LoggerInterface& SetListenerLevel(int level) override { listenerLevel_ = level; return *this; }
  int GetListenerLevel() override { return listenerLevel_; }

  // The console line of |message|, as the console write would produce it.
  std::string FormatConsoleLine(const LogMessageInterface& message);
  // The line a registered stream receives, appended to |out|.
  void AppendStreamLine(const LogMessageInterface& message, std::string* out);
  // Appends what FormatTimeWithMilliseconds returns to |out|.
  void AppendTimeWithMilliseconds(int64_t time, uint16_t milliseconds, std::string* out);

 private:
  void Dispatch(const LogMessageInterface& message);
  void WriteConsole(const LogMessageInterface& message);
  void WriteStreams(const LogMessageInterface& message);
  void NotifyListeners(const LogMessageInterface& message);
  bool LocationShown(const LogMessageInterface& message) const;
  struct ThreadLines;
  // Appends the line a registered stream receives to |out|, with the
  // thread's kept texts |lines|.
  void AppendLine(const LogMessageInterface& message, ThreadLines* lines, std::string* out);
  // Writes the line's head (time, level, category, location) into |buffer|
  // while it fits in |room| bytes; returns the size it needs.
  size_t WriteHead(const LogMessageInterface& message, ThreadLines* lines, char* buffer,
                   size_t room);
  bool DebuggerAttached();

  int locationLevel_ = LEVEL_WARNING;
  bool auxFlag_ = true;
  bool showTime_ = false;
  bool showFunction_ = false;
  bool showCategory_ = false;
  bool consoleToDebugger_ = false;
  bool auxFlag2_ = false;
  bool hold_ = false;
  int listenerLevel_ = LEVEL_VERBOSE;
  int debuggerAttached_ = -1;  // -1 until the first console write asks.

  std::recursive_mutex lock_;  // Guards streams_, listeners_, held_ and stream output.
  std::vector<std::ostream*> streams_;     // Not owned; registration order.
  std::vector<LogListener*> listeners_;    // Not owned; registration order.
  std::atomic<bool> has_listeners_{false};  // Lets a line skip the lock when nobody listens.
  // A message kept while the hold is on. It owns copies of all its texts:
  // the log site's message, and the strings its pointers lead into (such as
  // the function name a LogMessage cuts out), are gone once Log returns.
  class HeldMessage;
  std::list<HeldMessage> held_;            // Oldest first.
};

}  // namespace logger
}  // namespace mox

#endif  // LOGGER_LOGGER_H_
