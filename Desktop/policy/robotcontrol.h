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

// Not a policy component: made with the policy (not owned) and held by a
// plain shared pointer. Every command names the robot by its full JID.
class RemoteCameraControl : public UiPolicyCameraControl {
 public:
  explicit RemoteCameraControl(DesktopPolicy* policy) : policy_(policy) {}

  void SetCameraPan(const std::string& jid, float pan) override {
    record.Add("SetCameraPan", jid, pan);
  }
  void SetCameraTilt(const std::string& jid, float tilt) override {
    record.Add("SetCameraTilt", jid, tilt);
  }
  void SetCameraZoom(const std::string& jid, float zoom) override {
    record.Add("SetCameraZoom", jid, zoom);
  }
  void SelectCamera(const std::string& jid, const std::string& camera) override {
    record.Add("SelectCamera", jid, camera);
  }
  void CameraUp(const std::string& jid) override { record.Add("CameraUp", jid); }
  void CameraDown(const std::string& jid) override { record.Add("CameraDown", jid); }
  void EnableAutoCamera(const std::string& jid, bool enable) override {
    record.Add("EnableAutoCamera", jid, enable);
  }
  void Subscribe(UiPolicyCameraNotifications* s) override {
    record.Add("Subscribe");
    subscribers.Add(s);
  }
  void Unsubscribe(UiPolicyCameraNotifications* s) override {
    record.Add("Unsubscribe");
    subscribers.Remove(s);
  }
  // Does nothing: the robot sends its camera news unasked.
  void RequestCameraNotifications(const std::string&, bool) override {}
  void SetLights(const std::string& jid, LightLevel level) override {
    record.Add("SetLights", jid, static_cast<int>(level));
  }
  void RemoteSnapshot(const std::string& jid) override { record.Add("RemoteSnapshot", jid); }

  DesktopPolicy* policy() const { return policy_; }

  OperationRecord record;
  SubscriberSet<UiPolicyCameraNotifications> subscribers;

 private:
  DesktopPolicy* policy_;  // Not owned; outlives this.
};

}  // namespace d
}  // namespace policy
}  // namespace mox

#endif  // DESKTOP_POLICY_ROBOTCONTROL_H_
