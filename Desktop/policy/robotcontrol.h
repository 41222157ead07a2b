// The desktop policy's robot-control components in one include: motion
// (desktopmotioncontrol.h), camera with snapshots (remotecameracontrol.h),
// robot status (remotestatusmanager.h) and remote audio
// (remoteaudiocontrol.h). Each keeps an OperationRecord of the UI
// operations that reached it and its subscriber list.
#ifndef DESKTOP_POLICY_ROBOTCONTROL_H_
#define DESKTOP_POLICY_ROBOTCONTROL_H_

#include "Desktop/policy/desktopmotioncontrol.h"
#include "Desktop/policy/operationrecord.h"
#include "Desktop/policy/remoteaudiocontrol.h"
#include "Desktop/policy/remotecameracontrol.h"
#include "Desktop/policy/remotestatusmanager.h"

#endif  // DESKTOP_POLICY_ROBOTCONTROL_H_
