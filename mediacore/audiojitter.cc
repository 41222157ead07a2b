/*
 * Reorders voice packets in a ring of slots and turns them into a steady stream of samples.
 * AddPacket validates a packet and stores it in the slot its sequence number selects; each tick
 * takes the slot at the read sequence, decodes or conceals one frame into the FIFO, and lets
 * AdaptDelay move the read sequence. ReadPlaybackFrame gives out frames once enough are buffered.
 * Initialize must run before packets are accepted. Where both locks are needed, lock_ is taken
 * before reader_lock_, and that order must stay to avoid a deadlock.
 */
#include "mediacore/audiojitter.h"

#include <cstring>
#include <exception>

#include "mediacore/mediacorelog.h"
#include "mediacore/samplequeue.h"
#include "mediacore/speexcodec.h"

#define JITTERLOG(level) MEDIACORE_LOG("AudioJitter", (level))

namespace {

constexpr int kRtpHeader = 12;
// A packet this many ahead of the read sequence moves the ring to it; the
// same number of late packets in a row resynchronises it.
constexpr int kWindow = 32;
constexpr int32_t kLeastDelayMs = 20;
constexpr int32_t kMostDelayMs = 200;
// Every 252nd packet played with 20 ms or more of delay checks the average.
constexpr uint32_t kCheckEvery = 250;
constexpr int kWarmup = 5;
constexpr int kRamp = 10;
constexpr int kConcealTarget = 10;  // The value a concealed frame's tail is pulled toward.

// The payload's offset and length of a |total|-byte RTP packet: after the
// CSRCs and the extension, before the padding. False when the header or the
// padding claims more than the packet holds.
bool PayloadOf(const uint8_t* packet, int total, int* offset, int* length) {
  if (total < kRtpHeader) return false;
  int header = kRtpHeader + 4 * (packet[0] & 0x0F);
  if (packet[0] & 0x10) {
    if (header + 4 > total) return false;
    // The extension's length field counts 32-bit words after its own four bytes: with no CSRCs and
    // a length of 1, the payload starts at 12 + 4 + 4 = 20.
    header += 4 + 4 * ((packet[header + 2] << 8) | packet[header + 3]);
  }
  if (header > total) return false;
  int padding = 0;
  if (packet[0] & 0x20) {
    // The last byte counts the padding including itself, so zero is invalid. Padding may fill
    // everything after the header, which leaves a payload of length 0.
    padding = packet[total - 1];
    if (padding == 0 || padding > total - header) return false;
  }
  *offset = header;
  *length = total - header - padding;
  return true;
}

}  // namespace

void CAudioJitter::SpeexDecoder::Decode(const uint8_t* payload, int length, int16_t* frame) {
  Speex_DecodeFrames(state_, frame, payload, length);
}

CAudioJitter::CAudioJitter(std::function<uint32_t()> clock)
    : clock_(clock ? std::move(clock) : std::function<uint32_t()>(MillisecondTick)) {}

CAudioJitter::~CAudioJitter() = default;

// Unlike Flush, this also resets the delay statistics and the late count. The counts, the
// concealment history and the noise state carry over.
void CAudioJitter::Initialize() {
  std::lock_guard<std::mutex> guard(lock_);
  {
    std::lock_guard<std::mutex> reader(reader_lock_);
    DrainFifo();
  }
  for (Slot& slot : slots_) slot = Slot();
  synced_ = false;
  read_seq_ = 0;
  consecutive_late_ = 0;
  average_delay_ = 0;
  warmup_ = 0;
  check_counter_ = 0;
  primed_.store(false, std::memory_order_release);
  last_arrival_.store(0, std::memory_order_release);
  initialized_.store(true, std::memory_order_release);
}

bool CAudioJitter::AddPacket(const uint8_t* packet, int payloadLength, uint32_t nowMs) {
  if (!packet) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialized_.load(std::memory_order_relaxed)) return false;
  int offset = 0;
  int length = 0;
  // The range test comes first so that adding the header size cannot overflow, and |length| is
  // compared only after PayloadOf has set it.
  if (payloadLength < 0 || payloadLength > 65535 - kRtpHeader ||
      !PayloadOf(packet, payloadLength + kRtpHeader, &offset, &length) || length > kSlotBytes) {
    ++counts_.oversize;
    if (counts_.oversize == 1 || counts_.oversize % 1000 == 0) {
      JITTERLOG(mox::logger::LEVEL_WARNING) << "Refused voice packet of " << payloadLength
                                            << " payload bytes (" << counts_.oversize
                                            << " refused)";
    }
    return false;
  }
  const uint16_t seq = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  // The cast to a signed 16-bit value gives the shortest distance across the wrap: with a read
  // sequence of 65534, packet 1 is 3 ahead, not 65533 behind.
  const int d = static_cast<int16_t>(static_cast<uint16_t>(seq - read_seq_));
  // Until a packet has been stored, one that seems to be behind is not late; it sets the read
  // sequence instead.
  if (d > kWindow || (!synced_ && d < 0)) {
    read_seq_ = seq;
    ++counts_.resyncs;
  } else if (d < 0) {
    // The first 32 late packets in a row are dropped; the 33rd is taken as a sender that restarted
    // its numbering, and reading goes on from it.
    if (++consecutive_late_ <= static_cast<uint32_t>(kWindow)) {
      ++counts_.late;
      return false;
    }
    read_seq_ = seq;
    consecutive_late_ = 0;
    ++counts_.resyncs;
  } else {
    consecutive_late_ = 0;
  }
  Store(seq, packet + offset, length, nowMs);
  return true;
}

// The caller holds lock_ and has checked that |length| fits a slot. A second copy of a packet
// still waiting overwrites the first.
void CAudioJitter::Store(uint16_t seq, const uint8_t* payload, int length, uint32_t nowMs) {
  synced_ = true;
  last_arrival_.store(nowMs, std::memory_order_release);
  // kSlots is a power of two, so the mask is the remainder: sequence 70 goes to slot 6.
  Slot& slot = slots_[seq & (kSlots - 1)];
  slot.occupied = true;
  slot.arrival = nowMs;
  slot.payload_type = kSpeexPayloadType;
  slot.length = length;
  slot.sequence = seq;
  std::memcpy(slot.payload, payload, length);
  ++counts_.stored;
}

bool CAudioJitter::GetJBAudioForTheSampleFifo(Decoder& decoder) {
  std::lock_guard<std::mutex> guard(lock_);
  Slot& slot = slots_[read_seq_ & (kSlots - 1)];
  // Moves on even when the slot is empty, so a lost packet costs one concealed frame. It must come
  // before AdaptDelay, which may step the number back or forward again.
  ++read_seq_;
  const bool had = initialized_.load(std::memory_order_relaxed) && slot.occupied;
  if (had) {
    // Starts as silence, so a decoder that throws before writing anything still yields a defined
    // frame.
    int16_t frame[kFrameSamples] = {};
    if (slot.payload_type == kSpeexPayloadType) {
      try {
        decoder.Decode(slot.payload, slot.length, frame);
      } catch (const std::exception& e) {
        JITTERLOG(mox::logger::LEVEL_ERROR) << "threw exception: " << e.what();
      } catch (...) {
        JITTERLOG(mox::logger::LEVEL_ERROR) << "threw unknown exception";
      }
    }
    // Without room for a whole frame the audio is dropped, but it still becomes the base for
    // concealment.
    if (fifo_.fifo_available() >= static_cast<unsigned>(kFrameSamples)) {
      fifo_.write(frame, kFrameSamples);
    }
    std::memcpy(history_, frame, sizeof(history_));
    ++counts_.played;
    AdaptDelay(slot.arrival);
  } else {
    Conceal();
    ++counts_.concealed;
  }
  slot = Slot();
  // 1280 samples are four frames. Once set, the flag stays until Flush or Initialize, even if the
  // FIFO runs low.
  if (!primed_.load(std::memory_order_relaxed) && fifo_.fifo_contents() >= kPrimeSamples) {
    primed_.store(true, std::memory_order_release);
  }
  return had;
}

void CAudioJitter::AdaptDelay(uint32_t arrival) {
  // A packet stamped after now (two clocks a little apart) waited no time.
  int32_t delay = static_cast<int32_t>(clock_() - arrival);
  if (delay < 0) delay = 0;
  // The first five packets each replace the average, so it starts near the real delay instead of
  // climbing from zero.
  if (warmup_ < kWarmup) {
    average_delay_ = delay;
    ++warmup_;
  } else {
    // Moves by a 64th of the difference: from 100 with a delay of 228, 128 >> 6 adds 2. An excess
    // below 64 ms adds nothing.
    average_delay_ += (delay - average_delay_) >> 6;
    if (average_delay_ < 0) average_delay_ = 0;
  }
  if (delay < kLeastDelayMs) {
    // Ask for this number again: its slot is empty now, so the next tick
    // conceals one frame and the delay grows by 20 ms.
    --read_seq_;
    ++counts_.inserted;
    return;
  }
  if (check_counter_++ > kCheckEvery) {
    check_counter_ = 0;
    if (average_delay_ > kMostDelayMs) {
      ++read_seq_;
      ++counts_.skipped;
    }
  }
}

void CAudioJitter::Conceal() {
  const int last = history_[kFrameSamples - 1];
  const int mid = history_[kFrameSamples - 1 - kRamp];
  // Bends the start of the repeated frame to meet the end of the previous one: from 100 toward 300
  // the step is 20, giving 100, 120 and so on up to 280. The values are read first because the
  // loop overwrites some of them.
  const int step1 = (history_[kRamp - 1] - last) / kRamp;
  const int step2 = (kConcealTarget - mid) / kRamp;
  for (int i = 0; i < kRamp; ++i) {
    history_[i] = static_cast<int16_t>(last + step1 * i);
    history_[kFrameSamples - 1 - kRamp + i] = static_cast<int16_t>(mid + step2 * i);
  }
  fifo_.write(history_, kFrameSamples);
  // Comfort noise for a second loss in a row: uniform in [-10, +10).
  for (int16_t& sample : history_) {
    // These shifts never turn a nonzero state into zero, but a zero state would stay zero, so the
    // seed must not be 0.
    noise_state_ ^= noise_state_ << 13;
    noise_state_ ^= noise_state_ >> 17;
    noise_state_ ^= noise_state_ << 5;
    sample = static_cast<int16_t>(static_cast<int>(noise_state_ % 20u) - 10);
  }
}

bool CAudioJitter::ReadPlaybackFrame(int16_t* destination) {
  if (!destination || !IsInitialized() || !IsPrimed()) return false;
  std::lock_guard<std::mutex> reader(reader_lock_);
  // Checked before reading so that a short FIFO keeps its samples for a later call.
  if (fifo_.fifo_contents() < static_cast<unsigned>(kFrameSamples)) return false;
  return fifo_.read(destination) == kFrameSamples;
}

// The caller holds reader_lock_, since this reads as the FIFO's consumer.
void CAudioJitter::DrainFifo() {
  int16_t scratch[kFrameSamples];
  while (fifo_.read(scratch) > 0) {
  }
}

void CAudioJitter::Flush() {
  // Holding lock_ throughout keeps the tick from writing new frames while the FIFO is drained.
  std::lock_guard<std::mutex> guard(lock_);
  {
    std::lock_guard<std::mutex> reader(reader_lock_);
    DrainFifo();
  }
  for (Slot& slot : slots_) slot.occupied = false;
  synced_ = false;
  read_seq_ = 0;
  primed_.store(false, std::memory_order_release);
  last_arrival_.store(0, std::memory_order_release);
}

int32_t CAudioJitter::AverageDelay() const {
  std::lock_guard<std::mutex> guard(lock_);
  return average_delay_;
}

uint16_t CAudioJitter::ReadSequence() const {
  std::lock_guard<std::mutex> guard(lock_);
  return read_seq_;
}

CAudioJitter::Counts CAudioJitter::GetCounts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return counts_;
}
