// A 100 MB share between the two hosts of a rig of its own: through the IM
// library's file-share managers (alice's Share to Complete at bob's
// watcher, bob accepting at the offer), against the file-share sessions'
// own share of the same file between the same hosts (the offer to
// FS_COMPLETE at bob, bob accepting at the offer), both encrypted, each
// run interleaved with the other. The program is also its own peers.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/fsmgrpeer.h"
#include "tests/support/sharerigbench.h"

namespace {

void BM_ShareThroughTheManagers(benchmark::State& state) {
  tovo_test::RunShareAgainstSessionShare(state, TOVO_RIG_SCRIPT_PATH,
                                         {"--fsmgr-peer", "alice", "bob", {}, "EVENT Offered"});
}
BENCHMARK(BM_ShareThroughTheManagers)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tovo_test::ShareBenchMain(argc, argv, "--fsmgr-peer", tovo_test::RunFsmgrPeer);
}
