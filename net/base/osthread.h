// The operating-system side of runtime threads: creating, joining and naming
// an OS thread. The one place where the thread layer touches pthreads, in the
// role the Windows thread calls (_beginthreadex, WaitForSingleObject,
// GetCurrentThreadId) play in the original design.
#ifndef NET_BASE_OSTHREAD_H_
#define NET_BASE_OSTHREAD_H_

#include <pthread.h>

#include <cstdint>

namespace netbase {

typedef pthread_t OsThreadHandle;
typedef void* (*OsThreadProc)(void* arg);

// Starts |proc|(|arg|) on a new OS thread with the default stack size and
// priority; false (with the reason logged) when the system refuses.
bool StartOsThread(OsThreadProc proc, void* arg, OsThreadHandle* handle);
// Waits without limit for the thread to end and releases its handle.
void JoinOsThread(OsThreadHandle handle);
// The kernel's id of the calling thread.
uint32_t CurrentOsThreadId();

// Makes the next StartOsThread fail as the system does when it is out of
// threads, so that tests can reach that path.
void FailNextOsThreadStartForTesting();

}  // namespace netbase

#endif  // NET_BASE_OSTHREAD_H_
