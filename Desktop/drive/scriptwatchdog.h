// Bounds the time of one QJSEngine evaluation. QJSEngine processes no
// events while it evaluates, so a script stuck in a loop would hold the UI
// thread for good; the watchdog's own thread interrupts the engine
// (QJSEngine::setInterrupted, thread-safe) once an armed bound passes.
//
// arm and disarm are called on the engine's thread around each evaluation;
// the watchdog's thread only waits and interrupts. The engine (not owned)
// must outlive the watchdog.
#ifndef DESKTOP_DRIVE_SCRIPTWATCHDOG_H_
#define DESKTOP_DRIVE_SCRIPTWATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QJSEngine;

class ScriptWatchdog {
 public:
  explicit ScriptWatchdog(QJSEngine* engine);
  ~ScriptWatchdog();
  ScriptWatchdog(const ScriptWatchdog&) = delete;
  ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

  // Clears a past interruption and interrupts the engine if disarm has not
  // come within |bound|.
  void arm(std::chrono::milliseconds bound);
  // Ends the bound; true when it had passed and the engine was interrupted
  // (the engine's flag is then cleared again).
  bool disarm();

 private:
  void run();

  QJSEngine* const engine_;  // Not owned.
  std::mutex mutex_;  // Guards the four fields below.
  std::condition_variable wake_;
  bool armed_ = false;
  bool fired_ = false;
  bool quit_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

#endif  // DESKTOP_DRIVE_SCRIPTWATCHDOG_H_
