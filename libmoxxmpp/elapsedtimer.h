// A stopwatch for the IM library's calls and transfers. It measures on the
// monotonic clock, so a wall clock set back or forward never stalls it or
// makes it negative; it also keeps the UTC calendar time at which it was
// last restarted, for the start times the policy shows. Not locked: the
// owner calls it from one thread at a time.
#ifndef LIBMOXXMPP_ELAPSEDTIMER_H_
#define LIBMOXXMPP_ELAPSEDTIMER_H_

#include <chrono>
#include <ctime>

namespace mox {

class ElapsedTimer {
 public:
  // Where the timer reads the time; tests move their own.
  class Clock {
   public:
    virtual ~Clock() {}
    virtual std::chrono::steady_clock::time_point Monotonic() = 0;
    virtual std::chrono::system_clock::time_point Utc() = 0;
  };
  // The process's own clocks.
  static Clock* SystemClock();

  // Not running; start and stop are now. |clock| (not owned, null for the
  // system's) must outlive the timer.
  explicit ElapsedTimer(Clock* clock = nullptr);

  // Running from now; the UTC start becomes now.
  void Restart();
  // Not running; Elapsed stays at what it was now.
  void Stop();
  bool IsRunning() const { return running_; }
  // Since the start while running, else from start to stop; never negative.
  std::chrono::microseconds Elapsed() const;
  // The UTC calendar time of the last Restart (or of construction), with
  // tm_isdst -1: the calendar fields carry no daylight-saving meaning.
  std::tm GetStartTime() const;

 private:
  Clock* clock_;  // Not owned.
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point stop_;
  std::chrono::system_clock::time_point start_utc_;
  bool running_ = false;
};

}  // namespace mox

#endif  // LIBMOXXMPP_ELAPSEDTIMER_H_
