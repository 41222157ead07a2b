// The receive gate: a shut waits for the pass inside, a pass after it finds
// the gate shut, a shut from inside a pass leaves the release to its end,
// and a passer in a tight loop never touches a target once it is freed
// (AddressSanitizer and ThreadSanitizer see every touch).
#include "libmoxxmpp/receivegate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mox {
namespace {

struct Target {
  std::atomic<int> passes{0};
  std::vector<std::string>* events = nullptr;
};

std::vector<std::string>* g_events = nullptr;
void ReleaseTarget(Target* t) {
  if (g_events) g_events->push_back("released");
  delete t;
}

TEST(ReceiveGateTest, AShutWaitsForThePassInsideAndLaterPassesFindItShut) {
  ReceiveGate<Target> gate;
  Target target;
  gate.Open(&target);
  std::atomic<bool> entered{false}, leave{false}, shut{false};
  std::thread passer([&] {
    gate.Pass([&](Target* t) {
      entered.store(true);
      while (!leave.load()) std::this_thread::yield();
      t->passes.fetch_add(1);
    });
  });
  while (!entered.load()) std::this_thread::yield();
  Target* answered = nullptr;
  std::thread closer([&] {
    answered = gate.Shut(&ReleaseTarget);
    shut.store(true);
  });
  // The closer is held while the pass is inside.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(shut.load());
  leave.store(true);
  closer.join();
  passer.join();
  EXPECT_EQ(&target, answered);
  EXPECT_EQ(1, target.passes.load());
  // Shut: nothing reaches the target, and a second shut answers nothing.
  bool reached = false;
  gate.Pass([&](Target*) { reached = true; });
  EXPECT_FALSE(reached);
  EXPECT_EQ(nullptr, gate.Shut(&ReleaseTarget));
}

TEST(ReceiveGateTest, AShutFromInsideAPassReleasesTheTargetAtItsEnd) {
  std::vector<std::string> events;
  g_events = &events;
  ReceiveGate<Target> gate;
  gate.Open(new Target);
  gate.Pass([&](Target* t) {
    EXPECT_EQ(nullptr, gate.Shut(&ReleaseTarget));
    // Still alive for the rest of the pass.
    t->passes.fetch_add(1);
    events.push_back("pass ends");
  });
  g_events = nullptr;
  EXPECT_EQ((std::vector<std::string>{"pass ends", "released"}), events);
  bool reached = false;
  gate.Pass([&](Target*) { reached = true; });
  EXPECT_FALSE(reached);
}

TEST(ReceiveGateTest, AnExceptionOfThePassLeavesTheGate) {
  ReceiveGate<Target> gate;
  Target target;
  gate.Open(&target);
  EXPECT_THROW(gate.Pass([](Target*) { throw std::runtime_error("engine"); }),
               std::runtime_error);
  // Not held by a pass that is gone.
  EXPECT_EQ(&target, gate.Shut(&ReleaseTarget));
}

// Rounds of a passer in a tight loop against a closer that frees the target
// as soon as the shut returns: a pass that still touched it would be a
// heap use after free.
// Both ways of ordering a pass: the kernel's barrier, and a locked exchange.
TEST(ReceiveGateTest, APasserInATightLoopNeverTouchesAFreedTarget) {
  const int kRounds = 300;
  for (int round = 0; round < 2 * kRounds; ++round) {
    ReceiveGate<Target> gate(round < kRounds);
    gate.Open(new Target);
    std::atomic<bool> stop{false};
    std::atomic<int> reached{0};
    std::thread passer([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        gate.Pass([&](Target* t) {
          t->passes.fetch_add(1, std::memory_order_relaxed);
          reached.fetch_add(1, std::memory_order_relaxed);
        });
      }
    });
    // Some passes first, in most rounds.
    while (round % 3 != 0 && reached.load() == 0) std::this_thread::yield();
    Target* freed = gate.Shut(&ReleaseTarget);
    ASSERT_NE(nullptr, freed);
    const int passes = freed->passes.load();
    delete freed;
    const int reached_at_shut = reached.load();
    EXPECT_EQ(passes, reached_at_shut) << "round " << round;
    stop.store(true);
    passer.join();
    EXPECT_EQ(reached_at_shut, reached.load()) << "a pass after the shut, round " << round;
  }
}

}  // namespace
}  // namespace mox
