/*
 * Checks which slots an emission of a sigs signal reaches, what becomes of a connection when
 * either end is destroyed, and what happens when a slot changes the signal that is calling it.
 * Many tests let receivers append to a shared log and compare it whole, which checks order and
 * number of calls together. The log is declared before the receivers that point to it, so it
 * outlives them. The last tests connect, emit and destroy on several threads at once.
 */
#include "net/base/sigslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records each call as "<name>:<value>".
class Receiver : public sigs::has_slots<> {
 public:
  Receiver(const std::string& name, std::vector<std::string>* log) : name_(name), log_(log) {}
  void OnInt(int v) { log_->push_back(name_ + ":" + std::to_string(v)); }
  // The plus sign tells the two connections of one receiver apart: a:1 comes from OnInt and a+:1
  // from this slot.
  void OnIntAgain(int v) { log_->push_back(name_ + "+:" + std::to_string(v)); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

typedef std::vector<std::string> Log;

TEST(SigslotTest, EmitWithoutConnectionsDoesNothing) {
  sigs::signal0<> s0;
  sigs::signal1<int> s1;
  s0.emit();
  s1(3);
  EXPECT_TRUE(s1.is_empty());
}

// Each of the eight arguments supplies one digit, so a lost or swapped argument changes 12345678.
// The second part connects b before a, so that connection order differs from both name and
// declaration order.
TEST(SigslotTest, CallsInConnectionOrderAndPassesEveryArity) {
  struct Multi : public sigs::has_slots<> {
    void On8(int a, char b, const std::string& c, double d, long e, short f, unsigned g,
             const int* h) {
      // The double is cast because std::to_string(4.0) would give 4.000000 instead of one digit.
      got = std::to_string(a) + b + c + std::to_string(static_cast<int>(d)) +
            std::to_string(e) + std::to_string(f) + std::to_string(g) + std::to_string(*h);
    }
    std::string got;
  } m;
  sigs::signal8<int, char, const std::string&, double, long, short, unsigned, const int*> s8;
  s8.connect(&m, &Multi::On8);
  int eight = 8;
  s8.emit(1, '2', "3", 4.0, 5, 6, 7, &eight);
  EXPECT_EQ("12345678", m.got);

  Log log;
  Receiver a("a", &log), b("b", &log);
  sigs::signal1<int> s;
  s.connect(&b, &Receiver::OnInt);
  s.connect(&a, &Receiver::OnInt);
  s.emit(1);
  EXPECT_EQ((Log{"b:1", "a:1"}), log);
}

TEST(SigslotTest, DisconnectOfAStrangerChangesNothing) {
  Log log;
  Receiver a("a", &log), stranger("x", &log);
  sigs::signal1<int> s;
  s.connect(&a, &Receiver::OnInt);
  s.disconnect(&stranger);
  s.emit(1);
  EXPECT_EQ((Log{"a:1"}), log);
}

TEST(SigslotTest, TwiceConnectedReceiverDisconnectedOnceThenDestroyed) {
  Log log;
  sigs::signal1<int> s;
  auto a = std::make_unique<Receiver>("a", &log);
  s.connect(a.get(), &Receiver::OnInt);
  s.connect(a.get(), &Receiver::OnIntAgain);
  s.emit(1);
  EXPECT_EQ((Log{"a:1", "a+:1"}), log);
  s.disconnect(a.get());  // Removes only the first connection.
  log.clear();
  s.emit(2);
  EXPECT_EQ((Log{"a+:2"}), log);
  // The remaining connection goes with the receiver: no call on freed memory.
  a.reset();
  log.clear();
  s.emit(3);
  EXPECT_TRUE(log.empty());
  // An empty log alone could mean that the connection was merely skipped; this shows that it was
  // removed.
  EXPECT_TRUE(s.is_empty());
}

// A lock policy that remembers which of its objects have been destroyed and
// counts every lock taken on one of them afterwards: a use of a dead signal
// or receiver is seen in every build, not only under AddressSanitizer.
class WatchedPolicy : public sigs::multi_threaded_local {
 public:
  WatchedPolicy() = default;
  // A copy gets a fresh lock of its own and takes no state from its source.
  WatchedPolicy(const WatchedPolicy&) : sigs::multi_threaded_local() {}
  ~WatchedPolicy() override { Dead().push_back(this); }
  // The check comes first, so that a use of a destroyed object is counted before its lock is
  // touched.
  void lock() {
    Check();
    sigs::multi_threaded_local::lock();
  }
  void unlock() { sigs::multi_threaded_local::unlock(); }
  bool try_lock() {
    Check();
    return sigs::multi_threaded_local::try_lock();
  }
  // Holds addresses only for comparison; they are never dereferenced. Neither this list nor the
  // counter is guarded, so the policy is for tests that run on one thread.
  static std::vector<const WatchedPolicy*>& Dead() {
    static std::vector<const WatchedPolicy*> dead;
    return dead;
  }
  static int& UsesOfDead() {
    static int uses = 0;
    return uses;
  }

 private:
  void Check() const {
    for (const WatchedPolicy* dead : Dead()) {
      if (dead == this) ++UsesOfDead();
    }
  }
};

class WatchedReceiver : public sigs::has_slots<WatchedPolicy> {
 public:
  void OnInt(int v) { got.push_back(v); }
  std::vector<int> got;
};

TEST(SigslotTest, SignalDestroyedBeforeItsReceiver) {
  // Both records last as long as the process. An address left from an earlier run, as with a
  // repeated test, could match a new object and count as a use of a dead one.
  WatchedPolicy::Dead().clear();
  WatchedPolicy::UsesOfDead() = 0;
  {
    WatchedReceiver a;
    {
      sigs::signal1<int, WatchedPolicy> s;
      s.connect(&a, &WatchedReceiver::OnInt);
      s.emit(1);
    }
    EXPECT_EQ(std::vector<int>{1}, a.got);
    EXPECT_EQ(1u, WatchedPolicy::Dead().size());
    // a's destruction must not reach the destroyed signal.
  }
  // One policy object belongs to the signal and one to the receiver, so the count goes from 1
  // after the inner scope to 2 here.
  EXPECT_EQ(2u, WatchedPolicy::Dead().size());
  EXPECT_EQ(0, WatchedPolicy::UsesOfDead());
}

TEST(SigslotTest, ReceiverDestroyedFirstLeavesTheOthers) {
  Log log;
  sigs::signal1<int> s;
  Receiver b("b", &log);
  {
    Receiver a("a", &log);
    s.connect(&a, &Receiver::OnInt);
    s.connect(&b, &Receiver::OnInt);
  }
  s.emit(1);
  EXPECT_EQ((Log{"b:1"}), log);
}

// Slots that change the signal while it is emitting.
class Meddler : public sigs::has_slots<> {
 public:
  explicit Meddler(sigs::signal1<int>* s, Log* log) : s_(s), log_(log) {}
  void DisconnectSelf(int v) {
    log_->push_back("self:" + std::to_string(v));
    s_->disconnect(this);
  }
  // On a second call victim is already null and the reset does nothing, so the slot can stay
  // connected.
  void DestroyVictim(int v) {
    log_->push_back("killer:" + std::to_string(v));
    victim.reset();
  }
  void ConnectLate(int v) {
    log_->push_back("connector:" + std::to_string(v));
    // Once the test has reset late, the slot only logs and connects nothing.
    if (late) s_->connect(late.get(), &Receiver::OnInt);
  }
  std::unique_ptr<Receiver> victim;
  std::unique_ptr<Receiver> late;

 private:
  sigs::signal1<int>* s_;
  Log* log_;
};

// The slot removes the very connection that is being called. The emission must still go on to a,
// and the second emission must reach a alone.
TEST(SigslotTest, SlotDisconnectsItselfDuringEmission) {
  Log log;
  sigs::signal1<int> s;
  Meddler m(&s, &log);
  Receiver a("a", &log);
  s.connect(&m, &Meddler::DisconnectSelf);
  s.connect(&a, &Receiver::OnInt);
  s.emit(1);
  s.emit(2);
  EXPECT_EQ((Log{"self:1", "a:1", "a:2"}), log);
}

// Destroying v removes the connection right after the running one. The emission must step over it
// and still reach z, both in the same emission and in the next.
TEST(SigslotTest, NextConnectionRemovedDuringEmission) {
  Log log;
  sigs::signal1<int> s;
  Meddler m(&s, &log);
  Receiver after("z", &log);
  m.victim = std::make_unique<Receiver>("v", &log);
  s.connect(&m, &Meddler::DestroyVictim);
  s.connect(m.victim.get(), &Receiver::OnInt);  // The connection taken as next.
  s.connect(&after, &Receiver::OnInt);
  s.emit(1);
  s.emit(2);
  EXPECT_EQ((Log{"killer:1", "z:1", "killer:2", "z:2"}), log);
}

// The new connection goes behind the one being called, so the running emission still comes to it.
// Destroying late then takes its connection away, and the second emission logs only the connector.
TEST(SigslotTest, ConnectionAddedDuringEmissionIsCalledInIt) {
  Log log;
  sigs::signal1<int> s;
  Meddler m(&s, &log);
  m.late = std::make_unique<Receiver>("late", &log);
  s.connect(&m, &Meddler::ConnectLate);
  s.emit(1);
  m.late.reset();
  s.emit(2);
  EXPECT_EQ((Log{"connector:1", "late:1", "connector:2"}), log);
}

// The first slot disconnects itself and the second throws, so the exception leaves an emission
// that has just lost a connection. After t is disconnected too, the second emission calls nobody
// and the log stays at self:1.
TEST(SigslotTest, ThrowingSlotLeavesTheSignalUsable) {
  struct Thrower : public sigs::has_slots<> {
    void On(int) { throw std::runtime_error("slot"); }
  } t;
  Log log;
  sigs::signal1<int> s;
  Meddler m(&s, &log);
  s.connect(&m, &Meddler::DisconnectSelf);
  s.connect(&t, &Thrower::On);
  EXPECT_THROW(s.emit(1), std::runtime_error);
  s.disconnect(&t);
  s.emit(2);  // The removed connections were swept after the throw.
  EXPECT_EQ((Log{"self:1"}), log);
  EXPECT_TRUE(s.is_empty());
}

// Receivers count their calls; they may be destroyed on any thread.
class Counter : public sigs::has_slots<> {
 public:
  // Disconnecting here, and not only in the base destructor, matters with threads: by the time the
  // base destructor runs, calls is already gone, and an emission on another thread could still
  // enter On.
  ~Counter() override { disconnect_all(); }
  void On(int) { calls.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int> calls{0};
};

TEST(SigslotTest, ReceiversDestroyedOnOtherThreadsDuringEmissions) {
  sigs::signal1<int> s;
  std::atomic<bool> stop{false};
  std::thread emitter([&] {
    while (!stop.load()) s.emit(1);
  });
  std::vector<std::thread> killers;
  for (int t = 0; t < 4; ++t) {
    killers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto c = std::make_unique<Counter>();
        s.connect(c.get(), &Counter::On);
        s.connect(c.get(), &Counter::On);
        // Odd rounds drop one of the two connections by hand and leave one for the destructor;
        // even rounds leave it both.
        if (i % 2) s.disconnect(c.get());
        c.reset();  // Must wait for a running emission, never leave a connection.
      }
    });
  }
  for (auto& k : killers) k.join();
  // Set only after the killers have joined, so that the emitter runs alongside the destructions
  // until the last of them.
  stop = true;
  emitter.join();
  EXPECT_TRUE(s.is_empty());
}

TEST(SigslotTest, OppositeLockOrdersDoNotDeadlock) {
  // One thread destroys signals connected to a receiver that another thread
  // destroys at the same moment: signal lock then receiver lock against
  // receiver lock then signal lock.
  auto run = std::async(std::launch::async, [] {
    // The two destructions meet only by chance of timing, so the race is repeated, and the eight
    // signals in each round give it more chances to occur.
    for (int round = 0; round < 300; ++round) {
      auto r = std::make_unique<Counter>();
      std::vector<std::unique_ptr<sigs::signal1<int>>> signals;
      for (int i = 0; i < 8; ++i) {
        signals.push_back(std::make_unique<sigs::signal1<int>>());
        signals.back()->connect(r.get(), &Counter::On);
      }
      std::thread a([&] { signals.clear(); });
      std::thread b([&] { r.reset(); });
      a.join();
      b.join();
    }
  });
  // The time limit turns a deadlock into a reported failure instead of an endless wait.
  ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(60)))
      << "signal and receiver destruction deadlocked";
  // Rethrows an exception that escaped the asynchronous task, which would otherwise go unnoticed.
  run.get();
}

}  // namespace
