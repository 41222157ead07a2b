// The media channel of a call's audio content. Beside the media channel it
// answers media type 0, gives the RTCP reports it receives to an audio
// bitrate manager (made when the voice channel attaches it) and to nothing
// else, and logs its connection statistics when it closes.
//
// Threads and ownership as MediaChannelImpl; made by an audio engine
// wrapper, whose engine makes the voice channel of the media library.
#ifndef LIBMOXXMPP_AUDIOCHANNELIMPL_H_
#define LIBMOXXMPP_AUDIOCHANNELIMPL_H_

#include <cstddef>

#include "libmoxxmpp/mediachannelimpl.h"

namespace mox {

class AudioChannelImpl : public MediaChannelImpl {
 public:
  // |wrapper| (not owned) outlives the channel.
  explicit AudioChannelImpl(MediaEngineWrapper* wrapper) : MediaChannelImpl(wrapper) {}

  int GetMediaType() override { return CallMediaType::AUDIO; }
  // Logs "AudioConnectionStats={ ...NULL}", stops the bitrate manager and
  // closes as every media channel does.
  void CloseChannel() override;

 protected:
  // A report goes to the bitrate manager only (dropped without one); any
  // other datagram, however short, to the engine.
  void HandleReceivedPacket(const void* data, size_t length) override;
  // A new audio bitrate manager on the worker thread, resumed.
  void OnInterfaceSet() override;
};

}  // namespace mox

#endif  // LIBMOXXMPP_AUDIOCHANNELIMPL_H_
