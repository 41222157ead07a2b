// The video jitter buffer's insertion against a plain copy, in the same run
// (tests/support/paired_bench.h): InsertPacket2 of 1,200-byte packets of a
// 15-frames-a-second stream, five packets a frame (the packet record, the
// frame map and the sequence checks; the map's bounds push the oldest
// frames out as a stream that nobody plays out would), against copying the
// same packets into a preallocated ring of 2,048-byte slots.
//
// And the longest stall of the network thread during play-out: the
// incoming video thread decodes frame after frame through the codec
// controller (the buffer's lock held across each decode) while packets are
// inserted, and the longest InsertPacket2 is taken, against libavcodec's
// decode of one whole frame of the same stream.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "codec/tests/codectestutil.h"
#include "mediacore/h264ctl.h"
#include "mediacore/videojitterbuffer.h"
#include "tests/support/paired_bench.h"

namespace {

constexpr size_t kPacketBytes = 1200;
constexpr int kPacketsPerFrame = 5;

std::vector<uint8_t> RtpPacket(uint16_t seq, uint32_t ts, bool sof, bool eof, size_t bytes) {
  std::vector<uint8_t> p(bytes, 0x5a);
  p[0] = 0x80;
  p[1] = 96;
  p[2] = seq >> 8;
  p[3] = seq & 0xff;
  for (int i = 0; i < 4; ++i) p[4 + i] = (ts >> (24 - 8 * i)) & 0xff;
  p[12] = 28;
  p[13] = (sof ? 0x80 : 0) | (eof ? 0x40 : 0);
  if (bytes > 17) {
    p[14] = 0;
    p[15] = 0;
    p[16] = 1;
    p[17] = 0x41;
  }
  return p;
}

void BM_InsertPacket2Paired(benchmark::State& state) {
  uint64_t now = 1000;
  CVideoJitterBuffer jb(nullptr, nullptr, [&now] { return now; }, 0);
  std::vector<uint8_t> packet = RtpPacket(0, 0, true, false, kPacketBytes);
  uint32_t n = 0;
  std::vector<uint8_t> ring(256 * kVideoPacketBytes);
  size_t slot = 0;
  const bool ok = tovo_test::RunPaired(
      state, 1000,
      [&] {
        const uint16_t seq = static_cast<uint16_t>(n);
        const uint32_t ts = (n / kPacketsPerFrame) * 6000u;
        packet[2] = seq >> 8;
        packet[3] = seq & 0xff;
        for (int i = 0; i < 4; ++i) packet[4 + i] = (ts >> (24 - 8 * i)) & 0xff;
        packet[13] = n % kPacketsPerFrame == 0 ? 0x80 : 0;
        if (n % kPacketsPerFrame == 0) now += 66;
        ++n;
        return jb.Insert(packet.data(), kPacketBytes) == kInsertStored;
      },
      [&] {
        std::memcpy(&ring[slot * kVideoPacketBytes], packet.data(), kPacketBytes);
        slot = (slot + 1) % 256;
        benchmark::DoNotOptimize(ring.data());
        return true;
      });
  if (!ok) state.SkipWithError("a packet was not stored");
}
BENCHMARK(BM_InsertPacket2Paired)->UseRealTime();

// The codec controller as the jitter buffer's decoder.
class ControllerDecoder : public IVideoFrameDecoder {
 public:
  explicit ControllerDecoder(h264Ctl* codec) : codec_(codec) {}
  int DecodeFrame(uint8_t* out, const uint8_t* in, size_t length, size_t capacity,
                  bool* key) override {
    return codec_->h264_DecodeFrames(length, out, in, capacity, key);
  }
  bool GetDecoderSize(int* w, int* h) override {
    *w = codec_->output_width();
    *h = codec_->output_height();
    return true;
  }

 private:
  h264Ctl* codec_;
};

// 60 frames of the moving test pattern as RTP packets (the controller's own
// slices behind a 14-byte header), and each frame whole for libavcodec.
struct Stream {
  std::vector<std::vector<std::vector<uint8_t>>> frames;
  std::vector<std::vector<uint8_t>> whole;
};

Stream MakeStream() {
  Stream s;
  mox::Codec codec;
  codec.set_width(320);
  codec.set_height(240);
  h264Ctl encoder(nullptr, codec, mox::Codec());
  uint16_t seq = 0;
  for (int t = 0; t < 60; ++t) {
    const std::vector<uint8_t> i420 = codectest::MovingPattern(320, 240, t);
    std::vector<uint8_t> yuy2(320 * 240 * 2);
    for (int j = 0; j < 240; ++j) {
      for (int i = 0; i < 320; i += 2) {
        uint8_t* o = &yuy2[(j * 320 + i) * 2];
        o[0] = i420[j * 320 + i];
        o[1] = i420[320 * 240 + (j / 2) * 160 + i / 2];
        o[2] = i420[j * 320 + i + 1];
        o[3] = i420[320 * 240 * 5 / 4 + (j / 2) * 160 + i / 2];
      }
    }
    H264PacketList packets;
    bool key = false;
    if (encoder.h264_EncodeFrames(1200, &packets, yuy2.data(), yuy2.size(), t == 0, 192000, &key) != 0)
      continue;
    std::vector<std::vector<uint8_t>> frame;
    std::vector<uint8_t> whole;
    size_t k = 0;
    for (const H264Packet& p : packets) {
      std::vector<uint8_t> bytes(p.bytes.get(), p.bytes.get() + p.length);
      std::vector<uint8_t> head = RtpPacket(seq++, t * 6000u, k == 0, k + 1 == packets.size(), 14);
      std::copy(head.begin(), head.begin() + 14, bytes.begin());
      whole.insert(whole.end(), bytes.begin() + 14, bytes.end());
      frame.push_back(std::move(bytes));
      ++k;
    }
    s.frames.push_back(std::move(frame));
    s.whole.push_back(std::move(whole));
  }
  return s;
}

void BM_ReceivePacketStallPaired(benchmark::State& state) {
  const Stream stream = MakeStream();
  if (stream.frames.size() < 30) {
    state.SkipWithError("the encoder made no stream");
    return;
  }
  AVCodecContext* av = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  av->flags |= AV_CODEC_FLAG_LOW_DELAY;
  av->thread_count = 1;
  avcodec_open2(av, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
  AVFrame* picture = av_frame_alloc();
  AVPacket* avp = av_packet_alloc();
  size_t nextWhole = 0;

  const bool ok = tovo_test::RunAlternating(
      state,
      [&](std::chrono::steady_clock::duration* total) {
        // One pass of the stream: the play-out thread decodes while this
        // thread inserts; the longest insertion is the pass's time.
        h264Ctl decoder(nullptr, mox::Codec(), mox::Codec());
        ControllerDecoder adapter(&decoder);
        CVideoJitterBuffer jb(nullptr, &adapter, nullptr, 0);
        std::atomic<bool> stop{false};
        std::thread playout([&] {
          while (!stop) {
            long ready = 0;
            if (jb.MoveVideoFrameIntoJitterBuffer2(ready) == kMoveDecoded) {
              DecompressedVideoFrame* f = nullptr;
              unsigned short count = 0;
              if (jb.PullVideoFrameFromJitterBuffer(&f, count) == 0) jb.ReleaseDecompressedVideoFrame(f);
            }
            std::this_thread::yield();
          }
        });
        std::chrono::steady_clock::duration longest{};
        for (const auto& frame : stream.frames) {
          for (const auto& p : frame) {
            const auto t0 = std::chrono::steady_clock::now();
            jb.Insert(p.data(), static_cast<unsigned long>(p.size()));
            longest = std::max(longest, std::chrono::steady_clock::now() - t0);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
        playout.join();
        *total += longest;
        return true;
      },
      [&](std::chrono::steady_clock::duration* total) {
        const std::vector<uint8_t>& whole = stream.whole[nextWhole];
        nextWhole = (nextWhole + 1) % stream.whole.size();
        std::vector<uint8_t> padded(whole);
        padded.resize(whole.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        avp->data = padded.data();
        avp->size = static_cast<int>(whole.size());
        const auto t0 = std::chrono::steady_clock::now();
        avcodec_send_packet(av, avp);
        avcodec_receive_frame(av, picture);
        *total += std::chrono::steady_clock::now() - t0;
        return true;
      });
  av_packet_free(&avp);
  av_frame_free(&picture);
  avcodec_free_context(&av);
  if (!ok) state.SkipWithError("a pass failed");
}
BENCHMARK(BM_ReceivePacketStallPaired)->UseRealTime()->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
