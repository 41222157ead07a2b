// Collects what reaches the process logger while a test runs.
#ifndef NET_XMPP_TESTS_LOGCAPTURE_H_
#define NET_XMPP_TESTS_LOGCAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "logger/logmessage.h"

namespace jabber {
namespace testing {

class LogCapture : public mox::logger::LogListener {
 public:
  LogCapture() {
    mox::logger::get()
        .SetStreamLevel(mox::logger::LEVEL_SENSITIVE)
        .SetListenerLevel(mox::logger::LEVEL_SENSITIVE);
    mox::logger::get().AddListener(this);
  }
  ~LogCapture() override {
    mox::logger::get().RemoveListener(this);
    mox::logger::get()
        .SetStreamLevel(mox::logger::LEVEL_OFF)
        .SetListenerLevel(mox::logger::LEVEL_VERBOSE);
  }
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    std::string text = m.GetText();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> lock(mu_);
    texts_.push_back(text);
    levels_.push_back(m.GetLevel());
  }
  void OnLoggerDestroyed() override {}

  // True when some line at |level| (any level for -1) contains |part|.
  bool Has(const std::string& part, int level = -1) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (texts_[i].find(part) != std::string::npos && (level < 0 || levels_[i] == level))
        return true;
    }
    return false;
  }
  int Count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const std::string& t : texts_)
      if (t.find(part) != std::string::npos) ++n;
    return n;
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const std::string& t : texts_) all += t + "\n";
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
  std::vector<int> levels_;
};

}  // namespace testing
}  // namespace jabber

#endif  // NET_XMPP_TESTS_LOGCAPTURE_H_
