// Test support for the video windows: the stand-in policy with the
// arguments of every request the windows send the media side, the motion
// and the camera components ("Drive c1 0.6 0 0 1"), and, when it is given
// an engine stand-in, what the media engine does with the picture requests:
// the layouts, the self view's opacity and the overlay bitmap go to a real
// compositor of the media library in the window.
#ifndef DESKTOP_OVERLAY_TESTING_WINDOWPOLICY_H_
#define DESKTOP_OVERLAY_TESTING_WINDOWPOLICY_H_

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QImage>

#include "Common/Application/testing/modelpolicy.h"

namespace tovo_test {

inline std::string Text(const void* p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

// What the media engine is asked to show, for a test that paints it.
struct EngineRequests {
  std::function<void(bool remote, float x, float y, float w, float h)> position;
  std::function<void(bool remote, bool show)> show;
  std::function<void(float opacity)> opacity;
  std::function<void(const QImage* overlay)> overlay;  // Null clears it.
};

class WindowPolicy : public ModelPolicy {
 public:
  void Drive(const std::string& id, float speed, float turn, bool autoCamera, bool bypass) override {
    Rec("Drive", id, speed, turn, autoCamera, bypass);
  }
  void Turn(const std::string& id, float amount) override { Rec("Turn", id, amount); }
  void Move(const std::string& id, float amount) override { Rec("Move", id, amount); }
  void Stop(const std::string& id) override { Rec("Stop", id); }
  void EnableIrObstacleAvoidance(const std::string& id, bool on) override { Rec("EnableIr", id, on); }
  void SetLights(const std::string& id, mox::UiPolicyCameraControl::LightLevel level) override {
    Rec("SetLights", id, int(level));
  }
  void CameraUp(const std::string& id) override { Rec("CameraUp", id); }
  void CameraDown(const std::string& id) override { Rec("CameraDown", id); }
  void SetCameraTilt(const std::string& id, float tilt) override { Rec("SetCameraTilt", id, tilt); }
  void SelectCamera(const std::string& id, const std::string& camera) override {
    Rec("SelectCamera", id, camera);
  }
  void sw_SetVideoWindow(mox::NativeHandle window) override {
    Rec("sw_SetVideoWindow", window ? Text(window) : "null");
  }
  void sw_ShowCaptureVideo(bool show) override {
    Rec("sw_ShowCaptureVideo", show);
    if (engine.show) engine.show(false, show);
  }
  void sw_SetCaptureWindowPosition(float x, float y, float w, float h) override {
    Rec("sw_SetCaptureWindowPosition", x, y, w, h);
    if (engine.position) engine.position(false, x, y, w, h);
  }
  void sw_SetCaptureWindowOpacity(float opacity) override {
    Rec("sw_SetCaptureWindowOpacity", opacity);
    if (engine.opacity) engine.opacity(opacity);
  }
  void sw_ShowVideo(const std::string& id, bool show) override {
    Rec("sw_ShowVideo", id, show);
    if (engine.show) engine.show(true, show);
  }
  void sw_SetVideoWindowPosition(const std::string& id, float x, float y, float w, float h) override {
    Rec("sw_SetVideoWindowPosition", id, x, y, w, h);
    if (engine.position) engine.position(true, x, y, w, h);
  }
  void SetVideoWindowPosition(const std::string& id, mox::NativeHandle, float x, float y, float w,
                              float h) override {
    Rec("SetVideoWindowPosition", id, x, y, w, h);
  }
  void RepaintVideo(const std::string& id) override { Rec("RepaintVideo", id); }
  void sw_SetVideoBitmapOverlay(const std::string& id, mox::NativeHandle, mox::NativeHandle bitmap,
                                int32_t stride, int w, int h, uint32_t key, int flags,
                                float alpha) override {
    last_overlay = static_cast<const QImage*>(bitmap);
    Rec("sw_SetVideoBitmapOverlay", id, Text(bitmap), stride, w, h, key, flags, alpha);
    if (engine.overlay) engine.overlay(last_overlay);
  }
  void sw_SetVideoBitmapOverlay(const std::string& id, mox::NativeHandle, mox::NativeHandle bitmap,
                                int x, int y, uint32_t key, int flags, float alpha) override {
    Rec("sw_ClearVideoBitmapOverlay", id, bitmap ? "bitmap" : "null", x, y, key, flags, alpha);
    if (engine.overlay) engine.overlay(nullptr);
  }
  void SetCaptureWindow(mox::NativeHandle window, uint16_t l, uint16_t t, uint16_t r,
                        uint16_t b) override {
    Rec("SetCaptureWindow", window ? Text(window) : "null", l, t, r, b);
  }
  void SetCaptureWindowPosition(float x, float y, float w, float h) override {
    Rec("SetCaptureWindowPosition", x, y, w, h);
  }
  void SetCaptureWindowOverlay(mox::NativeHandle, mox::NativeHandle bitmap, mox::NativeHandle,
                               uint16_t l, uint16_t t, uint16_t r, uint16_t b, uint32_t key, int flags,
                               float alpha) override {
    if (bitmap) last_capture_overlay = *static_cast<const QImage*>(bitmap);
    Rec("SetCaptureWindowOverlay", bitmap ? "image" : "null", l, t, r, b, key, flags, alpha);
  }
  // Only the window's own requests (the model's are not looked at here).
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const std::string& c : calls()) {
      if (c.rfind("Subscribe", 0) == 0 || c.rfind("Unsubscribe", 0) == 0 ||
          c.rfind("GetVideoCaptureDevices", 0) == 0 || c.rfind("RepaintVideo", 0) == 0)
        continue;
      out.push_back(c);
    }
    return out;
  }
  EngineRequests engine;  // Called on the UI thread, inside the request.
  const QImage* last_overlay = nullptr;
  QImage last_capture_overlay;
};

}  // namespace tovo_test

#endif  // DESKTOP_OVERLAY_TESTING_WINDOWPOLICY_H_
