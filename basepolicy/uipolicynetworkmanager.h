// A network interface of the policy that no policy of this program
// implements: the user interface always holds it as absent.
#ifndef BASEPOLICY_UIPOLICYNETWORKMANAGER_H_
#define BASEPOLICY_UIPOLICYNETWORKMANAGER_H_

#include <cstdint>

namespace mox {

class UiPolicyNetworkNotifications {
 public:
  virtual ~UiPolicyNetworkNotifications() {}
};

class UiPolicyNetworkManager {
 public:
  virtual ~UiPolicyNetworkManager() {}
  virtual void SetNetworkOption(int32_t value) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYNETWORKMANAGER_H_
