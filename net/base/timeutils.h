// The runtime's millisecond clock: an unsigned 32-bit tick count that wraps
// about every 49.7 days. Ticks are compared only through TimeDiff, never with
// < or >, so that a wrap between two readings does no harm.
#ifndef NET_BASE_TIMEUTILS_H_
#define NET_BASE_TIMEUTILS_H_

#include <cstdint>

namespace netbase {

// The current tick: milliseconds of the monotonic clock, cut to 32 bits.
uint32_t Time();
// The tick of the first call; the static start-up makes that call, so it is
// the program's start.
uint32_t StartTime();
// later - earlier on the wrapping clock, as a signed number.
inline int32_t TimeDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

// A source of ticks. Tests replace the clock to drive time-outs and the wrap
// without waiting; SetTickSource returns the source it replaced. Null puts
// the monotonic clock back.
typedef uint32_t (*TickSource)();
TickSource SetTickSource(TickSource source);

}  // namespace netbase

#endif  // NET_BASE_TIMEUTILS_H_
