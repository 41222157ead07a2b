// The video channel's two packet paths, each against its plainest
// reference in the same run (tests/support/paired_bench.h):
// - ReceivePacket of 1,200-byte RTP packets read from a UDP socket,
//   against a loop that only reads the same datagrams;
// - SendPacket of a 15-slice frame through a SendTransport over UDP,
//   against 15 sendto calls with a 3 ms sleep after each (the pacing the
//   channel keeps);
// - a 20-slice key frame of the H.264 codec controller through SendPacket,
//   against one picture interval at 15 pictures a second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "mediacore/h264ctl.h"
#include "mediacore/moxvideochannel.h"
#include "tests/support/paired_bench.h"

namespace {

constexpr size_t kPacketBytes = 1200;
constexpr int kSlices = 15;

// A loopback UDP pair: |tx| sends to |rx|.
struct UdpPair {
  UdpPair() {
    rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof to;
    ok = ok && getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len) == 0;
  }
  ~UdpPair() {
    close(rx);
    close(tx);
  }
  bool Send(const void* data, size_t length) const {
    return sendto(tx, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
  }
  int rx = -1, tx = -1;
  sockaddr_in to{};
  bool ok = false;
};

std::vector<uint8_t> Packet(uint16_t seq) {
  std::vector<uint8_t> p(kPacketBytes, 0x5A);
  p[0] = 0x80;
  p[1] = 96;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  p[8] = 0x12;
  p[9] = 0x34;
  p[10] = 0x56;
  p[11] = 0x78;
  return p;
}

void BM_ReceivePacketFromSocketPaired(benchmark::State& state) {
  UdpPair link;
  if (!link.ok) return state.SkipWithError("no loopback UDP socket");
  CMoxVideoChannel channel(nullptr);
  std::vector<uint8_t> packet = Packet(0);
  uint8_t buffer[2048];
  uint16_t seq = 0;
  auto read = [&]() -> ssize_t {
    ++seq;
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    if (!link.Send(packet.data(), packet.size())) return -1;
    return recv(link.rx, buffer, sizeof buffer, 0);
  };
  const bool ok = tovo_test::RunPaired(
      state, 64,
      [&] {
        const ssize_t n = read();
        if (n <= 0) return false;
        channel.ReceivePacket(buffer, static_cast<unsigned>(n));
        return true;
      },
      [&] {
        const ssize_t n = read();
        benchmark::DoNotOptimize(buffer);
        return n > 0;
      });
  if (!ok) state.SkipWithError("a datagram was lost");
  mox::MULTIMEDIA_NETWORK_STATS stats;
  channel.GetNetworkStats(&stats);
  if (stats.packets_discarded != 0) state.SkipWithError("packets were discarded");
}
BENCHMARK(BM_ReceivePacketFromSocketPaired)->UseRealTime();

class UdpTransport : public mox::SendTransport {
 public:
  explicit UdpTransport(const UdpPair* link) : link_(link) {}
  int SendPacket(const void* data, int length) override {
    return link_->Send(data, static_cast<size_t>(length)) ? length : -1;
  }
  int SendRtcp(const void*, int) override { return -1; }

 private:
  const UdpPair* link_;
};

void BM_SendFrameOf15SlicesPaired(benchmark::State& state) {
  UdpPair link;
  if (!link.ok) return state.SkipWithError("no loopback UDP socket");
  UdpTransport transport(&link);
  CMoxVideoChannel channel(nullptr);
  channel.SetSendTransport(&transport);
  channel.SetSend(true);
  std::vector<std::vector<uint8_t>> frame;
  for (int i = 0; i < kSlices; ++i) frame.push_back(Packet(static_cast<uint16_t>(i)));
  uint8_t drain[2048];
  auto drainAll = [&] {
    while (recv(link.rx, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  };
  const bool ok = tovo_test::RunPaired(
      state, 1,
      [&] {
        for (const auto& slice : frame) {
          if (channel.SendPacket(0, slice.data(), static_cast<int>(slice.size())) <= 0) {
            return false;
          }
        }
        drainAll();
        return true;
      },
      [&] {
        for (const auto& slice : frame) {
          if (!link.Send(slice.data(), slice.size())) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        drainAll();
        return true;
      });
  if (!ok) state.SkipWithError("a slice was not sent");
}
BENCHMARK(BM_SendFrameOf15SlicesPaired)->UseRealTime()->Iterations(40);

// A key frame of 20 slices, coded by the H.264 codec controller, through
// the channel's paced SendPacket, against one picture interval at 15
// pictures a second (66.7 ms): the time the frame may take.
void BM_KeyFrameOf20SlicesPacedPaired(benchmark::State& state) {
  constexpr int kKeySlices = 20;
  UdpPair link;
  if (!link.ok) return state.SkipWithError("no loopback UDP socket");
  mox::Codec codec;
  codec.set_width(640);
  codec.set_height(480);
  h264Ctl ctl(nullptr, codec, mox::Codec());
  // Fine noise over a gradient: a key frame of well over 20 slices.
  std::vector<uint8_t> picture(640 * 480 * 2);
  uint32_t r = 12345;
  for (size_t i = 0; i < picture.size(); ++i) {
    r = r * 1103515245u + 12345u;
    picture[i] = static_cast<uint8_t>((i / 1280) / 2 + 40 + ((r >> 24) & 31));
  }
  H264PacketList packets;
  bool key = false;
  if (ctl.h264_EncodeFrames(1200, &packets, picture.data(), picture.size(), true, 768000, &key) != 0 ||
      !key || packets.size() < static_cast<size_t>(kKeySlices))
    return state.SkipWithError("no key frame of 20 slices");
  packets.resize(kKeySlices);
  UdpTransport transport(&link);
  CMoxVideoChannel channel(nullptr);
  channel.SetSendTransport(&transport);
  channel.SetSend(true);
  uint8_t drain[2048];
  double total_ns = 0;
  int frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const H264Packet& p : packets) {
      if (channel.SendPacket(0, p.bytes.get(), p.length) <= 0)
        return state.SkipWithError("a slice was not sent");
    }
    total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    ++frames;
    while (recv(link.rx, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  state.counters["ours_ns"] = total_ns / frames;
  state.counters["reference_ns"] = 1e9 / 15;
}
BENCHMARK(BM_KeyFrameOf20SlicesPacedPaired)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
