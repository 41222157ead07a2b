// The call manager between two instances of the call library on the test
// bed's Prosody: a call placed with CreateCall until both ends' calls are in
// progress, against the phone-session client's InitiateSession until both
// sessions are in progress, between two other instances of the same server
// in the same run; and one CallState from the XMPP thread to a subscriber
// on the "Session Notifications" thread, against a bare Post between the
// same two threads. Each pair runs in alternating order; ending a call is
// not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/loggerinterface.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/benchbed.h"
#include "tests/support/callend.h"
#include "tests/support/phonecallclient.h"
#include "tests/support/syntheticmediaengine.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using mox::testing::CallEnd;

// Polls |done| every millisecond until it holds (true) or |ms| have passed.
bool PollFinely(const std::function<bool()>& done, int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

double PerCall(Clock::duration total, int count) {
  return std::chrono::duration<double, std::nano>(total).count() / std::max(1, count);
}

bool Prepare(benchmark::State& state, tovo_test::XmppServerBed* bed,
             std::map<std::string, std::string>* env) {
  // A bed without its fourth account (dave) is not the one these calls need.
  *env = tovo_test::ReadServerEnv("prosody");
  if ((*env)["DAVE_JID"].empty()) {
    state.SkipWithError("the test bed's Prosody is not running (TOVO_PROSODY_ENV)");
    return false;
  }
  return tovo_test::OpenProsodyBed(state, bed);
}

int Count(tovo_test::PhoneCallClient* end, const std::string& state) {
  std::vector<std::string> states = end->States();
  return static_cast<int>(std::count(states.begin(), states.end(), state));
}

void BM_CreateCallAgainstInitiateSession(benchmark::State& state) {
  tovo_test::XmppServerBed bed;
  std::map<std::string, std::string> env;
  if (!Prepare(state, &bed, &env)) return;
  CallEnd carol(bed.carol, bed.carol_password, bed.port, "bench-calls-c",
                std::make_shared<tovo_test::SyntheticMediaEngine>());
  CallEnd dave(env["DAVE_JID"], env["DAVE_PASSWORD"], bed.port, "bench-calls-d",
               std::make_shared<tovo_test::SyntheticMediaEngine>());
  tovo_test::PhoneCallClient::Settings settings;
  tovo_test::PhoneCallClient alice(bed.alice, bed.alice_password, "127.0.0.1", bed.port,
                                   "bench-calls-a", settings);
  tovo_test::PhoneCallClient bob(bed.bob, bed.bob_password, "127.0.0.1", bed.port,
                                 "bench-calls-b", settings);
  if (!carol.SignIn() || !dave.SignIn() || !alice.SignIn() || !bob.SignIn()) {
    state.SkipWithError("the four ends could not sign in");
    return;
  }
  bob.AddContact(bed.alice);
  mox::ResourcePtr callee = carol.Callable(dave.full_jid());
  if (!callee) {
    state.SkipWithError("dave's resource never took calls at carol");
    return;
  }
  dave.watcher().answer = true;
  const std::string to = bob.full_jid();
  Clock::duration ours{}, reference{};
  int calls = 0, sessions = 0;
  auto managed = [&] {
    const size_t before = dave.watcher().calls();
    const Clock::time_point t0 = Clock::now();
    mox::CallPtr call = carol.mgr()->CreateCall(callee, true, true, true);
    if (!call) return false;
    mox::CallPtr far;
    if (!PollFinely(
            [&] {
              if (!far) far = dave.watcher().WaitForCall(before, 0);
              return call->GetState() == mox::CallSessionState::STATE_INPROGRESS && far &&
                     far->GetState() == mox::CallSessionState::STATE_INPROGRESS;
            },
            20000))
      return false;
    ours += Clock::now() - t0;
    ++calls;
    call->HangUp(0);
    return carol.watcher().WaitFor(call, "closed") && dave.watcher().WaitFor(far, "closed");
  };
  auto phone = [&] {
    const Clock::time_point t0 = Clock::now();
    ++sessions;
    if (!alice.Call(to, true, true, true)) return false;
    if (!PollFinely(
            [&] {
              return Count(&alice, "STATE_INPROGRESS") >= sessions &&
                     Count(&bob, "STATE_INPROGRESS") >= sessions;
            },
            20000))
      return false;
    reference += Clock::now() - t0;
    alice.Hangup();
    return tovo_test::PollUntil([&] { return alice.Ended() && bob.Ended(); }, 20000);
  };
  bool ours_first = false;
  for (auto _ : state) {
    const bool ok = ours_first ? managed() && phone() : phone() && managed();
    if (!ok) {
      state.SkipWithError("a set-up did not finish in time");
      return;
    }
    ours_first = !ours_first;
  }
  state.counters["ours_ns"] = PerCall(ours, calls);
  state.counters["reference_ns"] = PerCall(reference, sessions);
}
BENCHMARK(BM_CreateCallAgainstInitiateSession)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Hears one delivery at a time on the notifier thread and its time.
class Arrival {
 public:
  void Hear() {
    std::lock_guard<std::mutex> hold(mu_);
    at_ = Clock::now();
    ++count_;
    cv_.notify_all();
  }
  // The time of delivery |n| (counted from 1); false after 5 s without it.
  bool WaitFor(int n, Clock::time_point* at) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= n; })) return false;
    *at = at_;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point at_;
  int count_ = 0;
};

class StateSubscriber : public mox::CallNotifications {
 public:
  explicit StateSubscriber(Arrival* arrival) : arrival_(arrival) {}
  void CallState(mox::CallPtr, int) override { arrival_->Hear(); }

 private:
  Arrival* arrival_;
};

class BareHandler : public netbase::MessageHandler {
 public:
  explicit BareHandler(Arrival* arrival) : arrival_(arrival) {}
  void OnMessage(netbase::Message*) override { arrival_->Hear(); }

 private:
  Arrival* arrival_;
};

// Runs |work| on |thread|; the time it started there goes to |at|.
class Starter : public netbase::MessageHandler {
 public:
  explicit Starter(std::function<void()> work) : work_(std::move(work)) {}
  void OnMessage(netbase::Message*) override {
    at = Clock::now();
    work_();
  }
  Clock::time_point at;

 private:
  std::function<void()> work_;
};

void BM_CallStateAgainstPost(benchmark::State& state) {
  tovo_test::XmppServerBed bed;
  std::map<std::string, std::string> env;
  if (!Prepare(state, &bed, &env)) return;
  CallEnd carol(bed.carol, bed.carol_password, bed.port, "bench-state-c",
                std::make_shared<tovo_test::SyntheticMediaEngine>());
  if (!carol.SignIn()) {
    state.SkipWithError("carol could not sign in");
    return;
  }
  netbase::Thread* xmpp = carol.session()->GetXmppThread();
  netbase::Thread* notifier = carol.session()->GetNotifierThread();
  // A call of the client with no session: its states come only from here.
  p2p::Call* raw = nullptr;
  tovo_test::RunPosted(xmpp, [&] { raw = carol.mgr()->phone_client()->CreateCall(); });
  mox::CallPtr call = raw ? carol.mgr()->FindCall(raw) : nullptr;
  if (!call) {
    state.SkipWithError("no call");
    return;
  }
  Arrival ours_arrival, bare_arrival;
  auto subscriber = std::make_shared<StateSubscriber>(&ours_arrival);
  call->Subscribe(subscriber);
  BareHandler bare(&bare_arrival);
  Starter raise([&] { raw->SignalSessionState(raw, nullptr, p2p::Session::STATE_SENTMODIFY); });
  Starter post([&] { notifier->Post(&bare); });
  Clock::duration ours{}, reference{};
  int heard = 0, posted = 0;
  auto one = [&](Starter* starter, Arrival* arrival, int* n, Clock::duration* total) {
    xmpp->Post(starter);
    Clock::time_point at;
    if (!arrival->WaitFor(++*n, &at)) return false;
    *total += at - starter->at;
    return true;
  };
  bool ours_first = false;
  for (auto _ : state) {
    const bool ok = ours_first ? one(&raise, &ours_arrival, &heard, &ours) &&
                                     one(&post, &bare_arrival, &posted, &reference)
                               : one(&post, &bare_arrival, &posted, &reference) &&
                                     one(&raise, &ours_arrival, &heard, &ours);
    if (!ok) {
      state.SkipWithError("a delivery did not come");
      break;
    }
    ours_first = !ours_first;
  }
  call->Unsubscribe(subscriber);
  tovo_test::RunPosted(xmpp, [&] { carol.mgr()->phone_client()->DestroyCall(raw); });
  state.counters["ours_ns"] = PerCall(ours, heard);
  state.counters["reference_ns"] = PerCall(reference, posted);
}
BENCHMARK(BM_CallStateAgainstPost)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
