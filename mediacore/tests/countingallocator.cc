// The replaced allocation functions live in a file of their own, so that no
// caller sees them inlined next to its delete.
#include "mediacore/tests/countingallocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> g_counted{0};
thread_local bool t_counting = false;

void* Allocate(size_t size) {
  if (t_counting) ++g_counted;
  return std::malloc(size ? size : 1);
}

}  // namespace

void CountAllocationsOnThisThread(bool count) { t_counting = count; }
int CountedAllocations() { return g_counted.load(); }

void* operator new(size_t size) {
  void* p = Allocate(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
