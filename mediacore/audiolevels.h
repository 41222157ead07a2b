// The microphone and speaker levels the voice path reads and sets, by
// device name, as the device objects and the voice engine ask for them.
// The endpoint and mixer layer answers them over the sound card's mixer;
// until it is there the subsystem keeps the levels itself
// (StoredAudioLevels), so that a level set is the level read. Any thread.
#ifndef MEDIACORE_AUDIOLEVELS_H_
#define MEDIACORE_AUDIOLEVELS_H_

#include <mutex>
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

// One level per direction, whatever the device; starts at full.
class StoredAudioLevels : public IAudioEndpointLevels {
 public:
  bool GetLevel(AudioDirection direction, const std::string& name, float* level) override;
  // A level outside 0.0 to 1.0 (or not a number) is refused.
  bool SetLevel(AudioDirection direction, const std::string& name, float level) override;

 private:
  std::mutex lock_;
  float capture_ = 1.0f;
  float playback_ = 1.0f;
};

#endif  // MEDIACORE_AUDIOLEVELS_H_
