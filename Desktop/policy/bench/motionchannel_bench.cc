// What the motion-control channel costs a video packet that is not its
// own (a 1,200-byte packet of payload type 96 offered to FilterPacket),
// against the reference of copying the same 1,200 bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Desktop/policy/motioncontrolchannel.h"

namespace {

class IdleVideo : public mox::CallMediaChannel {
 public:
  int GetMediaType() override { return 1; }
  int GetChannelId() override { return 1; }
  void GetStatistics(mox::MediaChannelStats*) override {}
};

std::vector<uint8_t> VideoPacket() {
  std::vector<uint8_t> packet(1200, 0x5a);
  packet[0] = 0x80;
  packet[1] = 96;
  return packet;
}

void BM_FilterAForeignVideoPacket(benchmark::State& state) {
  auto video = std::make_shared<IdleVideo>();
  auto channel = MotionControlChannel::Create(video);
  std::vector<uint8_t> packet = VideoPacket();
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.data());
    bool taken = channel->FilterPacket(packet.data(), packet.size());
    benchmark::DoNotOptimize(taken);
  }
}
BENCHMARK(BM_FilterAForeignVideoPacket);

void BM_ReferenceMemcpyOfTheSamePacket(benchmark::State& state) {
  std::vector<uint8_t> packet = VideoPacket();
  std::vector<uint8_t> copy(packet.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.data());
    std::memcpy(copy.data(), packet.data(), packet.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReferenceMemcpyOfTheSamePacket);

}  // namespace

BENCHMARK_MAIN();
