// The policy's general notices. It does not subscribe itself: its signals
// come only when some other code subscribes its notifications, which the
// desktop program does not.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_MANAGERPROXY_H_
#define COMMON_POLICYPROXY_MANAGERPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class ManagerProxy : public QObject,
                     public UiPolicyManager,
                     public UiPolicyNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit ManagerProxy(UiPolicyManager* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~ManagerProxy() override;
  ManagerProxy(const ManagerProxy&) = delete;
  ManagerProxy& operator=(const ManagerProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyNotifications*) override {}
  void Unsubscribe(UiPolicyNotifications*) override {}
  TOVO_MANAGER_REQUESTS(TOVO_PROXY_FORWARD)

  TOVO_MANAGER_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_MANAGER_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyManager* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_MANAGERPROXY_H_
