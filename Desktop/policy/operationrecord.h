// The texts of the operations that reached a robot-control component, and
// a component's list of UI subscribers.
#ifndef DESKTOP_POLICY_OPERATIONRECORD_H_
#define DESKTOP_POLICY_OPERATIONRECORD_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "basepolicy/subscriptionmanager.h"

// The operations that reached a component, newest last.
class OperationRecord {
 public:
  static constexpr size_t kMaxOperations = 256;

  // Records the operation |name| with its arguments, written in the C locale.
  template <typename... Args>
  void Add(const char* name, const Args&... args) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << name;
    using Expand = int[];
    (void)Expand{0, ((text << ' ' << std::boolalpha << args), 0)...};
    Push(text.str());
  }
  std::vector<std::string> Operations() const;
  // The number of operations recorded since construction.
  size_t Count() const;
  // Calls |observer| with every text recorded from now on, on the caller's
  // thread, after it was recorded; what it throws reaches the caller of the
  // operation.
  void SetObserver(std::function<void(const std::string&)> observer);
  // When the newest operation |text| was recorded, as a place in the
  // process-wide order of all records; 0 when it was not.
  uint64_t When(const std::string& text) const;

 private:
  void Push(std::string text);
  mutable std::mutex mutex_;  // Guards ops_, count_ and observer_.
  std::function<void(const std::string&)> observer_;
  std::deque<std::pair<uint64_t, std::string>> ops_;
  size_t count_ = 0;
};

// A list of notification subscribers (not owned), delivered to as the
// policy's own lists are: Remove returns only once no delivery on another
// thread still calls the subscriber, so that its owner may destroy it at
// once.
template <class Notifications>
class SubscriberSet : public mox::policy::SubscriptionManager<Notifications*> {
 public:
  void Add(Notifications* subscriber) { this->Subscribe(subscriber); }
  void Remove(Notifications* subscriber) { this->Unsubscribe(subscriber); }
  size_t size() const { return this->GetSubscribers().size(); }
};

#endif  // DESKTOP_POLICY_OPERATIONRECORD_H_
