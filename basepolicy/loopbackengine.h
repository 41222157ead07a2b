// The media engine pair of the loopback mode ("-loopback"): two idle
// engines of the policy's own, so that calls and windows work on a machine
// where the media library's engines are not wanted. Owned by the policy
// through a shared pointer; used on the user-interface thread.
#ifndef BASEPOLICY_LOOPBACKENGINE_H_
#define BASEPOLICY_LOOPBACKENGINE_H_

#include "libmoxxmpp/mediaengine.h"

namespace mox {

class LoopbackEngine : public MultimediaEngine {
 public:
  LoopbackEngine();
  // The parameter block is not looked at: both engines start with none.
  // False when either fails.
  bool Init(const MultimediaEngineInitParams* params) override;
  // Does nothing: the idle engines hold nothing to stop.
  void Terminate() override {}
  AudioEnginePtr GetAudioEngine() override { return audio_; }
  VideoEnginePtr GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return audio_ != nullptr; }
  bool HasVideoEngine() override { return video_ != nullptr; }

 private:
  AudioEnginePtr audio_;
  VideoEnginePtr video_;
};

}  // namespace mox

#endif  // BASEPOLICY_LOOPBACKENGINE_H_
