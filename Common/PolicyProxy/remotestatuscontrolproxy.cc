#include "Common/PolicyProxy/remotestatuscontrolproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

RemoteStatusControlProxy::RemoteStatusControlProxy(UiPolicyRemoteStatusControl* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("RemoteStatusControlProxy");
  if (policy_) policy_->Subscribe(this);
}

RemoteStatusControlProxy::~RemoteStatusControlProxy() {
  if (policy_) policy_->Unsubscribe(this);
}
