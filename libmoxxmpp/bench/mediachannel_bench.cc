// A media channel's report recognition: every received datagram is asked
// whether it is a report the bitrate manager takes (RTCPReport::IsValid)
// before it goes to the filters and the engine. Measured on a mix of media
// and reports as a call receives them, against the header-byte test of the
// RTP helpers (IsRtcpPacket) on the same datagrams.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "libmoxxmpp/rtcpreport.h"
#include "net/session/phone/rtputils.h"
#include "tests/support/paired_bench.h"

namespace {

// Nine 1200-byte media packets to one 105-byte sender report, as a video
// channel receives them; every sixth report a receiver report.
std::vector<std::vector<uint8_t>> MixedDatagrams() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 9) {
      mox::RTCPReport r(0x5e170002);
      r.header.length(18);
      if (i % 60 == 59) r.header.packetType(mox::RTCPReport::kReceiverReport);
      r.ToNetworkOrder();
      out.emplace_back(r.bytes(), r.bytes() + 105);
    } else {
      std::vector<uint8_t> rtp(1200, static_cast<uint8_t>(i));
      rtp[0] = 0x80;
      rtp[1] = 96;
      rtp[2] = static_cast<uint8_t>(i >> 8);
      rtp[3] = static_cast<uint8_t>(i);
      out.push_back(rtp);
    }
  }
  return out;
}

void BM_ReportRecognition(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> datagrams = MixedDatagrams();
  size_t next_ours = 0, next_reference = 0;
  int ours_reports = 0, reference_reports = 0;
  const bool ok = tovo_test::RunPaired(
      state, 1000,
      [&] {
        const std::vector<uint8_t>& d = datagrams[next_ours++ % datagrams.size()];
        ours_reports += mox::RTCPReport::IsValid(d.size(), d.data()) ? 1 : 0;
        return true;
      },
      [&] {
        const std::vector<uint8_t>& d = datagrams[next_reference++ % datagrams.size()];
        reference_reports += p2p::IsRtcpPacket(d.data(), d.size()) ? 1 : 0;
        return true;
      });
  if (!ok) state.SkipWithError("a datagram was refused");
  // Both tell the same datagrams apart.
  if (ours_reports != reference_reports) state.SkipWithError("the two tests disagree");
  benchmark::DoNotOptimize(ours_reports);
}
BENCHMARK(BM_ReportRecognition);

}  // namespace

BENCHMARK_MAIN();
