#include "net/base/timeutils.h"

#include <atomic>
#include <chrono>

namespace netbase {

namespace {

uint32_t MonotonicTicks() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::atomic<TickSource> g_source{&MonotonicTicks};

}  // namespace

uint32_t Time() { return g_source.load(std::memory_order_acquire)(); }

uint32_t StartTime() {
  static const uint32_t start = Time();
  return start;
}

TickSource SetTickSource(TickSource source) {
  return g_source.exchange(source ? source : &MonotonicTicks, std::memory_order_acq_rel);
}

}  // namespace netbase
