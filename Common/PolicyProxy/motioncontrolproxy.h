// Driving a robot as the UI reaches it.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_MOTIONCONTROLPROXY_H_
#define COMMON_POLICYPROXY_MOTIONCONTROLPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class MotionControlProxy : public QObject,
                           public UiPolicyMotionControl,
                           public UiPolicyMotionNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit MotionControlProxy(UiPolicyMotionControl* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~MotionControlProxy() override;
  MotionControlProxy(const MotionControlProxy&) = delete;
  MotionControlProxy& operator=(const MotionControlProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyMotionNotifications*) override {}
  void Unsubscribe(UiPolicyMotionNotifications*) override {}
  TOVO_MOTION_REQUESTS(TOVO_PROXY_FORWARD)

  TOVO_MOTION_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_MOTION_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyMotionControl* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_MOTIONCONTROLPROXY_H_
