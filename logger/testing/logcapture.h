// Test support: collects every message that reaches the process logger while
// an instance lives. It lowers the stream and listener thresholds to
// Sensitive for its lifetime and puts them back to off/Verbose afterwards.
// Messages may arrive on any thread; every accessor returns a snapshot.
#ifndef LOGGER_TESTING_LOGCAPTURE_H_
#define LOGGER_TESTING_LOGCAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "logger/logmessage.h"

namespace mox {
namespace logger {
namespace testing {

class LogCapture : public LogListener {
 public:
  struct Record {
    std::string text;  // Without its final newline.
    int level;
    int line;
    std::string file;
    std::string category;
    std::string function;
  };

  LogCapture() {
    get().SetStreamLevel(LEVEL_SENSITIVE).SetListenerLevel(LEVEL_SENSITIVE);
    get().AddListener(this);
  }
  ~LogCapture() override {
    get().RemoveListener(this);
    get().SetStreamLevel(LEVEL_OFF).SetListenerLevel(LEVEL_VERBOSE);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void OnLogMessage(const LogMessageInterface& m) override {
    Record r;
    r.text = m.GetText();
    if (!r.text.empty() && r.text.back() == '\n') r.text.pop_back();
    r.level = m.GetLevel();
    r.line = m.GetLine();
    r.file = m.GetFile() ? m.GetFile() : "";
    r.category = m.GetCategory() ? m.GetCategory() : "";
    r.function = m.GetFunction() ? m.GetFunction() : "";
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(r));
  }
  void OnLoggerDestroyed() override {}

  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<std::string> texts() const { return Column(&Record::text); }
  std::vector<int> levels() const { return Column(&Record::level); }
  std::vector<int> lines() const { return Column(&Record::line); }
  std::vector<std::string> categories() const { return Column(&Record::category); }
  std::vector<std::string> functions() const { return Column(&Record::function); }

  // The texts at |level| (any level for -1) that contain |part|.
  std::vector<std::string> Find(const std::string& part, int level = -1) const {
    std::vector<std::string> found;
    for (const Record& r : records()) {
      if (r.text.find(part) != std::string::npos && (level < 0 || r.level == level))
        found.push_back(r.text);
    }
    return found;
  }
  bool Has(const std::string& part, int level = -1) const { return !Find(part, level).empty(); }
  int Count(const std::string& part, int level = -1) const {
    return static_cast<int>(Find(part, level).size());
  }
  // True when some text is exactly |text|.
  bool HasLine(const std::string& text) const {
    for (const Record& r : records()) {
      if (r.text == text) return true;
    }
    return false;
  }
  // Every text, one per line: for failure messages.
  std::string All() const {
    std::string all;
    for (const Record& r : records()) all += r.text + "\n";
    return all;
  }

 private:
  template <typename T>
  std::vector<T> Column(T Record::*field) const {
    std::vector<T> out;
    for (const Record& r : records()) out.push_back(r.*field);
    return out;
  }

  mutable std::mutex mutex_;  // Guards records_.
  std::vector<Record> records_;
};

}  // namespace testing
}  // namespace logger
}  // namespace mox

#endif  // LOGGER_TESTING_LOGCAPTURE_H_
