// The one thread wrapper of Mediacore's long-running threads (the sample
// processors, capture and playback, the notification threads). It owns one
// Boost thread that runs a plain function with one user pointer, keeps the
// running flag that the thread body polls, and stops the thread by clearing
// the flag and interrupting it, with or without a time-out. Sleep is the
// interruptible tick of the thread bodies.
//
// Start and the stops may be called from any thread and are serialised by
// the manager's lock; the thread body never takes it. The owner keeps the
// manager alive until a stop or the destructor has returned.
#ifndef MEDIACORE_PLATFORMTHREADMANAGER_H_
#define MEDIACORE_PLATFORMTHREADMANAGER_H_

#include <atomic>
#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

// The scheduling classes the media threads ask for, named as the threads'
// owners name them.
enum class ThreadPriority {
  kBelowNormal,   // Notification threads.
  kNormal,        // Anything else.
  kAboveNormal,   // The video processors.
  kHighest,       // The outgoing audio processor and echo-cancelled capture.
  kTimeCritical,  // The incoming audio processor.
};
const char* ThreadPriorityName(ThreadPriority priority);  // "kHighest"

// Gives the calling thread |priority|: the two highest as real-time
// priorities where the system allows them, otherwise (and for the others)
// as nice values. Logs one line saying which took; returns false when
// neither did.
bool SetCurrentThreadPriority(ThreadPriority priority);

class PlatformThreadManager {
 public:
  typedef int (*Procedure)(void* user);

  PlatformThreadManager();
  // Stops the thread (untimed) and waits for it, so that nothing the body
  // uses is freed under it.
  virtual ~PlatformThreadManager();
  PlatformThreadManager(const PlatformThreadManager&) = delete;
  PlatformThreadManager& operator=(const PlatformThreadManager&) = delete;

  // Runs |procedure| (|user| not owned) on a new thread and marks the
  // manager running. A thread still held from before (one that outlived a
  // timed stop, or was never stopped) is stopped and joined first, never
  // dropped. Returns false, not running, when no thread could be made.
  bool Start(Procedure procedure, void* user);

  // Clears the running flag, interrupts the thread and waits for it without
  // a time-out; the caller is not interruptible meanwhile. Also waits for a
  // thread that outlived a timed stop. Nothing when there is no thread.
  void Stop();

  // Clears the running flag, interrupts the thread and waits at most
  // |milliseconds| for it. True when it ended in time; false when it was not
  // running or is still running: the owner then logs its own time-out line,
  // and Stop or the destructor waits for the thread before its data goes.
  bool StopWithTimeout(uint32_t milliseconds);

  // Sleeps the calling thread for |milliseconds| as an interruption point:
  // true when the full time passed, false when a stop interrupted it. On a
  // thread that no manager runs it simply sleeps.
  static bool Sleep(uint32_t milliseconds);

  // What the thread body polls: true from Start until a stop.
  bool running() const { return running_.load(std::memory_order_acquire); }
  // The kernel id of the running thread, written by the thread itself as it
  // starts; 0 before.
  uint32_t thread_id() const { return thread_id_.load(std::memory_order_acquire); }
  // The procedure's return value once the thread has ended; 0 before.
  int result() const { return result_.load(std::memory_order_acquire); }

 private:
  static void StaticThreadProcedure(PlatformThreadManager* manager);
  // With lock_ held: clears running_, interrupts and joins any thread held.
  void StopAndJoinLocked();

  boost::thread thread_;     // The thread; not-a-thread before Start.
  boost::mutex lock_;        // Guards start and stop, and thread_.
  Procedure procedure_ = nullptr;
  void* user_ = nullptr;     // Not owned.
  std::atomic<uint32_t> thread_id_{0};
  std::atomic<int> result_{0};
  std::atomic<bool> running_{false};
};

// A thread body's sleep that another thread can end early: the producer of
// what the thread waits for raises it, so the thread goes on at once
// instead of at its next tick. A raise while nobody waits is kept for the
// next wait, so none is lost. Like Sleep, the wait is an interruption
// point of a manager's stop. Shared by its raiser and its waiter (held by
// shared pointer), so neither outlives the other's use of it.
class ThreadWakeup {
 public:
  // Any thread.
  void Raise();
  // Sleeps at most |milliseconds|, less when raised (or raised before);
  // clears the raise. False when a stop interrupted it.
  bool Wait(uint32_t milliseconds);
  // Raises that found it clear (a raise while raised adds nothing).
  uint64_t raises() const { return raises_.load(std::memory_order_relaxed); }

 private:
  boost::mutex lock_;  // Orders a raise against a waiter going to sleep.
  boost::condition_variable raised_changed_;
  std::atomic<bool> raised_{false};
  std::atomic<uint64_t> raises_{0};
};

#endif  // MEDIACORE_PLATFORMTHREADMANAGER_H_
