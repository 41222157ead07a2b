#include "mediacore/moxvoiceengine.h"

#include "mediacore/mediacorelog.h"

namespace {
const char kSource[] = "MoxVoiceEngine";
}  // namespace

bool CMoxVoiceEngine::Init(const mox::MediaEngine::InitParams*) {
  mox::Codec speex;
  speex.id = 99;
  speex.name = "speex";
  speex.clockrate = 16000;
  speex.bitrate = 22000;
  speex.channels = 1;
  speex.preference = 1;
  std::lock_guard<std::mutex> lock(mutex_);
  codecs_.assign(1, speex);
  initialized_ = true;
  return true;
}

void CMoxVoiceEngine::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  initialized_ = false;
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
  capture_ = name;
  return mox::kCapDevOk;
}

std::string CMoxVoiceEngine::GetRenderDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  return render_;
}

void CMoxVoiceEngine::SetRenderDevice(const std::string& name) {
  MEDIACORE_LOG(kSource, 2) << "AUDRENDER: CMoxVoiceEngine::SetRenderDevice(" << name << ")";
  std::lock_guard<std::mutex> lock(mutex_);
  render_ = name;
}

void CMoxVoiceEngine::Subscribe(mox::AudioEngineNotifications* subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscriber_ = subscriber;
}

void CMoxVoiceEngine::Unsubscribe(mox::AudioEngineNotifications*) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscriber_ = nullptr;
}

mox::AudioEngineNotifications* CMoxVoiceEngine::AudioEngineNotifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscriber_;
}
