// How long a change of drive values takes to reach the robot through the
// call's motion channel: in a two-host rig of the benchmark's own
// (tests/testbed/p2prig.sh), alice's desktop policy in host A calls the
// robot-call peer in host B (mirla-r1, which accepts the channel) over the
// real call stack and changes the drive values 200 times at 100 Hz. A
// change has arrived once B holds a PT-113 drive stanza that arrived after
// it (the hosts share the machine's monotonic clock, so the peers' stamps
// compare). Ours: the 99th percentile of the 200 latencies. Reference, same
// run and call: the repeat interval in force (75 ms) plus the 99th
// percentile of 50 PT-113 echoes, A to B and back through the same channel.
// The program runs itself as either peer ("--motion-peer", "--robot-peer");
// the rig needs root, iproute2 and nft.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Desktop/policy/desktopmotioncontrol.h"
#include "logger/loggerinterface.h"
#include "tests/support/benchrig.h"
#include "tests/support/hostpeer.h"
#include "tests/support/motionpeers.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

struct Ends {
  std::string a_jid, b_jid;
  bool a_up = false, b_up = false, rtp = false, ramped = false;
  int echoes_sent = -1;
  std::vector<long long> gave;     // A's drive changes, ms.
  std::vector<long long> arrived;  // B's PT-113 drives, ms.
  std::vector<double> echoes_ms;

  void OnLine(bool from_a, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "READY") in >> (from_a ? a_jid : b_jid);
    if (word == "SIGNAL") {
      std::string what;
      in >> what;
      if (what == "Up") (from_a ? a_up : b_up) = true;
    }
    if (from_a && word == "RTP") {
      int on = 0;
      in >> on;
      rtp = on == 1;
    }
    if (from_a && word == "GAVE") {
      long long ms = 0;
      in >> ms;
      gave.push_back(ms);
    }
    if (from_a && word == "RAMPED") ramped = true;
    if (from_a && word == "ECHOES") in >> echoes_sent;
    if (from_a && word == "ECHOED") {
      std::string id;
      long us = 0;
      in >> id >> us;
      echoes_ms.push_back(us / 1000.0);
    }
    if (!from_a && word == "MOTION") {
      long long ms = 0;
      std::string route;
      in >> ms >> route;
      // During the ramp the channel carries drives alone.
      if (route == "rtp" && line.find("drive") != std::string::npos) arrived.push_back(ms);
    }
  }
};

double P99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(values.size() * 0.99))];
}

void BM_DriveChangeToTheRobotOverTheCall(benchmark::State& state) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  tovo_test::BenchRig rig(TOVO_RIG_SCRIPT_PATH, false);
  if (!rig.started()) {
    state.SkipWithError("no rig (root, iproute2, nft)");
    return;
  }
  std::map<std::string, std::string> env = rig.env();
  std::unique_ptr<tovo_test::HostPeer> b = rig.Peer(
      "b", {"--robot-peer", env["RIG_PROSODY_ENV"], "MIRLA_R1", "--calls", "--echo", "--lifetime",
            "300"});
  std::unique_ptr<tovo_test::HostPeer> a =
      rig.Peer("a", {"--motion-peer", env["RIG_PROSODY_ENV"], "ALICE", "--lifetime", "300"});
  Ends ends;
  auto until = [&](const std::function<bool()>& done, int ms) {
    return tovo_test::ServeUntil(
        a.get(), b.get(), [&](bool from_a, const std::string& l) { ends.OnLine(from_a, l); }, done,
        ms);
  };
  if (!until([&] { return !ends.a_jid.empty() && !ends.b_jid.empty(); }, 30000)) {
    state.SkipWithError("alice and the robot could not sign in in the rig");
    return;
  }
  // B's presence and features reach A first; a call not placed is tried again.
  for (int attempt = 0; attempt < 20 && !ends.a_up; ++attempt) {
    a->Say("CALL " + ends.b_jid);
    until([&] { return ends.a_up && ends.b_up && ends.rtp; }, 5000);
  }
  if (!ends.a_up || !ends.b_up || !ends.rtp) {
    state.SkipWithError("no call with the motion channel accepted between the hosts");
    return;
  }
  for (auto _ : state) {
    ends.gave.clear();
    ends.arrived.clear();
    ends.ramped = false;
    a->Say("RAMP 200 10");
    if (!until([&] { return ends.ramped; }, 10000)) break;
    // The last change waits for the tick after it.
    until([] { return false; }, 300);
    a->Say("STOP");
    until([] { return false; }, 300);
    std::vector<double> latencies;
    for (long long change : ends.gave) {
      auto it = std::upper_bound(ends.arrived.begin(), ends.arrived.end(), change);
      if (it != ends.arrived.end()) latencies.push_back(double(*it - change));
    }
    ends.echoes_ms.clear();
    ends.echoes_sent = -1;
    a->Say("ECHO 50 20");
    until([&] { return ends.echoes_sent >= 0 && ends.echoes_ms.size() >= 50; }, 10000);
    if (latencies.empty() || ends.echoes_ms.empty()) {
      state.SkipWithError("the drives or the echoes did not come through the call");
      break;
    }
    state.counters["ours_p99_ms"] = P99(latencies);
    state.counters["reference_ms"] = DesktopMotionControl::kRtpRepeatMs + P99(ends.echoes_ms);
    state.counters["echo_p99_ms"] = P99(ends.echoes_ms);
    state.counters["changes_seen"] = double(latencies.size());
    state.counters["echoes_seen"] = double(ends.echoes_ms.size());
  }
  a->Say("HANGUP");
  until([] { return false; }, 1000);
  a->Say("QUIT");
  b->Say("QUIT");
}
BENCHMARK(BM_DriveChangeToTheRobotOverTheCall)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--motion-peer")
    return tovo_test::RunMotionCallPeer(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "--robot-peer")
    return tovo_test::RunRobotCallPeer(argc - 1, argv + 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
