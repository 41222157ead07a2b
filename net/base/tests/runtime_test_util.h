// Helpers shared by the tests of queues, threads and tasks.
#ifndef NET_BASE_TESTS_RUNTIME_TEST_UTIL_H_
#define NET_BASE_TESTS_RUNTIME_TEST_UTIL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logmessage.h"
#include "net/base/logging.h"
#include "net/base/messagequeue.h"

namespace netbase {
namespace runtimetest {

// Collects what reaches the process logger while a test runs; log lines may
// come from any thread.
class ThreadLogCapture : public mox::logger::LogListener {
 public:
  ThreadLogCapture() {
    mox::logger::get().SetStreamLevel(LS_SENSITIVE).SetListenerLevel(LS_SENSITIVE);
    mox::logger::get().AddListener(this);
  }
  ~ThreadLogCapture() override {
    mox::logger::get().RemoveListener(this);
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF).SetListenerLevel(LS_VERBOSE);
  }
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    std::string text = m.GetText();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
    levels_.push_back(m.GetLevel());
  }
  void OnLoggerDestroyed() override {}

  // The lines at |level| that contain |part|.
  std::vector<std::string> Find(const std::string& part, int level) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (levels_[i] == level && texts_[i].find(part) != std::string::npos) {
        found.push_back(texts_[i]);
      }
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<int> levels_;
};

// A tick source that a test moves by hand.
class FakeClock : public MessageClock {
 public:
  explicit FakeClock(uint32_t start) : now_(start) {}
  uint32_t Now() override { return now_.load(); }
  void Set(uint32_t now) { now_.store(now); }
  void Advance(uint32_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<uint32_t> now_;
};

// A payload that counts its deletions.
class CountedData : public MessageData {
 public:
  CountedData(std::atomic<int>* deleted, int value = 0) : deleted_(deleted), value(value) {}
  ~CountedData() override { deleted_->fetch_add(1); }

 private:
  std::atomic<int>* deleted_;

 public:
  int value;
};

// A one-shot event with a deadline, for waiting on things other threads do.
class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  // False when |ms| passed first.
  bool Wait(int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set_; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace runtimetest
}  // namespace netbase

#endif  // NET_BASE_TESTS_RUNTIME_TEST_UTIL_H_
