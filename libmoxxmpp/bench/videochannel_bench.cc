// The video channel: from a route change at A to B's new encoder payload
// (A's MTU test crossing the link and B setting its encoder), between the
// two hosts of a rig of its own (tests/testbed/p2prig.sh), A behind a link
// that holds every frame 20 ms each way, against one datagram's one-way
// time over the same link in the same run (a test of the same length
// through the same channel; the hosts share the machine's monotonic clock,
// so the peers' stamps compare). Before each timed route change A sends a
// 600-byte test, which sets B's payload to 700, so that each change moves
// it. The program runs itself as the video-channel peer in each host
// ("--video-peer"); the rig needs root, iproute2, nft, vde_switch and
// wirefilter.
//
// And the channel's classification of every received datagram (control
// message, report or media) on a mix as a call receives it, against the
// header-byte test of the RTP helpers (IsRtcpPacket) on the same datagrams.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/videochannelimpl.h"
#include "logger/loggerinterface.h"
#include "net/session/phone/rtputils.h"
#include "tests/support/benchdatagrams.h"
#include "tests/support/benchrig.h"
#include "tests/support/hostpeer.h"
#include "tests/support/paired_bench.h"
#include "tests/support/videochannelpeer.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

// What the two peers said.
struct Ends {
  std::string a_jid, b_jid;
  bool a_on = false, b_on = false;
  int b_switches = 0;
  long b_switched_us = 0;
  long rerouted_us = 0, probed_us = 0;
  int b_full_tests = 0;  // 1424-byte tests that reached B.
  long b_full_test_us = 0;

  void OnLine(bool from_a, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "OPEN") {
      in >> (from_a ? a_jid : b_jid);
    } else if (word == "STATE") {
      std::string state;
      in >> state;
      if (state == "STATE_INPROGRESS") (from_a ? a_on : b_on) = true;
    } else if (from_a && word == "REROUTED") {
      in >> rerouted_us;
    } else if (from_a && word == "PROBED") {
      in >> probed_us;
    } else if (!from_a && word == "SWITCHED") {
      in >> b_switched_us;
      ++b_switches;
    } else if (!from_a && word == "MTUTEST") {
      int bytes = 0;
      long us = 0;
      in >> bytes >> us;
      if (bytes == 1424) {
        ++b_full_tests;
        b_full_test_us = us;
      }
    }
  }
};

void BM_RouteChangeToEncoderPayload(benchmark::State& state) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  tovo_test::BenchRig rig(TOVO_RIG_SCRIPT_PATH, true);
  if (!rig.started()) {
    state.SkipWithError("no rig with a delaying link (root, iproute2, nft, vde_switch, wirefilter)");
    return;
  }
  std::map<std::string, std::string> env = rig.env();
  std::unique_ptr<tovo_test::HostPeer> a =
      rig.Peer("a", {"--video-peer", env["RIG_PROSODY_ENV"], "alice", "50", "900"});
  std::unique_ptr<tovo_test::HostPeer> b =
      rig.Peer("b", {"--video-peer", env["RIG_PROSODY_ENV"], "bob", "50", "900"});
  Ends ends;
  auto on_line = [&](bool from_a, const std::string& line) { ends.OnLine(from_a, line); };
  auto until = [&](const std::function<bool()>& done, int ms) {
    return tovo_test::ServeUntil(a.get(), b.get(), on_line, done, ms);
  };
  if (!until([&] { return !ends.a_jid.empty() && !ends.b_jid.empty(); }, 30000)) {
    state.SkipWithError("alice and bob could not sign in in the rig");
    return;
  }
  a->Say("CALL " + ends.b_jid);
  // The call, and the first route change's test at B.
  if (!until([&] { return ends.a_on && ends.b_on && ends.b_full_tests > 0; }, 30000)) {
    state.SkipWithError("no call between the hosts");
    return;
  }
  // The peers' stamps in microseconds, as a duration.
  auto between = [](long from_us, long to_us) { return std::chrono::microseconds(to_us - from_us); };
  auto route_change = [&](std::chrono::steady_clock::duration* total) {
    int switches = ends.b_switches;
    a->Say("RAWTEST 600");  // B's payload to 700: the next test moves it.
    if (!until([&] { return ends.b_switches > switches; }, 10000)) return false;
    switches = ends.b_switches;
    const long before = ends.rerouted_us;
    a->Say("REROUTE");
    if (!until([&] { return ends.rerouted_us != before && ends.b_switches > switches; }, 10000)) {
      return false;
    }
    *total += between(ends.rerouted_us, ends.b_switched_us);
    return true;
  };
  auto one_way = [&](std::chrono::steady_clock::duration* total) {
    const int tests = ends.b_full_tests;
    ends.probed_us = 0;
    a->Say("PROBE");
    if (!until([&] { return ends.b_full_tests > tests && ends.probed_us != 0; }, 10000)) {
      return false;
    }
    *total += between(ends.probed_us, ends.b_full_test_us);
    return true;
  };
  if (!tovo_test::RunAlternating(state, route_change, one_way)) {
    state.SkipWithError("a route change's payload or a test did not reach B in time");
    return;
  }
  a->Say("QUIT");
  b->Say("QUIT");
}
BENCHMARK(BM_RouteChangeToEncoderPayload)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Per ten datagrams: eight 1200-byte media packets, one 105-byte report
// and one control message (a fast update request or an MTU test, in turn).
std::vector<std::vector<uint8_t>> MixedTraffic() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 8) {
      out.push_back(tovo_test::BenchReport(false));
    } else if (i % 10 == 9) {
      mox::FakeRTPMessage m;
      const bool test = i % 20 == 19;
      m.Init(test ? mox::FakeRTPMessage::MTU_TEST : mox::FakeRTPMessage::FAST_UPDATE_REQUEST,
             test ? mox::FakeRTPMessage::kMaxDataLength : 0);
      m.ToNetworkOrder();
      out.emplace_back(m.bytes(), m.bytes() + m.packetLength());
    } else {
      out.push_back(tovo_test::BenchVideoRtp(i));
    }
  }
  return out;
}

void BM_DatagramClassification(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> datagrams = MixedTraffic();
  size_t next_ours = 0;
  int ours_reports = 0, ours_controls = 0, reference_reports = 0;
  const bool ok = tovo_test::RunPaired(
      state, 1000,
      [&] {
        const std::vector<uint8_t>& d = datagrams[next_ours++ % datagrams.size()];
        switch (mox::VideoChannelImpl::Classify(d.data(), d.size())) {
          case mox::VideoChannelImpl::DatagramKind::kReport:
            ++ours_reports;
            break;
          case mox::VideoChannelImpl::DatagramKind::kControl:
            ++ours_controls;
            break;
          default:
            break;
        }
        return true;
      },
      tovo_test::HeaderByteTest(&datagrams, &reference_reports));
  if (!ok) state.SkipWithError("a datagram was refused");
  // Both find the same reports, and the channel its control messages.
  if (ours_reports != reference_reports || ours_controls != ours_reports) {
    state.SkipWithError("the classifications disagree");
  }
  benchmark::DoNotOptimize(ours_controls);
}
BENCHMARK(BM_DatagramClassification);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--video-peer")
    return tovo_test::RunVideoChannelPeer(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
