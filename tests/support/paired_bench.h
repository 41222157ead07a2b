// Measuring a path against its reference in one benchmark: the two run in
// alternating blocks, so the load of a shared machine falls on both alike,
// and each side's time per call is reported as a counter (nanoseconds):
// "ours_ns" and "reference_ns". scripts/bench.sh reads such rows as
// BM_Name[ours_ns] and BM_Name[reference_ns].
#ifndef TESTS_SUPPORT_PAIRED_BENCH_H_
#define TESTS_SUPPORT_PAIRED_BENCH_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace tovo_test {

// Each benchmark iteration runs |block| calls of |reference| and |block|
// calls of |ours|, the side that goes first alternating from one iteration
// to the next. A call returns false to end the run: RunPaired returns false
// then, and the caller reports why with SkipWithError.
template <class Ours, class Reference>
bool RunPaired(benchmark::State& state, int block, Ours ours, Reference reference) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_time{}, reference_time{};
  int64_t calls = 0;
  bool ours_first = false;
  auto run = [&](auto& fn, Clock::duration* total) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < block; ++i) {
      if (!fn()) return false;
    }
    *total += Clock::now() - t0;
    return true;
  };
  for (auto _ : state) {
    bool ok = ours_first ? run(ours, &ours_time) && run(reference, &reference_time)
                         : run(reference, &reference_time) && run(ours, &ours_time);
    if (!ok) return false;
    ours_first = !ours_first;
    calls += block;
  }
  if (calls == 0) return true;
  state.counters["ours_ns"] =
      std::chrono::duration<double, std::nano>(ours_time).count() / static_cast<double>(calls);
  state.counters["reference_ns"] =
      std::chrono::duration<double, std::nano>(reference_time).count() /
      static_cast<double>(calls);
  return true;
}

// For a path whose timed part lies inside a call with set-up and tear-down
// around it (a sign-in timed to its opening, then a sign-out): each call of
// |ours| and |reference| adds the time it measured to the duration it is
// given. One iteration is one call of each, the side that goes first
// alternating; a call returns false to end the run, as above.
template <class Ours, class Reference>
bool RunAlternating(benchmark::State& state, Ours ours, Reference reference) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_time{}, reference_time{};
  int64_t rounds = 0;
  bool ours_first = false;
  for (auto _ : state) {
    bool ok = ours_first ? ours(&ours_time) && reference(&reference_time)
                         : reference(&reference_time) && ours(&ours_time);
    if (!ok) return false;
    ours_first = !ours_first;
    ++rounds;
  }
  if (rounds == 0) return true;
  state.counters["ours_ns"] =
      std::chrono::duration<double, std::nano>(ours_time).count() / static_cast<double>(rounds);
  state.counters["reference_ns"] =
      std::chrono::duration<double, std::nano>(reference_time).count() /
      static_cast<double>(rounds);
  return true;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PAIRED_BENCH_H_
