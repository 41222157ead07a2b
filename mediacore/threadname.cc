#include "mediacore/threadname.h"

#include <pthread.h>
#include <unistd.h>

namespace {

// The kernel keeps 16 bytes of a thread's name, its terminating zero included.
constexpr size_t kMaxSystemThreadName = 15;

thread_local std::string t_thread_name;

}  // namespace

void SetCurrentThreadName(const char* name, uint32_t threadId) {
  t_thread_name = name ? name : "";
  if (threadId == 0) return;
  // The name is set on the calling thread only: the id says that a system
  // name is wanted, and media threads always name themselves.
  size_t cut = t_thread_name.size();
  if (cut > kMaxSystemThreadName) {
    cut = kMaxSystemThreadName;
    while (cut > 0 && (static_cast<unsigned char>(t_thread_name[cut]) & 0xC0) == 0x80) --cut;
  }
  pthread_setname_np(pthread_self(), t_thread_name.substr(0, cut).c_str());
}

std::string GetCurrentThreadName() { return t_thread_name; }

uint32_t CurrentSystemThreadId() { return static_cast<uint32_t>(gettid()); }
