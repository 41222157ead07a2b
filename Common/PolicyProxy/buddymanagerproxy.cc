/*
 * Subscribes the proxy to the policy's contact list for its own lifetime; a null policy skips both
 * ends.
 */
#include "Common/PolicyProxy/buddymanagerproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

BuddyManagerProxy::BuddyManagerProxy(UiPolicyBuddyManager* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("BuddyManagerProxy");
  if (policy_) policy_->Subscribe(this);
}

BuddyManagerProxy::~BuddyManagerProxy() {
  if (policy_) policy_->Unsubscribe(this);
}
