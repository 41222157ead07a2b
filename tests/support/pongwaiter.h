// Test support: counts the answers to XMPP pings (XmppPingTask's
// SignalResponse, raised on the XMPP thread) and waits for them from
// another thread.
#ifndef TESTS_SUPPORT_PONGWAITER_H_
#define TESTS_SUPPORT_PONGWAITER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "net/base/sigslot.h"

namespace tovo_test {

class PongWaiter : public sigs::has_slots<> {
 public:
  void OnPong(const std::string&) {
    std::lock_guard<std::mutex> lock(mu_);
    ++pongs_;
    last_pong_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }
  // Until |n| answers in all, or 20 s.
  bool Wait(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return pongs_ >= n; });
  }
  // When the latest answer came, on the XMPP thread.
  std::chrono::steady_clock::time_point last_pong() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_pong_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int pongs_ = 0;  // Guarded by mu_.
  std::chrono::steady_clock::time_point last_pong_;  // Guarded by mu_.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PONGWAITER_H_
