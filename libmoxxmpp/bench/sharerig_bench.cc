// A 100 MB share between the two hosts of a rig of its own: through the IM
// library's file-share managers (alice's Share to Complete at bob's
// watcher, bob accepting at the offer), against the file-share sessions'
// own share of the same file between the same hosts (the offer to
// FS_COMPLETE at bob, bob accepting at the offer), both encrypted, each
// run interleaved with the other. The program is also its own peers.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/benchrig.h"
#include "tests/support/fsmgrpeer.h"
#include "tests/support/sharepeer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kBytes = uint64_t{100} << 20;

void WriteRandomFile(const std::string& path, uint64_t bytes) {
  std::mt19937_64 random(5);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(8192);
  while (bytes > 0) {
    for (uint64_t& word : block) word = random();
    const uint64_t n = std::min<uint64_t>(bytes, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

// One pair of peers and the lines each told since the last Clear.
struct Pair {
  std::unique_ptr<tovo_test::HostPeer> a, b;
  std::vector<std::string> a_lines, b_lines;
  bool Until(bool at_a, const std::string& prefix, int ms = 120000) {
    auto seen = [&] {
      for (const std::string& l : at_a ? a_lines : b_lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
      return false;
    };
    return tovo_test::ServeUntil(
        a.get(), b.get(),
        [&](bool from_a, const std::string& l) { (from_a ? a_lines : b_lines).push_back(l); },
        seen, ms);
  }
  std::string Jid(bool at_a) {
    for (const std::string& l : at_a ? a_lines : b_lines)
      if (l.compare(0, 5, "OPEN ") == 0) return l.substr(5);
    return "";
  }
  void Clear() {
    a_lines.clear();
    b_lines.clear();
  }
};

void BM_ShareThroughTheManagers(benchmark::State& state) {
  tovo_test::BenchRig rig(TOVO_RIG_SCRIPT_PATH, false);
  if (!rig.started()) {
    state.SkipWithError("the rig did not start");
    return;
  }
  std::map<std::string, std::string> env = rig.env();
  char dir[] = "/tmp/tovo-share-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string root = std::string(dir) + "/";
  for (const char* f : {"send", "recv-m", "recv-s", "tmp-a", "tmp-b", "tmp-c", "tmp-d"})
    mkdir((root + f).c_str(), 0700);
  WriteRandomFile(root + "send/big.bin", kBytes);
  const std::string prosody = env["RIG_PROSODY_ENV"];
  Pair ours, reference;
  ours.a = rig.Peer("a", {"--fsmgr-peer", prosody, "alice", "50", "1800", root + "send",
                          root + "tmp-a"});
  ours.b = rig.Peer("b", {"--fsmgr-peer", prosody, "bob", "50", "1800", root + "recv-m",
                          root + "tmp-b"});
  reference.a = rig.Peer("a", {"--share-peer", prosody, "alice", "50", "1800", root + "send",
                               root + "tmp-c"});
  reference.b = rig.Peer("b", {"--share-peer", prosody, "bob", "50", "1800", root + "recv-s",
                               root + "tmp-d"});
  bool ok = ours.Until(true, "OPEN") && ours.Until(false, "OPEN") &&
            reference.Until(true, "OPEN") && reference.Until(false, "OPEN");
  const std::string ours_to = ours.Jid(false), reference_to = reference.Jid(false);
  if (ok) {
    reference.a->Say("CRYPTO on");
    reference.b->Say("CRYPTO on");
    ok = reference.Until(true, "CRYPTO on") && reference.Until(false, "CRYPTO on");
  }
  if (!ok) {
    state.SkipWithError("the peers did not sign in");
    return;
  }
  Clock::duration ours_time{}, reference_time{};
  int runs = 0;
  auto through_managers = [&] {
    ours.Clear();
    const Clock::time_point t0 = Clock::now();
    ours.a->Say("SHARE " + ours_to + " big.bin");
    if (!ours.Until(false, "EVENT Offered")) return false;
    ours.b->Say("ACCEPT");
    if (!ours.Until(false, "EVENT Complete", 300000)) return false;
    ours_time += Clock::now() - t0;
    const bool ended = ours.Until(true, "EVENT Destroyed") && ours.Until(false, "EVENT Destroyed");
    return ended && remove((root + "recv-m/big.bin").c_str()) == 0;
  };
  auto session_share = [&] {
    reference.Clear();
    const Clock::time_point t0 = Clock::now();
    reference.a->Say("OFFER " + reference_to + " big.bin");
    if (!reference.Until(false, "STATE FS_OFFER")) return false;
    reference.b->Say("ACCEPT");
    if (!reference.Until(false, "STATE FS_COMPLETE", 300000)) return false;
    reference_time += Clock::now() - t0;
    const bool ended = reference.Until(true, "ENCRYPTED");
    return ended && remove((root + "recv-s/big.bin").c_str()) == 0;
  };
  bool ours_first = false;
  for (auto _ : state) {
    const bool done = ours_first ? through_managers() && session_share()
                                 : session_share() && through_managers();
    if (!done) {
      state.SkipWithError("a share did not complete in time");
      break;
    }
    ++runs;
    ours_first = !ours_first;
  }
  for (Pair* p : {&ours, &reference}) {
    p->a->Say("QUIT");
    p->b->Say("QUIT");
    p->a->Finish(20000);
    p->b->Finish(20000);
  }
  (void)system(("rm -rf '" + root + "'").c_str());
  if (runs == 0) return;
  state.counters["ours_ns"] = std::chrono::duration<double, std::nano>(ours_time).count() / runs;
  state.counters["reference_ns"] =
      std::chrono::duration<double, std::nano>(reference_time).count() / runs;
}
BENCHMARK(BM_ShareThroughTheManagers)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--fsmgr-peer")
    return tovo_test::RunFsmgrPeer(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "--share-peer")
    return tovo_test::RunSharePeer(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
