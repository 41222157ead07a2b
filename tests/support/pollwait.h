// Test support: polling a condition that another thread makes true, with a
// deadline instead of a fixed sleep.
#ifndef TESTS_SUPPORT_POLLWAIT_H_
#define TESTS_SUPPORT_POLLWAIT_H_

#include <chrono>
#include <functional>
#include <thread>

namespace tovo_test {

// Polls |done| every 20 ms until it holds (true) or |ms| have passed (false).
inline bool PollUntil(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_POLLWAIT_H_
