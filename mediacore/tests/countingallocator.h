// Test support: the test program's operator new counts the allocations made
// by threads that ask for it, so a test can show that a media thread
// allocates nothing once it runs.
#ifndef MEDIACORE_TESTS_COUNTINGALLOCATOR_H_
#define MEDIACORE_TESTS_COUNTINGALLOCATOR_H_

// From now on the calling thread's allocations are counted (or not).
void CountAllocationsOnThisThread(bool count);
// The allocations counted so far, on all threads.
int CountedAllocations();

#endif  // MEDIACORE_TESTS_COUNTINGALLOCATOR_H_
