// Archiving a 1 GiB tree (16 folders of 16 files of 4 MiB) with TarStream
// into a null sink, against GNU tar writing the same tree into a pipe whose
// reader discards it (with the null device as its archive GNU tar would skip
// reading the files). Both on a warm cache: the tree is made once.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/base/tarstream.h"

namespace {

const std::string& BenchTree() {
  static const std::string root = [] {
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovo-tar-bench-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return std::string();
    const std::string made(buffer.data());
    std::vector<char> chunk(4 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
    mkdir((made + "/share").c_str(), 0700);
    for (int d = 0; d < 16; ++d) {
      const std::string folder = made + "/share/folder" + std::to_string(d);
      mkdir(folder.c_str(), 0700);
      for (int f = 0; f < 16; ++f) {
        FILE* file = fopen((folder + "/file" + std::to_string(f)).c_str(), "wb");
        if (!file) continue;
        fwrite(chunk.data(), 1, chunk.size(), file);
        fclose(file);
      }
    }
    static std::string removed_at_exit = made;
    atexit([] { (void)!system(("rm -rf '" + removed_at_exit + "'").c_str()); });
    return made;
  }();
  return root;
}

void BM_TarStreamArchive(benchmark::State& state) {
  std::vector<char> buffer(1 << 16);
  size_t total = 0;
  for (auto _ : state) {
    netbase::TarStream tar;
    tar.AddNameFilter("share/");
    tar.OpenFolder(BenchTree(), true);
    size_t n = 0;
    total = 0;
    while (tar.Read(buffer.data(), buffer.size(), &n, nullptr) == netbase::SR_SUCCESS) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_GnuTarIntoPipe(benchmark::State& state) {
  const std::string command = "tar -cf - -C '" + BenchTree() + "' share | cat >/dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("GNU tar failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{1} << 30));
}

BENCHMARK(BM_TarStreamArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GnuTarIntoPipe)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
