/*
 * One mutex guards the flags and the calls to setInterrupted, so arm(), disarm() and the waiting
 * thread agree on whether a bound is open.
 */
#include "Desktop/drive/scriptwatchdog.h"

#include <QJSEngine>

ScriptWatchdog::ScriptWatchdog(QJSEngine* engine) : engine_(engine) {
  thread_ = std::thread([this] { run(); });
}

ScriptWatchdog::~ScriptWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without the lock, run() could test quit_, miss the notification and wait for good, hanging
    // the join.
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ScriptWatchdog::arm(std::chrono::milliseconds bound) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_->setInterrupted(false);
    fired_ = false;
    armed_ = true;
    deadline_ = std::chrono::steady_clock::now() + bound;
  }
  wake_.notify_one();
}

bool ScriptWatchdog::disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The thread is not woken: at the old deadline it finds armed_ false and goes back to waiting.
  armed_ = false;
  const bool fired = fired_;
  fired_ = false;
  // Cleared under the lock, so that an interruption that came just after
  // the evaluation ended cannot reach the next one.
  if (fired) engine_->setInterrupted(false);
  return fired;
}

void ScriptWatchdog::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!armed_) {
      wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
      engine_->setInterrupted(true);
      fired_ = true;
      armed_ = false;
      continue;
    }
    wake_.wait_until(lock, deadline_);
  }
}
