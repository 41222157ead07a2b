/*
 * Checks that the lock can be re-entered by its holder, keeps other threads out until the last
 * Leave, and is released by CritScope during unwinding. Whether the lock is free is always asked
 * from a second thread, since the holder could enter again anyway.
 */
#include "net/base/criticalsection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace netbase {
namespace {

TEST(CriticalSectionTest, ReentryOnOneThreadThenAnotherThreadProceeds) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();  // Re-entry by the holder succeeds.
  std::atomic<bool> entered{false};
  // Blocks in Enter until the main thread has left twice, once for each Enter above.
  std::thread other([&] {
    cs.Enter();
    entered = true;
    cs.Leave();
  });
  cs.Leave();
  // Still held once: the other thread cannot have it yet.
  std::thread probe([&] { EXPECT_FALSE(cs.TryEnter()); });
  probe.join();
  EXPECT_FALSE(entered.load());
  cs.Leave();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(CriticalSectionTest, ScopeLeavesWhenAnExceptionPasses) {
  CriticalSection cs;
  try {
    CritScope lock(&cs);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  // A plain bool is enough: join() orders the write before the read.
  bool free = false;
  std::thread other([&] {
    free = cs.TryEnter();
    if (free) cs.Leave();
  });
  other.join();
  EXPECT_TRUE(free);
}

TEST(CriticalSectionTest, GuardsACounterAcrossThreads) {
  CriticalSection cs;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      // Two nested scopes make each round a re-entry. If the inner one released the lock,
      // increments could be lost and the total fall below 3 * 20000.
      CritScope outer(&cs);
      CritScope inner(&cs);
      ++counter;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(60000, counter);
}

}  // namespace
}  // namespace netbase
