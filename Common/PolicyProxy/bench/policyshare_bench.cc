// A 100 MB share between the two hosts of a rig of its own through two
// desktop instances' policies: from alice's ShareFiles at her
// FileTransferProxy to Complete at hana's, hana accepting through hers at
// the offer; against the file-share sessions' own share of the same file
// between the same hosts, both encrypted, each run interleaved with the
// other. The program is also its own peers.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/policysharepeer.h"
#include "tests/support/sharerigbench.h"

namespace {

void BM_ShareThroughThePolicies(benchmark::State& state) {
  tovo_test::RunShareAgainstSessionShare(
      state, TOVO_RIG_SCRIPT_PATH,
      {"--policy-peer", "alice", "hana", {"Enabled=true"}, "EVENT Created(remote)"});
}
BENCHMARK(BM_ShareThroughThePolicies)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tovo_test::ShareBenchMain(argc, argv, "--policy-peer", tovo_test::RunPolicySharePeer);
}
