// Setting up a call between two client instances in the two hosts of a rig
// of its own (tests/testbed/p2prig.sh), host A behind a delaying link that
// holds every frame 20 ms each way: from the initiate until A's first "rtp"
// channel is writable, against one XMPP ping round trip from A to B through
// the rig's Prosody plus one STUN transaction from A with the rig's coturn,
// all over that link. Both run in one benchmark in alternating order;
// ending each call is not timed. The program runs itself as the peer in
// each host ("--call-peer"); the rig needs root, iproute2, nft, vde_switch
// and wirefilter.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logger/loggerinterface.h"
#include "tests/support/benchrig.h"
#include "tests/support/hostpeer.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the two peers said.
struct Ends {
  std::string a_jid, b_jid;
  int a_writable = 0;  // "WRITABLE <id> 1" lines from A.
  int a_ended = 0, b_ended = 0;
  long pong_us = -2, stun_us = -2;  // -2: not yet answered.

  void OnLine(bool from_a, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "OPEN") {
      in >> (from_a ? a_jid : b_jid);
    } else if (word == "ENDED") {
      ++(from_a ? a_ended : b_ended);
    } else if (from_a && word == "WRITABLE") {
      int id = 0, w = 0;
      in >> id >> w;
      a_writable += w == 1;
    } else if (from_a && word == "PONG") {
      in >> pong_us;
    } else if (from_a && word == "STUNRTT") {
      in >> stun_us;
    }
  }
};

void BM_CallSetUpOverDelayedLink(benchmark::State& state) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  tovo_test::BenchRig rig(TOVO_RIG_SCRIPT_PATH, true);
  if (!rig.started()) {
    state.SkipWithError("no rig with a delaying link (root, iproute2, nft, vde_switch, wirefilter)");
    return;
  }
  std::map<std::string, std::string> env = rig.env();
  std::map<std::string, std::string> coturn = tovo_test::ReadEnvFile(env["RIG_COTURN_ENV"]);
  std::unique_ptr<tovo_test::HostPeer> a = rig.Peer("a", {"--call-peer", env["RIG_PROSODY_ENV"], "alice", "50", "900"});
  std::unique_ptr<tovo_test::HostPeer> b = rig.Peer("b", {"--call-peer", env["RIG_PROSODY_ENV"], "bob", "50", "900"});
  Ends ends;
  auto on_line = [&](bool from_a, const std::string& line) { ends.OnLine(from_a, line); };
  auto until = [&](const std::function<bool()>& done, int ms) {
    return tovo_test::ServeUntil(a.get(), b.get(), on_line, done, ms);
  };
  if (!until([&] { return !ends.a_jid.empty() && !ends.b_jid.empty(); }, 30000)) {
    state.SkipWithError("alice and bob could not sign in in the rig");
    return;
  }
  Clock::duration ours{};
  double reference_us = 0;
  int calls = 0, pings = 0;
  auto set_up = [&] {
    const int writable = ends.a_writable;
    const Clock::time_point t0 = Clock::now();
    a->Say("CALL " + ends.b_jid);
    if (!until([&] { return ends.a_writable > writable; }, 30000)) return false;
    ours += Clock::now() - t0;
    ++calls;
    a->Say("HANGUP");
    return until([&] { return ends.a_ended >= calls && ends.b_ended >= calls; }, 20000);
  };
  auto reference = [&] {
    ends.pong_us = ends.stun_us = -2;
    a->Say("PING " + ends.b_jid);
    a->Say("STUN " + coturn["COTURN_HOST"] + " " + coturn["COTURN_PORT"]);
    if (!until([&] { return ends.pong_us != -2 && ends.stun_us != -2; }, 20000)) return false;
    if (ends.pong_us < 0 || ends.stun_us < 0) return false;
    reference_us += static_cast<double>(ends.pong_us + ends.stun_us);
    ++pings;
    return true;
  };
  bool ours_first = false;
  for (auto _ : state) {
    const bool ok = ours_first ? set_up() && reference() : reference() && set_up();
    if (!ok) {
      state.SkipWithError("a set-up, a ping or a STUN transaction did not finish in time");
      return;
    }
    ours_first = !ours_first;
  }
  state.counters["ours_ns"] =
      std::chrono::duration<double, std::nano>(ours).count() / std::max(1, calls);
  state.counters["reference_ns"] = 1000.0 * reference_us / std::max(1, pings);
}
BENCHMARK(BM_CallSetUpOverDelayedLink)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--call-peer")
    return tovo_test::RunCallPeer(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
