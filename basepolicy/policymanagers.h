// The base policy's four manager components: components of the policy
// (made by CreateComponents, initialised and shut down with it). The
// multimedia manager forwards the UI's multimedia interface to the media
// engines. Until the call, file and statistics layers fill them in the
// others hold the least the policy needs of them: the file-transfer manager
// implements its UI interface (the receive folder is kept); the call
// manager keeps the current call and has its two signals. They live on the
// UI thread; the call manager's signals are emitted on the session's
// notification thread.
#ifndef BASEPOLICY_POLICYMANAGERS_H_
#define BASEPOLICY_POLICYMANAGERS_H_

#include <mutex>
#include <string>
#include <vector>

#include "basepolicy/policycomponent.h"
#include "basepolicy/subscriptionmanager.h"
#include "basepolicy/uipolicyfiletransfermanager.h"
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

class FileTransferManager : public PolicyComponent<FileTransferManager, BasePolicy>,
                            public UiPolicyFileTransferManager {
 public:
  void Init() override {}
  void Shutdown() override {}

  void Subscribe(UiPolicyFileTransferNotifications* subscriber) override {
    subscribers_.Subscribe(subscriber);
  }
  void Unsubscribe(UiPolicyFileTransferNotifications* subscriber) override {
    subscribers_.Unsubscribe(subscriber);
  }
  std::string GetDefaultTransferFolder() override;
  void SetDefaultTransferFolder(const std::string& folder) override;
  // No transfers are made yet: nothing is offered.
  void ShareFiles(const std::string&, const std::vector<std::string>&) override {}
  // Every id is unknown until transfers are made: logged at level 4.
  void AcceptTransfer(const std::string& xferid, const std::string& folder) override;
  void RejectTransfer(const std::string&) override {}
  void CancelTransfer(const std::string&) override {}
  void PauseTransfer(const std::string&, bool) override {}
  std::string GetTransferRemoteJid(const std::string&) override { return {}; }
  bool IsTransferPaused(const std::string&) override { return false; }
  StartTime GetTransferStartTime(const std::string&) override { return {}; }
  int GetTransferDuration(const std::string&) override { return 0; }
  std::string GetTransferDestination(const std::string&, int) override { return {}; }

 protected:
  SubscriptionManager<UiPolicyFileTransferNotifications*> subscribers_;

 private:
  std::mutex mutex_;  // Guards folder_.
  std::string folder_;
};

// Follows the session's calls itself (from Init to Shutdown) for its two
// signals: a call that is the policy's current one and comes up becomes its
// current call; when that call closes it is let go.
class CallManager : public PolicyComponent<CallManager, BasePolicy>,
                    public CallMgrNotifications,
                    public CallNotifications {
 public:
  void Init() override;
  void Shutdown() override;
  CallPtr GetCurrentCall();
  void SetCurrentCall(const CallPtr& call);

  // mox::CallMgrNotifications and mox::CallNotifications (signalling
  // thread).
  void CallCreated(CallPtr call) override;
  void CallClosed(CallPtr call) override;
  void CallState(CallPtr call, int state) override;

  // Emitted when a call reaches the in-progress state, after it became the
  // current call.
  sigs::signal1<CallPtr, sigs::multi_threaded_local> SignalCallUp;
  // Emitted when the current call closes.
  sigs::signal1<CallPtr, sigs::multi_threaded_local> SignalCurrentCallEnded;

 private:
  std::mutex mutex_;  // Guards current_ and calls_.
  CallPtr current_;
  CallMgrPtr calls_;  // The session's call manager, while followed.
};

class StatsManager : public PolicyComponent<StatsManager, BasePolicy> {
 public:
  void Init() override {}
  void Shutdown() override {}
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_POLICYMANAGERS_H_
