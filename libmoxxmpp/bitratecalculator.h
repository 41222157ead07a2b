// The two measuring classes of a media channel. History keeps the latest
// samples of one measurement in a ring of fixed capacity and answers their
// average; BitrateCalculator counts the bytes a channel moves, closes a
// one-second period on a timer of the thread that started it, and keeps the
// byte counts of the last ten seconds, so that the channel reports
// average x 8 as bits per second.
//
// History is safe from any thread (one recursive lock). A calculator's timer
// runs on the thread that called Start; AddBytes, TotalBytes and Average may
// be called from any thread. The channel that owns a calculator deletes it.
#ifndef LIBMOXXMPP_BITRATECALCULATOR_H_
#define LIBMOXXMPP_BITRATECALCULATOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

#include "net/base/messagequeue.h"

namespace netbase {
class Thread;
}

namespace mox {

template <class T>
class History {
 public:
  explicit History(size_t capacity) : ring_(capacity ? capacity : 1), first_(0), size_(0),
                                      samples_since_clear_(0) {}
  virtual ~History() {}

  // Appends |value|, overwriting the oldest sample when the ring is full.
  void Add(T value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ring_[(first_ + size_) % ring_.size()] = value;
    if (size_ < ring_.size()) {
      ++size_;
    } else {
      first_ = (first_ + 1) % ring_.size();
    }
    ++samples_since_clear_;
  }
  // The truncated mean of the samples in the ring; 0 when it is empty.
  T Average() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (size_ == 0) return T();
    // Summed in 64 bits: ten seconds of byte counts cannot overflow it.
    typedef typename std::conditional<std::is_signed<T>::value, int64_t, uint64_t>::type Sum;
    Sum sum = 0;
    for (size_t i = 0; i < size_; ++i) sum += static_cast<Sum>(ring_[(first_ + i) % ring_.size()]);
    return static_cast<T>(sum / static_cast<Sum>(size_));
  }
  size_t Capacity() const { return ring_.size(); }
  size_t Size() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return size_;
  }
  // Add calls since construction or the last Clear; not capped.
  int SamplesSinceClear() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return samples_since_clear_;
  }
  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    first_ = 0;
    size_ = 0;
    samples_since_clear_ = 0;
  }

 protected:
  mutable std::recursive_mutex mutex_;  // Guards every member below.

 private:
  std::vector<T> ring_;
  size_t first_;  // Index of the oldest sample.
  size_t size_;
  int samples_since_clear_;
};

class BitrateCalculator : public History<unsigned long>, public netbase::MessageHandler {
 public:
  static const size_t kHistorySeconds = 10;
  static const int kPeriodMs = 1000;

  BitrateCalculator();
  ~BitrateCalculator() override;

  // Restarts counting from zero and runs the one-second timer on the calling
  // runtime thread; a calculator already running restarts. Logged and not
  // started on a thread the runtime does not know.
  void Start();
  // Stops the timer; the counts stay. Nothing to do when stopped.
  void Stop();
  // Counts from zero; the timer keeps running.
  void Reset();
  void AddBytes(uint32_t n) { pending_bytes_.fetch_add(n, std::memory_order_relaxed); }
  // AddBytes for a calculator that one thread alone adds to (a channel's
  // receive path, per datagram): a load and a store, no locked add.
  void AddBytesFromOneThread(uint32_t n) {
    written_bytes_.store(written_bytes_.load(std::memory_order_relaxed) + n,
                         std::memory_order_relaxed);
  }
  // Bytes of the closed periods and of the open one.
  uint32_t TotalBytes() const;
  bool running() const { return timer_thread_.load() != nullptr; }

  // The one-second tick.
  void OnMessage(netbase::Message* msg) override;

 private:
  void Tick();

  // Moved into the history by the tick with one atomic exchange, so that an
  // addition during the tick is counted in this period or the next, never
  // lost and never twice.
  std::atomic<uint32_t> pending_bytes_;
  std::atomic<uint32_t> total_bytes_;
  // AddBytesFromOneThread's running sum, never reset by another thread;
  // the part of it already counted (guarded by the lock) is taken off.
  std::atomic<uint32_t> written_bytes_{0};
  uint32_t taken_written_bytes_ = 0;
  std::atomic<netbase::Thread*> timer_thread_;  // Not owned; null while stopped.
};

}  // namespace mox

#endif  // LIBMOXXMPP_BITRATECALCULATOR_H_
