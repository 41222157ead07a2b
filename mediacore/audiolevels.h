// The microphone and speaker levels the voice path reads and sets, by
// device name, as the device objects and the voice engine ask for them;
// the mixer layer answers them (mixerlevels.h). Any thread.
#ifndef MEDIACORE_AUDIOLEVELS_H_
#define MEDIACORE_AUDIOLEVELS_H_

#include <string>

#include "mediacore/audiodevices.h"

class IAudioEndpointLevels {
 public:
  virtual ~IAudioEndpointLevels() = default;
  // The level (0.0 to 1.0) of the device named |name| (empty: the
  // default); false when there is none to read.
  virtual bool GetLevel(AudioDirection direction, const std::string& name, float* level) = 0;
  // False when it could not be set.
  virtual bool SetLevel(AudioDirection direction, const std::string& name, float level) = 0;
};

#endif  // MEDIACORE_AUDIOLEVELS_H_
