// A media channel's receive path: 1200-byte RTP from the voice channel's
// transport channel through the media channel to the engine channel,
// against the same voice channel path ending in a media channel that does
// nothing. And its report recognition: every received datagram is asked
// whether it is a report the bitrate manager takes (RTCPReport::IsValid),
// on a mix of media and reports as a call receives them, against the
// header-byte test of the RTP helpers (IsRtcpPacket) on the same datagrams.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/rtcpreport.h"
#include "libmoxxmpp/tests/testenginewrapper.h"
#include "logger/loggerinterface.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/rtputils.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/session/phone/tests/sessionbed.h"
#include "net/session/phone/voicechannel.h"
#include "tests/support/benchdatagrams.h"
#include "tests/support/paired_bench.h"
#include "tests/support/syntheticmediaengine.h"

namespace {

// Nine 1200-byte media packets to one 105-byte sender report, as a video
// channel receives them; every sixth report a receiver report.
std::vector<std::vector<uint8_t>> MixedDatagrams() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < 1000; ++i) {
    out.push_back(i % 10 == 9 ? tovo_test::BenchReport(i % 60 == 59) : tovo_test::BenchVideoRtp(i));
  }
  return out;
}

void BM_ReportRecognition(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> datagrams = MixedDatagrams();
  size_t next_ours = 0;
  int ours_reports = 0, reference_reports = 0;
  const bool ok = tovo_test::RunPaired(
      state, 1000,
      [&] {
        const std::vector<uint8_t>& d = datagrams[next_ours++ % datagrams.size()];
        ours_reports += mox::RTCPReport::IsValid(d.size(), d.data()) ? 1 : 0;
        return true;
      },
      tovo_test::HeaderByteTest(&datagrams, &reference_reports));
  if (!ok) state.SkipWithError("a datagram was refused");
  // Both tell the same datagrams apart.
  if (ours_reports != reference_reports) state.SkipWithError("the two tests disagree");
  benchmark::DoNotOptimize(ours_reports);
}
BENCHMARK(BM_ReportRecognition);

// A media channel of the phone layer's fakes that takes a datagram and
// does nothing with it.
class NullMediaChannel : public p2p::testing::FakeMediaChannel {
 public:
  void OnPacketReceived(const void*, size_t) override {}
};
class NullMediaEngine : public p2p::testing::FakeMediaEngine {
 public:
  p2p::MediaChannel* CreateChannel() override { return new NullMediaChannel; }
};

void BM_ReceivePath(benchmark::State& state) {
  mox::logger::get().SetConsoleLevel(mox::logger::LEVEL_WARNING);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_WARNING);
  p2p::testing::SessionBed bed([](const std::string& name, p2p::SessionManager* m) {
    return name == p2p::kNsP2pTransport ? new p2p::testing::TestTransport(m, name) : nullptr;
  });
  p2p::Session* session = bed.received();
  if (!session) {
    state.SkipWithError("no received session");
    return;
  }
  tovo_test::SyntheticPattern counted;
  counted.packets_per_second = 0;
  counted.check_arrivals = false;
  tovo_test::SyntheticMediaEngine synthetic(counted, counted);
  mox::testing::TestEngineWrapper ours_engine(synthetic.GetAudioEngine());
  p2p::testing::FakeMultimediaEngine ours_pair(&ours_engine, nullptr);
  NullMediaEngine null_engine;
  p2p::testing::FakeMultimediaEngine null_pair(&null_engine, nullptr);
  auto unowned = [](p2p::MultimediaEngine* e) {
    return std::shared_ptr<p2p::MultimediaEngine>(e, [](p2p::MultimediaEngine*) {});
  };
  netbase::Thread* worker = netbase::Thread::Current();
  {
    p2p::ChannelManager ours_manager(worker, unowned(&ours_pair));
    p2p::ChannelManager null_manager(worker, unowned(&null_pair));
    p2p::PhoneSessionDescription first(1, p2p::MEDIA_TYPE_AUDIO, "audio");
    p2p::PhoneSessionDescription second(2, p2p::MEDIA_TYPE_AUDIO, "audio");
    p2p::VoiceChannel* ours = ours_manager.CreateVoiceChannel(session, &first);
    p2p::VoiceChannel* reference = null_manager.CreateVoiceChannel(session, &second);
    if (!ours || !reference || !ours->transport_channel() || !reference->transport_channel()) {
      state.SkipWithError("no voice channel");
      return;
    }
    ours->media_channel()->SetPlayout(true);
    std::vector<uint8_t> rtp(1200, 0x5a);
    rtp[0] = 0x80;
    rtp[1] = 99;
    const char* data = reinterpret_cast<const char*>(rtp.data());
    p2p::TransportChannel* ours_wire = ours->transport_channel();
    p2p::TransportChannel* reference_wire = reference->transport_channel();
    const bool ok = tovo_test::RunPaired(
        state, 1000,
        [&] {
          ours_wire->SignalReadPacket(ours_wire, data, rtp.size());
          return true;
        },
        [&] {
          reference_wire->SignalReadPacket(reference_wire, data, rtp.size());
          return true;
        });
    if (!ok) state.SkipWithError("a datagram was refused");
    if (synthetic.audio().core().last_record()->media_packets() == 0) {
      state.SkipWithError("nothing reached the engine channel");
    }
    ours_manager.DestroyVoiceChannel(ours);
    null_manager.DestroyVoiceChannel(reference);
  }
}
BENCHMARK(BM_ReceivePath);

}  // namespace

BENCHMARK_MAIN();
