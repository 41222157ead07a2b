// Media engines for tests: a codec list, FindCodec by the engines' rule, and
// no media channel. The multimedia engine pairs an audio and a video one,
// either of which may be left out.
#ifndef NET_SESSION_PHONE_TESTS_FAKEMEDIAENGINE_H_
#define NET_SESSION_PHONE_TESTS_FAKEMEDIAENGINE_H_

#include <vector>

#include "net/session/phone/mediaengine.h"

namespace p2p {
namespace testing {

class FakeMediaEngine : public MediaEngineBase {
 public:
  FakeMediaEngine() {}
  explicit FakeMediaEngine(const std::vector<Codec>& codecs) : codecs_(codecs) {}

  void set_codecs(const std::vector<Codec>& codecs) { codecs_ = codecs; }

  bool Init() override { return true; }
  void Terminate() override {}
  MediaChannel* CreateChannel() override { return nullptr; }
  int ApplyAudioOptions(int) override { return 0; }
  int SelectSoundDevices(int, int) override { return 0; }
  int QueryInputLevel() override { return 0; }
  void GetCodecs(std::vector<Codec>* codecs) override { *codecs = codecs_; }
  bool FindCodec(const Codec& codec) override {
    for (const Codec& c : codecs_) {
      if (CodecMatches(c, codec)) return true;
    }
    return false;
  }

 private:
  std::vector<Codec> codecs_;
};

class FakeMultimediaEngine : public MultimediaEngine {
 public:
  // Neither is owned; either may be null.
  FakeMultimediaEngine(MediaEngine* audio, MediaEngine* video) : audio_(audio), video_(video) {}

  bool Init() override { return true; }
  void Terminate() override {}
  MediaEngine* GetAudioEngine() override { return audio_; }
  MediaEngine* GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return audio_ != nullptr; }
  bool HasVideoEngine() override { return video_ != nullptr; }

 private:
  MediaEngine* audio_;
  MediaEngine* video_;
};

// The engines' usual lists: ISAC, PCMU and telephone events for audio,
// H264 at 640 x 480 and 320 x 240 for video.
inline std::vector<Codec> FakeAudioCodecs() {
  return {Codec(103, "ISAC", 16000, 32000, 1, 2), Codec(0, "PCMU", 8000, 64000, 1, 1),
          Codec(101, "telephone-event", 8000, 0, 1, 0)};
}
inline std::vector<Codec> FakeVideoCodecs() {
  return {Codec(97, "H264", 90000, 768000, 1, 1, {{"height", "480"}, {"width", "640"}}),
          Codec(98, "H264", 90000, 384000, 1, 0, {{"height", "240"}, {"width", "320"}})};
}

}  // namespace testing
}  // namespace p2p

#endif  // NET_SESSION_PHONE_TESTS_FAKEMEDIAENGINE_H_
