// The base policy's four manager components. Until the call, media and
// statistics layers fill them in they hold the least the policy needs of
// them: they are components of the policy (made by CreateComponents,
// initialised and shut down with it); the multimedia and file-transfer
// managers implement the UI interfaces the policy hands to them (devices,
// codecs and the capture window answer empty; the levels and the receive
// folder are kept); the call manager keeps the current call and has its
// two signals. They live on the UI thread; the call manager's signals are
// emitted on the session's notification thread.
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

// Also the audio engine's subscriber, which the desktop policy sets.
class MultimediaManagerBase : public PolicyComponent<MultimediaManagerBase, BasePolicy>,
                              public UiPolicyMultimediaManager,
                              public AudioEngineNotifications {
 public:
  void Init() override {}
  void Shutdown() override {}

  void sw_SetVideoWindow(NativeHandle) override {}
  void sw_ShowCaptureVideo(bool) override {}
  void sw_SetCaptureVideoBitmapOverlay(NativeHandle, NativeHandle, int, int, uint32_t, int,
                                       float) override {}
  void sw_SetCaptureWindowPosition(float, float, float, float) override {}
  void sw_SetCaptureWindowOpacity(float) override {}
  std::vector<std::string> GetAudioCaptureDevices() override { return {}; }
  std::vector<std::string> GetAudioRenderDevices() override { return {}; }
  std::vector<std::string> GetVideoCaptureDevices() override { return {}; }
  std::string GetCurrentVideoCaptureDevice() override { return {}; }
  void SetAudioCaptureDevice(const std::string&) override {}
  void SetAudioRenderDevice(const std::string&) override {}
  void SetVideoCaptureDevice(const std::string&) override {}
  void SetCaptureWindow(NativeHandle, uint16_t, uint16_t, uint16_t, uint16_t) override {}
  void SetCaptureWindowPosition(float, float, float, float) override {}
  void SetCaptureWindowOverlay(NativeHandle, NativeHandle, NativeHandle, uint16_t, uint16_t,
                               uint16_t, uint16_t, uint32_t, int, float) override {}
  void ShowCaptureVideo(bool) override {}
  void RepaintCaptureVideo() override {}
  void GrabCaptureVideoImage(const std::string&, const std::string&) override {}
  void Subscribe(UiPolicyMultimediaNotifications* subscriber) override {
    subscribers_.Subscribe(subscriber);
  }
  void Unsubscribe(UiPolicyMultimediaNotifications* subscriber) override {
    subscribers_.Unsubscribe(subscriber);
  }
  AudioCodecList GetAudioCodecs() override { return {}; }
  VideoCodecList GetVideoCodecs() override { return {}; }
  void SetAudioCodecPriorities(const AudioCodecList&) override {}
  void SetVideoCodecPriorities(const VideoCodecList&) override {}
  void SetMaxVideoBitrate(int) override {}
  float GetMicLevel() override;
  void SetMicLevel(float level) override;
  float GetSpeakerLevel() override;
  void SetSpeakerLevel(float level) override;
  // The audio engine's level reports; not passed on until the multimedia
  // manager is built.
  void MicGainChanged(float) override {}
  void SpeakerLevelChanged(float) override {}

 protected:
  SubscriptionManager<UiPolicyMultimediaNotifications*> subscribers_;

 private:
  std::mutex mutex_;  // Guards the levels.
  float mic_level_ = 0;
  float speaker_level_ = 0;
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
