// A peer's packet stream as the audio jitter ring sees it: each record of
// the input is either a tick or one RTP packet of any header and length,
// arriving some milliseconds after the one before. The ring must refuse what
// does not fit a slot, never read past a packet and keep its FIFO in bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediacore/audiojitter.h"

namespace {

// Writes the first payload byte over the whole frame: any length, any bytes.
class EchoDecoder : public CAudioJitter::Decoder {
 public:
  void Decode(const uint8_t* payload, int length, int16_t* frame) override {
    for (int i = 0; i < CAudioJitter::kFrameSamples; ++i) {
      frame[i] = static_cast<int16_t>(length > 0 ? payload[i % length] : 0);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t now = 0;
  CAudioJitter ring([&now] { return now; });
  ring.Initialize();
  EchoDecoder decoder;
  int16_t frame[CAudioJitter::kFrameSamples];
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t op = data[at];
    const uint8_t arg = data[at + 1];
    at += 2;
    now += arg;
    switch (op & 3) {
      case 0:
        ring.GetJBAudioForTheSampleFifo(decoder);
        ring.ReadPlaybackFrame(frame);
        break;
      case 1:
        if (op == 0xFD) ring.Flush();
        break;
      default: {
        // A packet: its length is the next byte pair, capped by the input.
        if (at + 2 > size) return 0;
        size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        std::vector<uint8_t> packet(data + at, data + at + length);
        at += length;
        // The caller hands over the whole packet and its length less 12;
        // shorter packets never reach the ring.
        if (packet.size() >= 12) {
          ring.AddPacket(packet.data(), static_cast<int>(packet.size()) - 12, now);
        }
        break;
      }
    }
  }
  return 0;
}
