// What one notification to three UI subscribers costs through a
// SubscriptionManager (a copy of the list, the per-call bookkeeping that lets
// Unsubscribe wait, the fault guard and the catch-all), against the
// reference of calling the three under a std::mutex in a plain loop.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "basepolicy/subscriptionmanager.h"

namespace {

class Notifications {
 public:
  virtual ~Notifications() {}
  virtual void Event(int value) = 0;
};

class Counter : public Notifications {
 public:
  void Event(int value) override {
    sum += value;
    benchmark::DoNotOptimize(sum);
  }
  long sum = 0;
};

const mox::policy::CallSite kSite = POLICY_CALL_SITE("BasePolicy");

void BM_SubscriptionManagerNotifyThree(benchmark::State& state) {
  Counter subscribers[3];
  mox::policy::SubscriptionManager<Notifications*> list;
  for (Counter& c : subscribers) list.Subscribe(&c);
  int n = 0;
  for (auto _ : state) {
    ++n;
    list.Notify(kSite, [n](Notifications* s) { s->Event(n); });
  }
}
BENCHMARK(BM_SubscriptionManagerNotifyThree);

void BM_ReferenceMutexLoopThree(benchmark::State& state) {
  Counter subscribers[3];
  std::mutex mutex;
  std::vector<Notifications*> list;
  for (Counter& c : subscribers) list.push_back(&c);
  int n = 0;
  for (auto _ : state) {
    ++n;
    std::lock_guard<std::mutex> lock(mutex);
    for (Notifications* s : list) s->Event(n);
  }
}
BENCHMARK(BM_ReferenceMutexLoopThree);

}  // namespace

BENCHMARK_MAIN();
