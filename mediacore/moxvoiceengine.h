// Mediacore's voice engine, the program's mox::AudioEngine: it keeps the
// microphone and speaker names, owns the audio subsystem that does the
// capture, echo cancellation, playback and levels, and makes the voice
// channel of a call (starting capture and playback first). Made and freed
// by Win32AudioEngine::Create/Destroy; the program calls it from its policy
// threads, one at a time.
#ifndef MEDIACORE_MOXVOICEENGINE_H_
#define MEDIACORE_MOXVOICEENGINE_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/audioclientandendpointhelper.h"
#include "mediacore/mediacoreexport.h"

class CMoxVoiceChannel;
class CWindowsAudioSubsystem;

class MEDIACORE_EXPORT CMoxVoiceEngine : public mox::AudioEngine, public AudioEndpointOwner {
 public:
  explicit CMoxVoiceEngine(mox::MultimediaEngine* engine);
  // Deletes the subsystem; channels still alive forget the engine.
  ~CMoxVoiceEngine() override;
  CMoxVoiceEngine(const CMoxVoiceEngine&) = delete;
  CMoxVoiceEngine& operator=(const CMoxVoiceEngine&) = delete;

  // mox::MediaEngine
  bool Init(const mox::MediaEngine::InitParams* params) override;
  // Deletes the subsystem; a later Init makes a new one.
  void Terminate() override;
  // Starts capture and playback, then makes a channel; null on failure.
  mox::MediaChannel* CreateChannel() override;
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
  std::vector<std::string> GetAvailableCaptureDevices() override;
  // The last channel made; the argument is not looked at.
  mox::MediaChannel* GetChannel(int) override;

  // mox::AudioEngine
  bool HasAEC() override { return false; }
  void EnableAEC(bool) override {}
  bool HasAGC() override { return false; }
  void EnableAGC(bool) override {}
  bool HasNS() override { return false; }
  void EnableNS(bool) override {}
  // Through the device object when there is one, else by the stored name;
  // 0.0 (or nothing done) without a subsystem.
  float GetMicLevel() override;
  void SetMicLevel(float level) override;
  float GetSpeakerLevel() override;
  void SetSpeakerLevel(float level) override;
  std::string GetRenderDevice() override;
  void SetRenderDevice(const std::string& name) override;
  std::vector<std::string> GetAvailableRenderDevices() override;
  // The subsystem's reconfiguration with the stored name; E_FAIL, logged,
  // without a subsystem (before Init or after Terminate).
  int StartAudioCapture() override;
  int StopAudioCapture() override;
  int StartAudioPlayback() override;
  int StopAudioPlayback() override;
  void Subscribe(mox::AudioEngineNotifications* subscriber) override;
  void Unsubscribe(mox::AudioEngineNotifications*) override;

  // The subscriber the mixer's level changes reach, on the change thread.
  mox::AudioEngineNotifications* AudioEngineNotifications() override;
  // The mixers and change thread the next Init's levels use (the
  // machine's ALSA mixers and the shared change thread by default).
  void SetAudioEndpointSystem(const AudioEndpointSystem& system);
  CWindowsAudioSubsystem* WindowsAudioSubsystem();
  // The same, held: the network thread's delivery keeps the subsystem
  // alive against a Terminate on the control thread.
  std::shared_ptr<CWindowsAudioSubsystem> SharedAudioSubsystem();
  mox::MultimediaEngine* GetMoxMMEngine() { return mm_engine_; }
  // A channel going away: no longer the remembered one.
  void ForgetChannel(CMoxVoiceChannel* channel);

 private:
  int Reconfigure(bool capture, bool start, const char* function, const char* line);

  std::mutex mutex_;  // Guards the fields below, not the subsystem's work.
  bool initialized_ = false;
  std::vector<mox::Codec> codecs_;
  std::shared_ptr<CWindowsAudioSubsystem> subsystem_;
  bool send_enabled_ = false;
  bool receive_enabled_ = false;
  std::string capture_;
  std::string render_;
  mox::AudioEngineNotifications* subscriber_ = nullptr;  // Not owned.
  mox::MultimediaEngine* const mm_engine_;               // Not owned.
  CMoxVoiceChannel* channel_ = nullptr;                  // Not owned.
  std::set<CMoxVoiceChannel*> channels_;                 // Live, not owned.
  std::unique_ptr<AudioEndpointSystem> endpoint_system_;  // Null: ALSA's.
};

#endif  // MEDIACORE_MOXVOICEENGINE_H_
