// The audio bitrate manager's two report paths against the record alone.
// Sending: one OnSendRTCPReport (the A.3 figures over the engine's record,
// the channel's statistics, the report filled and converted, handed to a
// voice channel that discards it) against building the same 105 bytes with
// RTCPReport and converting them to network order. Receiving: a peer's
// sender report through RTCPReportRecvd against RTCPReport::IsValid plus
// ToHostOrder of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "libmoxxmpp/audiobitratemanager.h"
#include "libmoxxmpp/rtcpreport.h"
#include "libmoxxmpp/tests/audiotesting.h"
#include "logger/loggerinterface.h"
#include "net/base/thread.h"
#include "tests/support/paired_bench.h"
#include "tests/support/syntheticmediaengine.h"

namespace {

// A voice channel's sending face that takes every datagram and keeps none.
class DiscardingInterface : public p2p::MediaChannel::NetworkInterface {
 public:
  bool SendPacket(const void*, size_t length) override {
    bytes += length;
    return true;
  }
  uint64_t bytes = 0;
};

// An audio channel sending with RTCP support, its engine having received
// some media, on the current thread.
struct SendingChannel {
  SendingChannel()
      : engine(Unpaced(), Unpaced()), wrapper(engine.GetAudioEngine()) {
    channel_wrapper.reset(static_cast<mox::MediaChannelWrapper*>(wrapper.CreateChannel()));
    channel = wrapper.made;
    channel_wrapper->SetInterface(&discard);
    channel->SetRTCPSupport(true);
    channel_wrapper->SetSend(true);
    tovo_test::SyntheticPattern p;
    for (uint16_t seq = 1; seq <= 100; ++seq) {
      const std::vector<uint8_t> rtp = tovo_test::SyntheticRtp(p, seq);
      channel_wrapper->OnPacketReceived(rtp.data(), rtp.size());
    }
  }
  ~SendingChannel() {
    channel_wrapper->SetInterface(nullptr);
    channel_wrapper.reset();
  }
  static tovo_test::SyntheticPattern Unpaced() {
    tovo_test::SyntheticPattern p = mox::testing::UnpacedPattern();
    p.check_arrivals = false;
    return p;
  }

  tovo_test::SyntheticMediaEngine engine;
  mox::testing::AudioEngineWrapper wrapper;
  DiscardingInterface discard;
  std::unique_ptr<mox::MediaChannelWrapper> channel_wrapper;
  std::shared_ptr<mox::testing::TestAudioChannel> channel;
};

void QuietLogger() {
  mox::logger::get().SetConsoleLevel(mox::logger::LEVEL_WARNING);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_WARNING);
}

void BM_SendReport(benchmark::State& state) {
  QuietLogger();
  netbase::AutoThread thread;
  netbase::Thread* current = netbase::Thread::Current();
  SendingChannel sending;
  mox::BitrateManagerBase* manager = sending.channel->bitrate_manager();
  if (!manager) {
    state.SkipWithError("no bitrate manager");
    return;
  }
  int since_clear = 0;
  uint32_t sum = 0;
  const bool ok = tovo_test::RunPaired(
      state, 100,
      [&] {
        manager->OnSendRTCPReport();
        // Each report schedules the next; the bench keeps the queue short.
        if (++since_clear == 100) {
          current->Clear(manager);
          since_clear = 0;
        }
        return true;
      },
      [&] {
        mox::RTCPReport r(0x5e170001);
        r.header.length(18);
        r.ssrc = 0x5e170001;
        r.info.ntpMsw = 3976000000u;
        r.info.rtpTimestamp = mox::kRtcpSenderMarker;
        r.info.packetCount = 1000;
        r.info.octetCount = 160000;
        r.blocks[0].ssrc = 0x5e170001;
        r.blocks[0].highestSeq = 1100;
        const size_t length = r.length();
        r.ToNetworkOrder();
        sum += r.bytes()[length - 1] + static_cast<uint32_t>(length);
        benchmark::DoNotOptimize(r);
        return true;
      });
  if (!ok) state.SkipWithError("a report was not sent");
  if (sending.discard.bytes == 0) state.SkipWithError("no report reached the voice channel");
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SendReport);

void BM_ReceiveReport(benchmark::State& state) {
  QuietLogger();
  netbase::AutoThread thread;
  SendingChannel receiving;
  mox::BitrateManagerBase* manager = receiving.channel->bitrate_manager();
  if (!manager) {
    state.SkipWithError("no bitrate manager");
    return;
  }
  mox::RTCPReport r(0x0badf00d);
  r.header.length(18);
  r.info.rtpTimestamp = mox::kRtcpSenderMarker;
  r.info.packetCount = 1000;
  r.blocks[0].ssrc = 0x5e170001;
  r.blocks[0].lost = 12u << 24 | 50;
  r.ToNetworkOrder();
  const std::vector<uint8_t> bytes(r.bytes(), r.bytes() + 105);
  uint32_t sum = 0;
  const bool ok = tovo_test::RunPaired(
      state, 1000,
      [&] {
        manager->RTCPReportRecvd(bytes.data(), bytes.size());
        return true;
      },
      [&] {
        if (!mox::RTCPReport::IsValid(bytes.size(), bytes.data())) return false;
        mox::RTCPReport copy;
        memcpy(static_cast<void*>(&copy), bytes.data(), bytes.size());
        copy.ToHostOrder();
        sum += copy.info.packetCount;
        benchmark::DoNotOptimize(copy);
        return true;
      });
  if (!ok) state.SkipWithError("the report was refused");
  if (manager->GetRemoteReportFigures().packets_sent != 1000) {
    state.SkipWithError("the manager did not take the report");
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReceiveReport);

}  // namespace

BENCHMARK_MAIN();
