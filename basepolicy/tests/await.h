// Test support: waiting on a condition that another thread makes true,
// with a deadline instead of a sleep.
#ifndef BASEPOLICY_TESTS_AWAIT_H_
#define BASEPOLICY_TESTS_AWAIT_H_

#include <chrono>
#include <functional>
#include <thread>

namespace mox {
namespace testing {

// Waits up to |ms| for |done|; true when it held.
inline bool Await(const std::function<bool()>& done, int ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace testing
}  // namespace mox

#endif  // BASEPOLICY_TESTS_AWAIT_H_
