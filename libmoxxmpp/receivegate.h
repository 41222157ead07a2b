// The way a media channel's receive path reaches its engine channel: the
// voice channel's worker passes through the gate with every received
// datagram, and whoever closes the channel shuts the gate, which returns
// once no datagram is inside, before the engine channel is freed.
//
// Passing takes no lock and no locked instruction: the worker is never held
// behind another thread's call into the engine (statistics, codecs, key
// frames), and a datagram costs a few plain loads and stores. The closer
// pays instead: a memory barrier on every running thread of the process
// (the kernel's membarrier, receivegate_linux.cc) before it looks whether
// a datagram is inside. Without it, each pass is one locked exchange.
//
// One thread at a time passes (the channel's receive counters already have
// one writer); Open and Shut may come from any thread. A pass whose own
// work shuts the gate (an engine that closes its channel while it takes a
// datagram) leaves the release to that pass's way out instead of waiting
// for itself.
#ifndef LIBMOXXMPP_RECEIVEGATE_H_
#define LIBMOXXMPP_RECEIVEGATE_H_

#include <atomic>
#include <cstdint>
#include <thread>

namespace mox {

// Whether the process's passes may order themselves by a compiler barrier
// alone because the closer's HeavyBarrier reaches every thread; decided
// once, on the first call.
bool AsymmetricBarriersAvailable();
// A full memory barrier on every running thread of this process. Only
// after AsymmetricBarriersAvailable answered true.
void HeavyBarrier();

template <class T>
class ReceiveGate {
 public:
  using Release = void (*)(T*);

  ReceiveGate() : ReceiveGate(true) {}
  // With |asymmetric_barriers| false each pass orders itself with a locked
  // exchange whatever the kernel offers (as without membarrier).
  explicit ReceiveGate(bool asymmetric_barriers)
      : asymmetric_(asymmetric_barriers && AsymmetricBarriersAvailable()) {}
  ReceiveGate(const ReceiveGate&) = delete;
  ReceiveGate& operator=(const ReceiveGate&) = delete;

  // Opens the gate onto |target| (not owned), or shuts it with null
  // without waiting.
  void Open(T* target) { target_.store(target, std::memory_order_seq_cst); }

  // Calls |work| with the target while the gate is open; the target stays
  // alive until |work| returns. An exception of |work| passes through.
  template <class Work>
  void Pass(Work work) {
    Inside inside(this);
    if (T* target = target_.load(std::memory_order_seq_cst)) work(target);
  }

  // Shuts the gate and answers the target it was open onto (null when it
  // was shut) once no pass is inside it any more: the caller frees it.
  // Called from inside a pass, it answers null and |release| frees the
  // target when that pass ends.
  T* Shut(Release release) {
    T* target = target_.exchange(nullptr, std::memory_order_seq_cst);
    if (!target) return nullptr;
    // Either the pass stored its mark before this barrier and is seen
    // below, or it loads the target after it and finds null.
    if (asymmetric_) HeavyBarrier();
    const void* const self = ThreadMark();
    const uint64_t passes = passes_.load(std::memory_order_seq_cst);
    for (;;) {
      const void* passer = passer_.load(std::memory_order_seq_cst);
      if (!passer) return target;
      if (passer == self) {
        doomed_release_ = release;
        doomed_.store(target, std::memory_order_relaxed);
        return nullptr;
      }
      // A later pass than the one seen found the gate shut.
      if (passes_.load(std::memory_order_seq_cst) != passes) return target;
      std::this_thread::yield();
    }
  }

 private:
  // Marks the gate as passed by this thread for its lifetime.
  class Inside {
   public:
    explicit Inside(ReceiveGate* gate) : gate_(gate) {
      const void* mark = ThreadMark();
      gate_->passes_.store(gate_->passes_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_release);
      if (gate_->asymmetric_) {
        gate_->passer_.store(mark, std::memory_order_relaxed);
        // Kept before the target's load by the compiler; the closer's
        // barrier orders it on the processor.
        std::atomic_signal_fence(std::memory_order_seq_cst);
      } else {
        gate_->passer_.exchange(mark, std::memory_order_seq_cst);
      }
    }
    ~Inside() {
      gate_->passer_.store(nullptr, std::memory_order_release);
      if (T* doomed = gate_->doomed_.load(std::memory_order_relaxed)) {
        gate_->doomed_.store(nullptr, std::memory_order_relaxed);
        gate_->doomed_release_(doomed);
      }
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    ReceiveGate* const gate_;
  };

  // A value of the calling thread's own, different on every live thread.
  static const void* ThreadMark() { return __builtin_thread_pointer(); }

  const bool asymmetric_;
  std::atomic<T*> target_{nullptr};
  std::atomic<const void*> passer_{nullptr};  // The thread inside, or null.
  std::atomic<uint64_t> passes_{0};           // Passes begun; written by the passer.
  // A target shut from inside a pass, freed at its end; both written and
  // read by the passing thread.
  std::atomic<T*> doomed_{nullptr};
  Release doomed_release_ = nullptr;
};

}  // namespace mox

#endif  // LIBMOXXMPP_RECEIVEGATE_H_
