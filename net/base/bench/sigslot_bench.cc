// Emission cost: a sigs::signal1 reaching N receivers against the plainest
// alternative, a vector of std::function called in a loop (no lock, no
// bookkeeping). The ratio of the two is the price of the signal's safety.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "net/base/sigslot.h"

namespace {

class Receiver : public sigs::has_slots<> {
 public:
  void OnValue(int v) { sum_ += v; }
  long sum_ = 0;
};

void BM_SignalEmit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Receiver>> receivers;
  sigs::signal1<int> signal;
  for (int i = 0; i < n; ++i) {
    receivers.push_back(std::make_unique<Receiver>());
    signal.connect(receivers.back().get(), &Receiver::OnValue);
  }
  for (auto _ : state) {
    signal.emit(1);
  }
  benchmark::DoNotOptimize(receivers.front()->sum_);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FunctionVector(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Receiver>> receivers;
  std::vector<std::function<void(int)>> slots;
  for (int i = 0; i < n; ++i) {
    receivers.push_back(std::make_unique<Receiver>());
    Receiver* r = receivers.back().get();
    slots.push_back([r](int v) { r->OnValue(v); });
  }
  for (auto _ : state) {
    for (auto& slot : slots) slot(1);
  }
  benchmark::DoNotOptimize(receivers.front()->sum_);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SignalEmit)->Arg(1)->Arg(8)->Arg(64)->Arg(512);
BENCHMARK(BM_FunctionVector)->Arg(1)->Arg(8)->Arg(64)->Arg(512);

}  // namespace

// The program's main comes from the folder's other benchmark file.
