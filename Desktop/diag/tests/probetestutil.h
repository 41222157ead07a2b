// Test support for the probes: a notifier that records each outcome.
#ifndef DESKTOP_DIAG_TESTS_PROBETESTUTIL_H_
#define DESKTOP_DIAG_TESTS_PROBETESTUTIL_H_

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Desktop/diag/probe.h"

namespace probetest {

class RecordingNotifier : public IProbeResultNotifier {
 public:
  void ProbeResultNotification(ProbeResult result, std::string host, std::string kind) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++count_;
    result_ = result;
    host_ = host;
    kind_ = kind;
    changed_.notify_all();
  }
  // Waits up to |ms| for a notification, running the Qt event loop when
  // |qt| (the HTTP probe notifies from it); true once one came.
  bool WaitForOne(int ms, bool qt = false) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> hold(lock_);
    while (count_ == 0 && std::chrono::steady_clock::now() < deadline) {
      if (qt) {
        hold.unlock();
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        hold.lock();
      } else {
        changed_.wait_until(hold, deadline);
      }
    }
    return count_ > 0;
  }
  int count() {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
  }
  ProbeResult result() {
    std::lock_guard<std::mutex> hold(lock_);
    return result_;
  }
  std::string host() {
    std::lock_guard<std::mutex> hold(lock_);
    return host_;
  }
  std::string kind() {
    std::lock_guard<std::mutex> hold(lock_);
    return kind_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
  ProbeResult result_ = NotRun;
  std::string host_, kind_;
};

// Milliseconds since |start|.
inline long MsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

}  // namespace probetest

#endif  // DESKTOP_DIAG_TESTS_PROBETESTUTIL_H_
