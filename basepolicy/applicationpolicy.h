// The policy object as the user interface sees it. The six interfaces every
// policy has are its bases, reached by a static conversion; the optional
// ones (motion, camera, remote status, remote audio, file transfer, policy
// notices, network) by a dynamic cast, which yields null for an interface
// the policy does not offer. The UI creates the policy and destroys its
// proxies, which unsubscribe, before it releases the policy.
#ifndef BASEPOLICY_APPLICATIONPOLICY_H_
#define BASEPOLICY_APPLICATIONPOLICY_H_

#include "basepolicy/uipolicybuddymanager.h"
#include "basepolicy/uipolicycallmanager.h"
#include "basepolicy/uipolicycameracontrol.h"
#include "basepolicy/uipolicyfiletransfermanager.h"
#include "basepolicy/uipolicymanager.h"
#include "basepolicy/uipolicymessagemanager.h"
#include "basepolicy/uipolicymotioncontrol.h"
#include "basepolicy/uipolicymultimediamanager.h"
#include "basepolicy/uipolicynetworkmanager.h"
#include "basepolicy/uipolicyremoteaudiocontrol.h"
#include "basepolicy/uipolicyremotestatuscontrol.h"
#include "basepolicy/uipolicysessionmanager.h"
#include "basepolicy/uipolicyversioninfo.h"

namespace mox {

class ApplicationPolicy : public UiPolicySessionManager,
                          public UiPolicyBuddyManager,
                          public UiPolicyMessageManager,
                          public UiPolicyCallManager,
                          public UiPolicyMultimediaManager,
                          public UiPolicyVersionInfo {
 public:
  ~ApplicationPolicy() override {}
};

// The optional interface |Interface| of |policy|, or null when it has none.
template <class Interface>
Interface* GetOptionalInterface(ApplicationPolicy* policy) {
  return dynamic_cast<Interface*>(policy);
}

}  // namespace mox

#endif  // BASEPOLICY_APPLICATIONPOLICY_H_
