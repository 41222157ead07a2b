// What the video receive tests share: RTP video packets as the sender
// writes them (12-byte header, FU indicator and header, then one slice
// with its start code), a decoder of the test that says what the jitter
// buffer asked of it, and a clock the test moves.
#ifndef MEDIACORE_TESTS_VIDEOJITTERTESTING_H_
#define MEDIACORE_TESTS_VIDEOJITTERTESTING_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "mediacore/videojitterbuffer.h"

namespace videojitter {

constexpr uint8_t kIdrNal = 0x65, kSliceNal = 0x41;
constexpr uint8_t kPictureTag = 1;  // Slice byte 4: the fake decoder shows a picture.

struct PacketSpec {
  uint16_t seq;
  uint32_t ts;
  bool sof = true, eof = true;
  uint8_t nal = kSliceNal;
  size_t length = 40;
  uint32_t ssrc = 0x5eed;
};

inline std::vector<uint8_t> Packet(const PacketSpec& s) {
  std::vector<uint8_t> p(s.length < 19 ? 19 : s.length, 0xab);
  p[0] = 0x80;
  p[1] = 96;
  p[2] = s.seq >> 8;
  p[3] = s.seq & 0xff;
  for (int i = 0; i < 4; ++i) p[4 + i] = (s.ts >> (24 - 8 * i)) & 0xff;
  for (int i = 0; i < 4; ++i) p[8 + i] = (s.ssrc >> (24 - 8 * i)) & 0xff;
  p[12] = 28;
  p[13] = (s.sof ? 0x80 : 0) | (s.eof ? 0x40 : 0);
  p[14] = 0;
  p[15] = 0;
  p[16] = 1;
  p[17] = s.nal;
  p[18] = s.eof ? kPictureTag : 0;
  p.resize(s.length);
  return p;
}

inline std::vector<uint8_t> Packet(uint16_t seq, uint32_t ts, bool sof = true, bool eof = true,
                                   uint8_t nal = kSliceNal) {
  PacketSpec s{seq, ts};
  s.sof = sof;
  s.eof = eof;
  s.nal = nal;
  return Packet(s);
}

// Shows a picture for every slice whose byte 4 carries kPictureTag (the
// last packet of each frame), else asks for more data; a script of
// statuses, when given, is used first.
class FakeDecoder : public IVideoFrameDecoder {
 public:
  int DecodeFrame(uint8_t* output, const uint8_t* input, size_t inputLength,
                  size_t outputCapacity, bool* isKeyFrame) override {
    std::lock_guard<std::mutex> hold(lock);
    ++calls;
    lengths.push_back(inputLength);
    int status = inputLength > 4 && input[4] == kPictureTag ? 0 : kDecodeNoOutput;
    if (!script.empty()) {
      status = script.front();
      script.pop_front();
    }
    if (status == 0) std::memset(output, 0x5a, outputCapacity < 64 ? outputCapacity : 64);
    if (isKeyFrame) *isKeyFrame = inputLength > 3 && (input[3] & 0x1f) == 5;
    return status;
  }
  bool GetDecoderSize(int* w, int* h) override {
    *w = width;
    *h = height;
    return true;
  }
  std::mutex lock;
  std::deque<int> script;
  std::vector<size_t> lengths;
  int calls = 0;
  int width = 320, height = 240;
};

struct TestClock {
  std::atomic<uint64_t> ms{1000000};
  CVideoJitterBuffer::Clock fn() {
    return [this] { return ms.load(); };
  }
};

inline long Insert(CVideoJitterBuffer* jb, const std::vector<uint8_t>& p) {
  return jb->Insert(p.data(), static_cast<unsigned long>(p.size()));
}

}  // namespace videojitter

#endif  // MEDIACORE_TESTS_VIDEOJITTERTESTING_H_
