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
  int GetLocationLevel() override { return locationLevel_.load(std::memory_order_relaxed); }
  LoggerInterface& SetLocationLevel(int level) override {
    locationLevel_.store(level, std::memory_order_relaxed);
    return *this;
  }
  bool GetAuxFlag() override { return auxFlag_.load(std::memory_order_relaxed); }
  LoggerInterface& SetAuxFlag(bool on) override {
    auxFlag_.store(on, std::memory_order_relaxed);
    return *this;
  }
  bool GetShowTime() override { return showTime_.load(std::memory_order_relaxed); }
  LoggerInterface& SetShowTime(bool on) override {
    showTime_.store(on, std::memory_order_relaxed);
    return *this;
  }
  bool GetShowFunction() override { return showFunction_.load(std::memory_order_relaxed); }
  LoggerInterface& SetShowFunction(bool on) override {
    showFunction_.store(on, std::memory_order_relaxed);
    return *this;
  }
  bool GetShowCategory() override { return showCategory_.load(std::memory_order_relaxed); }
  LoggerInterface& SetShowCategory(bool on) override {
    showCategory_.store(on, std::memory_order_relaxed);
    return *this;
  }
  int64_t GetCurrentTime(uint16_t* millisecondsOut) override;
  std::string FormatTimeWithMilliseconds(int64_t time, uint16_t milliseconds) override;
  std::string FormatTime(int64_t time) override;
  LoggerInterface* Self() override { return this; }
  LoggerInterface& SetConsoleLevel(int level) override;
  int GetConsoleLevel() override { return consoleLevel.load(std::memory_order_relaxed); }
  LoggerInterface& SetConsoleToDebugger(bool on) override {
    consoleToDebugger_.store(on, std::memory_order_relaxed);
    return *this;
  }
  bool GetConsoleToDebugger() override { return consoleToDebugger_.load(std::memory_order_relaxed); }
  LoggerInterface& SetStreamLevel(int level) override;
  int GetStreamLevel() override { return streamLevel.load(std::memory_order_relaxed); }
  int GetMinimumLevel() override { return minimumLevel.load(std::memory_order_relaxed); }
  LoggerInterface& SetAuxFlag2(bool on) override {
    auxFlag2_.store(on, std::memory_order_relaxed);
    return *this;
  }
  bool GetAuxFlag2() override { return auxFlag2_.load(std::memory_order_relaxed); }
  void SetHold(bool on) override;
  bool GetHold() override { return hold_.load(std::memory_order_relaxed); }
  void FlushHeld() override;
  LoggerInterface& SetListenerLevel(int level) override {
    listenerLevel_.store(level, std::memory_order_relaxed);
    return *this;
  }
  int GetListenerLevel() override { return listenerLevel_.load(std::memory_order_relaxed); }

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

  // The switches and thresholds are read unlocked by every log site on any
  // thread, and may be set meanwhile: atomic, relaxed (each is one word on
  // its own; a message that races a change goes by either value).
  std::atomic<int> locationLevel_{LEVEL_WARNING};
  std::atomic<bool> auxFlag_{true};
  std::atomic<bool> showTime_{false};
  std::atomic<bool> showFunction_{false};
  std::atomic<bool> showCategory_{false};
  std::atomic<bool> consoleToDebugger_{false};
  std::atomic<bool> auxFlag2_{false};
  std::atomic<bool> hold_{false};  // Written under lock_, read by Log without it.
  std::atomic<int> listenerLevel_{LEVEL_VERBOSE};
  // -1 until the first console write asks; two first writes on two threads
  // both ask, and both find the same answer.
  std::atomic<int> debuggerAttached_{-1};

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
