/*
 * Keeps the proxy subscribed to camera news while it exists, registering first because
 * notifications may start once Subscribe runs.
 */
#include "Common/PolicyProxy/cameracontrolproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

CameraControlProxy::CameraControlProxy(UiPolicyCameraControl* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("CameraControlProxy");
  if (policy_) policy_->Subscribe(this);
}

CameraControlProxy::~CameraControlProxy() {
  if (policy_) policy_->Unsubscribe(this);
}
