// The Jingle layer's media engine over one engine of the media library:
// the media channels it makes take their engine channel and the engine's
// codec list from it. The audio and video wrappers add how channels, codec
// lists and codec searches are made; this base holds the engine.
//
// Threads: called from the channel manager's worker thread and the phone
// session client; it holds no lock (the engine pointer never changes).
// Ownership: the call manager owns the wrappers; a wrapper shares its engine.
#ifndef LIBMOXXMPP_MEDIAENGINEWRAPPER_H_
#define LIBMOXXMPP_MEDIAENGINEWRAPPER_H_

#include <memory>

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

  std::shared_ptr<mox::MediaEngine> GetMediaEngine() const { return engine_; }

 protected:
  CallMgrImpl* call_manager() const { return calls_; }

 private:
  CallMgrImpl* const calls_;
  const std::shared_ptr<mox::MediaEngine> engine_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_MEDIAENGINEWRAPPER_H_
