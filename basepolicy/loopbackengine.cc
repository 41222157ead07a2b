#include "basepolicy/loopbackengine.h"

namespace mox {

LoopbackEngine::LoopbackEngine()
    : audio_(std::make_shared<IdleAudioEngine>()), video_(std::make_shared<IdleVideoEngine>()) {}

bool LoopbackEngine::Init(const MultimediaEngineInitParams*) {
  bool audio = audio_->Init(nullptr);
  bool video = video_->Init(nullptr);
  return audio && video;
}

}  // namespace mox
