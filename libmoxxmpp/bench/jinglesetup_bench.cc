// Setting up a Jingle session between two client instances signed in to the
// test bed's Prosody (from the initiate until both sides are in progress,
// with transports that are writable at once) against one XMPP ping round
// trip between the same two clients through that server. Both run in one
// benchmark in alternating order; ending each session is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "libmoxxmpp/xmpppingtask.h"
#include "tests/support/benchbed.h"
#include "tests/support/jingleclient.h"
#include "tests/support/paired_bench.h"
#include "tests/support/pongwaiter.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_JingleSetUpAgainstPing(benchmark::State& state) {
  tovo_test::XmppServerBed bed;
  if (!tovo_test::OpenProsodyBed(state, &bed)) return;
  tovo_test::JingleClient alice(bed, bed.alice, bed.alice_password, "bench-setup-a",
                                mox::SessionTimers(), 50, true);
  tovo_test::JingleClient bob(bed, bed.bob, bed.bob_password, "bench-setup-b",
                              mox::SessionTimers(), 50, true);
  bob.set_auto_accept(true);
  if (!alice.SignIn() || !bob.SignIn()) {
    state.SkipWithError("alice and bob could not sign in");
    return;
  }
  const std::string to = bob.full_jid();
  tovo_test::PongWaiter pongs;
  int calls = 0, pings = 0;
  auto set_up = [&](Clock::duration* ours) {
    const Clock::time_point t0 = Clock::now();
    ++calls;
    if (!alice.Call(to, {0})) return false;
    if (!alice.WaitFor("state STATE_INPROGRESS", calls) ||
        !bob.WaitFor("state STATE_INPROGRESS", calls))
      return false;
    *ours += Clock::now() - t0;
    alice.Run([&] { alice.last_session()->Terminate(); });
    return alice.WaitFor("destroyed", calls) && bob.WaitFor("destroyed", calls);
  };
  auto ping = [&](Clock::duration* reference) {
    const Clock::time_point t0 = Clock::now();
    alice.Run([&] {
      XmppPingTask* task = new XmppPingTask(alice.session(), 20, to);
      task->SignalResponse.connect(&pongs, &tovo_test::PongWaiter::OnPong);
      task->Start();
    });
    if (!pongs.Wait(++pings)) return false;
    *reference += Clock::now() - t0;
    return true;
  };
  if (!tovo_test::RunAlternating(state, set_up, ping)) {
    state.SkipWithError("a set-up or a ping did not finish in time");
  }
}
BENCHMARK(BM_JingleSetUpAgainstPing)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
