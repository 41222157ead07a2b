// A robot's camera, lights and snapshots as the UI reaches them.
// RequestCameraNotifications does nothing: the proxy is subscribed for its
// whole life.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_CAMERACONTROLPROXY_H_
#define COMMON_POLICYPROXY_CAMERACONTROLPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class CameraControlProxy : public QObject,
                           public UiPolicyCameraControl,
                           public UiPolicyCameraNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit CameraControlProxy(UiPolicyCameraControl* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~CameraControlProxy() override;
  CameraControlProxy(const CameraControlProxy&) = delete;
  CameraControlProxy& operator=(const CameraControlProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyCameraNotifications*) override {}
  void Unsubscribe(UiPolicyCameraNotifications*) override {}
  TOVO_CAMERA_REQUESTS(TOVO_PROXY_FORWARD)
  void RequestCameraNotifications(const std::string& callId, bool request) override {}

  TOVO_CAMERA_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_CAMERA_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyCameraControl* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_CAMERACONTROLPROXY_H_
