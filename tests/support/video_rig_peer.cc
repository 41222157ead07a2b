// The video peer of the video rig test, run in a host of the two-host rig.
//   video_rig_peer send <addr> <port> <seconds> <bitrate>[:<bitrate>...] <mtu>
//                  <force-key-at> [grain]
//     probes until the receiver answers, then codes the test-pattern camera
//     (640 x 480 YUY2, 15 pictures a second; with "grain", moving grain
//     below the frame code) with the H.264 codec controller and sends each
//     slice as one RTP packet (payload type 96, 90 kHz, marker on the
//     last); picture <force-key-at> is a forced key frame; the bitrates
//     share the run equally. Prints its figures as KEY=VALUE lines, with
//     each bitrate's rate on the link over the second half of its share.
//   video_rig_peer recv <port>
//     prints "READY" once bound, reassembles each picture's packets (in
//     sequence, first to last, at most 128 packets and 128 x 1750 bytes),
//     decodes them with the controller, shows each picture through the push
//     pin in the compositor and reads the frame code from the composed
//     pixels, until packets stop for 1500 ms; then prints its figures.
#include <arpa/inet.h>
#include <linux/videodev2.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codec/h264videodecoder.h"
#include "mediacore/h264ctl.h"
#include "mediacore/samplequeue.h"
#include "mediacore/videocapture.h"
#include "mediacore/videomixer.h"
#include "tests/support/probedudp.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr size_t kMaxDatagram = 1750 + 14;

// Fine grain on the luma below the frame code, moving from picture to
// picture: the rate control then has enough to spend its bitrate on.
void AddGrain(std::vector<uint8_t>* picture, uint32_t seed) {
  uint32_t r = seed * 2654435761u + 1;
  for (size_t i = static_cast<size_t>(kWidth) * 2 * (kHeight / 15); i < picture->size(); i += 2) {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    const int y = (*picture)[i] + static_cast<int>(r & 31) - 16;
    (*picture)[i] = static_cast<uint8_t>(y < 16 ? 16 : y > 235 ? 235 : y);
  }
}

int Send(const char* addr, int port, int seconds, const std::vector<uint32_t>& bitrates,
         unsigned mtu, int forceAt, bool grain) {
  sockaddr_in to;
  const int fd = tovo_test::OpenProbedUdp(addr, port, &to);
  if (fd < 0) return 1;

  mox::Codec codec;
  codec.id = 96;
  codec.name = "H264";
  codec.set_width(kWidth);
  codec.set_height(kHeight);
  h264Ctl ctl(nullptr, codec, mox::Codec());
  std::unique_ptr<VideoDeviceIo> camera = CreateTestPatternCamera("video rig camera", 15);
  CaptureSize size;
  size.width = kWidth;
  size.height = kHeight;
  uint32_t frameBytes = 0;
  if (camera->Open() != 0 || camera->SetFormat(V4L2_PIX_FMT_YUYV, &size, &frameBytes) != 0 ||
      size.width != kWidth || camera->StartStreaming() != 0) {
    std::fprintf(stderr, "the test-pattern camera did not start\n");
    return 1;
  }
  uint16_t seq = 0;
  int pictures = 0, keys = 0, maxPacket = 0, forcedNumber = -1;
  uint64_t bytes = 0;
  // Each bitrate holds for an equal share of the run; the bytes of the
  // second half of each share are counted apart, once the rate has settled.
  const int phaseMs = seconds * 1000 / static_cast<int>(bitrates.size());
  std::vector<uint64_t> settledBytes(bitrates.size(), 0);
  std::vector<uint8_t> grained(static_cast<size_t>(kWidth) * kHeight * 2);
  const uint32_t startMs = MillisecondTick();
  for (size_t i = 0; i < bitrates.size(); ++i)
    std::printf("PHASE_%zu_START_MS=%u\n", i, startMs + static_cast<uint32_t>(i * phaseMs));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const int elapsed = static_cast<int>(MillisecondTick() - startMs);
    const size_t phase = std::min(bitrates.size() - 1, static_cast<size_t>(elapsed / phaseMs));
    const bool settled = elapsed - static_cast<int>(phase) * phaseMs >= phaseMs / 2;
    const uint32_t bitrate = bitrates[phase];
    const uint8_t* data = nullptr;
    uint32_t used = 0, index = 0;
    if (camera->Dequeue(1000, &data, &used, &index) != 0) continue;
    FrameCode code;
    ReadFrameCodeYuy2(data, kWidth, kHeight, &code);
    const bool force = pictures == forceAt;
    if (force) forcedNumber = static_cast<int>(code.number);
    H264PacketList packets;
    bool key = false;
    const uint8_t* coded = data;
    if (grain && used == grained.size()) {
      std::memcpy(grained.data(), data, used);
      AddGrain(&grained, code.number);
      coded = grained.data();
    }
    const int result = ctl.h264_EncodeFrames(mtu, &packets, coded, used, force, bitrate, &key);
    camera->Requeue(index);
    if (result != 0) {
      std::fprintf(stderr, "encode failed: %d\n", result);
      continue;
    }
    ++pictures;
    keys += key ? 1 : 0;
    const uint32_t ts = code.time_ms * 90;
    for (size_t i = 0; i < packets.size(); ++i) {
      uint8_t* p = packets[i].bytes.get();
      p[0] = 0x80;
      p[1] = static_cast<uint8_t>(96 | (i + 1 == packets.size() ? 0x80 : 0));
      p[2] = static_cast<uint8_t>(seq >> 8);
      p[3] = static_cast<uint8_t>(seq);
      ++seq;
      for (int b = 0; b < 4; ++b) p[4 + b] = static_cast<uint8_t>(ts >> (24 - 8 * b));
      p[8] = p[9] = p[10] = p[11] = 0x64;
      sendto(fd, p, packets[i].length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      bytes += packets[i].length;
      if (settled) settledBytes[phase] += packets[i].length;
      maxPacket = std::max(maxPacket, packets[i].length);
    }
  }
  camera->StopStreaming();
  camera->Close();
  close(fd);
  std::printf("SENT=%d\nKEYS=%d\nBYTES=%llu\nMAX_PACKET=%d\nFORCED=%d\n", pictures, keys,
              static_cast<unsigned long long>(bytes), maxPacket, forcedNumber);
  for (size_t i = 0; i < bitrates.size(); ++i) {
    std::printf("PHASE_%zu_RATE=%llu\n", i,
                static_cast<unsigned long long>(settledBytes[i] * 8 * 1000 / (phaseMs / 2)));
  }
  return 0;
}

// The decoded planar 4:2:0 picture as the push pin takes it: packed 4:2:2.
void I420ToYuy2(const std::vector<uint8_t>& i420, std::vector<uint8_t>* yuy2) {
  const uint8_t* y = i420.data();
  const uint8_t* u = y + kWidth * kHeight;
  const uint8_t* v = u + (kWidth / 2) * (kHeight / 2);
  for (int j = 0; j < kHeight; ++j) {
    uint8_t* out = yuy2->data() + static_cast<size_t>(j) * kWidth * 2;
    const size_t c = static_cast<size_t>(j / 2) * (kWidth / 2);
    for (int i = 0; i < kWidth; i += 2, out += 4) {
      out[0] = y[j * kWidth + i];
      out[1] = u[c + i / 2];
      out[2] = y[j * kWidth + i + 1];
      out[3] = v[c + i / 2];
    }
  }
}

// One picture's payloads as they come, in sequence order.
struct Assembly {
  bool open = false;
  uint32_t timestamp = 0;
  uint16_t next_seq = 0;
  int packets = 0;
  std::vector<uint8_t> coded;
};

int Receive(int port) {
  const int fd = tovo_test::OpenReadyUdp(port);
  if (fd < 0) return 1;

  h264Ctl ctl(nullptr, mox::Codec(), mox::Codec());
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  // What is shown: the far end's stream of the compositor, through the push
  // pin, composed at the window's size; the code is read from its pixels.
  auto mixer = std::make_shared<VideoMixer>(1);
  VideoPushPin pin(mixer);
  pin.SetFrameSize(kWidth, kHeight);
  pin.SetDelivering(true);
  std::vector<uint8_t> yuy2(static_cast<size_t>(kWidth) * kHeight * 2);
  std::vector<uint8_t> shownLuma(static_cast<size_t>(kWidth) * kHeight);
  QImage shown(kWidth, kHeight, QImage::Format_RGB32);
  Assembly a;
  std::map<std::string, long> v;
  std::vector<int> latencies;
  long firstShown = -1, lastShown = -1, firstResult = 1;
  uint32_t firstShownMs = 0, lastShownMs = 0;
  bool started = false, haveSeq = false;
  uint16_t expectedSeq = 0;
  uint32_t firstTsMs = 0;
  uint32_t lastPacketMs = MillisecondTick();
  uint8_t buffer[2048];
  while (!started || MillisecondTick() - lastPacketMs < 1500) {
    sockaddr_in from = {};
    socklen_t fromLength = sizeof(from);
    const ssize_t n =
        recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    if (n == 4 && std::memcmp(buffer, "PING", 4) == 0) {
      sendto(fd, "PONG", 4, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      continue;
    }
    started = true;
    lastPacketMs = MillisecondTick();
    if (static_cast<size_t>(n) > kMaxDatagram || n < 15 || (buffer[0] >> 6) != 2 ||
        (buffer[1] & 0x7F) != 96 || buffer[12] != 0x1C || (buffer[0] & 0x1F) != 0) {
      ++v["REFUSED"];
      continue;
    }
    const uint16_t seq = static_cast<uint16_t>(buffer[2] << 8 | buffer[3]);
    const uint32_t ts = static_cast<uint32_t>(buffer[4]) << 24 | buffer[5] << 16 | buffer[6] << 8 | buffer[7];
    // Packets missing before this one, counted by the second of the run
    // (from the first picture's capture time) they belong to.
    if (haveSeq) {
      const uint16_t missing = static_cast<uint16_t>(seq - expectedSeq);
      if (missing != 0 && missing < 1000) {
        const long second = static_cast<long>(ts / 90 - firstTsMs) / 1000;
        if (second >= 0 && second < 600) v["LOST_PACKETS_SECOND_" + std::to_string(second)] += missing;
      }
    } else {
      firstTsMs = ts / 90;
    }
    haveSeq = true;
    expectedSeq = static_cast<uint16_t>(seq + 1);
    const bool marker = buffer[1] & 0x80;
    const bool first = buffer[13] & 0x80;
    ++v["PACKETS"];
    if (first) {
      if (a.open) ++v["INCOMPLETE"];
      a = Assembly();
      a.open = true;
      a.timestamp = ts;
    } else if (!a.open || ts != a.timestamp || seq != a.next_seq) {
      if (a.open) ++v["INCOMPLETE"];
      a.open = false;
      continue;
    }
    a.next_seq = static_cast<uint16_t>(seq + 1);
    ++a.packets;
    if (a.packets > UMC::kMaxSlicesPerPicture ||
        a.coded.size() + (n - 14) > UMC::kMaxCodedPictureBytes) {
      ++v["OVERSIZE"];
      a.open = false;
      continue;
    }
    a.coded.insert(a.coded.end(), buffer + 14, buffer + n);
    if (!marker) continue;
    a.open = false;
    ++v["PICTURES"];
    bool key = false;
    const int result =
        ctl.h264_DecodeFrames(a.coded.size(), picture.data(), a.coded.data(), picture.size(), &key);
    if (firstResult == 1) firstResult = result;
    if (result == kH264SizeChanged) {
      ++v["SIZE_REPORTS"];
      continue;
    }
    if (result != 0) {
      ++v["DECODE_ERRORS"];
      continue;
    }
    I420ToYuy2(picture, &yuy2);
    if (!pin.Deliver(yuy2.data(), yuy2.size())) {
      ++v["NOT_DRAWN"];
      continue;
    }
    mixer->ComposeInto(&shown);
    for (int j = 0; j < kHeight; ++j) {
      const QRgb* row = reinterpret_cast<const QRgb*>(shown.constScanLine(j));
      for (int i = 0; i < kWidth; ++i) shownLuma[static_cast<size_t>(j) * kWidth + i] = static_cast<uint8_t>(qGray(row[i]));
    }
    FrameCode code;
    if (!ReadFrameCode(shownLuma.data(), kWidth, kHeight, 1, kWidth, &code)) {
      ++v["UNREADABLE"];
      continue;
    }
    const uint32_t now = MillisecondTick();
    ++v["SHOWN"];
    if (key) std::printf("KEY_SHOWN_%u=1\n", code.number);
    latencies.push_back(static_cast<int>(static_cast<int32_t>(now - code.time_ms)));
    if (firstShown < 0) {
      firstShown = code.number;
      firstShownMs = now;
    }
    lastShown = code.number;
    lastShownMs = now;
  }
  close(fd);
  std::sort(latencies.begin(), latencies.end());
  v["FIRST_RESULT"] = firstResult;
  if (!latencies.empty()) {
    v["MEDIAN_MS"] = latencies[latencies.size() / 2];
    v["P95_MS"] = latencies[latencies.size() * 95 / 100];
    v["LOST"] = (lastShown - firstShown + 1) - v["SHOWN"];
    if (lastShownMs != firstShownMs)
      v["FPS_X100"] = (v["SHOWN"] - 1) * 100000L / static_cast<long>(lastShownMs - firstShownMs);
  }
  for (const auto& kv : v) std::printf("%s=%ld\n", kv.first.c_str(), kv.second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 8 || argc == 9) && std::string(argv[1]) == "send") {
    std::vector<uint32_t> bitrates;
    for (const char* p = argv[5]; *p;) {
      char* end = nullptr;
      bitrates.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 10)));
      p = *end == ':' ? end + 1 : end;
      if (end == p && *p) break;
    }
    if (bitrates.empty()) return 2;
    return Send(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), bitrates,
                static_cast<unsigned>(std::atoi(argv[6])), std::atoi(argv[7]),
                argc == 9 && std::string(argv[8]) == "grain");
  }
  if (argc == 3 && std::string(argv[1]) == "recv") return Receive(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: video_rig_peer send <addr> <port> <seconds> <bitrate> <mtu> <force-key-at> | recv <port>\n");
  return 2;
}
