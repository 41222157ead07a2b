#include "basepolicy/subscriptionmanager.h"

namespace mox {
namespace policy {

void DeliveryTracker::Begin(const void* subscriber) {
  calls_.push_back({subscriber, std::this_thread::get_id()});
}

void DeliveryTracker::End(const void* subscriber) {
  std::thread::id self = std::this_thread::get_id();
  // The innermost call of this thread: a subscriber may be called again
  // from inside its own notification.
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->subscriber == subscriber && it->thread == self) {
      calls_.erase(std::next(it).base());
      break;
    }
  }
  if (waiters_ > 0) ended_.notify_all();
}

bool DeliveryTracker::OtherThreadCalls(const void* subscriber, std::thread::id self) const {
  for (const Call& call : calls_) {
    if (call.thread != self && (!subscriber || call.subscriber == subscriber)) return true;
  }
  return false;
}

void DeliveryTracker::WaitForOthers(std::unique_lock<std::mutex>& lock, const void* subscriber) {
  std::thread::id self = std::this_thread::get_id();
  for (const Call& call : calls_) {
    if (call.thread == self) return;
  }
  ++waiters_;
  ended_.wait(lock, [&] { return !OtherThreadCalls(subscriber, self); });
  --waiters_;
}

}  // namespace policy
}  // namespace mox
