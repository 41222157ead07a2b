// The media engine pair of the loopback mode ("-loopback"): two idle
// engines of the policy's own, so that calls and windows work on a machine
// where the media library's engines are not wanted. Owned by the policy
// through a shared pointer; used on the user-interface thread.
#ifndef BASEPOLICY_LOOPBACKENGINE_H_
#define BASEPOLICY_LOOPBACKENGINE_H_

#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"

namespace mox {

// The idle engines of the loopback mode: no codecs, devices or channels,
// and every start succeeds. Tests derive their recording engines from them.
template <typename Base>
class IdleEngine : public Base {
 public:
  bool Init(const MediaEngine::InitParams*) override { return true; }
  void Terminate() override {}
  MediaChannel* CreateChannel() override { return nullptr; }
  std::vector<Codec> GetCodecs() override { return {}; }
  bool FindCodec(const Codec&) override { return false; }
  int GetCodecPreference(const Codec&) override { return 0; }
  bool IsSendEnabled() override { return false; }
  void SetSendEnabled(bool) override {}
  bool IsReceiveEnabled() override { return false; }
  void SetReceiveEnabled(bool) override {}
  std::string GetCaptureDevice() override { return {}; }
  MediaEngineCapDevRetCode SetCaptureDevice(const std::string&) override { return kCapDevOk; }
  std::vector<std::string> GetAvailableCaptureDevices() override { return {}; }
  MediaChannel* GetChannel(int) override { return nullptr; }
};

class IdleAudioEngine : public IdleEngine<AudioEngine> {
 public:
  bool HasAEC() override { return false; }
  void EnableAEC(bool) override {}
  bool HasAGC() override { return false; }
  void EnableAGC(bool) override {}
  bool HasNS() override { return false; }
  void EnableNS(bool) override {}
  float GetMicLevel() override { return 0; }
  void SetMicLevel(float) override {}
  float GetSpeakerLevel() override { return 0; }
  void SetSpeakerLevel(float) override {}
  std::string GetRenderDevice() override { return {}; }
  void SetRenderDevice(const std::string&) override {}
  std::vector<std::string> GetAvailableRenderDevices() override { return {}; }
  int StartAudioCapture() override { return 0; }
  int StopAudioCapture() override { return 0; }
  int StartAudioPlayback() override { return 0; }
  int StopAudioPlayback() override { return 0; }
  void Subscribe(AudioEngineNotifications*) override {}
  void Unsubscribe(AudioEngineNotifications*) override {}
};

class IdleVideoEngine : public IdleEngine<VideoEngineWithoutWindows> {
 public:
  void RegisterForVideoEngineNotifications(VideoEngineNotifications*) override {}
  void UnregisterFromVideoEngineNotifications() override {}
};

class LoopbackEngine : public MultimediaEngine {
 public:
  LoopbackEngine();
  // The parameter block is not looked at: both engines start with none.
  // False when either fails.
  bool Init(const MultimediaEngineInitParams* params) override;
  // Does nothing: the idle engines hold nothing to stop.
  void Terminate() override {}
  AudioEnginePtr GetAudioEngine() override { return audio_; }
  VideoEnginePtr GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return audio_ != nullptr; }
  bool HasVideoEngine() override { return video_ != nullptr; }

 private:
  AudioEnginePtr audio_;
  VideoEnginePtr video_;
};

}  // namespace mox

#endif  // BASEPOLICY_LOOPBACKENGINE_H_
