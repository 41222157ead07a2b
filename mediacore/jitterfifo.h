// The ring of 16-bit samples between the audio jitter buffer, which writes
// decoded voice into it, and the playback thread, which drains it one 20 ms
// frame (320 samples) at a time. One slot always stays empty, so a ring of
// 8000 holds at most 7999 samples.
//
// No lock: there is one writer and one reader. The write index is written by
// the writer only and the read index by the reader only, each published with
// release and read with acquire, so the samples a side sees are complete.
#ifndef MEDIACORE_JITTERFIFO_H_
#define MEDIACORE_JITTERFIFO_H_

#include <atomic>
#include <cstdint>

class CJitterFifo {
 public:
  // The most samples one read moves.
  static constexpr int kFrameSamples = 320;

  // |buffer| (not owned: the jitter buffer's) holds |capacity| samples; a
  // capacity outside 2..65535 leaves a ring that stores nothing.
  CJitterFifo(int16_t* buffer, int32_t capacity);
  virtual ~CJitterFifo();
  CJitterFifo(const CJitterFifo&) = delete;
  CJitterFifo& operator=(const CJitterFifo&) = delete;

  // Samples stored. Logs an assertion line when the value exceeds 8000.
  unsigned fifo_contents() const;
  // Samples that may still be written. Logs likewise.
  unsigned fifo_available() const;

  // Reader side: copies min(contents, 320) samples into |out| and returns
  // the count.
  int read(int16_t* out);
  // Writer side: copies min(|count|, available) samples of |in|; the rest is
  // dropped. Returns the number written.
  int write(const int16_t* in, int count);

 private:
  // Stored samples for the two indices, without the assertion.
  unsigned Contents(unsigned write, unsigned read) const;

  int32_t capacity_;
  std::atomic<uint16_t> write_index_{0};  // Written by the writer only.
  std::atomic<uint16_t> read_index_{0};   // Written by the reader only.
  int16_t* buffer_;                       // Not owned.
};

#endif  // MEDIACORE_JITTERFIFO_H_
