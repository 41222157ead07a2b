#include "Common/PolicyProxy/motioncontrolproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

MotionControlProxy::MotionControlProxy(UiPolicyMotionControl* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("MotionControlProxy");
  if (policy_) policy_->Subscribe(this);
}

MotionControlProxy::~MotionControlProxy() {
  if (policy_) policy_->Unsubscribe(this);
}
