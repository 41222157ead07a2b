#include "libmoxxmpp/mediaenginewrapper.h"

#include <climits>
#include <map>

#include "libmoxxmpp/audiochannelimpl.h"
#include "libmoxxmpp/callimpl.h"
#include "libmoxxmpp/callmgrimpl.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/videobitratemanager.h"
#include "libmoxxmpp/videochannelimpl.h"
#include "net/session/phone/call.h"

namespace mox {

namespace {

// Below this maximum video bitrate no codec of 640 x 480 or more is offered.
const unsigned long kFullSizeBitrate = 768000;

p2p::Codec ToPhoneCodec(const Codec& c, int bitrate) {
  return p2p::Codec(c.id, c.name, c.clockrate, bitrate, c.channels, c.preference, c.params);
}

}  // namespace

void MediaEngineWrapper::GetCodecs(std::vector<p2p::Codec>* out) {
  out->clear();
  if (!engine_) return;
  const unsigned long maximum = GetMaximumVideoBitrate();
  const int cap =
      maximum > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(maximum);
  for (const Codec& c : engine_->GetCodecs()) {
    if (maximum < kFullSizeBitrate && c.width() >= 640 && c.height() >= 480) continue;
    // The video cap is no audio codec's: Speex keeps the rate it encodes at.
    out->push_back(ToPhoneCodec(c, IsVideo() ? cap : c.bitrate));
  }
}

bool MediaEngineWrapper::FindCodec(const p2p::Codec& codec) {
  if (!engine_) return false;
  // The bitrate a peer states is its own cap, not part of what the codec is.
  p2p::Codec sought = codec;
  sought.bitrate = 0;
  for (const Codec& c : engine_->GetCodecs()) {
    if (CodecMatches(ToPhoneCodec(c, c.bitrate), sought)) return true;
  }
  return false;
}

template <class Channel>
p2p::MediaChannel* MediaEngineWrapper::CreateChannelFor() {
  CallMgrImpl* calls = call_manager();
  if (!calls) return nullptr;
  const std::map<p2p::Call*, std::shared_ptr<CallImpl>> map = calls->CallMap();
  if (map.empty()) {
    MOXLOG(3) << "No call to make a media channel for";
    return nullptr;
  }
  if (map.size() >= 2) {
    MOXLOG(3) << "A second call is running: no media channel for it; the call "
                 "goes on without";
    return nullptr;
  }
  // Held while the channel is made.
  const std::shared_ptr<CallImpl> held = map.begin()->second;
  // The signalling thread waits for this create: the call is read safely.
  if (map.begin()->first->sessions().size() >= 2) {
    MOXLOG(3) << "The call has a second session: no media channel for it";
    return nullptr;
  }
  std::shared_ptr<Channel> channel = std::make_shared<Channel>(this);
  return new MediaChannelWrapper(channel);
}

p2p::MediaChannel* AudioEngineWrapper::CreateChannel() {
  return CreateChannelFor<AudioChannelImpl>();
}

p2p::MediaChannel* VideoEngineWrapper::CreateChannel() {
  return CreateChannelFor<VideoChannelImpl>();
}

}  // namespace mox
