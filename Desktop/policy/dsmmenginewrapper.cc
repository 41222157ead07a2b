#include "Desktop/policy/dsmmenginewrapper.h"

#include "mediacore/win32engines.h"

const DSMMEngineWrapper::EngineLibrary& DSMMEngineWrapper::MediacoreLibrary() {
  static const EngineLibrary library = {&Win32AudioEngine::Create, &Win32AudioEngine::Destroy,
                                        &Win32VideoEngine::Create, &Win32VideoEngine::Destroy};
  return library;
}

DSMMEngineWrapper::DSMMEngineWrapper() : DSMMEngineWrapper(MediacoreLibrary()) {}

DSMMEngineWrapper::DSMMEngineWrapper(const EngineLibrary& library)
    : audio_(library.createAudio(true, true, this), library.destroyAudio) {
  // If this throws, audio_ is a finished member and returns its engine.
  video_ = mox::VideoEnginePtr(library.createVideo(true, true, this), library.destroyVideo);
}

DSMMEngineWrapper::~DSMMEngineWrapper() {
  video_.reset();
  audio_.reset();
}

bool DSMMEngineWrapper::Init(const mox::MultimediaEngineInitParams* params) {
  if (initialized_) return true;
  // The media library's own records, filled from ours when they are ours.
  Win32AudioEngine::InitParams audioParams;
  const AudioInitParams* audioIn =
      params ? dynamic_cast<const AudioInitParams*>(params->audio) : nullptr;
  if (audioIn) audioParams.window = audioIn->window;
  bool audioStarted = audio_ && audio_->Init(&audioParams);
  if (audioStarted) {
    audio_->SetRenderDevice(std::string());
    audio_->SetCaptureDevice(std::string());
  }
  initialized_ = audioStarted;

  Win32VideoEngine::InitParams videoParams;
  const VideoInitParams* videoIn =
      params ? dynamic_cast<const VideoInitParams*>(params->video) : nullptr;
  if (videoIn) {
    videoParams.first = videoIn->first;
    videoParams.second = videoIn->second;
  }
  bool videoStarted = audioStarted && video_ && video_->Init(&videoParams);
  if (audioStarted && !videoStarted) {
    // A half-started pair is not initialised, so Terminate would never stop
    // the audio engine: stop it here.
    audio_->Terminate();
  }
  initialized_ = audioStarted && videoStarted;
  return videoStarted;
}

void DSMMEngineWrapper::Terminate() {
  if (!initialized_) return;
  initialized_ = false;
  if (audio_) audio_->Terminate();
  if (video_) video_->Terminate();
}
