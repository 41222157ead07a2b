#include "basepolicy/subscriptionmanager.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "basepolicy/tests/await.h"
#include "logger/testing/logcapture.h"

namespace mox {
namespace policy {
namespace {

using logger::testing::LogCapture;
using testing::Await;

class TestNotifications {
 public:
  virtual ~TestNotifications() {}
  virtual void Event(int pass) = 0;
};

// Runs |body| on every event; counts the calls.
class Subscriber : public TestNotifications {
 public:
  explicit Subscriber(std::function<void(Subscriber*, int)> body = nullptr) : body_(body) {}
  ~Subscriber() override { alive_ = 0; }
  void Event(int pass) override {
    // A call after the owner destroyed it would read a dead object (ASan)
    // or a cleared marker.
    EXPECT_EQ(kAlive, alive_);
    ++calls;
    if (body_) body_(this, pass);
  }
  std::atomic<int> calls{0};

 private:
  static constexpr int kAlive = 0x5ab5c71b;
  int alive_ = kAlive;
  std::function<void(Subscriber*, int)> body_;
};

const CallSite kSite{"basepolicy/basepolicy.cc", 42, "mox::policy::BasePolicy::SessionOpening",
                     "BasePolicy"};

void Send(SubscriptionManager<TestNotifications*>& list, int pass) {
  list.Notify(kSite, [pass](TestNotifications* s) { s->Event(pass); });
}

TEST(SubscriptionManagerTest, SubscribeTwiceThenNotifyOnce) {
  SubscriptionManager<TestNotifications*> list;
  Subscriber a;
  EXPECT_TRUE(list.Subscribe(&a));
  EXPECT_FALSE(list.Subscribe(&a));
  EXPECT_TRUE(list.IsSubscribed(&a));
  EXPECT_EQ(1u, list.GetSubscribers().size());
  Send(list, 1);
  EXPECT_EQ(1, a.calls);
}

TEST(SubscriptionManagerTest, UnsubscribeOfAStrangerChangesNothing) {
  SubscriptionManager<TestNotifications*> list;
  Subscriber a, stranger;
  list.Subscribe(&a);
  EXPECT_FALSE(list.Unsubscribe(&stranger));
  EXPECT_EQ(std::vector<TestNotifications*>{&a}, list.GetSubscribers());
  EXPECT_TRUE(list.Unsubscribe(&a));
  EXPECT_FALSE(list.Unsubscribe(&a));
  Send(list, 1);
  EXPECT_EQ(0, a.calls);
}

TEST(SubscriptionManagerTest, DeliversInSubscriptionOrderAndSkipsNull) {
  SubscriptionManager<TestNotifications*> list;
  std::vector<std::string> order;
  Subscriber a([&](Subscriber*, int) { order.push_back("a"); });
  Subscriber b([&](Subscriber*, int) { order.push_back("b"); });
  Subscriber c([&](Subscriber*, int) { order.push_back("c"); });
  list.Subscribe(&b);
  list.Subscribe(nullptr);
  list.Subscribe(&a);
  list.Subscribe(&c);
  Send(list, 1);
  EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), order);
}

TEST(SubscriptionManagerTest, AThrowingSubscriberIsLoggedAndTheRestAreServed) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    const char* logged;
  };
  const Case kCases[] = {
      {"standard exception", [] { throw std::runtime_error("boom"); }, "threw exception: boom"},
      {"anything else", [] { throw 7; }, "threw unknown exception"},
  };
  for (const Case& c : kCases) {
    LogCapture capture;
    SubscriptionManager<TestNotifications*> list;
    Subscriber first, after;
    Subscriber thrower([&](Subscriber*, int) { c.thrower(); });
    list.Subscribe(&first);
    list.Subscribe(&thrower);
    list.Subscribe(&after);
    Send(list, 1);
    EXPECT_EQ(1, first.calls) << c.name;
    EXPECT_EQ(1, after.calls) << c.name;
    std::vector<LogCapture::Record> records = capture.records();
    ASSERT_EQ(1u, records.size()) << c.name << "\n" << capture.All();
    EXPECT_EQ(c.logged, records[0].text) << c.name;
    EXPECT_EQ(logger::LEVEL_ERROR, records[0].level) << c.name;
    EXPECT_EQ("BasePolicy", records[0].category) << c.name;
    EXPECT_EQ("mox::policy::BasePolicy::SessionOpening", records[0].function) << c.name;
  }
}

TEST(SubscriptionManagerTest, UnsubscribingItselfMidPass) {
  SubscriptionManager<TestNotifications*> list;
  Subscriber a;
  Subscriber self([&](Subscriber* s, int) { EXPECT_TRUE(list.Unsubscribe(s)); });
  Subscriber c;
  list.Subscribe(&a);
  list.Subscribe(&self);
  list.Subscribe(&c);
  Send(list, 1);
  Send(list, 2);
  EXPECT_EQ(2, a.calls);
  EXPECT_EQ(1, self.calls);
  EXPECT_EQ(2, c.calls);
}

TEST(SubscriptionManagerTest, ChangesDuringAPass) {
  SubscriptionManager<TestNotifications*> list;
  Subscriber added, removed;
  Subscriber first([&](Subscriber*, int) {
    list.Subscribe(&added);
    list.Unsubscribe(&removed);
  });
  list.Subscribe(&first);
  list.Subscribe(&removed);
  Send(list, 1);
  // Added during the pass: not called by it. Removed before the pass reached
  // it: skipped, so that its owner may destroy it once Unsubscribe returns.
  EXPECT_EQ(0, added.calls);
  EXPECT_EQ(0, removed.calls);
  Send(list, 2);
  EXPECT_EQ(1, added.calls);
}

// Two threads notify three subscribers: the second throws every time, the
// third unsubscribes itself on its 50th call. Every pass serves them in
// order, and no pass that began after the third left calls it.
TEST(SubscriptionManagerTest, TwoThreadsWithAThrowerAndASelfUnsubscriber) {
  LogCapture capture;
  SubscriptionManager<TestNotifications*> list;
  const int kPasses = 400;
  std::mutex mutex;
  std::vector<std::vector<int>> seen(2 * kPasses);  // Per pass: who, in order.
  std::atomic<int> passCounter{0};
  std::atomic<int> goneAfterPass{-1};
  auto note = [&](int pass, int who) {
    std::lock_guard<std::mutex> lock(mutex);
    seen[pass].push_back(who);
  };
  Subscriber first([&](Subscriber*, int pass) { note(pass, 1); });
  Subscriber thrower([&](Subscriber*, int pass) {
    note(pass, 2);
    throw std::runtime_error("subscriber two failed");
  });
  // Its own count, taken in one step: both threads may call it at once, so
  // a read of |calls| after the other thread's increment could skip 50.
  std::atomic<int> thirdCalls{0};
  Subscriber third([&](Subscriber* s, int pass) {
    note(pass, 3);
    if (++thirdCalls == 50) {
      list.Unsubscribe(s);
      goneAfterPass = passCounter.load();
    }
  });
  list.Subscribe(&first);
  list.Subscribe(&thrower);
  list.Subscribe(&third);
  auto run = [&] {
    for (int i = 0; i < kPasses; ++i) Send(list, passCounter++);
  };
  std::thread one(run), two(run);
  one.join();
  two.join();

  ASSERT_GE(goneAfterPass, 0);
  for (int pass = 0; pass < 2 * kPasses; ++pass) {
    const std::vector<int>& who = seen[pass];
    ASSERT_GE(who.size(), 2u) << "pass " << pass;
    EXPECT_EQ(1, who[0]) << "pass " << pass;
    EXPECT_EQ(2, who[1]) << "pass " << pass;
    if (who.size() == 3) {
      EXPECT_EQ(3, who[2]) << "pass " << pass;
      EXPECT_LT(pass, goneAfterPass) << "called after it unsubscribed";
    }
  }
  EXPECT_LE(third.calls, 51);
  EXPECT_EQ(2 * kPasses, capture.Count("threw exception: subscriber two failed"));
}

// The owner destroys a subscriber as soon as Unsubscribe returns while
// another thread keeps notifying: it is never called afterwards.
TEST(SubscriptionManagerTest, DestroyedRightAfterUnsubscribe) {
  SubscriptionManager<TestNotifications*> list;
  Subscriber steady;
  list.Subscribe(&steady);
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    int pass = 0;
    while (!stop) Send(list, pass++);
  });
  int missed = -1;  // The first round whose pass did not come in time.
  for (int i = 0; i < 3000 && missed < 0; ++i) {
    // Each one is called now and then, slowly enough to be caught in a call.
    auto subscriber = std::make_unique<Subscriber>([](Subscriber*, int) { std::this_thread::yield(); });
    list.Subscribe(subscriber.get());
    int before = steady.calls;
    // A deadline per round, generous for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (steady.calls == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (steady.calls == before) missed = i;
    list.Unsubscribe(subscriber.get());
    subscriber.reset();
  }
  stop = true;
  notifier.join();
  EXPECT_EQ(-1, missed) << "no pass within 60 s in round " << missed;
  EXPECT_GT(steady.calls, 0);
}

// Two threads notify. The first thread's pass is inside |victim| when the
// second thread's pass reaches |remover|, which unsubscribes the victim and
// deletes it: Unsubscribe returns only once the first thread has left it.
TEST(SubscriptionManagerTest, UnsubscribeInsideAPassWaitsForAnotherThreadsCall) {
  SubscriptionManager<TestNotifications*> list;
  std::atomic<bool> inside{false}, removing{false}, returned{false};
  std::atomic<bool> inside_at_return{false};
  Subscriber* victim = new Subscriber([&](Subscriber*, int pass) {
    if (pass != 1) return;
    inside = true;
    EXPECT_TRUE(Await([&] { return removing.load(); }));
    // Long enough for an Unsubscribe that does not wait to come back.
    Await([&] { return returned.load(); }, 300);
    inside = false;
  });
  Subscriber remover([&](Subscriber*, int pass) {
    if (pass != 2) return;
    removing = true;
    EXPECT_TRUE(list.Unsubscribe(victim));
    inside_at_return = inside.load();
    returned = true;
    delete victim;
  });
  list.Subscribe(&remover);
  list.Subscribe(victim);
  std::thread first([&] { Send(list, 1); });
  ASSERT_TRUE(Await([&] { return inside.load(); }));
  std::thread second([&] { Send(list, 2); });
  first.join();
  second.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(inside_at_return) << "Unsubscribe returned while another thread was inside";
  EXPECT_EQ(2, remover.calls);  // Each pass reached it.
}

// Each of two threads is inside the subscriber the other removes: one of
// the two Unsubscribe calls waits, the other cannot and says so; neither
// hangs.
TEST(SubscriptionManagerTest, TwoPassesRemovingEachOthersSubscriberDoNotHang) {
  LogCapture capture;
  SubscriptionManager<TestNotifications*> list;
  std::atomic<bool> in_x{false}, in_y{false};
  Subscriber* y = nullptr;
  Subscriber x([&](Subscriber*, int pass) {
    if (pass != 1) return;
    in_x = true;
    EXPECT_TRUE(Await([&] { return in_y.load(); }));
    EXPECT_TRUE(list.Unsubscribe(y));
  });
  Subscriber y_object([&](Subscriber*, int pass) {
    if (pass != 2) return;
    in_y = true;
    EXPECT_TRUE(Await([&] { return in_x.load(); }));
    EXPECT_TRUE(list.Unsubscribe(&x));
  });
  y = &y_object;
  list.Subscribe(&x);
  list.Subscribe(y);
  std::thread one([&] { Send(list, 1); });
  ASSERT_TRUE(Await([&] { return in_x.load(); }));
  std::thread two([&] { Send(list, 2); });
  one.join();
  two.join();
  EXPECT_FALSE(list.IsSubscribed(&x));
  EXPECT_FALSE(list.IsSubscribed(y));
  EXPECT_EQ(1, capture.Count("Unsubscribe does not wait for a notification in progress: that "
                             "notification waits for this one"));
}

TEST(SingleSubscriberTest, ReplacingAndClearingLogTheirAssertions) {
  struct Case {
    const char* name;
    std::function<void(SingleSubscriber<TestNotifications*>&, Subscriber*, Subscriber*)> steps;
    std::vector<std::string> logged;
    bool firstHeldAfter;
  };
  const Case kCases[] = {
      {"subscribe once", [](auto& slot, Subscriber* a, Subscriber*) { slot.Subscribe(kSite, a); },
       {}, true},
      {"a second subscriber replaces the first",
       [](auto& slot, Subscriber* a, Subscriber* b) {
         slot.Subscribe(kSite, a);
         slot.Subscribe(kSite, b);
       },
       {"ASSERTION FAILED!: (!m_buddyNotifications)"}, false},
      {"unsubscribe with nobody set",
       [](auto& slot, Subscriber* a, Subscriber*) { slot.Unsubscribe(kSite, a); },
       {"ASSERTION FAILED!: (m_buddyNotifications)"}, false},
      {"unsubscribe of another clears anyway",
       [](auto& slot, Subscriber* a, Subscriber* b) {
         slot.Subscribe(kSite, a);
         slot.Unsubscribe(kSite, b);
       },
       {"ASSERTION FAILED!: (m_buddyNotifications==subscriber)"}, false},
      {"subscribe and unsubscribe",
       [](auto& slot, Subscriber* a, Subscriber*) {
         slot.Subscribe(kSite, a);
         slot.Unsubscribe(kSite, a);
       },
       {}, false},
  };
  for (const Case& c : kCases) {
    LogCapture capture;
    SingleSubscriber<TestNotifications*> slot("m_buddyNotifications");
    Subscriber a, b;
    c.steps(slot, &a, &b);
    EXPECT_EQ(c.logged, capture.texts()) << c.name;
    EXPECT_EQ(c.firstHeldAfter, slot.Get() == &a) << c.name;
    bool delivered = slot.Notify(kSite, [](TestNotifications* s) { s->Event(0); });
    EXPECT_EQ(slot.Get() != nullptr, delivered) << c.name;
    EXPECT_EQ(c.firstHeldAfter ? 1 : 0, a.calls) << c.name;
  }
}

TEST(SingleSubscriberTest, AThrowingSubscriberIsLogged) {
  LogCapture capture;
  SingleSubscriber<TestNotifications*> slot("m_callNotifications");
  Subscriber thrower([](Subscriber*, int) { throw std::logic_error("no call"); });
  slot.Subscribe(kSite, &thrower);
  EXPECT_TRUE(slot.Notify(kSite, [](TestNotifications* s) { s->Event(0); }));
  EXPECT_TRUE(capture.HasLine("threw exception: no call")) << capture.All();
}

TEST(SingleSubscriberTest, UnsubscribingInsideItsOwnNotification) {
  SingleSubscriber<TestNotifications*> slot("m_messageNotifications");
  Subscriber self([&](Subscriber* s, int) { slot.Unsubscribe(kSite, s); });
  slot.Subscribe(kSite, &self);
  EXPECT_TRUE(slot.Notify(kSite, [](TestNotifications* s) { s->Event(0); }));
  EXPECT_FALSE(slot.Notify(kSite, [](TestNotifications* s) { s->Event(1); }));
  EXPECT_EQ(1, self.calls);
}

TEST(SingleSubscriberTest, DestroyedRightAfterUnsubscribe) {
  SingleSubscriber<TestNotifications*> slot("m_buddyNotifications");
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread notifier([&] {
    while (!stop) {
      if (slot.Notify(kSite, [](TestNotifications* s) { s->Event(0); })) ++delivered;
    }
  });
  int missed = -1;  // The first round with no delivery in time.
  for (int i = 0; i < 3000 && missed < 0; ++i) {
    auto subscriber = std::make_unique<Subscriber>([](Subscriber*, int) { std::this_thread::yield(); });
    slot.Subscribe(kSite, subscriber.get());
    int before = delivered;
    // A deadline per round, generous for a loaded machine: one for all 3000
    // rounds ran out there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (delivered == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (delivered == before) missed = i;
    slot.Unsubscribe(kSite, subscriber.get());
    subscriber.reset();
  }
  stop = true;
  notifier.join();
  EXPECT_EQ(-1, missed) << "no delivery within 60 s in round " << missed;
  EXPECT_GE(delivered, 3000);
}

}  // namespace
}  // namespace policy
}  // namespace mox
