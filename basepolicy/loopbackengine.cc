#include "basepolicy/loopbackengine.h"

#include <string>

namespace mox {

namespace {

class IdleAudioEngine : public AudioEngine {
 public:
  bool Init(const MediaEngine::InitParams*) override { return true; }
  void Terminate() override {}
  MediaEngineCapDevRetCode SetCaptureDevice(const std::string&) override { return kCapDevOk; }
  void SetRenderDevice(const std::string&) override {}
  void Subscribe(AudioEngineNotifications*) override {}
  void Unsubscribe(AudioEngineNotifications*) override {}
};

class IdleVideoEngine : public VideoEngineWithoutWindows {
 public:
  bool Init(const MediaEngine::InitParams*) override { return true; }
  void Terminate() override {}
  MediaEngineCapDevRetCode SetCaptureDevice(const std::string&) override { return kCapDevOk; }
};

}  // namespace

LoopbackEngine::LoopbackEngine()
    : audio_(std::make_shared<IdleAudioEngine>()), video_(std::make_shared<IdleVideoEngine>()) {}

bool LoopbackEngine::Init(const MultimediaEngineInitParams*) {
  bool audio = audio_->Init(nullptr);
  bool video = video_->Init(nullptr);
  return audio && video;
}

}  // namespace mox
