// A robot's camera and lights, and snapshots taken by it. Optional (reached
// by a dynamic cast); the desktop policy hands it to its camera component,
// with the robot's full JID in place of the call id.
#ifndef BASEPOLICY_UIPOLICYCAMERACONTROL_H_
#define BASEPOLICY_UIPOLICYCAMERACONTROL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mox {

class UiPolicyCameraNotifications {
 public:
  virtual ~UiPolicyCameraNotifications() {}
  virtual void CameraPanUpdated(const std::string& callId, float pan) = 0;
  virtual void CameraTiltUpdated(const std::string& callId, float tilt) = 0;
  virtual void CameraZoomUpdated(const std::string& callId, float zoom) = 0;
  virtual void CameraAutoModeUpdated(const std::string& callId, bool autoMode) = 0;
  virtual void CameraSelectionUpdated(const std::string& callId,
                                      const std::vector<std::string>& cameras,
                                      const std::string& currentCamera) = 0;
  virtual void CameraSelectionInitiated(const std::string& callId,
                                        const std::string& currentCamera) = 0;
  virtual void RemoteSnapshotEnabled(const std::string& callId, bool enabled) = 0;
  virtual void RemoteSnapshotInitiated(const std::string& callId,
                                       const std::string& snapshotId) = 0;
  virtual void RemoteSnapshotTransfer(const std::string& callId, const std::string& snapshotId,
                                      const std::string& xferid) = 0;
  virtual void RemoteSnapshotFailed(const std::string& callId, const std::string& snapshotId,
                                    int error, const std::string& text) = 0;
};

class UiPolicyCameraControl {
 public:
  // The robot's light setting; written "Off", "Low", "High" on the wire.
  enum LightLevel : int32_t {
    Off = 0,
    Low = 1,
    High = 2,
  };

  virtual ~UiPolicyCameraControl() {}
  virtual void SetCameraPan(const std::string& callId, float pan) = 0;
  virtual void SetCameraTilt(const std::string& callId, float tilt) = 0;
  virtual void SetCameraZoom(const std::string& callId, float zoom) = 0;
  virtual void SelectCamera(const std::string& callId, const std::string& camera) = 0;
  virtual void CameraUp(const std::string& callId) = 0;
  virtual void CameraDown(const std::string& callId) = 0;
  virtual void EnableAutoCamera(const std::string& callId, bool enable) = 0;
  // Adds |subscriber| (not owned) to the subscriber list.
  virtual void Subscribe(UiPolicyCameraNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyCameraNotifications* subscriber) = 0;
  virtual void RequestCameraNotifications(const std::string& callId, bool request) = 0;
  virtual void SetLights(const std::string& callId, LightLevel level) = 0;
  virtual void RemoteSnapshot(const std::string& callId) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYCAMERACONTROL_H_
