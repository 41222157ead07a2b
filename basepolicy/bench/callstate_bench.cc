// What one call state costs from the call library to the UI's subscriber
// through the policy (the call's record, the remote JID, the state's log
// line, the encryption status and the state, each notification in its
// guard), against the reference of calling the subscriber's CallStateChanged
// directly.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "basepolicy/tests/calltestsupport.h"

namespace {

using mox::UiPolicyCallNotifications;

// Counts the states it hears; ignores everything else.
class StateCounter : public mox::testing::CallRecorder {
 public:
  void CallStateChanged(const std::string&, CallState state) override {
    sum += state;
    benchmark::DoNotOptimize(sum);
  }
  void EncryptionStatus(const std::string&, bool) override {}
  long sum = 0;
};

void BM_CallStateThroughThePolicy(benchmark::State& state) {
  auto policy = mox::testing::CallTestPolicy::Make();
  StateCounter ui;
  policy->Subscribe(&ui);
  auto remote = std::make_shared<mox::testing::FakeResource>("mirla-r1@tovo.test/robot", 5);
  auto call = std::make_shared<mox::testing::ScriptedCall>(policy->calls(), "call-1", remote, true,
                                                           true, false);
  for (auto _ : state) policy->CallState(call, mox::CallSessionState::STATE_RECEIVEDACCEPT);
  policy->Unsubscribe(&ui);
  policy->Shutdown();
}
BENCHMARK(BM_CallStateThroughThePolicy);

void BM_ReferenceDirectCallState(benchmark::State& state) {
  StateCounter ui;
  UiPolicyCallNotifications* subscriber = &ui;
  const std::string id = "call-1";
  // The pointer is hidden from the optimiser, so each pass makes the
  // virtual call the policy makes (else the call is inlined to an add, a
  // quarter of a nanosecond, and the ratio says nothing of the policy).
  for (auto _ : state) {
    benchmark::DoNotOptimize(subscriber);
    subscriber->CallStateChanged(id, UiPolicyCallNotifications::Accepted);
  }
}
BENCHMARK(BM_ReferenceDirectCallState);

}  // namespace

BENCHMARK_MAIN();
