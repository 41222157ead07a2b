// What a log statement costs: disabled (one virtual call), enabled into a
// file, and the reference of writing the same line with fwrite and fflush.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "logger/logmessage.h"
#include "logger/testing/benchline.h"
#include "tests/support/paired_bench.h"

namespace {

const char kLine[] = "Info: [NetStack] Thread::Run: message 12345 handled\n";

void BM_DisabledStatement(benchmark::State& state) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  int n = 0;
  for (auto _ : state) {
    MOX_LOG("NetStack", mox::logger::LEVEL_INFO) << "Thread::Run: message " << ++n << " handled";
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledStatement);

void BM_EnabledStatementToFile(benchmark::State& state) {
  std::ofstream file("/tmp/tovo_logger_bench.log", std::ios::trunc);
  mox::logger::get().AddStream(&file);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_INFO).SetShowCategory(true);
  int n = 0;
  for (auto _ : state) {
    MOX_LOG("NetStack", mox::logger::LEVEL_INFO) << "Thread::Run: message " << ++n << " handled";
  }
  mox::logger::get().RemoveStream(&file);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
}
BENCHMARK(BM_EnabledStatementToFile);

void BM_ReferenceFwriteFflush(benchmark::State& state) {
  FILE* f = std::fopen("/tmp/tovo_logger_bench_ref.log", "w");
  for (auto _ : state) {
    std::fwrite(kLine, 1, sizeof(kLine) - 1, f);
    std::fflush(f);
  }
  std::fclose(f);
}
BENCHMARK(BM_ReferenceFwriteFflush);

// The log file as the program keeps it (a registered file stream, a line
// with time and category, flushed per line) against fwrite+fflush of the
// very line the logger writes, in alternating blocks of one run.
void BM_LogFilePaired(benchmark::State& state) {
  mox::logger::LoggerInterface& logger = mox::logger::get();
  const std::string line = mox::logger::testing::StartBenchLogging();

  std::ofstream file("/tmp/tovo_logger_bench.log", std::ios::trunc);
  logger.AddStream(&file);
  FILE* f = std::fopen("/tmp/tovo_logger_bench_ref.log", "w");
  int n = 0;
  bool ok = f && tovo_test::RunPaired(
      state, 256,
      [&] {
        mox::logger::testing::LogBenchStatement(++n);
        return true;
      },
      [&] {
        std::fwrite(line.data(), 1, line.size(), f);
        return std::fflush(f) == 0;
      });
  if (!ok) state.SkipWithError("cannot write the reference file");
  if (f) std::fclose(f);
  logger.RemoveStream(&file);
  mox::logger::testing::StopBenchLogging();
}
BENCHMARK(BM_LogFilePaired);

}  // namespace

BENCHMARK_MAIN();
