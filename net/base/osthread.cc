/*
 * Wraps pthread start and join and the kernel's thread id, turning a refused start into a logged
 * false that a one-shot test flag can also force.
 */
#include "net/base/osthread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "net/base/logging.h"

namespace netbase {

namespace {
std::atomic<bool> g_fail_next_start(false);
}  // namespace

bool StartOsThread(OsThreadProc proc, void* arg, OsThreadHandle* handle) {
  int err = 0;
  // The exchange clears the flag as it reads it, so one start fails with |handle| unwritten and
  // the next reaches pthread_create.
  if (g_fail_next_start.exchange(false)) {
    err = EAGAIN;
  } else {
    err = pthread_create(handle, nullptr, proc, arg);
  }
  if (err != 0) {
    LOG(LS_ERROR) << "netbase::StartOsThread: the system refused a new thread: "
                  << std::strerror(err) << " (" << err << ")";
    return false;
  }
  return true;
}

void JoinOsThread(OsThreadHandle handle) { pthread_join(handle, nullptr); }

uint32_t CurrentOsThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void FailNextOsThreadStartForTesting() { g_fail_next_start.store(true); }

}  // namespace netbase
