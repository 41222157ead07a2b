// The sign-in burst of a large roster through the policy, against the bare
// IM library, on the test bed's Prosody: the account "bench" holds 1,000
// contacts, 200 of them online as scripted resources (tests/testbed/
// bench_peers.py). Ours: from the policy's SessionOpen to its last
// BuddyUpdate of the roster. Reference: from the bare session's
// SessionOpened to its roster's NewRoster. The two sides alternate in one
// benchmark; the sign-outs between them are not timed.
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
#include "tests/support/scriptpeer.h"
#include "tests/support/benchpeers.h"
#include "tests/support/paired_bench.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// Moments of one sign-in, noted as the notifications arrive.
class Moments {
 public:
  // The moment and its counter change under one hold of the lock, so a thread released by Wait
  // finds the time that belongs to the count. Both pointers must name members of this same object,
  // as its mutex is what guards them.
  void Note(Clock::time_point* at, int* counter) {
    std::lock_guard<std::mutex> lock(mu_);
    *at = Clock::now();
    ++*counter;
    cv_.notify_all();
  }
  bool Wait(const int* counter, int n) {
    std::unique_lock<std::mutex> lock(mu_);
    // The test is for at least n, because more notifications may have come by the time the waiter
    // wakes. False means that 60 seconds passed without the count reaching n.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return *counter >= n; });
  }
  Clock::duration Between(const Clock::time_point& a, const Clock::time_point& b) {
    // The lock is needed even after Wait has returned, since a further notification may be writing
    // one of these time points.
    std::lock_guard<std::mutex> lock(mu_);
    return b - a;
  }
  void Reset(int* counter) {
    std::lock_guard<std::mutex> lock(mu_);
    *counter = 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// The policy's side: its session and buddy subscribers.
class PolicySide : public mox::UiPolicySessionNotifications,
                   public mox::UiPolicyBuddyNotifications,
                   public Moments {
 public:
  void LoginStarted() override {}
  void SessionOpening() override {}
  void SessionOpen(const std::string&) override { Note(&opened_at, &opens); }
  void ServerInfo(const std::string&, const std::string&, const Services&) override {}
  void ReceivedPrivateData(const std::string&, const std::string&) override {}
  void SessionClosed(SessionCloseReason, int) override { Note(&closed_at, &closes); }
  void SessionReconnecting(unsigned) override {}
  void ConnectRetry(unsigned) override {}
  bool HandleXmppStanza(const std::string&) override { return false; }
  void ReceivedSearchFields(const std::string&) override {}
  void ReceivedSearchResults(const std::string&) override {}
  void BuddyUpdate(const std::string&, const std::string&, const std::string&,
                   const std::vector<std::string>&, Subscription) override {
    // Each update overwrites the time, which so ends up as that of the latest one. Every call
    // counts, whichever contact it names.
    Note(&last_update_at, &updates);
  }
  void BuddyRemoved(const std::string&, const std::string&) override {}
  void ReceivedAvatar(const std::string&, const std::string&, const std::string&) override {}
  void ReceivedPresence(const std::string&, int, mox::UiPolicyBuddyManager::PresenceType,
                        const std::string&) override {}
  void ReceivedBuddyRequest(const std::string&) override {}
  void ReceivedCapabilities(const std::string&, const Capabilities&) override {}
  void CallSupportUpdated(const std::string&, CallSupport) override {}

  Clock::time_point opened_at, closed_at, last_update_at;
  int opens = 0, closes = 0, updates = 0;
};

// The bare session's side.
class BareSide : public mox::SessionNotifications, public mox::RosterUpdate, public Moments {
 public:
  void SessionOpened(mox::SessionPtr) override { Note(&opened_at, &opens); }
  void SessionClosed(mox::SessionPtr, int, int) override { Note(&closed_at, &closes); }
  void NewRoster(mox::RosterPtr) override { Note(&roster_at, &rosters); }

  Clock::time_point opened_at, closed_at, roster_at;
  int opens = 0, closes = 0, rosters = 0;
};

void BM_PolicyRosterBurst(benchmark::State& state) {
  std::map<std::string, std::string> env = tovo_test::ReadServerEnv("prosody");
  if (env["PROSODY_PORT"].empty() || env["BENCH_JID"].empty()) {
    state.SkipWithError("the test bed's Prosody with the bench roster is not running");
    return;
  }
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);
  const uint16_t port = static_cast<uint16_t>(std::stoi(env["PROSODY_PORT"]));
  const std::string jid = env["BENCH_JID"], password = env["BENCH_PASSWORD"];
  // The number of updates to wait for is read from the test bed's settings, so it must agree with
  // the roster set up there.
  const int contacts = std::stoi(env["BENCH_COUNT"]);
  tovo_test::ScriptPeer peers;
  // An empty string means success; otherwise the string is the reason given for the skip. The
  // peers are started before either side signs in.
  const std::string why = tovo_test::StartBenchPeers(env, &peers);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }

  std::shared_ptr<mox::testing::TestPolicy> policy = mox::testing::TestPolicy::Make();
  policy->SetDefaultDomain(env["PROSODY_DOMAIN"]);
  PolicySide ours_side;
  // The casts choose the overload: the object derives from both subscriber interfaces, so a plain
  // pointer to it would convert to either and the call would be ambiguous.
  policy->Subscribe(static_cast<mox::UiPolicySessionNotifications*>(&ours_side));
  policy->Subscribe(static_cast<mox::UiPolicyBuddyNotifications*>(&ours_side));
  mox::SessionPtr bare = mox::CreateSession("bench");
  auto bare_side = std::make_shared<BareSide>();
  bare->Subscribe(bare_side);

  auto run_ours = [&](Clock::duration* measured) {
    // The updates are counted from zero in each pass, while opens and closes keep growing and are
    // compared with their values at the start. With 1,000 contacts, a count left at 1,000 by the
    // pass before would satisfy the wait for updates at once.
    ours_side.Reset(&ours_side.updates);
    const int opens = ours_side.opens, closes = ours_side.closes;
    policy->Login(jid, password, "127.0.0.1", port);
    if (!ours_side.Wait(&ours_side.opens, opens + 1)) return false;
    if (!ours_side.Wait(&ours_side.updates, contacts)) return false;
    *measured += ours_side.Between(ours_side.opened_at, ours_side.last_update_at);
    policy->Logout();
    // Waiting for the close keeps this side's sign-out from running on into the other side's timed
    // sign-in.
    return ours_side.Wait(&ours_side.closes, closes + 1);
  };
  auto run_reference = [&](Clock::duration* measured) {
    // These counters are never reset, so each wait asks for one more than now: after two passes
    // opens is 2 and the wait is for 3.
    const int opens = bare_side->opens, closes = bare_side->closes, rosters = bare_side->rosters;
    // The roster is a new one after each sign-out.
    bare->GetRoster()->Subscribe(bare_side);
    bare->SetLoginInfo(jid, "127.0.0.1", port, password);
    bare->SignIn();
    if (!bare_side->Wait(&bare_side->opens, opens + 1)) return false;
    // Both notifications are awaited because the span is taken between their two moments, and one
    // left from an earlier pass would falsify it.
    if (!bare_side->Wait(&bare_side->rosters, rosters + 1)) return false;
    *measured += bare_side->Between(bare_side->opened_at, bare_side->roster_at);
    bare->SignOut();
    return bare_side->Wait(&bare_side->closes, closes + 1);
  };
  // A failure on either side is reported without returning, so the unsubscribing and the shutdown
  // below still run.
  if (!tovo_test::RunAlternating(state, run_ours, run_reference))
    state.SkipWithError("a sign-in or its roster did not come within 60 s");
  bare->Unsubscribe(bare_side);
  // The policy was given a plain pointer to a local that is destroyed before the policy's own
  // pointer, so both subscriptions must end here. The casts pick the overloads as they did for
  // Subscribe.
  policy->Unsubscribe(static_cast<mox::UiPolicySessionNotifications*>(&ours_side));
  policy->Unsubscribe(static_cast<mox::UiPolicyBuddyNotifications*>(&ours_side));
  policy->Shutdown();
  peers.Stop();
}
// The fixed count keeps the run short, as a pass signs in and waits for the whole roster. Real
// time is used because this thread mostly sleeps in Wait.
BENCHMARK(BM_PolicyRosterBurst)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
