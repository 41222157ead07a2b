// Names of Mediacore's threads. Each media thread names itself when it
// starts, so that debuggers, ps and top show which thread is which; the full
// name stays in a per-thread slot for the library's own use.
#ifndef MEDIACORE_THREADNAME_H_
#define MEDIACORE_THREADNAME_H_

#include <cstdint>
#include <string>

// Names the calling thread. With a non-zero |threadId| (the calling thread's
// kernel id, gettid) the system is told too, with the name cut to the 15
// bytes the kernel keeps (never inside a UTF-8 sequence); with 0 the name is
// only stored. A null |name| stores an empty name.
void SetCurrentThreadName(const char* name, uint32_t threadId);

// The calling thread's full name as last set, or an empty string.
std::string GetCurrentThreadName();

// The kernel id of the calling thread.
uint32_t CurrentSystemThreadId();

#endif  // MEDIACORE_THREADNAME_H_
