// The weak subscriber list behind a mox::Publisher: subscribers are kept by
// weak references in subscription order; a delivery walks a copy taken under
// the lock and calls the live ones with no lock held, so a subscriber may
// subscribe, unsubscribe or call back into the publisher from inside a call.
#ifndef LIBMOXXMPP_SUBSCRIBERLIST_H_
#define LIBMOXXMPP_SUBSCRIBERLIST_H_

#include <memory>
#include <vector>

#include "libmoxxmpp/criticalsection.h"

namespace mox {

template <class Notifications>
class SubscriberList {
 public:
  typedef std::shared_ptr<Notifications> Ptr;

  // Appends |subscriber|; no duplicate check (it is then called twice).
  void Add(const Ptr& subscriber) {
    CritScope hold(&crit_);
    list_.push_back(subscriber);
  }
  // Appends |subscriber| unless a live entry already refers to it; false
  // when it was listed.
  bool AddUnlessListed(const Ptr& subscriber) {
    CritScope hold(&crit_);
    for (const auto& weak : list_) {
      if (weak.lock() == subscriber) return false;
    }
    list_.push_back(subscriber);
    return true;
  }
  // Erases the first entry that still refers to |subscriber|.
  void Remove(const Ptr& subscriber) {
    CritScope hold(&crit_);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      Ptr live = it->lock();
      if (live && live == subscriber) {
        list_.erase(it);
        return;
      }
    }
  }
  // Erases every entry of |subscriber| and every expired one.
  void RemoveAll(const Ptr& subscriber) {
    CritScope hold(&crit_);
    for (auto it = list_.begin(); it != list_.end();) {
      Ptr live = it->lock();
      if (!live || live == subscriber)
        it = list_.erase(it);
      else
        ++it;
    }
  }
  void Clear() {
    std::vector<std::weak_ptr<Notifications>> dropped;
    CritScope hold(&crit_);
    dropped.swap(list_);
  }
  // The live subscribers, in subscription order, as strong references that
  // keep them for the length of one delivery.
  std::vector<Ptr> Snapshot() const {
    std::vector<std::weak_ptr<Notifications>> copy;
    {
      CritScope hold(&crit_);
      copy = list_;
    }
    std::vector<Ptr> live;
    for (const auto& weak : copy)
      if (Ptr p = weak.lock()) live.push_back(p);
    return live;
  }
  size_t size() const {
    CritScope hold(&crit_);
    return list_.size();
  }

 private:
  mutable CriticalSection crit_;  // Guards list_.
  std::vector<std::weak_ptr<Notifications>> list_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_SUBSCRIBERLIST_H_
