/*
 * Opens, streams and tears down the call's playback and capture. Reconfigure drops both devices,
 * builds the sink first and then the source, whose echo-cancelled capture is given that sink. On
 * either device AttachChannel makes a sample processor, StartStreaming and StopStreaming set its
 * state, and DetachChannel destroys it. Other threads reach a processor's queues through the
 * atomic queues_ or under the devices lock, so queues_ and processor_ change together under that
 * lock. The one Speex codec state is lent to the processors and outlives them.
 */
#include "mediacore/windowsaudiosubsystem.h"

#include <cmath>

#include "mediacore/directsoundplayback.h"
#include "mediacore/echocanceller.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/mixerlevels.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/sehguard.h"

#define SUBLOG(level) MEDIACORE_LOG("WindowsAudioSubsystem", (level))

namespace {

// Used by the device constructor too, so a device has a format, and with it a pool buffer size,
// before it is opened.
mox::Codec VoiceCodec() {
  mox::Codec codec;
  codec.id = 99;
  codec.name = "Speex";
  codec.clockrate = 16000;
  codec.bitrate = 22000;
  codec.channels = 1;
  codec.preference = 0;
  return codec;
}

}  // namespace

// ---- the device objects' common part

CWindowsAudioDevice::CWindowsAudioDevice(AudioDirection direction, CWindowsAudioSubsystem* subsystem)
    : direction_(direction), subsystem_(subsystem), codec_(VoiceCodec()) {}

CWindowsAudioDevice::~CWindowsAudioDevice() = default;

void CWindowsAudioDevice::TakeParams(const AudioOpenParams& params) {
  name_ = params.name;
  if (params.subsystem) subsystem_ = params.subsystem;
  codec_ = params.codec;
}

HRESULT CWindowsAudioDevice::SetLevel(float level) {
  IAudioEndpointLevels* levels = subsystem_ ? subsystem_->levels() : nullptr;
  return levels && levels->SetLevel(direction_, name_, level) ? S_OK : E_FAIL;
}

float CWindowsAudioDevice::GetLevel() {
  IAudioEndpointLevels* levels = subsystem_ ? subsystem_->levels() : nullptr;
  float level = 0.0f;
  return levels && levels->GetLevel(direction_, name_, &level) ? level : 0.0f;
}

// ---- CWindowsAudioSource

CWindowsAudioSource::CWindowsAudioSource(CWindowsAudioSubsystem* subsystem)
    : CWindowsAudioDevice(AudioDirection::kCapture, subsystem) {}

CWindowsAudioSource::~CWindowsAudioSource() {
  RunGuarded("WindowsAudioSubsystem", __LINE__, "CWindowsAudioSource::~CWindowsAudioSource", [this] {
    // The capture's passes end before the processor goes.
    aec_.reset();
    DetachChannel();
  });
  name_.clear();
}

HRESULT CWindowsAudioSource::Initialize(const AudioOpenParams& params) {
  TakeParams(params);
  if (!subsystem_) return E_FAIL;
  // The old capture is destroyed before the new one is made; the reset below alone would build the
  // new one while the old still existed.
  aec_.reset();
  aec_.reset(new CVistaAECCapture(this, subsystem_->GetSink(), subsystem_->echo_canceller(),
                                  &subsystem_->devices_lock()));
  const CWindowsAudioSink* sink = subsystem_->GetSink();
  // Without a sink the playback name is empty. On failure the capture is dropped, but a channel
  // can still be attached to the source.
  const HRESULT hr = aec_->Setup(AudioDeviceToOpen(AudioDirection::kCapture, name_),
                                 AudioDeviceToOpen(AudioDirection::kPlayback, sink ? sink->name() : ""));
  if (FAILED(hr)) aec_.reset();
  return hr;
}

HRESULT CWindowsAudioSource::AttachChannel(CMoxVoiceChannel* channel) {
  SetAttachedChannel(channel);
  if (!processor_) {
    std::unique_ptr<COutgoingSampleProcessor> made(new COutgoingSampleProcessor(this));
    // The size passed is 1 * 16000 / 50 * 4 = 1280, from the 320 samples in a fiftieth of a
    // second. The pool is filled before the lock is taken, so that other threads wait only while
    // the pointers are set.
    made->FillPool(COutgoingSampleProcessor::kPoolNodes,
                   static_cast<uint32_t>(codec_.channels * codec_.clockrate / 50 * 4));
    std::lock_guard<std::mutex> guard(subsystem_->devices_lock());
    processor_ = std::move(made);
    queues_.store(processor_->queues(), std::memory_order_release);
  }
  return S_OK;
}

HRESULT CWindowsAudioSource::StartStreaming() {
  if (!processor_) return E_FAIL;
  processor_->SetState(ISampleProcessor::kRunning);
  processor_->SetCodecState(subsystem_ ? subsystem_->CodecState() : nullptr);
  // Run gives S_FALSE, which SUCCEEDED counts as success, so callers must not compare the result
  // with S_OK.
  return Run();
}

HRESULT CWindowsAudioSource::StopStreaming() {
  if (!processor_) return E_FAIL;
  // This is what ends the sending: Stop leaves the capture alone, and AecQueues now reports that
  // the processor is not running.
  processor_->SetState(ISampleProcessor::kStopped);
  return Stop();
}

HRESULT CWindowsAudioSource::DetachChannel() {
  SetAttachedChannel(nullptr);
  if (processor_) {
    // The capture's passes hand frames to the processor's queues under the
    // devices lock: the processor is withdrawn under it.
    std::unique_ptr<COutgoingSampleProcessor> gone;
    {
      std::lock_guard<std::mutex> guard(subsystem_->devices_lock());
      queues_.store(nullptr, std::memory_order_release);
      // Moved out so that stopping and destroying it happen after the lock is released; it is
      // destroyed at the end of the outer block.
      gone = std::move(processor_);
    }
    gone->SetState(ISampleProcessor::kStopped);
  }
  return S_OK;
}

HRESULT CWindowsAudioSource::Run() {
  GetLevel();
  return S_FALSE;
}

HRESULT CWindowsAudioSource::Stop() { return S_FALSE; }

// Reads processor_ itself, so the caller must hold the devices lock. A stopped processor still
// gives its queues, with |running| false.
AudioProcessorQueues* CWindowsAudioSource::AecQueues(bool* running) {
  *running = processor_ && processor_->GetState() == ISampleProcessor::kRunning;
  return processor_ ? processor_->queues() : nullptr;
}

AudioProcessorQueues* CWindowsAudioSource::GetOutgoingSampleProcessor() {
  // Takes no lock: the atomic copy is read because processor_ may be moved on the control thread
  // at the same moment.
  return queues_.load(std::memory_order_acquire);
}

AudioProcessorQueues* CWindowsAudioSource::GetIncomingSampleProcessor() {
  CWindowsAudioSink* sink = subsystem_ ? subsystem_->GetSink() : nullptr;
  return sink ? sink->GetIncomingSampleProcessor() : nullptr;
}

// ---- CWindowsAudioSink

CWindowsAudioSink::CWindowsAudioSink(CWindowsAudioSubsystem* subsystem)
    : CWindowsAudioDevice(AudioDirection::kPlayback, subsystem) {}

CWindowsAudioSink::~CWindowsAudioSink() {
  RunGuarded("WindowsAudioSubsystem", __LINE__, "CWindowsAudioSink::~CWindowsAudioSink", [this] {
    playback_.reset();
    DetachChannel();
  });
  name_.clear();
}

HRESULT CWindowsAudioSink::OpenPlayback(const AudioOpenParams& params) {
  TakeParams(params);
  // An existing playback object is opened again rather than replaced. After a failure there is
  // none, and Run, Stop and WakePlayback answer E_FAIL.
  if (!playback_) playback_.reset(new CDirectSoundPlayback(this));
  const HRESULT hr = playback_->CreatePlaybackDevice(AudioDeviceToOpen(AudioDirection::kPlayback, name_));
  if (FAILED(hr)) {
    playback_.reset();
  } else {
    // What it plays is the echo the capture cancels.
    playback_->SetEchoCanceller(subsystem_ ? subsystem_->echo_canceller() : nullptr);
  }
  return hr;
}

HRESULT CWindowsAudioSink::WakePlayback() { return playback_ ? playback_->NotifyDataAvailable() : E_FAIL; }

HRESULT CWindowsAudioSink::AttachChannel(CMoxVoiceChannel* channel) {
  SetAttachedChannel(channel);
  if (!processor_) {
    std::unique_ptr<CIncomingSampleProcessor> made(new CIncomingSampleProcessor(this));
    made->FillPool(CIncomingSampleProcessor::kPoolNodes,
                   static_cast<uint32_t>(codec_.channels * codec_.clockrate / 50 * 4));
    std::lock_guard<std::mutex> guard(subsystem_->devices_lock());
    processor_ = std::move(made);
    queues_.store(processor_->queues(), std::memory_order_release);
  }
  return S_OK;
}

HRESULT CWindowsAudioSink::StartStreaming() {
  if (!processor_) return E_FAIL;
  // A failed Run does not end the start: the pause and the processor's change to running still
  // follow, and the caller gets Run's result. The pause blocks the calling thread for 250 ms.
  const HRESULT hr = Run();
  // The playback begins before the processor feeds it.
  PlatformThreadManager::Sleep(kStartPauseMs);
  processor_->SetState(ISampleProcessor::kRunning);
  processor_->SetCodecState(subsystem_ ? subsystem_->CodecState() : nullptr);
  return hr;
}

HRESULT CWindowsAudioSink::StopStreaming() {
  if (!processor_) return E_FAIL;
  const HRESULT hr = Stop();
  processor_->SetState(ISampleProcessor::kStopped);
  return hr;
}

HRESULT CWindowsAudioSink::DetachChannel() {
  SetAttachedChannel(nullptr);
  if (processor_) {
    // The playback thread reads the processor's ring: it stops before it goes.
    if (playback_ && playback_->playing()) playback_->Stop();
    std::unique_ptr<CIncomingSampleProcessor> gone;
    {
      std::lock_guard<std::mutex> guard(subsystem_->devices_lock());
      queues_.store(nullptr, std::memory_order_release);
      gone = std::move(processor_);
    }
    gone->SetState(ISampleProcessor::kStopped);
  }
  return S_OK;
}

HRESULT CWindowsAudioSink::Run() {
  if (!playback_) return E_FAIL;
  const HRESULT hr = playback_->Start();
  GetLevel();
  return hr;
}

HRESULT CWindowsAudioSink::Stop() { return playback_ ? playback_->Stop() : E_FAIL; }

AudioProcessorQueues* CWindowsAudioSink::GetIncomingSampleProcessor() {
  return queues_.load(std::memory_order_acquire);
}

AudioProcessorQueues* CWindowsAudioSink::AecQueues(bool* running) {
  *running = processor_ && processor_->GetState() == ISampleProcessor::kRunning;
  return processor_ ? processor_->queues() : nullptr;
}

// ---- CWindowsAudioSubsystem

CWindowsAudioSubsystem::CWindowsAudioSubsystem(mox::WindowHandle window, CMoxVoiceEngine* engine,
                                               std::unique_ptr<IAudioEndpointLevels> levels)
    : window_(window),
      engine_(engine),
      levels_(levels ? std::move(levels) : std::make_unique<MixerAudioLevels>(AudioEndpointSystem::Alsa(), engine)),
      canceller_(new EchoCanceller) {
  // On failure CodecState returns null, which StartStreaming passes on to the processors, and the
  // destructor skips the release.
  codec_ready_ = SpeexCodecStateInit(&codec_);
  if (!codec_ready_) SUBLOG(4) << "The voice codec could not be set up: no voice will be sent or played";
}

CWindowsAudioSubsystem::~CWindowsAudioSubsystem() {
  RunGuarded("WindowsAudioSubsystem", __LINE__, "CWindowsAudioSubsystem::~CWindowsAudioSubsystem", [this] {
    TearDown();
  });
  // Released after the devices, because their processors were given a pointer to it.
  if (codec_ready_) SpeexCodecStateRelease(&codec_);
}

// The devices are moved out under the lock, so WithSinkLocked then finds no sink. Their
// destructors run after it is released because DetachChannel takes the same lock, and a std::mutex
// locked twice on one thread can hang.
void CWindowsAudioSubsystem::TearDown() {
  std::unique_ptr<CWindowsAudioSource> source;
  std::unique_ptr<CWindowsAudioSink> sink;
  {
    std::lock_guard<std::mutex> guard(devices_lock_);
    source = std::move(source_);
    sink = std::move(sink_);
  }
  // Withdrawn first, then stopped and destroyed: the source before the sink.
  if (source) source->Stop();
  // The capture was made with a pointer to the sink, so the source must be gone before the sink
  // is.
  source.reset();
  if (sink) sink->Stop();
  sink.reset();
}

void CWindowsAudioSubsystem::DeinitializeAudioHAL() {
  // The stored device names stay, so a later reconfiguration can open the same devices.
  RunGuarded("WindowsAudioSubsystem", __LINE__, "CWindowsAudioSubsystem::DeinitializeAudioHAL", [this] { TearDown(); });
}

HRESULT CWindowsAudioSubsystem::ReconfigurePlayback(bool start, std::string renderName) {
  return Reconfigure(start, false, renderName);
}

HRESULT CWindowsAudioSubsystem::ReconfigureCapture(bool start, std::string captureName) {
  return Reconfigure(start, true, captureName);
}

// Both devices are rebuilt even if one name changes. With "spk" stored for playback,
// ReconfigureCapture(true, "mic2") opens the sink on "spk" and the source on "mic2". A name is
// stored only after its device opened, so a failed choice is not used at the next change of the
// other device.
HRESULT CWindowsAudioSubsystem::Reconfigure(bool start, bool capture, const std::string& name) {
  TearDown();
  if (!start) return S_OK;
  const std::string captureName = capture ? name : capture_name_;
  const std::string renderName = capture ? render_name_ : name;
  std::unique_ptr<CWindowsAudioSink> sink(new CWindowsAudioSink(this));
  AudioOpenParams params;
  params.subsystem = this;
  params.codec = VoiceCodec();
  params.name = renderName;
  const HRESULT opened = sink->OpenPlayback(params);
  if (!capture && SUCCEEDED(opened)) render_name_ = renderName;
  {
    // Published first: the capture is made with it.
    std::lock_guard<std::mutex> guard(devices_lock_);
    sink_ = std::move(sink);
  }

  std::unique_ptr<CWindowsAudioSource> source(new CWindowsAudioSource(this));
  params.name = captureName;
  // Opened without the devices lock, so that the network thread does not wait in WithSinkLocked
  // while a device opens.
  const HRESULT result = source->Initialize(params);
  if (capture && SUCCEEDED(result)) capture_name_ = captureName;
  if (FAILED(result)) SUBLOG(4) << "The capture device \"" << captureName << "\" did not open: " << result;

  std::lock_guard<std::mutex> guard(devices_lock_);
  // Published even after a failed open, so the returned result, not the presence of a source,
  // tells whether the capture opened.
  source_ = std::move(source);
  return result;
}

float CWindowsAudioSubsystem::GetMicLevel(const std::string& name) {
  float level = 0.0f;
  // Goes by the given name and needs no open device; 0 also stands for a failed lookup.
  return levels_->GetLevel(AudioDirection::kCapture, name, &level) ? level : 0.0f;
}

void CWindowsAudioSubsystem::SetMicLevel(const std::string& name, float level) {
  levels_->SetLevel(AudioDirection::kCapture, name, level);
}

float CWindowsAudioSubsystem::GetSpeakerLevel(const std::string& name) {
  float level = 0.0f;
  return levels_->GetLevel(AudioDirection::kPlayback, name, &level) ? level : 0.0f;
}

void CWindowsAudioSubsystem::SetSpeakerLevel(const std::string& name, float level) {
  // Unlike the device's SetLevel, this reports no failure to the caller.
  levels_->SetLevel(AudioDirection::kPlayback, name, level);
}
