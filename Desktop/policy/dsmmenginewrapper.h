// The media engine pair of the desktop client: the audio and video engines
// of the media library (Mediacore), got through its four exported
// functions, owned here, and started with the parameters the policy gives.
// The desktop policy makes one, hands it to the call library and starts and
// stops it on the user-interface thread. No lock of its own.
#ifndef DESKTOP_POLICY_DSMMENGINEWRAPPER_H_
#define DESKTOP_POLICY_DSMMENGINEWRAPPER_H_

#include <cstdint>

#include "libmoxxmpp/mediaengine.h"

class DSMMEngineWrapper : public mox::MultimediaEngine {
 public:
  // What the policy fills in; copied into the media library's own records.
  struct AudioInitParams : mox::MediaEngine::InitParams {
    mox::WindowHandle window = nullptr;
  };
  struct VideoInitParams : mox::MediaEngine::InitParams {
    uint32_t first = 0;
    uint32_t second = 0;
  };

  // The functions that make and free the engines and the records they
  // start from. The default is the media library's; tests give their own.
  struct EngineLibrary {
    mox::AudioEngine* (*createAudio)(bool, bool, mox::MultimediaEngine*);
    void (*destroyAudio)(mox::AudioEngine*);
    mox::VideoEngine* (*createVideo)(bool, bool, mox::MultimediaEngine*);
    void (*destroyVideo)(mox::VideoEngine*);
  };
  static const EngineLibrary& MediacoreLibrary();

  // Makes the audio engine, then the video engine; if the second throws,
  // the first is returned to the library and the exception goes on.
  DSMMEngineWrapper();
  explicit DSMMEngineWrapper(const EngineLibrary& library);
  // Returns the video engine, then the audio engine (unless someone still
  // holds one: the last holder returns it).
  ~DSMMEngineWrapper() override;

  // Starts the audio engine (then empty render and capture devices), and
  // the video engine only if the audio engine started. Records of other
  // types in |params| count as absent. True at once when started already.
  // If the video engine fails, the audio engine is stopped again, so that
  // a failed start leaves nothing running.
  bool Init(const mox::MultimediaEngineInitParams* params) override;
  // Stops whatever Init started; nothing when nothing runs.
  void Terminate() override;
  mox::AudioEnginePtr GetAudioEngine() override { return audio_; }
  mox::VideoEnginePtr GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return audio_ != nullptr; }
  bool HasVideoEngine() override { return video_ != nullptr; }
  // True between a successful Init and Terminate.
  virtual bool IsInitialized() { return initialized_; }

 private:
  mox::AudioEnginePtr audio_;  // Deleter: the library's audio Destroy.
  mox::VideoEnginePtr video_;  // Deleter: the library's video Destroy.
  bool initialized_ = false;
};

#endif  // DESKTOP_POLICY_DSMMENGINEWRAPPER_H_
