#include "Common/PolicyProxy/sessionmanagerproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

SessionManagerProxy::SessionManagerProxy(UiPolicySessionManager* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("SessionManagerProxy");
  if (policy_) policy_->Subscribe(this);
}

SessionManagerProxy::~SessionManagerProxy() {
  if (policy_) policy_->Unsubscribe(this);
}
