// The playout clock of the voice path's receive half. Received Speex
// packets go from the voice channel straight into the processor's audio
// jitter ring; the processor's thread ("Incoming Audio Processor") wakes on
// a 20 ms grid and has the ring decode one frame into its playback FIFO for
// each 20 ms that has passed, catching up with a burst after a late wake.
// When no packet has come for 1.5 s it resets the ring instead, so that
// the next packet starts a new stream.
//
// Made, started, stopped and destroyed by the playback device object on
// the engine's control thread; the network thread fills the ring and the
// received-packet queue, the playback thread drains the FIFO.
#ifndef MEDIACORE_INCOMINGSAMPLEPROCESSOR_H_
#define MEDIACORE_INCOMINGSAMPLEPROCESSOR_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "mediacore/audiojitter.h"
#include "mediacore/audiosampleprocessor.h"

struct SpeexCodecState;

class CIncomingSampleProcessor : public CAudioSampleProcessor {
 public:
  static constexpr int kPoolNodes = 16;
  static constexpr uint32_t kNodeBytes = 1280;
  static constexpr uint32_t kFrameMs = 20;
  static constexpr uint32_t kSilenceResetMs = 1500;

  // What one wake-up owes: frames to play and the next wait.
  struct Step {
    uint32_t frames;
    uint32_t wait_ms;
  };
  // For a wake-up |elapsedMs| after the previous one: one frame and 20 ms
  // up to 20 ms; after that a frame per whole 20 ms and the rest of the
  // grid's period.
  static Step StepFor(uint32_t elapsedMs);

  // |device| (not owned) outlives the processor; |clock| gives milliseconds
  // (the monotonic tick by default, the one the channel stamps packets
  // with). The thread starts at once and idles until state 2.
  explicit CIncomingSampleProcessor(void* device, std::function<uint32_t()> clock = {});
  ~CIncomingSampleProcessor() override;
  CIncomingSampleProcessor(const CIncomingSampleProcessor&) = delete;
  CIncomingSampleProcessor& operator=(const CIncomingSampleProcessor&) = delete;

  // State 0 returns the received packets to the pool and resets the ring.
  void SetState(int state) override;

  // One wake-up's work at |nowMs| with |frames| due: the playout or the
  // silence reset. Tests call it with the thread stopped.
  void RunCycle(uint32_t nowMs, uint32_t frames);

  // queues() are the channel's side (the free pool and the received
  // packets) and the playback thread's (the ring).
  CAudioJitter& jitter() { return jitter_; }
  uint32_t resets() const { return resets_.load(std::memory_order_acquire); }

 private:
  int ProcessorThreadProc() override;

  std::function<uint32_t()> clock_;
  CAudioJitter jitter_;
  std::atomic<uint32_t> resets_{0};
};

#endif  // MEDIACORE_INCOMINGSAMPLEPROCESSOR_H_
