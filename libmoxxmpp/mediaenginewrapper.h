// The Jingle layer's media engine over one engine of the media library:
// the media channels it makes take their engine channel and the engine's
// codec list from it. The audio and video wrappers add how channels are
// made; this base holds the engine, lists the codecs a call offers and
// finds an offered one. The combined engine pairs the two wrappers for the
// channel manager.
//
// A codec's bitrate is a cap, not part of what it is: the video codecs are
// offered with the configured maximum video bitrate, the audio codecs with
// the engine's own, and a search matches on identity, clock rate and
// channels alone (a peer's offer carries its own cap).
//
// Threads: called from the channel manager's worker thread and the phone
// session client; it holds no lock (the engine pointer never changes).
// Ownership: the call manager owns the wrappers; a wrapper shares its engine.
#ifndef LIBMOXXMPP_MEDIAENGINEWRAPPER_H_
#define LIBMOXXMPP_MEDIAENGINEWRAPPER_H_

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "net/session/phone/mediaengine.h"

namespace mox {

class CallMgrImpl;

class MediaEngineWrapper : public p2p::MediaEngineBase {
 public:
  // |calls| (not owned, may be null) is the source of the calls that the
  // channels are made for.
  MediaEngineWrapper(CallMgrImpl* calls, std::shared_ptr<mox::MediaEngine> engine)
      : calls_(calls), engine_(std::move(engine)) {}
  ~MediaEngineWrapper() override {}

  bool Init() override { return engine_ ? engine_->Init(nullptr) : true; }
  void Terminate() override {
    if (engine_) engine_->Terminate();
  }
  int ApplyAudioOptions(int) override { return 0; }
  int SelectSoundDevices(int, int) override { return 0; }
  int QueryInputLevel() override { return 0; }

  // The engine's codecs in its order; for a video engine only those below
  // 640 x 480 unless the maximum video bitrate is at least 768000.
  void GetCodecs(std::vector<p2p::Codec>* out) override;
  // Whether an engine codec has |codec|'s identity (the name ignoring case
  // above payload type 96, else the number), its clock rate and its channel
  // count, each where |codec| states one.
  bool FindCodec(const p2p::Codec& codec) override;

  std::shared_ptr<mox::MediaEngine> GetMediaEngine() const { return engine_; }

 protected:
  CallMgrImpl* call_manager() const { return calls_; }
  // Whether the engine's codecs are video codecs, capped by the maximum
  // video bitrate.
  virtual bool IsVideo() const { return false; }
  // A new Channel over this wrapper for the one call there is, in its
  // MediaChannelWrapper; null with no call, a second call or a second
  // session.
  template <class Channel>
  p2p::MediaChannel* CreateChannelFor();

 private:
  CallMgrImpl* const calls_;
  const std::shared_ptr<mox::MediaEngine> engine_;
};

class AudioEngineWrapper : public MediaEngineWrapper {
 public:
  AudioEngineWrapper(CallMgrImpl* calls, std::shared_ptr<mox::MediaEngine> engine)
      : MediaEngineWrapper(calls, std::move(engine)) {}
  // An AudioChannelImpl for the call, in its MediaChannelWrapper.
  p2p::MediaChannel* CreateChannel() override;
};

class VideoEngineWrapper : public MediaEngineWrapper {
 public:
  VideoEngineWrapper(CallMgrImpl* calls, std::shared_ptr<mox::MediaEngine> engine)
      : MediaEngineWrapper(calls, std::move(engine)) {}
  // A VideoChannelImpl for the call, in its MediaChannelWrapper.
  p2p::MediaChannel* CreateChannel() override;

 protected:
  bool IsVideo() const override { return true; }
};

}  // namespace mox

namespace p2p {

// The two wrappers as the channel manager's engine pair (either may be
// empty). It shares them with the call manager: a channel being made on
// the worker thread keeps the pair it took, and with it both wrappers, when
// the call manager replaces them meanwhile. Unlike the base it answers no
// engine for an empty content type.
class MMEngineWrapper : public MultimediaEngine {
 public:
  MMEngineWrapper(std::shared_ptr<MediaEngine> audio, std::shared_ptr<MediaEngine> video)
      : audio_(std::move(audio)), video_(std::move(video)) {}
  bool Init() override { return true; }
  void Terminate() override {}
  MediaEngine* GetAudioEngine() override { return audio_.get(); }
  MediaEngine* GetVideoEngine() override { return video_.get(); }
  MediaEngine* GetEngine(const std::string& content_type) override {
    if (content_type == "audio") return GetAudioEngine();
    if (content_type == "video") return GetVideoEngine();
    return nullptr;
  }
  bool HasAudioEngine() override { return audio_ != nullptr; }
  bool HasVideoEngine() override { return video_ != nullptr; }
  bool HasEngine(const std::string& content_type) override {
    if (content_type == "audio") return HasAudioEngine();
    if (content_type == "video") return HasVideoEngine();
    return false;
  }

 private:
  const std::shared_ptr<MediaEngine> audio_;
  const std::shared_ptr<MediaEngine> video_;
};

}  // namespace p2p

#endif  // LIBMOXXMPP_MEDIAENGINEWRAPPER_H_
