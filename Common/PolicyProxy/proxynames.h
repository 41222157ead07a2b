// The policy's interface names as the proxies' class declarations write
// them: unqualified, and policy::WifiNotifications. Qt's meta-object cast of
// a proxy answers these very spellings ("UiPolicyBuddyManager",
// "policy::WifiNotifications"), and AudioCodecList is the spelling of the
// codec-priority signals.
#ifndef COMMON_POLICYPROXY_PROXYNAMES_H_
#define COMMON_POLICYPROXY_PROXYNAMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "basepolicy/applicationpolicy.h"
#include "basepolicy/uipolicytypes.h"

namespace policy = mox::policy;

using mox::AudioCodec;
using mox::AudioCodecList;
using mox::UiPolicyBuddyManager;
using mox::UiPolicyBuddyNotifications;
using mox::UiPolicyCallControlDebug;
using mox::UiPolicyCallManager;
using mox::UiPolicyCallNotifications;
using mox::UiPolicyCameraControl;
using mox::UiPolicyCameraNotifications;
using mox::UiPolicyFileTransferManager;
using mox::UiPolicyFileTransferNotifications;
using mox::UiPolicyManager;
using mox::UiPolicyMessageManager;
using mox::UiPolicyMessageNotifications;
using mox::UiPolicyMotionControl;
using mox::UiPolicyMotionNotifications;
using mox::UiPolicyMultimediaManager;
using mox::UiPolicyMultimediaNotifications;
using mox::UiPolicyNetworkManager;
using mox::UiPolicyNetworkNotifications;
using mox::UiPolicyNotifications;
using mox::UiPolicyRemoteAudioControl;
using mox::UiPolicyRemoteAudioNotifications;
using mox::UiPolicyRemoteStatusControl;
using mox::UiPolicyRemoteStatusNotifications;
using mox::UiPolicySessionManager;
using mox::UiPolicySessionNotifications;
using mox::UiPolicyVersionInfo;
using mox::VideoCodec;
using mox::VideoCodecList;

#endif  // COMMON_POLICYPROXY_PROXYNAMES_H_
