// Test support: what a test reads of its own process to show that a long
// run leaks nothing: its open descriptors and the heap bytes in use (the
// sanitizer's own count in a sanitized build, where freed blocks sit in its
// quarantine and the C library's figures mean nothing).
#ifndef TESTS_SUPPORT_PROCESSSTATS_H_
#define TESTS_SUPPORT_PROCESSSTATS_H_

#include <dirent.h>
#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOVO_TEST_ASAN 1
#endif
#ifdef TOVO_TEST_ASAN
// The sanitizer runtime's count of live heap bytes (not every compiler
// ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tovo_test {

// The process's open descriptors.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n - 3;  // ".", ".." and the listing's own.
}

// Bytes of heap the process holds now.
inline size_t HeapInUse() {
#ifdef TOVO_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PROCESSSTATS_H_
