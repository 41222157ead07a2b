// The network interface of the policy, which no policy of this program
// offers: the proxy holds a null pointer there and its one operation does
// nothing. It registers no type and subscribes nowhere. UI thread; owned by
// PolicyProxy.
#ifndef COMMON_POLICYPROXY_NETWORKMANAGERPROXY_H_
#define COMMON_POLICYPROXY_NETWORKMANAGERPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class NetworkManagerProxy : public QObject,
                            public UiPolicyNetworkManager,
                            public UiPolicyNetworkNotifications {
 public:
  explicit NetworkManagerProxy(UiPolicyNetworkManager* policy)
      : QObject(nullptr), policy_(policy) {}
  NetworkManagerProxy(const NetworkManagerProxy&) = delete;
  NetworkManagerProxy& operator=(const NetworkManagerProxy&) = delete;

  TOVO_NETWORK_REQUESTS(TOVO_PROXY_FORWARD)

 private:
  UiPolicyNetworkManager* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_NETWORKMANAGERPROXY_H_
