#include "Common/PolicyProxy/managerproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

ManagerProxy::ManagerProxy(UiPolicyManager* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("ManagerProxy");
  // Not subscribed: see the class comment.
}

ManagerProxy::~ManagerProxy() {
}
