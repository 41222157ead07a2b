// The desktop policy's camera component, in its least form until the
// robot's camera channel is built (motion, status and remote audio have
// their own files: desktopmotioncontrol.h, remotestatusmanager.h,
// remoteaudiocontrol.h): it implements its UI interface by recording what
// reaches it (the last kMaxOperations, as texts such as "SetCameraPan
// mirla-r1@tovo.test/robot 0.5") and keeps its subscriber list. It is a
// plain shared object, not a policy component. Every operation may be
// called from any thread.
#ifndef DESKTOP_POLICY_ROBOTCONTROL_H_
#define DESKTOP_POLICY_ROBOTCONTROL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Desktop/policy/desktopmotioncontrol.h"
#include "Desktop/policy/operationrecord.h"
#include "Desktop/policy/remoteaudiocontrol.h"
#include "Desktop/policy/remotecameracontrol.h"
#include "Desktop/policy/remotestatusmanager.h"
#include "basepolicy/policycomponent.h"
#include "basepolicy/subscriptionmanager.h"
#include "basepolicy/uipolicycameracontrol.h"
#include "basepolicy/uipolicymotioncontrol.h"
#include "basepolicy/uipolicyremoteaudiocontrol.h"
#include "basepolicy/uipolicyremotestatuscontrol.h"
#include "libmoxxmpp/session.h"

class DesktopPolicy;

namespace mox {
namespace policy {
namespace d {

}  // namespace d
}  // namespace policy
}  // namespace mox

#endif  // DESKTOP_POLICY_ROBOTCONTROL_H_
