// The receive-side buffer of the voice path. The voice channel hands it every
// Speex RTP packet it receives (one 20 ms frame of 16 kHz audio each); the
// incoming-audio processor ticks it every 20 ms to decode the next frame in
// sequence order into a sample FIFO; the playback thread takes 320-sample
// frames out of that FIFO. On the way it hides reordering, drops late
// packets, conceals lost ones and keeps the playout delay between about 20 ms
// and 200 ms.
//
// Threads: one delivers packets (AddPacket), one ticks (the tick and Flush),
// one plays (ReadPlaybackFrame and Flush). The slots, the read sequence and
// the ring's flags are kept under one lock; the FIFO has one producer (the
// tick) and one consumer (the playback read), and Flush empties it from the
// consumer's side under a second lock that only the consumers take, so the
// tick and the playback read never wait for each other.
//
// Sequence numbers compare modulo 2^16, so the wrap from 65535 to 0 is an
// ordinary step.
#ifndef MEDIACORE_AUDIOJITTER_H_
#define MEDIACORE_AUDIOJITTER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "mediacore/jitterfifo.h"

struct SpeexCodecState;

class CAudioJitter {
 public:
  // Decodes |length| payload bytes into one frame of 320 samples; may throw.
  class Decoder {
   public:
    virtual ~Decoder() = default;
    virtual void Decode(const uint8_t* payload, int length, int16_t* frame) = 0;
  };

  // The channel's Speex decoder (not owned).
  class SpeexDecoder : public Decoder {
   public:
    explicit SpeexDecoder(SpeexCodecState* state) : state_(state) {}
    void Decode(const uint8_t* payload, int length, int16_t* frame) override;

   private:
    SpeexCodecState* state_;
  };

  // What the ring has done since it was made; Flush keeps them.
  struct Counts {
    uint32_t stored = 0;      // Packets put into a slot.
    uint32_t late = 0;        // Dropped as late.
    uint32_t oversize = 0;    // Refused: payload above a slot, or a header
                              // longer than the packet.
    uint32_t resyncs = 0;     // Jumps ahead and resynchronisations after 33 late.
    uint32_t played = 0;      // Ticks that decoded a stored frame.
    uint32_t concealed = 0;   // Ticks that concealed.
    uint32_t skipped = 0;     // Packets skipped to shrink the delay.
    uint32_t inserted = 0;    // Frames inserted to grow it.
  };

  static constexpr int kSlots = 32;
  static constexpr int kFrameSamples = 320;
  static constexpr int kSlotBytes = 320;
  static constexpr int kFifoSamples = 8000;
  static constexpr unsigned kPrimeSamples = 1280;  // 80 ms.
  static constexpr int kSpeexPayloadType = 99;

  // |clock| gives the millisecond tick the delay is measured against (the
  // same clock whose values AddPacket is given); it defaults to the process's
  // monotonic tick.
  explicit CAudioJitter(std::function<uint32_t()> clock = {});
  virtual ~CAudioJitter();
  CAudioJitter(const CAudioJitter&) = delete;
  CAudioJitter& operator=(const CAudioJitter&) = delete;

  void Initialize();

  // |packet| is a whole RTP packet of |payloadLength| + 12 bytes. The payload
  // starts after the header as the packet gives it (CSRCs, extension) and
  // ends before its padding. False when the packet is dropped as late or
  // refused.
  bool AddPacket(const uint8_t* packet, int payloadLength, uint32_t nowMs);

  // One 20 ms tick: decodes the next frame into the FIFO or conceals it.
  // True when its slot held a packet.
  bool GetJBAudioForTheSampleFifo(Decoder& decoder);

  // Copies 320 samples into |destination|; false when not initialised, not
  // primed, or fewer than 320 samples are stored.
  bool ReadPlaybackFrame(int16_t* destination);

  // Empties the FIFO and the slots; the next packet starts a new stream.
  void Flush();

  bool IsInitialized() const { return initialized_.load(std::memory_order_acquire); }
  bool IsPrimed() const { return primed_.load(std::memory_order_acquire); }
  // The tick of the last stored packet, 0 when none.
  uint32_t LastArrival() const { return last_arrival_.load(std::memory_order_acquire); }
  int32_t AverageDelay() const;
  uint16_t ReadSequence() const;
  unsigned FifoContents() const { return fifo_.fifo_contents(); }
  Counts GetCounts() const;

 private:
  struct Slot {
    bool occupied = false;
    uint32_t arrival = 0;
    int32_t payload_type = 0;
    int32_t length = 0;
    uint32_t sequence = 0;
    uint8_t payload[kSlotBytes] = {};
  };

  void Store(uint16_t seq, const uint8_t* payload, int length, uint32_t nowMs);
  void AdaptDelay(uint32_t arrival);
  void Conceal();
  void DrainFifo();

  std::function<uint32_t()> clock_;

  mutable std::mutex lock_;  // Slots, read sequence, delay statistics, counts.
  std::mutex reader_lock_;   // The FIFO's consumer side.
  std::atomic<bool> initialized_{false};
  std::atomic<bool> primed_{false};
  std::atomic<uint32_t> last_arrival_{0};
  bool synced_ = false;        // A packet has set the read sequence.
  uint16_t read_seq_ = 0;
  uint32_t consecutive_late_ = 0;
  int32_t average_delay_ = 0;
  int warmup_ = 0;
  uint32_t check_counter_ = 0;
  uint32_t noise_state_ = 0x2545F491u;
  Counts counts_;
  Slot slots_[kSlots];
  // The last frame handed to the FIFO, and the base of the next concealment.
  int16_t history_[kFrameSamples] = {};
  int16_t fifo_storage_[kFifoSamples] = {};
  CJitterFifo fifo_{fifo_storage_, kFifoSamples};
};

#endif  // MEDIACORE_AUDIOJITTER_H_
