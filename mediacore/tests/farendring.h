// The far end of the echo tests as the playback reaches it: the incoming
// processor's jitter ring, kept topped up with the far-end signal's frames
// by a feeder thread standing in for the processor, so that what the
// playback plays is the signal without a gap.
#ifndef MEDIACORE_TESTS_FARENDRING_H_
#define MEDIACORE_TESTS_FARENDRING_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "mediacore/audiojitter.h"
#include "mediacore/audioprocessorqueues.h"

namespace voicetest {

class FarEndRing : public AudioDeviceOwner {
 public:
  // |far| (not owned) outlives the ring.
  explicit FarEndRing(const std::vector<int16_t>* far);
  // Stops the feeder.
  ~FarEndRing() override;
  AudioProcessorQueues* GetIncomingSampleProcessor() override { return &incoming_; }

  // Fills the ring, then keeps it filled on a thread until Stop.
  void StartFeeding();
  void Stop();

 private:
  void Feed();

  const std::vector<int16_t>* far_;
  // A fixed clock: every packet has waited 100 ms, so the ring neither
  // inserts nor skips frames.
  CAudioJitter ring_{[] { return 100000u; }};
  AudioProcessorQueues incoming_;
  std::unique_ptr<CAudioJitter::Decoder> decoder_;
  int next_ = 0;  // The next frame to file.
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

}  // namespace voicetest

#endif  // MEDIACORE_TESTS_FARENDRING_H_
