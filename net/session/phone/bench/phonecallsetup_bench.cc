// Setting up a secure phone session of audio and video between two client
// instances on the test bed's Prosody (from the initiate until both sides
// are in progress) against a plain Jingle session of two descriptions
// between two other instances of the same accounts on the same server. Both
// run in one benchmark in alternating order; ending each session is not
// timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/benchbed.h"
#include "tests/support/p2pcallclient.h"
#include "tests/support/paired_bench.h"
#include "tests/support/phonecallclient.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename End>
int Count(End* end, const std::string& state) {
  std::vector<std::string> states = end->States();
  return static_cast<int>(std::count(states.begin(), states.end(), state));
}

void BM_SecurePhoneSetUpAgainstPlainJingle(benchmark::State& state) {
  tovo_test::XmppServerBed bed;
  if (!tovo_test::OpenProsodyBed(state, &bed)) return;
  tovo_test::PhoneCallClient::Settings settings;
  tovo_test::PhoneCallClient alice(bed.alice, bed.alice_password, "127.0.0.1", bed.port,
                                   "bench-phone-a", settings);
  tovo_test::PhoneCallClient bob(bed.bob, bed.bob_password, "127.0.0.1", bed.port,
                                 "bench-phone-b", settings);
  tovo_test::P2PCallClient plain_a(bed.alice, bed.alice_password, "127.0.0.1", bed.port,
                                   "bench-plain-a");
  tovo_test::P2PCallClient plain_b(bed.bob, bed.bob_password, "127.0.0.1", bed.port,
                                   "bench-plain-b");
  if (!alice.SignIn() || !bob.SignIn() || !plain_a.SignIn() || !plain_b.SignIn()) {
    state.SkipWithError("alice and bob could not sign in");
    return;
  }
  bob.AddContact(bed.alice);
  const std::string to = bob.full_jid(), plain_to = plain_b.full_jid();
  int calls = 0, plain_calls = 0;
  auto phone = [&](Clock::duration* ours) {
    const Clock::time_point t0 = Clock::now();
    ++calls;
    if (!alice.Call(to, true, true, true)) return false;
    if (!tovo_test::PhoneCallClient::WaitUntil(
            [&] {
              return Count(&alice, "STATE_INPROGRESS") >= calls &&
                     Count(&bob, "STATE_INPROGRESS") >= calls;
            },
            20000))
      return false;
    *ours += Clock::now() - t0;
    alice.Hangup();
    return tovo_test::PhoneCallClient::WaitUntil([&] { return alice.Ended() && bob.Ended(); },
                                                 20000);
  };
  auto plain = [&](Clock::duration* reference) {
    const Clock::time_point t0 = Clock::now();
    ++plain_calls;
    if (!plain_a.Call(plain_to, {1, 2})) return false;
    if (!tovo_test::P2PCallClient::WaitUntil(
            [&] {
              return Count(&plain_a, "STATE_INPROGRESS") >= plain_calls &&
                     Count(&plain_b, "STATE_INPROGRESS") >= plain_calls;
            },
            20000))
      return false;
    *reference += Clock::now() - t0;
    plain_a.Hangup();
    return tovo_test::P2PCallClient::WaitUntil(
        [&] { return plain_a.Ended() && plain_b.Ended(); }, 20000);
  };
  if (!tovo_test::RunAlternating(state, phone, plain)) {
    state.SkipWithError("a set-up did not finish in time");
  }
}
BENCHMARK(BM_SecurePhoneSetUpAgainstPlainJingle)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
