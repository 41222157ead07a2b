// The media library's four exported functions, through which the program
// gets its audio and video engines, and the engines' own start records.
//
// Until capture, playback and codecs are built here, the engines are the
// library's test-pattern engines: the voice engine records the devices it
// is given, the video engine has one built-in test-pattern camera. Both
// start and stop at once and draw nothing.
#ifndef MEDIACORE_WIN32ENGINES_H_
#define MEDIACORE_WIN32ENGINES_H_

#include <cstdint>

#include "libmoxxmpp/mediaengine.h"

class Win32AudioEngine {
 public:
  struct InitParams : mox::MediaEngine::InitParams {
    // Handed to the audio subsystem when it is first made.
    mox::WindowHandle window = nullptr;
  };
  // A new engine (CMoxVoiceEngine), owned by the caller until Destroy; the
  // two flags are not used; |owner| (not owned) is the pair it belongs to.
  static mox::AudioEngine* Create(bool first, bool second, mox::MultimediaEngine* owner);
  // Frees an engine made by Create; null is ignored.
  static void Destroy(mox::AudioEngine* engine);
};

class Win32VideoEngine {
 public:
  struct InitParams : mox::MediaEngine::InitParams {
    uint32_t first = 0;
    uint32_t second = 0;
  };
  // A new engine (CMoxVideoEngine), as Win32AudioEngine::Create.
  static mox::VideoEngine* Create(bool first, bool second, mox::MultimediaEngine* owner);
  static void Destroy(mox::VideoEngine* engine);
};

// The name of the built-in camera of the test-pattern video engine.
extern const char kTestPatternCamera[];

#endif  // MEDIACORE_WIN32ENGINES_H_
