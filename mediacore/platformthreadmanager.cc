/*
 * Sets the calling thread's Linux scheduling and runs one stoppable Boost thread per manager.
 * Start records the procedure and its user pointer, then makes a thread that enters through
 * StaticThreadProcedure, which publishes its id and later the result. A stop clears the running
 * flag before it interrupts, so the body learns of it by polling or by a false answer from Sleep
 * or ThreadWakeup::Wait. The stops join with the manager's lock held, so a body that called Start
 * or a stop on its own manager could wait for its own joiner.
 */
#include "mediacore/platformthreadmanager.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>

#include <chrono>
#include <exception>

#include "mediacore/mediacorelog.h"
#include "mediacore/threadname.h"

#define THREADLOG(level) MEDIACORE_LOG("PlatformThreadManager", (level))

const char* ThreadPriorityName(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kBelowNormal: return "kBelowNormal";
    case ThreadPriority::kNormal: return "kNormal";
    case ThreadPriority::kAboveNormal: return "kAboveNormal";
    case ThreadPriority::kHighest: return "kHighest";
    case ThreadPriority::kTimeCritical: return "kTimeCritical";
  }
  return "unknown";
}

// Tries SCHED_FIFO first where the class has a real-time priority, then falls back to the nice
// value: kTimeCritical asks for FIFO 2 and, if refused, nice -15, while kAboveNormal goes straight
// to nice -5.
bool SetCurrentThreadPriority(ThreadPriority priority) {
  struct Mapping {
    int realtime;  // SCHED_FIFO priority; 0 for none.
    int nice;
  };
  Mapping m = {0, 0};
  switch (priority) {
    case ThreadPriority::kBelowNormal: m = {0, 5}; break;
    case ThreadPriority::kNormal: m = {0, 0}; break;
    case ThreadPriority::kAboveNormal: m = {0, -5}; break;
    case ThreadPriority::kHighest: m = {1, -10}; break;
    case ThreadPriority::kTimeCritical: m = {2, -15}; break;
  }
  int realtime_error = 0;
  if (m.realtime > 0) {
    sched_param param = {};
    param.sched_priority = m.realtime;
    // The error is the return value here, not errno; it is kept for the log line of the nice
    // fallback.
    realtime_error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (realtime_error == 0) {
      THREADLOG(2) << "Thread " << CurrentSystemThreadId() << " runs at real-time priority "
                   << m.realtime << " (" << ThreadPriorityName(priority) << ")";
      return true;
    }
  }
  // A thread's nice value is its own on Linux: PRIO_PROCESS with its id.
  if (setpriority(PRIO_PROCESS, CurrentSystemThreadId(), m.nice) == 0) {
    THREADLOG(2) << "Thread " << CurrentSystemThreadId() << " runs at nice " << m.nice << " ("
                 << ThreadPriorityName(priority) << ")"
                 << (realtime_error ? ", real-time priority refused: " : "")
                 << (realtime_error ? strerror(realtime_error) : "");
    return true;
  }
  // Copied at once, as the logging below may change errno.
  int nice_error = errno;
  THREADLOG(3) << "Thread " << CurrentSystemThreadId() << " keeps its priority ("
               << ThreadPriorityName(priority) << " refused: " << strerror(nice_error) << ")";
  return false;
}

PlatformThreadManager::PlatformThreadManager() = default;

// Runs after a derived class's destructor body and members are gone, so a derived class whose
// members the procedure uses has to call Stop in its own destructor.
PlatformThreadManager::~PlatformThreadManager() { Stop(); }

bool PlatformThreadManager::Start(Procedure procedure, void* user) {
  boost::lock_guard<boost::mutex> guard(lock_);
  // A thread that outlived a timed stop is still joinable here. It must end before the fields
  // below change, because it reads them without the lock.
  if (thread_.joinable()) StopAndJoinLocked();
  procedure_ = procedure;
  user_ = user;
  thread_id_.store(0, std::memory_order_release);
  result_.store(0, std::memory_order_release);
  // Set before the thread exists, so a body that polls running() at once does not see false and
  // leave.
  running_.store(true, std::memory_order_release);
  try {
    boost::thread thread(&PlatformThreadManager::StaticThreadProcedure, this);
    thread_ = std::move(thread);
  } catch (const std::exception& e) {
    running_.store(false, std::memory_order_release);
    THREADLOG(4) << "No thread could be started: " << e.what();
    return false;
  }
  return true;
}

void PlatformThreadManager::StopAndJoinLocked() {
  running_.store(false, std::memory_order_release);
  if (!thread_.joinable()) return;
  thread_.interrupt();
  // join is itself an interruption point: if the caller is a Boost thread being interrupted, it
  // would throw and leave this thread unjoined.
  boost::this_thread::disable_interruption no_interruption;
  thread_.join();
  thread_ = boost::thread();
}

void PlatformThreadManager::Stop() {
  boost::lock_guard<boost::mutex> guard(lock_);
  StopAndJoinLocked();
}

// After a time-out the flag is already clear, so a second timed stop answers false at once without
// waiting. A body that returned by itself leaves the flag set, and the join then succeeds
// immediately. Other starts and stops wait for the lock meanwhile.
bool PlatformThreadManager::StopWithTimeout(uint32_t milliseconds) {
  boost::lock_guard<boost::mutex> guard(lock_);
  if (!running_.load(std::memory_order_acquire)) return false;
  running_.store(false, std::memory_order_release);
  if (!thread_.joinable()) return false;
  thread_.interrupt();
  boost::this_thread::disable_interruption no_interruption;
  if (!thread_.try_join_for(boost::chrono::milliseconds(milliseconds))) return false;
  thread_ = boost::thread();
  return true;
}

// The interruption is used up when it is caught: a body that ignores false sleeps the full time on
// its next call.
bool PlatformThreadManager::Sleep(uint32_t milliseconds) {
  try {
    boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
  } catch (const boost::thread_interrupted&) {
    return false;
  }
  return true;
}

// Three raises before the waiter clears the flag give one notification and add one to raises_.
void ThreadWakeup::Raise() {
  // Raised and not yet waited for: the waiter has been told already. This
  // keeps a raise per frame off the packet path's cost.
  if (raised_.exchange(true, std::memory_order_acq_rel)) return;
  raises_.fetch_add(1, std::memory_order_relaxed);
  // Taken once so a waiter between its check and its sleep cannot miss it.
  { boost::lock_guard<boost::mutex> hold(lock_); }
  raised_changed_.notify_one();
}

// True means raised or timed out alike, so the caller has to look for work after either. The
// predicate is tested before sleeping, which lets an earlier raise return at once. An interrupted
// wait leaves the raise set for the next one.
bool ThreadWakeup::Wait(uint32_t milliseconds) {
  boost::unique_lock<boost::mutex> hold(lock_);
  try {
    raised_changed_.wait_for(hold, boost::chrono::milliseconds(milliseconds),
                             [this] { return raised_.load(std::memory_order_acquire); });
  } catch (const boost::thread_interrupted&) {
    return false;
  }
  raised_.store(false, std::memory_order_release);
  return true;
}

// No exception may leave a thread function, or the process would terminate. thread_interrupted
// does not derive from std::exception and needs its own handler to stay out of the error log.
// result_ stays 0 after an exception, just as after a procedure that returned 0.
void PlatformThreadManager::StaticThreadProcedure(PlatformThreadManager* manager) {
  manager->thread_id_.store(CurrentSystemThreadId(), std::memory_order_release);
  try {
    manager->result_.store(manager->procedure_(manager->user_), std::memory_order_release);
  } catch (const boost::thread_interrupted&) {
    // A stop reached an interruption point outside Sleep: the body is done.
  } catch (const std::exception& e) {
    THREADLOG(4) << "threw exception: " << e.what();
  } catch (...) {
    THREADLOG(4) << "threw unknown exception";
  }
}
