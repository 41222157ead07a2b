// Devices, local video, codecs and levels of the media engine, as the user
// interface asks for them. The policy hands operations 1 to 25 to its
// multimedia manager and answers the levels itself. Operations are called
// on the UI thread; notifications arrive on the policy's threads.
#ifndef BASEPOLICY_UIPOLICYMULTIMEDIAMANAGER_H_
#define BASEPOLICY_UIPOLICYMULTIMEDIAMANAGER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "basepolicy/uipolicytypes.h"

namespace mox {

class UiPolicyMultimediaNotifications {
 public:
  virtual ~UiPolicyMultimediaNotifications() {}
  virtual void CurrentAudioCaptureDeviceRemoved() = 0;
  virtual void CurrentAudioRenderDeviceRemoved() = 0;
  virtual void CurrentVideoCaptureDeviceRemoved() = 0;
  virtual void AudioCaptureDeviceAvailable(const std::string& device) = 0;
  virtual void AudioRenderDeviceAvailable(const std::string& device) = 0;
  virtual void VideoCaptureDeviceAvailable(const std::string& device) = 0;
  virtual void MicGainChanged(float value) = 0;
  virtual void SpeakerLevelChanged(float value) = 0;
  virtual void DeviceArrived(const std::string& device) = 0;
  virtual void DeviceRemoved(const std::string& device) = 0;
};

class UiPolicyMultimediaManager {
 public:
  virtual ~UiPolicyMultimediaManager() {}
  virtual void sw_SetVideoWindow(NativeHandle window) = 0;
  virtual void sw_ShowCaptureVideo(bool show) = 0;
  virtual void sw_SetCaptureVideoBitmapOverlay(NativeHandle window, NativeHandle bitmap, int x,
                                               int y, uint32_t colorKey, int flags,
                                               float alpha) = 0;
  virtual void sw_SetCaptureWindowPosition(float x, float y, float width, float height) = 0;
  virtual void sw_SetCaptureWindowOpacity(float opacity) = 0;
  virtual std::vector<std::string> GetAudioCaptureDevices() = 0;
  virtual std::vector<std::string> GetAudioRenderDevices() = 0;
  virtual std::vector<std::string> GetVideoCaptureDevices() = 0;
  virtual std::string GetCurrentVideoCaptureDevice() = 0;
  virtual void SetAudioCaptureDevice(const std::string& device) = 0;
  virtual void SetAudioRenderDevice(const std::string& device) = 0;
  virtual void SetVideoCaptureDevice(const std::string& device) = 0;
  virtual void SetCaptureWindow(NativeHandle window, uint16_t left, uint16_t top, uint16_t right,
                                uint16_t bottom) = 0;
  virtual void SetCaptureWindowPosition(float x, float y, float width, float height) = 0;
  virtual void SetCaptureWindowOverlay(NativeHandle window, NativeHandle bitmap,
                                       NativeHandle mask, uint16_t left, uint16_t top,
                                       uint16_t right, uint16_t bottom, uint32_t colorKey,
                                       int flags, float alpha) = 0;
  virtual void ShowCaptureVideo(bool show) = 0;
  virtual void RepaintCaptureVideo() = 0;
  // The two texts go unchanged to the engine's still grab of the capture.
  virtual void GrabCaptureVideoImage(const std::string& first, const std::string& second) = 0;
  // Adds |subscriber| (not owned) to the subscriber list.
  virtual void Subscribe(UiPolicyMultimediaNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyMultimediaNotifications* subscriber) = 0;
  virtual AudioCodecList GetAudioCodecs() = 0;
  virtual VideoCodecList GetVideoCodecs() = 0;
  virtual void SetAudioCodecPriorities(const AudioCodecList& codecs) = 0;
  virtual void SetVideoCodecPriorities(const VideoCodecList& codecs) = 0;
  virtual void SetMaxVideoBitrate(int bitrate) = 0;
  virtual float GetMicLevel() = 0;
  virtual void SetMicLevel(float level) = 0;
  virtual float GetSpeakerLevel() = 0;
  virtual void SetSpeakerLevel(float level) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYMULTIMEDIAMANAGER_H_
