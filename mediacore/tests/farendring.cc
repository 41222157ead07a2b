/*
 * Files a known signal into the jitter ring without coding any audio: each packet carries only a
 * frame number, and the decoder looks that frame up in the signal. Feed runs first on the caller's
 * thread and then on the feeder, never on both at once, so next_ needs no lock.
 */
#include "mediacore/tests/farendring.h"

#include <chrono>

namespace voicetest {

// The far end's frames by number, as the incoming processor would decode
// them into the ring.
namespace {

class FarEndDecoder : public CAudioJitter::Decoder {
 public:
  explicit FarEndDecoder(const std::vector<int16_t>* far) : far_(far) {}
  void Decode(const uint8_t* payload, int length, int16_t* frame) override {
    // Bytes 1 and 2 give frame 258, samples 82560 to 82879. A frame that runs past the signal's
    // end is silence.
    const size_t n = length >= 2 ? static_cast<size_t>(payload[0] << 8 | payload[1]) : 0;
    for (size_t i = 0; i < 320; ++i) frame[i] = (n + 1) * 320 <= far_->size() ? (*far_)[n * 320 + i] : 0;
  }

 private:
  const std::vector<int16_t>* far_;
};

}  // namespace

FarEndRing::FarEndRing(const std::vector<int16_t>* far)
    : far_(far), incoming_(4, &ring_), decoder_(new FarEndDecoder(far)) {
  ring_.Initialize();
}

FarEndRing::~FarEndRing() { Stop(); }

void FarEndRing::Feed() {
  while (ring_.FifoContents() < 4000 && next_ < static_cast<int>(far_->size() / 320)) {
    const uint16_t seq = static_cast<uint16_t>(next_ + 1000);  // Far from 0: the ring syncs to it.
    uint8_t packet[14] = {0x80, 99, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0,
                          0, 0, 0, 2, static_cast<uint8_t>(next_ >> 8), static_cast<uint8_t>(next_)};
    ring_.AddPacket(packet, 2, 100000u - 100);
    ring_.GetJBAudioForTheSampleFifo(*decoder_);
    ++next_;
  }
}

void FarEndRing::StartFeeding() {
  // Assigning to a thread that is still joinable would end the program.
  Stop();
  Feed();
  feeding_ = true;
  feeder_ = std::thread([this] {
    while (feeding_) {
      Feed();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

void FarEndRing::Stop() {
  feeding_ = false;
  if (feeder_.joinable()) feeder_.join();
}

}  // namespace voicetest
