// A robot's sensors, power and network as the UI watches them.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_REMOTESTATUSCONTROLPROXY_H_
#define COMMON_POLICYPROXY_REMOTESTATUSCONTROLPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class RemoteStatusControlProxy : public QObject,
                                 public UiPolicyRemoteStatusControl,
                                 public UiPolicyRemoteStatusNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit RemoteStatusControlProxy(UiPolicyRemoteStatusControl* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~RemoteStatusControlProxy() override;
  RemoteStatusControlProxy(const RemoteStatusControlProxy&) = delete;
  RemoteStatusControlProxy& operator=(const RemoteStatusControlProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyRemoteStatusNotifications*) override {}
  void Unsubscribe(UiPolicyRemoteStatusNotifications*) override {}
  TOVO_REMOTESTATUS_REQUESTS(TOVO_PROXY_FORWARD)

  TOVO_REMOTESTATUS_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_REMOTESTATUS_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyRemoteStatusControl* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_REMOTESTATUSCONTROLPROXY_H_
