// Tells an object that lives on one thread whether its caller runs there. It
// binds to the first thread that asks, so an object may be built on one
// thread and handed to the thread it lives on; DetachFromThread lets it move
// again. The check is cheap enough for a socket's send path: one atomic load.
//   ASSERT(thread_checker_.CalledOnValidThread());
// ASSERT logs "ASSERTION FAILED!: (...)" and goes on, so a wrong-thread call
// is reported, not stopped; the unit tests look for that line.
#ifndef NET_BASE_THREADCHECKER_H_
#define NET_BASE_THREADCHECKER_H_

#include <atomic>
#include <thread>

namespace netbase {

class ThreadChecker {
 public:
  // True on the bound thread, or when no thread was bound yet (it binds the
  // caller's). Any thread.
  bool CalledOnValidThread() const {
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id owner = owner_.load(std::memory_order_acquire);
    if (owner == me) return true;
    if (owner == std::thread::id()) {
      // Two first callers at once: one wins, the other is told it lost.
      return owner_.compare_exchange_strong(owner, me, std::memory_order_acq_rel) ||
             owner == me;
    }
    return false;
  }

  // Unbinds; the next caller binds again. For an object handed to another
  // thread on purpose.
  void DetachFromThread() { owner_.store(std::thread::id(), std::memory_order_release); }

 private:
  mutable std::atomic<std::thread::id> owner_{std::thread::id()};
};

}  // namespace netbase

#endif  // NET_BASE_THREADCHECKER_H_
