// The robot-call peer's real media (with --calls):
//   --real-media TONE.wav   the calls' media go through the media library's
//                           engines, made and started as the desktop program
//                           makes them (DSMMEngineWrapper): the camera is the
//                           test pattern, the microphone is TONE.wav through
//                           the paced WAV-file device "tovo-wav"; what the
//                           far end says is played into "tovo-null", so
//                           nothing grows however long the peer runs.
//   --pattern-snapshot FILE one picture of the test-pattern camera written
//                           into FILE as a PNG at start, the picture the
//                           robot answers a remote snapshot with.
// Without --real-media the peer keeps the synthetic engine of the test code.
// What the far end sends is bounded by the engines, as in the program.
#ifndef TESTS_SUPPORT_ROBOTMEDIA_H_
#define TESTS_SUPPORT_ROBOTMEDIA_H_

#include <string>

#include "libmoxxmpp/mediaengine.h"

namespace tovo_test {

// The engines, started on those devices; null, with |*why|, when the tone
// file is not readable or an engine does not start. The WAV device reads
// TOVO_WAV_CAPTURE when it opens, so this sets it for the whole peer.
mox::MultimediaEnginePtr StartRobotMedia(const std::string& tone, std::string* why);
// Stops what StartRobotMedia started (after the calls end).
void StopRobotMedia(const mox::MultimediaEnginePtr& engine);

// One 640 x 480 picture of the test-pattern camera into |path| (PNG);
// false, with |*why|, when the camera gives none or the file is not written.
bool WritePatternPicture(const std::string& path, std::string* why);

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTMEDIA_H_
