// The STUN probe's whole run (its thread, socket, one Binding Request to the
// test bed's coturn on loopback and the answer) against one whole run of
// coturn's own client, turnutils_stunclient, to the same server.
#include <benchmark/benchmark.h>

#include "Desktop/diag/stunprobe.h"
#include "net/p2p/base/bench/coturnserver.h"

namespace {

void BM_StunProbeRun(benchmark::State& state) {
  if (p2pbench::Server().port == 0) return state.SkipWithError("no coturn");
  StunProbe probe(static_cast<uint16_t>(p2pbench::Server().port));
  for (auto _ : state) {
    probe.Start(p2pbench::Server().host);
    probe.Wait();
    if (probe.GetResult() != Success) {
      state.SkipWithError("the probe failed");
      break;
    }
  }
}
BENCHMARK(BM_StunProbeRun)->UseRealTime();

void BM_ReferenceTurnutilsStunclient(benchmark::State& state) {
  p2pbench::RunTurnutilsStunclient(state);
}
BENCHMARK(BM_ReferenceTurnutilsStunclient)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
