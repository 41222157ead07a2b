// The policy's lists of UI-side subscribers. A SubscriptionManager keeps the
// subscribers of one notifications interface (non-owning pointers, in
// subscription order, no duplicates); a SingleSubscriber is the slot of an
// interface that takes one subscriber only. Both may be used from any
// thread. A notification is delivered on the thread that sends it, with no
// lock held, each subscriber inside a fault guard and a catch-all.
//
// Unsubscribe returns only when no delivery on another thread is still
// calling the subscriber, and no later delivery calls it, so its owner may
// destroy it at once. This holds from inside a notification of the same
// list too (a subscriber that unsubscribes and deletes another while a
// second thread's pass is inside that one): only the calling thread's own
// pass is excepted, since it cannot wait for itself. Where waiting would
// close a ring of passes that wait for each other (two threads, each inside
// the subscriber the other removes), the unsubscribe that closes it logs
// that and returns at once: no wait could end there. A caller must not
// hold, while it unsubscribes, a lock that the subscriber's notification
// takes: the wait would not end.
#ifndef BASEPOLICY_SUBSCRIPTIONMANAGER_H_
#define BASEPOLICY_SUBSCRIPTIONMANAGER_H_

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basepolicy/guardedcall.h"

namespace mox {
namespace policy {

// The calls in progress of one subscriber list, and its lock.
class DeliveryTracker {
 public:
  std::mutex& mutex() { return mutex_; }

  // The next three with mutex() held.
  void Begin(const void* subscriber);
  void End(const void* subscriber);
  // Waits until no thread but the calling one is calling |subscriber| (any
  // subscriber when null); the calling thread's own calls do not count. At
  // once, with a log line, when a thread it would wait for is itself
  // waiting, directly or through others, for a call the calling thread is
  // in.
  void WaitForOthers(std::unique_lock<std::mutex>& lock, const void* subscriber);

 private:
  struct Call {
    const void* subscriber;
    std::thread::id thread;
  };
  bool OtherThreadCalls(const void* subscriber, std::thread::id self) const;
  // Whether waiting for |subscriber| from |self| would close a ring of
  // waits.
  bool WaitWouldCloseRing(const void* subscriber, std::thread::id self) const;

  std::mutex mutex_;  // Guards calls_, waits_ and the owner's subscribers.
  std::condition_variable ended_;
  std::vector<Call> calls_;  // The calls in progress.
  std::vector<Call> waits_;  // Who waits in WaitForOthers, and for what.
};

// |T| is a pointer to a notifications interface.
template <typename T>
class SubscriptionManager {
 public:
  typedef std::vector<T> Subscribers;

  SubscriptionManager() : subscribers_(std::make_shared<Subscribers>()) {}
  virtual ~SubscriptionManager() = default;
  SubscriptionManager(const SubscriptionManager&) = delete;
  SubscriptionManager& operator=(const SubscriptionManager&) = delete;

  // False when |subscriber| is listed already; the list is then unchanged.
  bool Subscribe(T subscriber) {
    std::lock_guard<std::mutex> lock(tracker_.mutex());
    if (Contains(*subscribers_, subscriber)) return false;
    auto changed = std::make_shared<Subscribers>(*subscribers_);
    changed->push_back(subscriber);
    subscribers_ = std::move(changed);
    return true;
  }

  // False when |subscriber| is not listed. See the file comment for when it
  // returns.
  bool Unsubscribe(T subscriber) {
    std::unique_lock<std::mutex> lock(tracker_.mutex());
    auto it = std::find(subscribers_->begin(), subscribers_->end(), subscriber);
    if (it == subscribers_->end()) return false;
    auto changed = std::make_shared<Subscribers>(subscribers_->begin(), it);
    changed->insert(changed->end(), it + 1, subscribers_->end());
    subscribers_ = std::move(changed);
    tracker_.WaitForOthers(lock, subscriber);
    return true;
  }

  bool IsSubscribed(T subscriber) const {
    std::lock_guard<std::mutex> lock(tracker_.mutex());
    return Contains(*subscribers_, subscriber);
  }

  // A copy of the list.
  Subscribers GetSubscribers() const {
    std::lock_guard<std::mutex> lock(tracker_.mutex());
    return *subscribers_;
  }

  // Calls |notify|(subscriber) for every subscriber in subscription order.
  // One added during the pass is not called by it; one removed before the
  // pass reaches it is skipped. What a subscriber throws is logged from
  // |site| and the pass goes on.
  template <typename F>
  void Notify(const CallSite& site, F&& notify) {
    Win32_SEH_Handler guard;  // One for the pass: each call is inside it.
    std::unique_lock<std::mutex> lock(tracker_.mutex());
    // The list is never changed in place: a change installs a new one.
    std::shared_ptr<const Subscribers> pass = subscribers_;
    for (T subscriber : *pass) {
      if (!subscriber) continue;
      if (subscribers_ != pass && !Contains(*subscribers_, subscriber)) continue;
      tracker_.Begin(subscriber);
      lock.unlock();
      CatchAllCall(site, [&] { notify(subscriber); });
      lock.lock();
      tracker_.End(subscriber);
    }
  }

 private:
  static bool Contains(const Subscribers& list, T subscriber) {
    return std::find(list.begin(), list.end(), subscriber) != list.end();
  }

  mutable DeliveryTracker tracker_;
  std::shared_ptr<const Subscribers> subscribers_;  // The pointers are not owned.
};

// The slot of an interface that keeps one subscriber. |name| is the slot's
// name in the assertion texts ("m_buddyNotifications").
template <typename T>
class SingleSubscriber {
 public:
  explicit SingleSubscriber(const char* name) : name_(name) {}
  SingleSubscriber(const SingleSubscriber&) = delete;
  SingleSubscriber& operator=(const SingleSubscriber&) = delete;

  // Replaces the subscriber; logs the assertion "!<name>" from |site| when
  // one was set.
  void Subscribe(const CallSite& site, T subscriber) {
    std::lock_guard<std::mutex> lock(tracker_.mutex());
    if (subscriber_) LogAssertion(site, ("!" + name_).c_str());
    subscriber_ = subscriber;
  }

  // Clears the slot in every case; logs "<name>" when it was empty and
  // "<name>==subscriber" when it held another. Returns as
  // SubscriptionManager::Unsubscribe does.
  void Unsubscribe(const CallSite& site, T subscriber) {
    std::unique_lock<std::mutex> lock(tracker_.mutex());
    if (!subscriber_) {
      LogAssertion(site, name_.c_str());
    } else if (subscriber_ != subscriber) {
      LogAssertion(site, (name_ + "==subscriber").c_str());
    }
    subscriber_ = nullptr;
    tracker_.WaitForOthers(lock, nullptr);
  }

  T Get() const {
    std::lock_guard<std::mutex> lock(tracker_.mutex());
    return subscriber_;
  }

  // Calls |notify|(subscriber) when a subscriber is set; returns false when
  // none is. What it throws is logged from |site|.
  template <typename F>
  bool Notify(const CallSite& site, F&& notify) {
    T subscriber;
    {
      std::lock_guard<std::mutex> lock(tracker_.mutex());
      subscriber = subscriber_;
      if (!subscriber) return false;
      tracker_.Begin(subscriber);
    }
    GuardedCall(site, [&] { notify(subscriber); });
    std::lock_guard<std::mutex> lock(tracker_.mutex());
    tracker_.End(subscriber);
    return true;
  }

 private:
  const std::string name_;
  mutable DeliveryTracker tracker_;
  T subscriber_ = nullptr;  // Not owned.
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_SUBSCRIPTIONMANAGER_H_
