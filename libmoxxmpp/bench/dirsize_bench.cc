// The file-share manager's count of a shared folder's bytes (get_dir_size)
// over a tree of 100,000 files, against `du -sb` of the same tree, each
// run interleaved with the other over a warm directory cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "libmoxxmpp/filesharemgrimpl.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 100000;
constexpr int kFolders = 100;  // Of 1,000 files each, in ten groups.

// Makes the tree under a fresh temporary folder; removed at exit.
const std::string& Tree() {
  static const std::string root = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dirsize-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    const std::string tree = pattern + "/tree";
    mkdir(tree.c_str(), 0700);
    for (int g = 0; g < 10; ++g) {
      const std::string group = tree + "/g" + std::to_string(g);
      mkdir(group.c_str(), 0700);
      for (int f = 0; f < kFolders / 10; ++f) {
        const std::string folder = group + "/f" + std::to_string(f);
        mkdir(folder.c_str(), 0700);
        for (int i = 0; i < kFiles / kFolders; ++i) {
          std::ofstream(folder + "/" + std::to_string(i)) << std::string(i % 97, 'x');
        }
      }
    }
    static std::string doomed = pattern;
    atexit([] { (void)system(("rm -rf '" + doomed + "'").c_str()); });
    return tree;
  }();
  return root;
}

void BM_DirSizeAgainstDu(benchmark::State& state) {
  const std::string& tree = Tree();
  const std::string du = "du -sb '" + tree + "' > /dev/null";
  Clock::duration ours{}, reference{};
  int runs = 0;
  bool ours_first = false;
  auto count = [&] {
    const Clock::time_point t0 = Clock::now();
    uint64_t size = 0;
    std::string error;
    const bool ok = mox::FileShareClientMgrImpl::get_dir_size(tree, &size, &error);
    ours += Clock::now() - t0;
    benchmark::DoNotOptimize(size);
    return ok;
  };
  auto run_du = [&] {
    const Clock::time_point t0 = Clock::now();
    const int code = system(du.c_str());
    reference += Clock::now() - t0;
    return code == 0;
  };
  // Both once, so that the directory cache is warm for both.
  if (!count() || !run_du()) {
    state.SkipWithError("the tree could not be counted");
    return;
  }
  ours = reference = {};
  for (auto _ : state) {
    const bool ok = ours_first ? count() && run_du() : run_du() && count();
    if (!ok) {
      state.SkipWithError("a count failed");
      return;
    }
    ++runs;
    ours_first = !ours_first;
  }
  state.counters["ours_ns"] = std::chrono::duration<double, std::nano>(ours).count() / runs;
  state.counters["reference_ns"] =
      std::chrono::duration<double, std::nano>(reference).count() / runs;
}
BENCHMARK(BM_DirSizeAgainstDu)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
