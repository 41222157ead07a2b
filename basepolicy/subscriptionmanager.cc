#include "basepolicy/subscriptionmanager.h"

#include "logger/logmessage.h"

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
  if (!waits_.empty()) ended_.notify_all();
}

bool DeliveryTracker::OtherThreadCalls(const void* subscriber, std::thread::id self) const {
  for (const Call& call : calls_) {
    if (call.thread != self && (!subscriber || call.subscriber == subscriber)) return true;
  }
  return false;
}

bool DeliveryTracker::WaitWouldCloseRing(const void* subscriber, std::thread::id self) const {
  // The threads |self| would wait for, then those each of them waits for,
  // until |self| comes up or nobody is left. Every thread waits in one
  // place at most, so the walk ends.
  std::vector<std::thread::id> reached;
  std::vector<Call> pending{{subscriber, self}};
  while (!pending.empty()) {
    Call wait = pending.back();
    pending.pop_back();
    for (const Call& call : calls_) {
      if (call.thread == wait.thread || (wait.subscriber && call.subscriber != wait.subscriber))
        continue;
      if (call.thread == self) return true;
      if (std::find(reached.begin(), reached.end(), call.thread) != reached.end()) continue;
      reached.push_back(call.thread);
      for (const Call& next : waits_) {
        if (next.thread == call.thread) pending.push_back(next);
      }
    }
  }
  return false;
}

void DeliveryTracker::WaitForOthers(std::unique_lock<std::mutex>& lock, const void* subscriber) {
  std::thread::id self = std::this_thread::get_id();
  if (!OtherThreadCalls(subscriber, self)) return;
  if (WaitWouldCloseRing(subscriber, self)) {
    MOX_LOG("BasePolicy", 3) << "Unsubscribe does not wait for a notification in progress: "
                                "that notification waits for this one";
    return;
  }
  waits_.push_back({subscriber, self});
  ended_.wait(lock, [&] { return !OtherThreadCalls(subscriber, self); });
  for (auto it = waits_.begin(); it != waits_.end(); ++it) {
    if (it->thread == self) {
      waits_.erase(it);
      break;
    }
  }
}

}  // namespace policy
}  // namespace mox
