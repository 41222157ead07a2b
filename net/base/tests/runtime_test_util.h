// Helpers shared by the tests of queues, threads and tasks.
#ifndef NET_BASE_TESTS_RUNTIME_TEST_UTIL_H_
#define NET_BASE_TESTS_RUNTIME_TEST_UTIL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logmessage.h"
#include "logger/testing/logcapture.h"
#include "net/base/logging.h"
#include "net/base/messagequeue.h"
#include "net/base/thread.h"

namespace netbase {
namespace runtimetest {

using ThreadLogCapture = mox::logger::testing::LogCapture;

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

// Runs a function given as the payload, on whichever thread dispatches it,
// and counts the calls.
class FunctorHandler : public MessageHandler {
 public:
  typedef std::function<void()> Fn;
  void OnMessage(Message* msg) override {
    std::unique_ptr<TypedMessageData<Fn>> data(static_cast<TypedMessageData<Fn>*>(msg->pdata));
    calls.fetch_add(1);
    data->data()();
  }
  static MessageData* Wrap(Fn fn) { return new TypedMessageData<Fn>(fn); }
  std::atomic<int> calls{0};
};

// Runs |fn| on |thread| and waits for it.
inline void RunOn(Thread* thread, FunctorHandler::Fn fn) {
  FunctorHandler handler;
  thread->Send(&handler, 0, FunctorHandler::Wrap(fn));
}

}  // namespace runtimetest
}  // namespace netbase

#endif  // NET_BASE_TESTS_RUNTIME_TEST_UTIL_H_
