// The policy's contact list as the UI reaches it: roster requests go to
// the policy, and roster, presence and capability news come back as
// signals.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_BUDDYMANAGERPROXY_H_
#define COMMON_POLICYPROXY_BUDDYMANAGERPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class BuddyManagerProxy : public QObject,
                          public UiPolicyBuddyManager,
                          public UiPolicyBuddyNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit BuddyManagerProxy(UiPolicyBuddyManager* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~BuddyManagerProxy() override;
  BuddyManagerProxy(const BuddyManagerProxy&) = delete;
  BuddyManagerProxy& operator=(const BuddyManagerProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyBuddyNotifications*) override {}
  void Unsubscribe(UiPolicyBuddyNotifications*) override {}
  TOVO_BUDDY_REQUESTS(TOVO_PROXY_FORWARD)

  TOVO_BUDDY_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_BUDDY_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyBuddyManager* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_BUDDYMANAGERPROXY_H_
