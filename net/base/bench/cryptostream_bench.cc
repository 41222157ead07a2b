// Reading a 1 GiB file through CryptoStream (over a FileStream) against
// Crypto++'s CFB_Mode<AES> run by hand over the same FileStream reads into
// the same 64 KiB buffer. The file is made once in the temporary folder and
// read on a warm cache by both.
#include <benchmark/benchmark.h>
#include <crypto++/aes.h>
#include <crypto++/modes.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/base/cryptostream.h"
#include "net/base/stream.h"

namespace {

const size_t kFileSize = size_t{1} << 30;
const char kKey[] = "0123456789abcdef";

const std::string& BenchFile() {
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovo-crypto-bench-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
    for (size_t done = 0; fd >= 0 && done < kFileSize; done += chunk.size()) {
      if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
    }
    if (fd >= 0) close(fd);
    std::string made(buffer.data());
    static std::string removed_at_exit = made;
    atexit([] { unlink(removed_at_exit.c_str()); });
    return made;
  }();
  return path;
}

void BM_CryptoStreamRead(benchmark::State& state) {
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    auto* file = new netbase::FileStream;
    file->Open(BenchFile(), "rb");
    netbase::CryptoStream stream(file, netbase::Buffer(kKey, 16));
    size_t n = 0, total = 0;
    while (stream.Read(buffer.data(), buffer.size(), &n, nullptr) == netbase::SR_SUCCESS) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_CfbReference(benchmark::State& state) {
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    netbase::FileStream file;
    file.Open(BenchFile(), "rb");
    const auto* key = reinterpret_cast<const CryptoPP::byte*>(kKey);
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(key, 16, key);
    size_t n = 0, total = 0;
    while (file.Read(buffer.data(), buffer.size(), &n, nullptr) == netbase::SR_SUCCESS) {
      auto* bytes = reinterpret_cast<CryptoPP::byte*>(buffer.data());
      cipher.ProcessData(bytes, bytes, n);
      total += n;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_CryptoStreamRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CfbReference)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The program's main comes from the folder's other benchmark file.
