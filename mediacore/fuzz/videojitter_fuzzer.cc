// A peer's RTP video stream as the jitter buffer receives it, with the
// incoming video thread's play-out steps between the packets. Each record
// of the input is an operation byte, then for a packet a length byte pair
// and the bytes: the buffer must never read past a packet, keep its frame
// map and decoded list within their bounds, and never hand out a picture
// it did not queue. The decoder of the fuzzer reports pictures, errors,
// new sizes and oversized pictures as the input's bytes say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mediacore/moxvideochannel.h"
#include "mediacore/videojitterbuffer.h"

// The buffer reports decoded frames to its channel; the fuzzer has none.
void CMoxVideoChannel::UpdateReceiverReport(unsigned long, unsigned long) {}

namespace {
class InputDecoder : public IVideoFrameDecoder {
 public:
  int DecodeFrame(uint8_t* output, const uint8_t* input, size_t inputLength,
                  size_t outputCapacity, bool* isKeyFrame) override {
    // Touch every byte the buffer claims to hand over, and all it may fill.
    unsigned sum = 0;
    for (size_t i = 0; i < inputLength; ++i) sum += input[i];
    if (outputCapacity != kVideoPictureBytes) abort();
    output[0] = static_cast<uint8_t>(sum);
    output[outputCapacity - 1] = 0;
    *isKeyFrame = inputLength > 3 && (input[3] & 0x1f) == 5;
    width = 320 + (sum % 5 == 0 ? 960 : 0);
    static const int kStatuses[] = {0, kDecodeNeedsData, kDecodeNoOutput, kDecodeSizeChanged, -897};
    return inputLength == 0 ? -897 : kStatuses[sum % 5];
  }
  bool GetDecoderSize(int* w, int* h) override {
    *w = width;
    *h = 240;
    return true;
  }
  int width = 320;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t now = 1000;
  InputDecoder decoder;
  CVideoJitterBuffer jb(nullptr, &decoder, [&now] { return now; }, 0);
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    if (op < 0xc0) {
      if (at + 2 > size) break;
      size_t length = (size_t(data[at]) << 8) | data[at + 1];
      at += 2;
      if (length > size - at) length = size - at;
      std::unique_ptr<uint8_t[]> packet(new uint8_t[length ? length : 1]);
      std::memcpy(packet.get(), data + at, length);
      at += length;
      jb.Insert(length ? packet.get() : nullptr, length);
      now += op & 0x0f;
    } else if (op < 0xe0) {
      long ready = op & 0x1f;
      const int r = jb.MoveVideoFrameIntoJitterBuffer2(ready);
      if (r != kMoveDecoded && r != kMoveBuffering && r != kMoveDropped &&
          r != kMoveDroppedAwaitingIFrame && r != kMoveNoFrame)
        abort();
      if (r == kMoveDecoded && jb.decoded_count() == 0) abort();
    } else if (op < 0xf0) {
      DecompressedVideoFrame* picture = nullptr;
      unsigned short count = 0;
      if (jb.PullVideoFrameFromJitterBuffer(&picture, count) == 0) {
        if (!picture || !picture->buffer) abort();
        jb.ReleaseDecompressedVideoFrame(picture);
      }
    } else {
      now += uint64_t(op & 0x0f) * 100;
    }
    if (jb.frame_count() > kVideoFrameMapFrames || jb.decoded_count() > kVideoDecodedPictures)
      abort();
  }
  return 0;
}
