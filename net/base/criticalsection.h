// The one lock of the networking runtime. Message queues, the thread manager,
// the socket server's dispatcher list, the firewall rules and the signals all
// guard their state with a CriticalSection taken through a CritScope.
#ifndef NET_BASE_CRITICALSECTION_H_
#define NET_BASE_CRITICALSECTION_H_

#include <mutex>

namespace netbase {

// A recursive lock: the thread that holds it may enter it again and leaves it
// as often as it entered. Usable from any thread; not copied.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Waits until no other thread holds the section, then holds it.
  void Enter() { mutex_.lock(); }
  // Holds the section when that is possible at once; false otherwise.
  bool TryEnter() { return mutex_.try_lock(); }
  // Releases one level of holding.
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a section for the lifetime of the scope, also when an exception
// leaves it.
class CritScope {
 public:
  explicit CritScope(CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
  ~CritScope() { cs_->Leave(); }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;

 private:
  CriticalSection* const cs_;  // Not owned.
};

}  // namespace netbase

#endif  // NET_BASE_CRITICALSECTION_H_
