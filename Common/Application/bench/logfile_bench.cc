// A log statement written to the program's log file (the log monitor's
// LogFileStream, one write per line) against fwrite+fflush of the very line
// the logger writes, in alternating blocks of one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "Common/Application/logfilestream.h"
#include "logger/logmessage.h"
#include "logger/testing/benchline.h"
#include "tests/support/paired_bench.h"

namespace {

void BM_ProgramLogFilePaired(benchmark::State& state) {
  mox::logger::LoggerInterface& logger = mox::logger::get();
  const std::string line = mox::logger::testing::StartBenchLogging();

  const std::string dir = "/tmp/tovo_logfile_bench." + std::to_string(::getpid());
  const std::string path = dir + ".log";
  const std::string reference = dir + ".ref";
  LogFileStream file(1 << 20);
  FILE* f = std::fopen(reference.c_str(), "w");
  if (!file.Open(path, true) || !f) {
    state.SkipWithError("cannot open the log files in /tmp");
    if (f) std::fclose(f);
    return;
  }
  logger.AddStream(&file);
  int n = 0;
  bool ok = tovo_test::RunPaired(
      state, 256,
      [&] {
        mox::logger::testing::LogBenchStatement(++n);
        return true;
      },
      [&] {
        std::fwrite(line.data(), 1, line.size(), f);
        return std::fflush(f) == 0;
      });
  logger.RemoveStream(&file);
  mox::logger::testing::StopBenchLogging();
  if (!ok || file.Failed()) state.SkipWithError("a write to a log file failed");
  std::fclose(f);
  file.Close();
  std::remove(path.c_str());
  std::remove(reference.c_str());
}
BENCHMARK(BM_ProgramLogFilePaired);

}  // namespace

BENCHMARK_MAIN();
