// The subscribe-and-notify pattern between the IM library, the policy and the
// proxies. An object that publishes a notifications interface keeps only weak
// references to its subscribers: a subscriber that goes away is skipped, never
// kept alive by the publisher.
#ifndef LIBMOXXMPP_PUBLISHER_H_
#define LIBMOXXMPP_PUBLISHER_H_

#include <memory>

namespace mox {

template <class Notifications>
class Publisher {
 public:
  virtual ~Publisher() {}
  // Keeps a weak reference to |subscriber| and calls it for every later event
  // until Unsubscribe. Safe from any thread.
  virtual void Subscribe(const std::shared_ptr<Notifications>& subscriber) = 0;
  // Removes the subscription of |subscriber| (the first entry that still
  // refers to it). Safe from any thread.
  virtual void Unsubscribe(const std::shared_ptr<Notifications>& subscriber) = 0;
};

}  // namespace mox

#endif  // LIBMOXXMPP_PUBLISHER_H_
