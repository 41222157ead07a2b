// Mediacore's voice engine, the program's mox::AudioEngine, as a stand-in
// until the voice path is built here: it records the devices and the
// subscriber it is given, has one codec after Init, makes no channels, and
// answers every other operation as a no-op. Made and freed by
// Win32AudioEngine::Create/Destroy; the program calls it from its policy
// threads.
#ifndef MEDIACORE_MOXVOICEENGINE_H_
#define MEDIACORE_MOXVOICEENGINE_H_

#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/mediacoreexport.h"

class MEDIACORE_EXPORT CMoxVoiceEngine : public mox::AudioEngine {
 public:
  explicit CMoxVoiceEngine(mox::MultimediaEngine* engine) : mm_engine_(engine) {}

  // mox::MediaEngine
  bool Init(const mox::MediaEngine::InitParams* params) override;
  void Terminate() override;
  mox::MediaChannel* CreateChannel() override { return nullptr; }
  std::vector<mox::Codec> GetCodecs() override;
  bool FindCodec(const mox::Codec&) override { return true; }
  int GetCodecPreference(const mox::Codec&) override { return 0; }
  bool IsSendEnabled() override;
  void SetSendEnabled(bool enabled) override;
  bool IsReceiveEnabled() override;
  void SetReceiveEnabled(bool enabled) override;
  std::string GetCaptureDevice() override;
  // Stores the name and answers 0: nothing is opened.
  mox::MediaEngineCapDevRetCode SetCaptureDevice(const std::string& name) override;
  std::vector<std::string> GetAvailableCaptureDevices() override { return {}; }
  mox::MediaChannel* GetChannel(int) override { return nullptr; }

  // mox::AudioEngine
  bool HasAEC() override { return false; }
  void EnableAEC(bool) override {}
  bool HasAGC() override { return false; }
  void EnableAGC(bool) override {}
  bool HasNS() override { return false; }
  void EnableNS(bool) override {}
  float GetMicLevel() override { return 0.0f; }
  void SetMicLevel(float) override {}
  float GetSpeakerLevel() override { return 0.0f; }
  void SetSpeakerLevel(float) override {}
  std::string GetRenderDevice() override;
  void SetRenderDevice(const std::string& name) override;
  std::vector<std::string> GetAvailableRenderDevices() override { return {}; }
  int StartAudioCapture() override { return 0; }
  int StopAudioCapture() override { return 0; }
  int StartAudioPlayback() override { return 0; }
  int StopAudioPlayback() override { return 0; }
  void Subscribe(mox::AudioEngineNotifications* subscriber) override;
  void Unsubscribe(mox::AudioEngineNotifications*) override;

  mox::AudioEngineNotifications* AudioEngineNotifications();
  mox::MultimediaEngine* GetMoxMMEngine() { return mm_engine_; }

 private:
  std::mutex mutex_;  // Guards the fields below.
  bool initialized_ = false;
  bool send_enabled_ = false;
  bool receive_enabled_ = false;
  std::vector<mox::Codec> codecs_;
  std::string capture_;
  std::string render_;
  mox::AudioEngineNotifications* subscriber_ = nullptr;  // Not owned.
  mox::MultimediaEngine* const mm_engine_;               // Not owned.
};

#endif  // MEDIACORE_MOXVOICEENGINE_H_
