/*
 * Keeps the chosen device names, one subscriber and the live voice channels, and passes start,
 * stop and level requests on to a shared audio subsystem. Init builds that subsystem; without it
 * starts and stops answer E_FAIL. CreateChannel starts both directions, then makes a channel and
 * tracks it until it is forgotten or the engine dies. The start, stop and level methods copy what
 * they need under mutex_ and release it before they call the subsystem.
 */
#include "mediacore/moxvoiceengine.h"

#include "mediacore/audiodevices.h"
#include "mediacore/hresult.h"
#include "mediacore/mixerlevels.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/moxvoicechannel.h"
#include "mediacore/sehguard.h"
#include "mediacore/win32engines.h"
#include "mediacore/windowsaudiosubsystem.h"

namespace {
const char kSource[] = "MoxVoiceEngine";
}  // namespace

CMoxVoiceEngine::CMoxVoiceEngine(mox::MultimediaEngine* engine) : mm_engine_(engine) {}

CMoxVoiceEngine::~CMoxVoiceEngine() {
  // The set is swapped out so that ForgetEngine runs with mutex_ free: the mutex is not recursive,
  // and a channel that answered with ForgetChannel would block on it.
  std::set<CMoxVoiceChannel*> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    channels.swap(channels_);
    channel_ = nullptr;
  }
  for (CMoxVoiceChannel* channel : channels) channel->ForgetEngine();
  RunGuarded(kSource, __LINE__, "CMoxVoiceEngine::~CMoxVoiceEngine", [this] { subsystem_.reset(); });
}

// A repeated call keeps the subsystem it finds and resets the codec list, so the list does not
// grow. The subsystem and its levels are constructed with mutex_ held, so their constructors must
// not call the engine's locking methods on this thread.
bool CMoxVoiceEngine::Init(const mox::MediaEngine::InitParams* params) {
  mox::Codec speex;
  // The send side writes the same number into its packets as the payload type (0x63 is 99), so the
  // two must change together.
  speex.id = 99;
  speex.name = "speex";
  speex.clockrate = 16000;
  speex.bitrate = 22000;
  speex.channels = 1;
  speex.preference = 1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!subsystem_) {
    const Win32AudioEngine::InitParams* own = dynamic_cast<const Win32AudioEngine::InitParams*>(params);
    subsystem_.reset(new CWindowsAudioSubsystem(
        own ? own->window : nullptr, this,
        std::make_unique<MixerAudioLevels>(endpoint_system_ ? *endpoint_system_ : AudioEndpointSystem::Alsa(),
                                           this)));
  }
  codecs_.assign(1, speex);
  initialized_ = true;
  return true;
}

void CMoxVoiceEngine::Terminate() {
  // Takes the pointer under the lock and drops it after the lock is released, so the teardown can
  // call the engine's getters. A thread still holding a copy from SharedAudioSubsystem puts the
  // deletion off until it lets go.
  std::shared_ptr<CWindowsAudioSubsystem> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone = std::move(subsystem_);
    initialized_ = false;
  }
  gone.reset();
}

mox::MediaChannel* CMoxVoiceEngine::CreateChannel() {
  CMoxVoiceChannel* made = nullptr;
  RunGuarded(kSource, __LINE__, "CMoxVoiceEngine::CreateChannel", [&] {
    // Both starts lock mutex_ themselves, so the lock below may be taken only after them. Their
    // results are not looked at: an E_FAIL does not keep the channel from being made.
    StartAudioCapture();
    StartAudioPlayback();
    made = new CMoxVoiceChannel(this);
    std::lock_guard<std::mutex> lock(mutex_);
    channel_ = made;
    channels_.insert(made);
  });
  return made;
}

void CMoxVoiceEngine::ForgetChannel(CMoxVoiceChannel* channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  channels_.erase(channel);
  // An earlier channel that still lives does not take the place: after making A and then B,
  // forgetting B leaves GetChannel with null.
  if (channel_ == channel) channel_ = nullptr;
}

mox::MediaChannel* CMoxVoiceEngine::GetChannel(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_;
}

std::vector<mox::Codec> CMoxVoiceEngine::GetCodecs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codecs_;
}

bool CMoxVoiceEngine::IsSendEnabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return send_enabled_;
}

void CMoxVoiceEngine::SetSendEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Changes the flag alone; it neither starts nor stops capture.
  send_enabled_ = enabled;
}

bool CMoxVoiceEngine::IsReceiveEnabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return receive_enabled_;
}

void CMoxVoiceEngine::SetReceiveEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  receive_enabled_ = enabled;
}

std::string CMoxVoiceEngine::GetCaptureDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capture_;
}

mox::MediaEngineCapDevRetCode CMoxVoiceEngine::SetCaptureDevice(const std::string& name) {
  MEDIACORE_LOG(kSource, 2) << "AUDCAP: CMoxVoiceEngine::SetCaptureDevice(" << name << ")";
  std::lock_guard<std::mutex> lock(mutex_);
  // A running capture is not touched: the name is read by the next start or stop, and by the level
  // calls when there is no source.
  capture_ = name;
  return mox::kCapDevOk;
}

std::vector<std::string> CMoxVoiceEngine::GetAvailableCaptureDevices() { return GetCaptureDeviceNames(); }

std::vector<std::string> CMoxVoiceEngine::GetAvailableRenderDevices() { return GetPlaybackDeviceNames(); }

std::string CMoxVoiceEngine::GetRenderDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  return render_;
}

void CMoxVoiceEngine::SetRenderDevice(const std::string& name) {
  MEDIACORE_LOG(kSource, 2) << "AUDRENDER: CMoxVoiceEngine::SetRenderDevice(" << name << ")";
  std::lock_guard<std::mutex> lock(mutex_);
  render_ = name;
}

CWindowsAudioSubsystem* CMoxVoiceEngine::WindowsAudioSubsystem() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A bare pointer that does not keep the subsystem alive, so it must not be used across a
  // Terminate.
  return subsystem_.get();
}

std::shared_ptr<CWindowsAudioSubsystem> CMoxVoiceEngine::SharedAudioSubsystem() {
  std::lock_guard<std::mutex> lock(mutex_);
  return subsystem_;
}

// |line| is the log text up to its open bracket: with the stored name mic1 a capture start logs
// AUDCAP: CMoxVoiceEngine::StartCaptureDevice(mic1). The subsystem's work runs with mutex_ free,
// so slow device work does not block the getters.
int CMoxVoiceEngine::Reconfigure(bool capture, bool start, const char* function, const char* line) {
  CWindowsAudioSubsystem* subsystem = WindowsAudioSubsystem();
  const std::string name = capture ? GetCaptureDevice() : GetRenderDevice();
  MEDIACORE_LOG(kSource, 2) << line << name << ")";
  if (!subsystem) {
    MEDIACORE_LOG(kSource, 4) << function << " without an audio subsystem (Init first)";
    return E_FAIL;
  }
  return capture ? subsystem->ReconfigureCapture(start, name) : subsystem->ReconfigurePlayback(start, name);
}

int CMoxVoiceEngine::StartAudioCapture() {
  return Reconfigure(true, true, "CMoxVoiceEngine::StartAudioCapture", "AUDCAP: CMoxVoiceEngine::StartCaptureDevice(");
}

int CMoxVoiceEngine::StopAudioCapture() {
  return Reconfigure(true, false, "CMoxVoiceEngine::StopAudioCapture", "AUDCAP: CMoxVoiceEngine::StopCaptureDevice(");
}

int CMoxVoiceEngine::StartAudioPlayback() {
  return Reconfigure(false, true, "CMoxVoiceEngine::StartAudioPlayback",
                     "AUDRENDER: CMoxVoiceEngine::StartRenderDevice(");
}

int CMoxVoiceEngine::StopAudioPlayback() {
  return Reconfigure(false, false, "CMoxVoiceEngine::StopAudioPlayback",
                     "AUDRENDER: CMoxVoiceEngine::StopRenderDevice(");
}

float CMoxVoiceEngine::GetMicLevel() {
  CWindowsAudioSubsystem* subsystem = WindowsAudioSubsystem();
  if (!subsystem) return 0.0f;
  if (CWindowsAudioSource* source = subsystem->GetSource()) return source->GetDeviceControl()->GetLevel();
  return subsystem->GetMicLevel(GetCaptureDevice());
}

void CMoxVoiceEngine::SetMicLevel(float level) {
  CWindowsAudioSubsystem* subsystem = WindowsAudioSubsystem();
  if (!subsystem) return;
  if (CWindowsAudioSource* source = subsystem->GetSource()) {
    source->GetDeviceControl()->SetLevel(level);
  } else {
    subsystem->SetMicLevel(GetCaptureDevice(), level);
  }
}

float CMoxVoiceEngine::GetSpeakerLevel() {
  CWindowsAudioSubsystem* subsystem = WindowsAudioSubsystem();
  if (!subsystem) return 0.0f;
  if (CWindowsAudioSink* sink = subsystem->GetSink()) return sink->GetDeviceControl()->GetLevel();
  return subsystem->GetSpeakerLevel(GetRenderDevice());
}

void CMoxVoiceEngine::SetSpeakerLevel(float level) {
  CWindowsAudioSubsystem* subsystem = WindowsAudioSubsystem();
  if (!subsystem) return;
  if (CWindowsAudioSink* sink = subsystem->GetSink()) {
    sink->GetDeviceControl()->SetLevel(level);
  } else {
    subsystem->SetSpeakerLevel(GetRenderDevice(), level);
  }
}

void CMoxVoiceEngine::Subscribe(mox::AudioEngineNotifications* subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is one slot: a second subscriber replaces the first, and Unsubscribe empties it without
  // comparing its argument.
  subscriber_ = subscriber;
}

void CMoxVoiceEngine::Unsubscribe(mox::AudioEngineNotifications*) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscriber_ = nullptr;
}

void CMoxVoiceEngine::SetAudioEndpointSystem(const AudioEndpointSystem& system) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A subsystem already built is not changed; the copy is read when Init builds the next one,
  // after a Terminate.
  endpoint_system_ = std::make_unique<AudioEndpointSystem>(system);
}

mox::AudioEngineNotifications* CMoxVoiceEngine::AudioEngineNotifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscriber_;
}
