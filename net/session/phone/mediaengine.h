// The media engines of the phone layer: one per media type, each listing the
// codecs a call may offer, finding an offered one and making the media
// channel under a voice channel; and the pair of them that the channel
// manager holds.
#ifndef NET_SESSION_PHONE_MEDIAENGINE_H_
#define NET_SESSION_PHONE_MEDIAENGINE_H_

#include <string>
#include <vector>

#include "net/session/phone/codec.h"

namespace p2p {

class MediaChannel;

class MediaEngine {
 public:
  virtual ~MediaEngine() {}
  virtual bool Init() = 0;
  virtual void Terminate() = 0;
  // A new channel owned by the caller, or null.
  virtual MediaChannel* CreateChannel() = 0;
  virtual int ApplyAudioOptions(int options) = 0;
  virtual int SelectSoundDevices(int input, int output) = 0;
  virtual int QueryInputLevel() = 0;
  // Clears |codecs| and fills it in the engine's own order.
  virtual void GetCodecs(std::vector<Codec>* codecs) = 0;
  // True when one of the engine's codecs matches |codec|: by name ignoring
  // case for payload types above 96, else by payload type; clock rate,
  // bit rate and channels only where the values are stated (above 0).
  virtual bool FindCodec(const Codec& codec) = 0;
  virtual int RankCodec(Codec codec) = 0;
  virtual bool CapabilityFlagA() = 0;
  virtual bool CapabilityFlagB() = 0;
};

class MediaEngineBase : public MediaEngine {
 public:
  MediaEngineBase() : flag_a_(true), flag_b_(true) {}
  int RankCodec(Codec codec) override {
    (void)codec;
    return 0;
  }
  bool CapabilityFlagA() override { return flag_a_; }
  bool CapabilityFlagB() override { return flag_b_; }

  // The match rule of FindCodec, for engines that keep a codec list.
  static bool CodecMatches(const Codec& engine_codec, const Codec& sought);

 private:
  bool flag_a_;
  bool flag_b_;
};

class MultimediaEngine {
 public:
  virtual ~MultimediaEngine() {}
  virtual bool Init() = 0;
  virtual void Terminate() = 0;
  virtual MediaEngine* GetAudioEngine() = 0;
  virtual MediaEngine* GetVideoEngine() = 0;
  // The audio engine for an empty type or "audio", the video engine for
  // "video", null otherwise.
  virtual MediaEngine* GetEngine(const std::string& content_type);
  virtual bool HasAudioEngine() { return false; }
  virtual bool HasVideoEngine() { return false; }
  virtual bool HasEngine(const std::string& content_type);
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_MEDIAENGINE_H_
