/*
 * Makes and frees the library's audio and video engines; a video engine whose construction throws
 * becomes null.
 */
#include "mediacore/win32engines.h"

#include <new>

#include "mediacore/moxvideoengine.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/windowsvideosubsystem.h"

const char kTestPatternCameraName[] = "Test Pattern";
const char kTestPatternCameraPath[] = "test-pattern";
// Written out by hand as the name, a tilde and the path above, so the three strings must change
// together.
const char kTestPatternCamera[] = "Test Pattern~test-pattern";

mox::AudioEngine* Win32AudioEngine::Create(bool, bool, mox::MultimediaEngine* owner) {
  return new (std::nothrow) CMoxVoiceEngine(owner);
}

void Win32AudioEngine::Destroy(mox::AudioEngine* engine) { delete engine; }

mox::VideoEngine* Win32VideoEngine::Create(bool, bool, mox::MultimediaEngine* owner) {
  try {
    return new CMoxVideoEngine(owner, &CreateWindowsVideoSubsystem);
  } catch (...) {
    return nullptr;
  }
}

void Win32VideoEngine::Destroy(mox::VideoEngine* engine) { delete engine; }
