/*
 * Moves samples through a circular buffer with two indices: write copies in and advances one, read
 * copies out and advances the other. Contents derives the fill level from both, and equal indices
 * mean empty.
 */
#include "mediacore/jitterfifo.h"

#include <algorithm>
#include <cstring>

#include "mediacore/mediacorelog.h"

#define FIFOLOG(level) MEDIACORE_LOG("JitterFifo", (level))

namespace {

// The ring the audio jitter buffer makes; a counter above it is a fault.
constexpr unsigned kLargestRing = 8000;

}  // namespace

// An unusable buffer or size becomes capacity 1, where the fill level and the free space are both
// 0, so read and write return before touching buffer_. The upper limit keeps the indices within
// uint16_t.
CJitterFifo::CJitterFifo(int16_t* buffer, int32_t capacity)
    : capacity_(buffer && capacity >= 2 && capacity <= 65535 ? capacity : 1), buffer_(buffer) {}

CJitterFifo::~CJitterFifo() = default;

// With capacity 8000, write at 100 and read at 7900, the data wraps and the result is 100 + 8000 -
// 7900 = 200.
unsigned CJitterFifo::Contents(unsigned write, unsigned read) const {
  return write >= read ? write - read : write + capacity_ - read;
}

unsigned CJitterFifo::fifo_contents() const {
  unsigned size = Contents(write_index_.load(std::memory_order_acquire),
                           read_index_.load(std::memory_order_acquire));
  if (size > kLargestRing) FIFOLOG(4) << "ASSERTION FAILED!: (" << "size <= 8000" << ")";
  return size;
}

unsigned CJitterFifo::fifo_available() const {
  unsigned size = capacity_ - 1 -
                  Contents(write_index_.load(std::memory_order_acquire),
                           read_index_.load(std::memory_order_acquire));
  if (size > kLargestRing) FIFOLOG(4) << "ASSERTION FAILED!: (" << "size <= 8000" << ")";
  return size;
}

int CJitterFifo::read(int16_t* out) {
  const unsigned read = read_index_.load(std::memory_order_relaxed);
  const unsigned write = write_index_.load(std::memory_order_acquire);
  const int count = static_cast<int>(std::min<unsigned>(Contents(write, read), kFrameSamples));
  if (count == 0) return 0;
  // Samples up to the end of the buffer; the rest comes from its start. Reading 320 from index
  // 7900 of 8000 takes 100, then 220, and leaves the index at 220.
  const int first = std::min(count, capacity_ - static_cast<int>(read));
  std::memcpy(out, buffer_ + read, first * sizeof(int16_t));
  std::memcpy(out + first, buffer_, (count - first) * sizeof(int16_t));
  // Stored after the copies: the writer may overwrite these slots as soon as it sees the new
  // index.
  read_index_.store(static_cast<uint16_t>((read + count) % capacity_), std::memory_order_release);
  return count;
}

int CJitterFifo::write(const int16_t* in, int count) {
  const unsigned write = write_index_.load(std::memory_order_relaxed);
  const unsigned read = read_index_.load(std::memory_order_acquire);
  // The slot held back keeps a full ring from looking empty, as write would otherwise catch up
  // with read.
  const int free = capacity_ - 1 - static_cast<int>(Contents(write, read));
  count = std::max(0, std::min(count, free));
  if (count == 0) return 0;
  const int first = std::min(count, capacity_ - static_cast<int>(write));
  std::memcpy(buffer_ + write, in, first * sizeof(int16_t));
  std::memcpy(buffer_, in + first, (count - first) * sizeof(int16_t));
  write_index_.store(static_cast<uint16_t>((write + count) % capacity_), std::memory_order_release);
  return count;
}
