#include "libmoxxmpp/elapsedtimer.h"

namespace mox {

namespace {

class RealClock : public ElapsedTimer::Clock {
 public:
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point Utc() override { return std::chrono::system_clock::now(); }
};

}  // namespace

// Never destroyed: a call's channels start timers on the media and network
// threads, which may still run while the process's statics go (an exit()
// from a library the program loads, such as Qt WebEngine's sandbox check).
ElapsedTimer::Clock* ElapsedTimer::SystemClock() {
  static RealClock* const clock = new RealClock;
  return clock;
}

ElapsedTimer::ElapsedTimer(Clock* clock)
    : clock_(clock ? clock : SystemClock()),
      start_(clock_->Monotonic()),
      stop_(start_),
      start_utc_(clock_->Utc()) {}

void ElapsedTimer::Restart() {
  running_ = true;
  start_ = stop_ = clock_->Monotonic();
  start_utc_ = clock_->Utc();
}

void ElapsedTimer::Stop() {
  stop_ = clock_->Monotonic();
  running_ = false;
}

std::chrono::microseconds ElapsedTimer::Elapsed() const {
  const auto end = running_ ? clock_->Monotonic() : stop_;
  if (end < start_) return std::chrono::microseconds(0);
  return std::chrono::duration_cast<std::chrono::microseconds>(end - start_);
}

std::tm ElapsedTimer::GetStartTime() const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(start_utc_);
  std::tm calendar = {};
  gmtime_r(&seconds, &calendar);
  calendar.tm_isdst = -1;
  return calendar;
}

}  // namespace mox
