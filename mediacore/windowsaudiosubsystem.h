// The audio hardware layer under the voice engine. CWindowsAudioSubsystem
// owns the call's Speex codec state, the echo-cancelling full-duplex pair,
// the capture device object (CWindowsAudioSource) and the playback device
// object (CWindowsAudioSink); every change of the capture or the playback
// device tears both down and builds them again. The device objects make
// their sample processors when the voice channel attaches and start and
// stop them with the devices.
//
// The microphone is captured through the echo-cancelled capture
// (CVistaAECCapture) with the subsystem's one echo canceller, which the
// sink's playback feeds with every frame it plays.
//
// Threads: everything here runs on the engine's control thread, except
// WithSinkLocked, which the network thread uses to reach the incoming
// processor, and the echo-cancelled capture's passes. The source and sink,
// and both processors, are published and withdrawn under the devices lock
// that they hold, so that neither a packet nor a captured frame meets a
// device being torn down.
#ifndef MEDIACORE_WINDOWSAUDIOSUBSYSTEM_H_
#define MEDIACORE_WINDOWSAUDIOSUBSYSTEM_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "libmoxxmpp/codec.h"
#include "libmoxxmpp/mediaengine.h"
#include "mediacore/audiolevels.h"
#include "mediacore/audioprocessorqueues.h"
#include "mediacore/hresult.h"
#include "mediacore/incomingsampleprocessor.h"
#include "mediacore/outgoingsampleprocessor.h"
#include "mediacore/speexcodec.h"
#include "mediacore/vistaaeccapture.h"

class EchoCanceller;
class CDirectSoundPlayback;
class CMoxVoiceChannel;
class CMoxVoiceEngine;
class CWindowsAudioSubsystem;

// What a device object is opened with.
struct AudioOpenParams {
  std::string name;
  CWindowsAudioSubsystem* subsystem = nullptr;
  mox::Codec codec;
};

// Run, Pause and Stop of the device, and its level.
class IAudioDeviceControl {
 public:
  virtual ~IAudioDeviceControl() = default;
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetLevel(float level) = 0;
  virtual float GetLevel() = 0;
};

// What the source and the sink share: the attached channel, the name, the
// codec and the level, and the network side's order of operations.
class CWindowsAudioDevice : public AudioDeviceOwner, public IAudioDeviceControl {
 public:
  CWindowsAudioDevice(AudioDirection direction, CWindowsAudioSubsystem* subsystem);
  ~CWindowsAudioDevice() override;

  IAudioDeviceControl* GetDeviceControl() { return this; }
  CMoxVoiceChannel* GetAttachedChannel() { return channel_.load(std::memory_order_acquire); }
  void SetAttachedChannel(CMoxVoiceChannel* channel) { channel_.store(channel, std::memory_order_release); }
  CWindowsAudioSubsystem* GetSubsystem() { return subsystem_; }
  const std::string& name() const { return name_; }

  // The network side. AttachChannel makes the processor (and fills its
  // pool) when there is none; StartStreaming and StopStreaming fail
  // (E_FAIL) before it; DetachChannel stops the device and destroys it.
  virtual HRESULT AttachChannel(CMoxVoiceChannel* channel) = 0;
  virtual HRESULT StartStreaming() = 0;
  virtual HRESULT StopStreaming() = 0;
  virtual HRESULT DetachChannel() = 0;

  HRESULT Pause() override { return S_OK; }
  HRESULT SetLevel(float level) override;
  float GetLevel() override;

 protected:
  void TakeParams(const AudioOpenParams& params);

  const AudioDirection direction_;
  CWindowsAudioSubsystem* subsystem_;  // Not owned.
  std::atomic<CMoxVoiceChannel*> channel_{nullptr};
  std::string name_;
  mox::Codec codec_;
};

class CWindowsAudioSource : public CWindowsAudioDevice, public IOutgoingAudioDevice, public AecCaptureEnd {
 public:
  explicit CWindowsAudioSource(CWindowsAudioSubsystem* subsystem);
  ~CWindowsAudioSource() override;

  // Opens the capture through the echo-cancelled capture, with the
  // subsystem's sink and echo canceller; the set-up's result.
  HRESULT Initialize(const AudioOpenParams& params);
  COutgoingSampleProcessor* GetOutgoingProcessor() { return processor_.get(); }
  CMoxVoiceChannel* GetAttachedChannel() override { return CWindowsAudioDevice::GetAttachedChannel(); }
  CVistaAECCapture* aec_capture() { return aec_.get(); }

  HRESULT AttachChannel(CMoxVoiceChannel* channel) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT DetachChannel() override;
  // S_FALSE: the echo-cancelled capture runs by itself.
  HRESULT Run() override;
  HRESULT Stop() override;

  // AudioDeviceOwner, asked on the capture thread.
  AudioProcessorQueues* GetOutgoingSampleProcessor() override;
  AudioProcessorQueues* GetIncomingSampleProcessor() override;
  // AecCaptureEnd, asked under the devices lock.
  AudioProcessorQueues* AecQueues(bool* running) override;

 private:
  std::unique_ptr<CVistaAECCapture> aec_;
  std::unique_ptr<COutgoingSampleProcessor> processor_;
  std::atomic<AudioProcessorQueues*> queues_{nullptr};
};

class CWindowsAudioSink : public CWindowsAudioDevice, public AecCaptureEnd {
 public:
  // The pause between the playback's start and the processor's.
  static constexpr uint32_t kStartPauseMs = 250;

  explicit CWindowsAudioSink(CWindowsAudioSubsystem* subsystem);
  ~CWindowsAudioSink() override;

  // Opens the playback: the pair's when there is one, else a device of its
  // own. On failure the playback goes again.
  HRESULT OpenPlayback(const AudioOpenParams& params);
  CIncomingSampleProcessor* GetIncomingProcessor() { return processor_.get(); }
  CDirectSoundPlayback* playback() { return playback_.get(); }
  // E_FAIL without a playback.
  HRESULT WakePlayback();

  HRESULT AttachChannel(CMoxVoiceChannel* channel) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT DetachChannel() override;
  // E_FAIL without a playback device.
  HRESULT Run() override;
  HRESULT Stop() override;

  // AudioDeviceOwner, asked on the playback thread.
  AudioProcessorQueues* GetIncomingSampleProcessor() override;
  // AecCaptureEnd, asked under the devices lock.
  AudioProcessorQueues* AecQueues(bool* running) override;

 private:
  std::unique_ptr<CDirectSoundPlayback> playback_;
  std::unique_ptr<CIncomingSampleProcessor> processor_;
  std::atomic<AudioProcessorQueues*> queues_{nullptr};
};

class CWindowsAudioSubsystem {
 public:
  // |window| is kept for the engine's start record; |engine| (not owned)
  // may be null. |levels| defaults to the machine's mixers, whose changes
  // reach the engine's subscriber.
  CWindowsAudioSubsystem(mox::WindowHandle window, CMoxVoiceEngine* engine,
                         std::unique_ptr<IAudioEndpointLevels> levels = nullptr);
  virtual ~CWindowsAudioSubsystem();
  CWindowsAudioSubsystem(const CWindowsAudioSubsystem&) = delete;
  CWindowsAudioSubsystem& operator=(const CWindowsAudioSubsystem&) = delete;

  // Both tear down the source and the sink; with |start| they build them
  // again with the new name and the other one stored, and keep the new
  // name when its device opened. The capture open's result (S_OK when not
  // started).
  virtual HRESULT ReconfigurePlayback(bool start, std::string renderName);
  virtual HRESULT ReconfigureCapture(bool start, std::string captureName);

  // Tears the devices down, with the capture and playback devices they hold.
  void DeinitializeAudioHAL();

  CWindowsAudioSink* GetSink() { return sink_.get(); }
  CWindowsAudioSource* GetSource() { return source_.get(); }
  // Runs |work| with the current sink (may be null) under the devices lock.
  template <typename Work>
  void WithSinkLocked(Work&& work) {
    std::lock_guard<std::mutex> guard(devices_lock_);
    work(sink_.get());
  }
  std::mutex& devices_lock() { return devices_lock_; }

  SpeexCodecState* CodecState() { return codec_ready_ ? &codec_ : nullptr; }
  // The one echo canceller of capture and playback; lives with the subsystem.
  EchoCanceller* echo_canceller() { return canceller_.get(); }
  CMoxVoiceEngine* engine() { return engine_; }
  IAudioEndpointLevels* levels() { return levels_.get(); }
  const std::string& capture_device_name() const { return capture_name_; }
  const std::string& render_device_name() const { return render_name_; }

  // The level by device name, when there is no device object.
  float GetMicLevel(const std::string& name);
  void SetMicLevel(const std::string& name, float level);
  float GetSpeakerLevel(const std::string& name);
  void SetSpeakerLevel(const std::string& name, float level);

 private:
  HRESULT Reconfigure(bool start, bool capture, const std::string& name);
  void TearDown();

  mox::WindowHandle window_;
  CMoxVoiceEngine* engine_;  // Not owned.
  std::unique_ptr<IAudioEndpointLevels> levels_;
  SpeexCodecState codec_;
  bool codec_ready_ = false;
  std::string capture_name_;
  std::string render_name_;
  std::unique_ptr<EchoCanceller> canceller_;
  std::mutex devices_lock_;  // Publishes sink_, source_ and the sink's processor.
  std::unique_ptr<CWindowsAudioSink> sink_;
  std::unique_ptr<CWindowsAudioSource> source_;
};

#endif  // MEDIACORE_WINDOWSAUDIOSUBSYSTEM_H_
