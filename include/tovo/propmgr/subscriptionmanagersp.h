// A list of weak references to subscribers of the notification interface N,
// in subscription order, under its own recursive lock. The list never keeps
// a subscriber alive; references whose subscriber is gone are pruned
// whenever the list is walked. The lock is never held while a subscriber is
// called: callers call the pointers GetSubscribers returns.
#ifndef TOVO_PROPMGR_SUBSCRIPTIONMANAGERSP_H_
#define TOVO_PROPMGR_SUBSCRIPTIONMANAGERSP_H_

#include <memory>
#include <mutex>
#include <vector>

namespace tovo {
namespace propmgr {

template <typename N>
class SubscriptionManagerSP {
 public:
  typedef std::shared_ptr<N> Subscriber;

  // True when a live reference points to the object of |subscriber|.
  bool IsSubscribed(const Subscriber& subscriber) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool found = false;
    Prune([&](const Subscriber& live) { found = found || live == subscriber; });
    return found;
  }

  // Appends |subscriber| unless it is subscribed already; null is ignored.
  void Subscribe(const Subscriber& subscriber) {
    if (!subscriber) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!IsSubscribed(subscriber)) subscribers_.push_back(subscriber);
  }

  // Removes the first reference to the object of |subscriber|, if any.
  void Unsubscribe(const Subscriber& subscriber) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Prune([](const Subscriber&) {});
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
      if (it->lock() == subscriber) {
        subscribers_.erase(it);
        return;
      }
    }
  }

  // The live subscribers, in subscription order.
  std::vector<Subscriber> GetSubscribers() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<Subscriber> live;
    Prune([&](const Subscriber& s) { live.push_back(s); });
    return live;
  }

 private:
  // Erases dead references and shows every live one to |visit|.
  template <typename F>
  void Prune(F&& visit) {
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
      Subscriber live = it->lock();
      if (!live) {
        it = subscribers_.erase(it);
      } else {
        visit(live);
        ++it;
      }
    }
  }

  std::recursive_mutex mutex_;  // Guards subscribers_.
  std::vector<std::weak_ptr<N>> subscribers_;
};

}  // namespace propmgr
}  // namespace tovo

#endif  // TOVO_PROPMGR_SUBSCRIPTIONMANAGERSP_H_
