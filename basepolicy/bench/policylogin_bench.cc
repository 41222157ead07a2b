// Signing in through the policy against signing in with the bare IM
// session, on the test bed's Prosody: from Login (SetLoginInfo and SignIn)
// to the UI's SessionOpen (the session's SessionOpened). The two sides run
// in alternating order in one benchmark, each timed from its call to its
// open notification; the sign-outs between them are not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/session.h"
#include "logger/loggerinterface.h"
#include "net/base/openssltls.h"
#include "tests/support/paired_bench.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the bare session's opens and closes.
class SessionWaiter : public mox::SessionNotifications {
 public:
  void SessionOpened(mox::SessionPtr) override { Bump(&opened_); }
  void SessionClosed(mox::SessionPtr, int, int) override { Bump(&closed_); }
  bool WaitOpened(int n) { return Wait(&opened_, n); }
  bool WaitClosed(int n) { return Wait(&closed_, n); }

 private:
  void Bump(int* counter) {
    std::lock_guard<std::mutex> lock(mu_);
    ++*counter;
    cv_.notify_all();
  }
  bool Wait(int* counter, int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return *counter >= n; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int opened_ = 0, closed_ = 0;
};

void BM_PolicyLoginToSessionOpen(benchmark::State& state) {
  std::map<std::string, std::string> env = tovo_test::ReadServerEnv("prosody");
  if (env["PROSODY_PORT"].empty()) {
    state.SkipWithError("the test bed's Prosody is not running (TOVO_PROSODY_ENV)");
    return;
  }
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
  const uint16_t port = static_cast<uint16_t>(std::stoi(env["PROSODY_PORT"]));
  const std::string jid = env["ALICE_JID"], password = env["ALICE_PASSWORD"];

  std::shared_ptr<mox::testing::TestPolicy> policy = mox::testing::TestPolicy::Make();
  policy->SetDefaultDomain(env["PROSODY_DOMAIN"]);
  mox::testing::UiSessionRecorder ui;
  policy->Subscribe(&ui);
  mox::SessionPtr bare = mox::CreateSession("bench");
  auto waiter = std::make_shared<SessionWaiter>();
  bare->Subscribe(waiter);

  int policy_opens = 0, bare_opens = 0;
  auto run_ours = [&](Clock::duration* measured) {
    const Clock::time_point t0 = Clock::now();
    policy->Login(jid.substr(0, jid.find('@')), password, "127.0.0.1", port);
    if (!ui.WaitFor("SessionOpen", ++policy_opens)) return false;
    *measured += Clock::now() - t0;
    const int closed = ui.Count("SessionClosed");
    policy->Logout();
    return ui.WaitFor("SessionClosed", closed + 1);
  };
  auto run_reference = [&](Clock::duration* measured) {
    const Clock::time_point t0 = Clock::now();
    bare->SetLoginInfo(jid, "127.0.0.1", port, password);
    bare->SignIn();
    if (!waiter->WaitOpened(++bare_opens)) return false;
    *measured += Clock::now() - t0;
    bare->SignOut();
    return waiter->WaitClosed(bare_opens);
  };
  if (!tovo_test::RunAlternating(state, run_ours, run_reference))
    state.SkipWithError("a sign-in did not open within 20 s");
  bare->Unsubscribe(waiter);
  policy->Unsubscribe(&ui);
  policy->Shutdown();
}
BENCHMARK(BM_PolicyLoginToSessionOpen)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
