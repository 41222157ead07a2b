// Mediacore's video engine: the program's mox::VideoEngine. It lists the
// cameras (each as "name~path"), starts the chosen one through the video
// subsystem's full-duplex device, makes the video channels of calls, hands
// the window operations to the device, and passes camera arrivals and
// removals on to its one subscriber.
//
// Made and freed by Win32VideoEngine::Create/Destroy; it owns the video
// subsystem (made by the first Init) and the device presence monitor. It
// keeps no lock: the program calls it from its policy and UI threads, and
// DeviceStateChange arrives on the presence monitor's thread.
#ifndef MEDIACORE_MOXVIDEOENGINE_H_
#define MEDIACORE_MOXVIDEOENGINE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/devicepresence.h"
#include "mediacore/mediacoreexport.h"
#include "mediacore/videocapture.h"
#include "mediacore/videodevice.h"

class CMoxVideoChannel;

class MEDIACORE_EXPORT CMoxVideoEngine : public mox::VideoEngine,
                                         public DevicePresenceNotification {
 public:
  // The cameras, in enumeration order.
  typedef std::function<std::vector<VideoDeviceName>()> DeviceLister;
  // Shows the "Video Capture" box; must not block.
  typedef std::function<void()> FailureNotice;

  // |engine| (not owned) is the creator's engine pair. Without a factory
  // the engine has no video subsystem.
  explicit CMoxVideoEngine(mox::MultimediaEngine* engine,
                           VideoSubsystemFactory factory = nullptr,
                           DeviceLister lister = &ListVideoDevices,
                           FailureNotice notice = nullptr);
  ~CMoxVideoEngine() override;

  // mox::MediaEngine
  bool Init(const mox::MediaEngine::InitParams* params) override;
  void Terminate() override;
  mox::MediaChannel* CreateChannel() override;
  std::vector<mox::Codec> GetCodecs() override;
  bool FindCodec(const mox::Codec&) override { return true; }
  int GetCodecPreference(const mox::Codec&) override { return 0; }
  bool IsSendEnabled() override { return send_enabled_; }
  void SetSendEnabled(bool enabled) override { send_enabled_ = enabled; }
  bool IsReceiveEnabled() override { return receive_enabled_; }
  void SetReceiveEnabled(bool enabled) override { receive_enabled_ = enabled; }
  std::string GetCaptureDevice() override { return capture_device_; }
  // 1 for the current non-empty entry; -2 when an empty name finds no
  // camera; -3 when the camera did not start (the entry stays as it was,
  // so that a retry tries again, and the "Video Capture" box is queued).
  mox::MediaEngineCapDevRetCode SetCaptureDevice(const std::string& name) override;
  std::vector<std::string> GetAvailableCaptureDevices() override;
  mox::MediaChannel* GetChannel(int) override;

  // mox::VideoEngine
  int SetVideoWindow(mox::WindowHandle window) override;
  void ShowLocalVideo(bool show) override;
  void ShowRemoteVideo(bool show) override;
  bool SetLocalWindowBitmapOverlay(mox::GraphicsHandle, mox::GraphicsHandle, mox::GraphicsHandle,
                                   int, int, uint32_t, int, float) override {
    return false;
  }
  bool SetLocalWindowBitmapOverlay(mox::GraphicsHandle bitmap, mox::GraphicsHandle mask, int x,
                                   int y, uint32_t colourKey, int flags, float alpha) override;
  bool SetRemoteWindowBitmapOverlay(mox::GraphicsHandle window, mox::GraphicsHandle bitmap,
                                    long id, int x, int y, uint32_t colourKey, int flags,
                                    float alpha) override;
  bool SetRemoteWindowBitmapOverlay(mox::GraphicsHandle bitmap, mox::GraphicsHandle mask, int x,
                                    int y, uint32_t colourKey, int flags, float alpha) override;
  int SetRemoteWindowPosition(mox::WindowHandle, float x, float y, float width,
                              float height) override {
    return SetRemoteWindowPosition(x, y, width, height);
  }
  int SetRemoteWindowPosition(float x, float y, float width, float height) override;
  void SetLocalWindowOpacity(float opacity) override;
  void SetRemoteWindowOpacity(float opacity) override;
  int SetLocalWindow(mox::WindowHandle, int, float, float, float, float) override { return -1; }
  int SetRemoteWindow(int, mox::WindowHandle, int, float, float, float, float,
                      mox::WindowHandle) override {
    return -1;
  }
  bool SetBitmapOverlay(mox::GraphicsHandle, mox::GraphicsHandle, mox::GraphicsHandle, int, int,
                        uint32_t, int, float) override {
    return false;
  }
  int SetLocalWindowPosition(float x, float y, float width, float height) override;
  int GrabLocalVideoImage(const std::string& file, const std::string& second) override;
  int GrabRemoteVideoImage(const std::string& file, const std::string& second) override;
  int RepaintLocalVideo() override;
  int RepaintRemoteVideo() override;
  void RegisterForVideoEngineNotifications(mox::VideoEngineNotifications* subscriber) override {
    notifications_ = subscriber;
  }
  void UnregisterFromVideoEngineNotifications() override { notifications_ = nullptr; }
  void ZoomVideo() override {}

  // DevicePresenceNotification: arrival -> DeviceArrived, otherwise
  // DeviceRemoved; dropped without a subscriber.
  void DeviceStateChange(const std::string& device, const DeviceChange& change) override;

  IVideoHardwareSubsystem* WindowsVideoSubsystem() { return subsystem_.get(); }
  mox::MultimediaEngine* GetMoxMMEngine() { return mm_engine_; }
  // Forgets |channel| when it is the remembered one.
  void ClearVideoChannel(CMoxVideoChannel* channel);
  // 0 and 0, then the decoder's picture size where it is positive.
  void GetDecoderResolution(int& width, int& height);
  // The full-duplex device, or null.
  IFullDuplexVideoDevice* FullDuplexDevice();

 private:
  static int GetMoxCodecPreference(const char* name, int clockrate);
  mox::Codec MakeCodec(int width, int height) const;

  bool initialized_ = false;
  mox::Codec small_codec_;
  mox::Codec large_codec_;
  std::unique_ptr<IVideoHardwareSubsystem> subsystem_;
  bool send_enabled_ = false;
  bool receive_enabled_ = false;
  std::string capture_device_;
  mox::MultimediaEngine* mm_engine_;                        // Not owned.
  CMoxVideoChannel* channel_ = nullptr;                     // Not owned: the program's.
  mox::VideoEngineNotifications* notifications_ = nullptr;  // Not owned.
  VideoSubsystemFactory factory_;
  DeviceLister lister_;
  FailureNotice notice_;
  std::unique_ptr<DevicePresenceMonitor> presence_;
};

// Queues the "Video Capture" box to the Qt GUI thread; without a Qt
// application the text goes to the log at level 4.
MEDIACORE_HIDDEN void ShowCaptureFailureNotice();

#endif  // MEDIACORE_MOXVIDEOENGINE_H_
