// Test support of the share benchmarks between the two hosts of a rig of
// their own: a 100 MB share through one of the program's own paths (a pair
// of peers of the benchmark program in hosts A and B) against the
// file-share sessions' own share of the same file between the same hosts
// (the share peer of tests/support/sharepeer.h, the offer to FS_COMPLETE at
// B, B accepting at the offer), both encrypted, each run interleaved with
// the other. The benchmark program is also its own peers: it runs the
// share peer on "--share-peer" and its own path's peer on its own flag.
#ifndef TESTS_SUPPORT_SHARERIGBENCH_H_
#define TESTS_SUPPORT_SHARERIGBENCH_H_

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/benchrig.h"
#include "tests/support/sharefiles.h"
#include "tests/support/sharepeer.h"

namespace tovo_test {

// The peers of the path measured: the flag that makes the program one, the
// accounts in A and B, what each is given after the common arguments (<env
// file> <account> <session time-out> <run limit> <folder> <temporary
// folder>), and the event at B that says the offer arrived. Both follow
// the line protocol of tests/support/fsmgrpeer.h (SHARE, ACCEPT, EVENT
// Complete, EVENT Destroyed).
struct SharePath {
  std::string flag;
  std::string a_account, b_account;
  std::vector<std::string> extra;
  std::string offered;
};

namespace share_bench {

constexpr uint64_t kBytes = uint64_t{100} << 20;

// One pair of peers and the lines each told since the last Clear.
struct Pair {
  std::unique_ptr<HostPeer> a, b;
  std::vector<std::string> a_lines, b_lines;
  bool Until(bool at_a, const std::string& prefix, int ms = 120000) {
    // Each line is looked at once: a peer's progress lines run to
    // thousands a share, and the wait must not cost the path measured more
    // than the reference.
    size_t next = 0;
    auto seen = [&] {
      const std::vector<std::string>& lines = at_a ? a_lines : b_lines;
      for (; next < lines.size(); ++next)
        if (lines[next].compare(0, prefix.size(), prefix) == 0) return true;
      return false;
    };
    return ServeUntil(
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

}  // namespace share_bench

// The benchmark's body: |path| against the session share, the mean time of
// each in the counters "ours_ns" and "reference_ns".
inline void RunShareAgainstSessionShare(benchmark::State& state, const char* rig_script,
                                        const SharePath& path) {
  using Clock = std::chrono::steady_clock;
  using share_bench::Pair;
  BenchRig rig(rig_script, false);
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
  WriteRandomFile(root + "send/big.bin", share_bench::kBytes, 5);
  const std::string prosody = env["RIG_PROSODY_ENV"];
  auto args = [&](const std::string& flag, const std::string& account, const std::string& folder,
                  const std::string& temp, const std::vector<std::string>& extra) {
    std::vector<std::string> all = {flag, prosody, account, "50", "1800", root + folder,
                                    root + temp};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  Pair ours, reference;
  ours.a = rig.Peer("a", args(path.flag, path.a_account, "send", "tmp-a", path.extra));
  ours.b = rig.Peer("b", args(path.flag, path.b_account, "recv-m", "tmp-b", path.extra));
  reference.a = rig.Peer("a", args("--share-peer", "alice", "send", "tmp-c", {}));
  reference.b = rig.Peer("b", args("--share-peer", "bob", "recv-s", "tmp-d", {}));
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
  auto through_ours = [&] {
    ours.Clear();
    const Clock::time_point t0 = Clock::now();
    ours.a->Say("SHARE " + ours_to + " big.bin");
    if (!ours.Until(false, path.offered)) return false;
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
    const bool done = ours_first ? through_ours() && session_share()
                                 : session_share() && through_ours();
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

// The benchmark program's main: the peer of |flag| runs |peer| on the
// arguments after the flag, "--share-peer" the share peer; anything else
// runs the benchmarks.
inline int ShareBenchMain(int argc, char** argv, const std::string& flag,
                          int (*peer)(int, char**)) {
  if (argc > 1 && flag == argv[1]) return peer(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "--share-peer") return RunSharePeer(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SHARERIGBENCH_H_
