// The media library's four exported functions, through which the program
// gets its audio and video engines, and the engines' own start records.
// The program links only these; everything else it reaches through the
// mox interfaces of libmoxxmpp/mediaengine.h.
#ifndef MEDIACORE_WIN32ENGINES_H_
#define MEDIACORE_WIN32ENGINES_H_

#include <cstdint>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/mediacoreexport.h"

class Win32AudioEngine {
 public:
  // Keeps default visibility: the engine tells it from other records by a
  // run-time type test across the library boundary.
  struct MEDIACORE_EXPORT InitParams : mox::MediaEngine::InitParams {
    // Handed to the audio subsystem when it is first made.
    mox::WindowHandle window = nullptr;
  };
  // A new engine (CMoxVoiceEngine), owned by the caller until Destroy; the
  // two flags are not used; |owner| (not owned) is the pair it belongs to.
  // Null when it cannot be made.
  MEDIACORE_EXPORT static mox::AudioEngine* Create(bool first, bool second,
                                                   mox::MultimediaEngine* owner);
  // Frees an engine made by Create; null is ignored.
  MEDIACORE_EXPORT static void Destroy(mox::AudioEngine* engine);
};

class Win32VideoEngine {
 public:
  struct MEDIACORE_EXPORT InitParams : mox::MediaEngine::InitParams {
    uint32_t first = 0;   // The video window, handed to the video subsystem.
    uint32_t second = 0;  // Not read.
  };
  // A new engine (CMoxVideoEngine), as Win32AudioEngine::Create.
  MEDIACORE_EXPORT static mox::VideoEngine* Create(bool first, bool second,
                                                   mox::MultimediaEngine* owner);
  MEDIACORE_EXPORT static void Destroy(mox::VideoEngine* engine);
};

// The built-in test-pattern camera: its name, its path and its entry in
// the video engine's list of capture devices ("name~path").
extern const char kTestPatternCameraName[];
extern const char kTestPatternCameraPath[];
extern const char kTestPatternCamera[];

#endif  // MEDIACORE_WIN32ENGINES_H_
