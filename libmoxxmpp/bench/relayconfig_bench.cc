// A TURN allocator session's way to its port configuration, signed in to
// the test bed's Prosody, whose jingle-info module hands out relays by name
// (the mode file's "env" form), with a DNS responder of the benchmark's own
// as the process's only resolver (tests/support/slowdns.h).
// - One session, from GetPortConfigurations to the submitted configuration,
//   against what it cannot do without: one iq round trip through that
//   Prosody (a ping of the server) plus one lookup of the same relay name.
// - Five sessions at once while the responder answers one of their relay
//   names only after 3 s: the median of the other four against one session
//   alone. A slow name must cost only its own session.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/hostlookup.h"
#include "libmoxxmpp/moxturnportallocator.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "libmoxxmpp/xmpppingtask.h"
#include "logger/loggerinterface.h"
#include "net/base/openssltls.h"
#include "net/base/socketaddress.h"
#include "net/base/ssladapter.h"
#include "net/p2p/client/basicportallocator.h"
#include "tests/support/paired_bench.h"
#include "tests/support/slowdns.h"
#include "tests/support/pongwaiter.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovo_test::RunOn;

tovo_test::SlowDnsResponder* responder = nullptr;  // Made by main.
const int kSlowNameMs = 3000;

// The times at which sessions take their configurations, stamped where
// they take them (on the worker, as the reference's answer is stamped in
// its callback), for a thread that waits without asking the worker.
class TakenWaiter : public sigs::has_slots<> {
 public:
  // |t0| is set on the worker before any session starts.
  explicit TakenWaiter(const Clock::time_point* t0) : t0_(t0) {}
  void OnTaken(p2p::BasicPortAllocatorSession*) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> hold(mu_);
    times_.push_back(now - *t0_);
    came_.notify_all();
  }
  // Until |enough| sessions took theirs, or |deadline|; the times so far
  // go to |times|, in the order they came.
  bool Wait(size_t enough, Clock::time_point deadline, std::vector<Clock::duration>* times) {
    std::unique_lock<std::mutex> hold(mu_);
    const bool ok = came_.wait_until(hold, deadline, [&] { return times_.size() >= enough; });
    times->assign(times_.begin(), times_.begin() + std::min(enough, times_.size()));
    return ok;
  }

 private:
  const Clock::time_point* const t0_;
  std::mutex mu_;
  std::condition_variable came_;
  std::vector<Clock::duration> times_;  // Guarded by mu_.
};

// alice signed in to the test bed's Prosody; her session manager's TURN
// allocator makes the sessions, on the manager's worker.
class RelayClient {
 public:
  explicit RelayClient(const tovo_test::XmppServerBed& bed)
      : recorder_(std::make_shared<mox::testing::SessionRecorder>()), domain_(bed.domain) {
    session_ = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession("bench-relay"));
    session_->Subscribe(recorder_);
    session_->SetLoginInfo(bed.alice, "127.0.0.1", bed.port, bed.alice_password);
    session_->SignIn();
    if (!recorder_->WaitFor("Opened")) return;
    RunOn(session_->GetXmppThread(), [&] {
      p2p::SessionManager* manager = session_->session_manager();
      if (!manager) return;
      allocator_ = manager->port_allocator();
      worker_ = manager->worker_thread();
    });
  }
  ~RelayClient() {
    session_->SignOut();
    recorder_->WaitFor("Closed");
    mox::testing::ReleaseSession(&session_);
  }
  bool ok() const { return dynamic_cast<MoxTurnPortAllocator*>(allocator_) && worker_; }

  // Starts |n| sessions at once; how long each took to submit its
  // configuration (the longest ones cut at |enough| of them), then deletes
  // them all. False when fewer than |enough| came within 10 s.
  bool Configure(int n, int enough, std::vector<Clock::duration>* times) {
    std::vector<p2p::BasicPortAllocatorSession*> sessions;
    Clock::time_point t0;
    TakenWaiter taken(&t0);
    // Timed from the worker, where GetInitialPorts posts the sessions'
    // GetPortConfigurations: the hop of this thread's call to it and the
    // sessions' construction come before and are not timed.
    RunOn(worker_, [&] {
      for (int i = 0; i < n; ++i) {
        sessions.push_back(static_cast<p2p::BasicPortAllocatorSession*>(
            allocator_->CreateSession("rtp", "call")));
        sessions.back()->SignalConfigurationTaken.connect(&taken, &TakenWaiter::OnTaken);
      }
      t0 = Clock::now();
      for (p2p::BasicPortAllocatorSession* session : sessions) session->GetInitialPorts();
    });
    const bool came = taken.Wait(enough, t0 + std::chrono::seconds(10), times);
    RunOn(worker_, [&] {
      for (p2p::BasicPortAllocatorSession* s : sessions) delete s;
    });
    return came;
  }
  // One ping of the server; its round trip, timed on the XMPP thread as
  // the sessions are on the worker.
  bool Ping(Clock::duration* took) {
    Clock::time_point t0;
    RunOn(session_->GetXmppThread(), [&] {
      t0 = Clock::now();
      XmppPingTask* task = new XmppPingTask(session_.get(), 20, domain_);
      task->SignalResponse.connect(&pongs_, &tovo_test::PongWaiter::OnPong);
      task->Start();
    });
    if (!pongs_.Wait(++pings_)) return false;
    *took = pongs_.last_pong() - t0;
    return true;
  }

 private:
  std::shared_ptr<mox::testing::SessionRecorder> recorder_;
  std::shared_ptr<mox::SessionImpl> session_;
  const std::string domain_;
  p2p::PortAllocator* allocator_ = nullptr;
  netbase::Thread* worker_ = nullptr;
  tovo_test::PongWaiter pongs_;
  int pings_ = 0;
};

// The relay list's server (names separated by spaces are handed out in
// turn), as the module's mode file sets it.
class RelayList {
 public:
  explicit RelayList(const std::string& mode_file) : mode_file_(mode_file) {}
  ~RelayList() {
    std::remove(mode_file_.c_str());
    for (const std::string& env : envs_) std::remove(env.c_str());
  }
  // One env file per list of hosts, written once, so that switching
  // between lists rewrites only the mode file's line (the module reads a
  // file again only when it changed).
  void Use(const std::string& hosts) {
    auto known = std::find(hosts_.begin(), hosts_.end(), hosts);
    const size_t index = known - hosts_.begin();
    const std::string env = mode_file_ + ".bench" + std::to_string(index) + ".env";
    if (known == hosts_.end()) {
      hosts_.push_back(hosts);
      envs_.push_back(env);
      std::ofstream out(env, std::ios::trunc);
      out << "COTURN_HOST=" << hosts << "\nCOTURN_PORT=3478\nCOTURN_USER=bench-user\n"
          << "COTURN_PASSWORD=bench-password\nCOTURN_REALM=bench\n";
    }
    if (env == current_) return;
    current_ = env;
    std::ofstream(mode_file_, std::ios::trunc) << "env " << env << "\n";
  }

 private:
  const std::string mode_file_;
  std::vector<std::string> hosts_, envs_;
  std::string current_;
};

// Sets up the client and the relay list; null (with the reason given to
// |state|) when something is missing.
std::unique_ptr<RelayClient> SetUp(benchmark::State& state, std::unique_ptr<RelayList>* list) {
  if (!responder || !responder->ok()) {
    state.SkipWithError("no resolver of its own (needs root and a mount namespace)");
    return nullptr;
  }
  tovo_test::XmppServerBed bed = tovo_test::ReadXmppServerBed("prosody");
  const std::string mode_file =
      tovo_test::ReadServerEnv("prosody")["PROSODY_JINGLEINFO_MODE_FILE"];
  if (bed.port == 0 || mode_file.empty()) {
    state.SkipWithError("the test bed's Prosody is not running (TOVO_PROSODY_ENV)");
    return nullptr;
  }
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(bed.ca);
  for (const char* name : {"relay.bench.test", "fast1.bench.test", "fast2.bench.test",
                           "fast3.bench.test", "fast4.bench.test"})
    responder->Set(name, 0x7F000001, 0);
  responder->Set("slow.bench.test", 0x7F000001, kSlowNameMs);
  list->reset(new RelayList(mode_file));
  std::unique_ptr<RelayClient> client(new RelayClient(bed));
  if (!client->ok()) {
    state.SkipWithError("alice could not sign in with the TURN allocator");
    return nullptr;
  }
  return client;
}

void BM_RelayConfiguration(benchmark::State& state) {
  std::unique_ptr<RelayList> list;
  std::unique_ptr<RelayClient> client = SetUp(state, &list);
  if (!client) return;
  list->Use("relay.bench.test");
  const bool ok = tovo_test::RunAlternating(
      state,
      [&](Clock::duration* total) {
        std::vector<Clock::duration> times;
        if (!client->Configure(1, 1, &times)) return false;
        *total += times[0];
        return true;
      },
      [&](Clock::duration* total) {
        Clock::duration ping{};
        if (!client->Ping(&ping)) return false;
        const Clock::time_point t0 = Clock::now();
        if (netbase::SocketAddress::StringToIP("relay.bench.test", true, nullptr) == 0)
          return false;
        *total += ping + (Clock::now() - t0);
        return true;
      });
  if (!ok) state.SkipWithError("a configuration, a ping or a lookup did not come");
}
BENCHMARK(BM_RelayConfiguration)->Iterations(40)->UseRealTime();

void BM_FiveSessionsOneSlowName(benchmark::State& state) {
  std::unique_ptr<RelayList> list;
  std::unique_ptr<RelayClient> client = SetUp(state, &list);
  if (!client) return;
  const bool ok = tovo_test::RunAlternating(
      state,
      [&](Clock::duration* total) {
        // The slow names given up before still hold a thread of the lookup
        // pool each until their answer comes; a few at most (not timed).
        const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
        while (mox::HostLookup::RunningLookups() >= 8 && Clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Five queries, five names in turn: one of the sessions gets the
        // slow one. The median of the four others.
        list->Use("slow.bench.test fast1.bench.test fast2.bench.test fast3.bench.test "
                  "fast4.bench.test");
        std::vector<Clock::duration> times;
        if (!client->Configure(5, 4, &times)) return false;
        std::sort(times.begin(), times.end());
        *total += (times[1] + times[2]) / 2;
        return true;
      },
      [&](Clock::duration* total) {
        list->Use("relay.bench.test");
        std::vector<Clock::duration> times;
        if (!client->Configure(1, 1, &times)) return false;
        *total += times[0];
        return true;
      });
  if (!ok) state.SkipWithError("the configurations did not come");
}
BENCHMARK(BM_FiveSessionsOneSlowName)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the process's resolver is its own responder, on a
  // loopback address of this process's own.
  const std::string address = "127.53." + std::to_string((getpid() >> 8) & 0xff) + "." +
                              std::to_string(1 + getpid() % 250);
  tovo_test::SlowDnsResponder* own = nullptr;
  if (tovo_test::SlowDnsResponder::UseOwnResolver(address)) {
    own = new tovo_test::SlowDnsResponder(address);
  }
  responder = own;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Lookups of the slow name that were given up may still wait for their
  // answer; they end with the process.
  responder = nullptr;
  delete own;
  return 0;
}
