// The base policy's four manager components: components of the policy
// (made by CreateComponents, initialised and shut down with it). The
// multimedia manager, here, forwards the UI's multimedia interface to the
// media engines; the call manager, the file-transfer manager and the
// statistics manager have headers of their own, included here.
#ifndef BASEPOLICY_POLICYMANAGERS_H_
#define BASEPOLICY_POLICYMANAGERS_H_

#include <mutex>
#include <string>
#include <vector>

#include "basepolicy/callmanager.h"
#include "basepolicy/filetransfermanager.h"
#include "basepolicy/policycomponent.h"
#include "basepolicy/statsmanager.h"
#include "basepolicy/subscriptionmanager.h"
#include "basepolicy/uipolicymultimediamanager.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/mediaengine.h"
#include "net/base/sigslot.h"

namespace mox {
namespace policy {

class BasePolicy;

// Refuses, with a log line, an overlay rectangle turned inside out (right
// before left or bottom above top): its size would reach the engine as a
// negative or, in 16-bit arithmetic, some 65,000 pixels. Otherwise sets
// |*width| and |*height| to the differences of the corners.
bool OverlayRectangleSize(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom,
                          int* width, int* height);

// The multimedia settings and the local video of the UI: every operation
// goes to the audio or video engine of the policy's multimedia engine
// (the device choice and the levels are the engines'), and the engines'
// level and device reports go to every UI subscriber. Subscribed to the
// audio engine by the desktop policy; registers with the video engine
// whenever the UI lists its devices or asks for the current one, and drops
// that registration at Shutdown.
//
// UI operations come on the proxies' threads, engine reports on the
// engines' threads; only the subscriber list is locked, and subscribers
// are called outside that lock, so one may subscribe or unsubscribe from
// inside a callback. Without a multimedia engine an operation logs
// "ASSERTION FAILED!: (m_policy->GetMultimediaEngine())" and answers its
// default; without the audio or video engine it answers its default
// silently; what an engine or a subscriber throws is logged.
class MultimediaManagerBase : public UiPolicyMultimediaManager,
                              public PolicyComponent<MultimediaManagerBase, BasePolicy>,
                              public AudioEngineNotifications,
                              public VideoEngineNotifications {
 public:
  void Init() override {}
  void Shutdown() override;

  void sw_SetVideoWindow(NativeHandle window) override;
  void sw_ShowCaptureVideo(bool show) override;
  void sw_SetCaptureVideoBitmapOverlay(NativeHandle window, NativeHandle bitmap, int x, int y,
                                       uint32_t colorKey, int flags, float alpha) override;
  void sw_SetCaptureWindowPosition(float x, float y, float width, float height) override;
  void sw_SetCaptureWindowOpacity(float opacity) override;
  std::vector<std::string> GetAudioCaptureDevices() override;
  std::vector<std::string> GetAudioRenderDevices() override;
  std::vector<std::string> GetVideoCaptureDevices() override;
  std::string GetCurrentVideoCaptureDevice() override;
  void SetAudioCaptureDevice(const std::string& device) override;
  void SetAudioRenderDevice(const std::string& device) override;
  void SetVideoCaptureDevice(const std::string& device) override;
  // The four corners are not used: the video always fills the window.
  void SetCaptureWindow(NativeHandle window, uint16_t left, uint16_t top, uint16_t right,
                        uint16_t bottom) override;
  void SetCaptureWindowPosition(float x, float y, float width, float height) override;
  // The engine gets (window, mask, bitmap, width, height, ...): the second
  // and third handles change places.
  void SetCaptureWindowOverlay(NativeHandle window, NativeHandle bitmap, NativeHandle mask,
                               uint16_t left, uint16_t top, uint16_t right, uint16_t bottom,
                               uint32_t colorKey, int flags, float alpha) override;
  void ShowCaptureVideo(bool) override {}
  void RepaintCaptureVideo() override;
  void GrabCaptureVideoImage(const std::string& first, const std::string& second) override;
  // |subscriber| is not owned; a null one is logged and ignored; a second
  // subscription of the same one changes nothing.
  void Subscribe(UiPolicyMultimediaNotifications* subscriber) override;
  void Unsubscribe(UiPolicyMultimediaNotifications* subscriber) override;
  AudioCodecList GetAudioCodecs() override { return {}; }
  VideoCodecList GetVideoCodecs() override { return {}; }
  void SetAudioCodecPriorities(const AudioCodecList&) override {}
  void SetVideoCodecPriorities(const VideoCodecList&) override {}
  void SetMaxVideoBitrate(int) override {}
  float GetMicLevel() override;
  void SetMicLevel(float level) override;
  float GetSpeakerLevel() override;
  void SetSpeakerLevel(float level) override;

  // mox::AudioEngineNotifications and mox::VideoEngineNotifications: passed
  // to every subscriber.
  void MicGainChanged(float level) override;
  void SpeakerLevelChanged(float level) override;
  void DeviceArrived(const std::string& device) override;
  void DeviceRemoved(const std::string& device) override;

 protected:
  SubscriptionManager<UiPolicyMultimediaNotifications*> subscribers_;
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_POLICYMANAGERS_H_
