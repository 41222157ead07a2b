// The media channel under a voice channel, as the phone layer sees it: it
// gets the negotiated codecs and the received packets, sends through the
// voice channel's network interface, and reports media statistics.
#ifndef NET_SESSION_PHONE_MEDIACHANNEL_H_
#define NET_SESSION_PHONE_MEDIACHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/base/sigslot.h"
#include "net/session/phone/codec.h"

namespace p2p {

class VoiceChannel;

// A media channel's monitor report; calls and voice channels pass it on
// unchanged, so its content is the media library's business.
struct MediaInfo {};

class MediaChannel : public sigs::has_slots<> {
 public:
  // The face through which a media channel sends; the voice channel is one.
  class NetworkInterface {
   public:
    virtual ~NetworkInterface() {}
    virtual bool SendPacket(const void* data, size_t length) = 0;
  };

  MediaChannel() : network_interface_(nullptr) {}
  ~MediaChannel() override {}

  sigs::signal2<MediaChannel*, const MediaInfo&> SignalMediaInfo;

  // Attaches the sending face; null detaches.
  virtual void SetInterface(NetworkInterface* iface) { network_interface_ = iface; }
  virtual void SetCodecs(const std::vector<Codec>& codecs) = 0;
  virtual void OnPacketReceived(const void* data, size_t length) = 0;
  virtual void SetPlayout(bool playout) = 0;
  virtual void SetSend(bool send) = 0;
  virtual int QueryOutputLevel() = 0;
  virtual void BeginMediaMonitor(VoiceChannel* voice_channel, int interval_ms) = 0;
  virtual void EndMediaMonitor() = 0;
  virtual int SendDirect(uint32_t ignored, const void* data, size_t length) = 0;
  virtual int SendViaTransport(uint32_t a, uint32_t b, uint32_t c) = 0;

 protected:
  NetworkInterface* network_interface_;
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_MEDIACHANNEL_H_
