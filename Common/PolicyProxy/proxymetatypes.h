// The Qt meta types of the proxies' signal arguments, registered under the
// spellings of the signatures so that a queued connection can copy them from
// a policy thread to the UI thread. One table names them, proxy by proxy.
#ifndef COMMON_POLICYPROXY_PROXYMETATYPES_H_
#define COMMON_POLICYPROXY_PROXYMETATYPES_H_

#include <vector>

struct ProxyMetaType {
  const char* proxy;  // "BuddyManagerProxy"
  const char* name;   // "mox::UiPolicyBuddyManager::Groups"
  int (*registrar)(const char* name);  // Registers the type under |name|; its id.
};

// Every registration of every proxy, in each proxy's order.
const std::vector<ProxyMetaType>& ProxyMetaTypes();

// Registers the names of |proxy| (its class name). Registering a name again
// is harmless; any thread may call it.
void RegisterProxyMetaTypes(const char* proxy);

#endif  // COMMON_POLICYPROXY_PROXYMETATYPES_H_
