// What the voice channel owns of its media channel: the media channels of
// the call library are shared (the call, the policy, robot control and the
// MTU probe hold them), the voice channel deletes what it was given. The
// wrapper shares the channel and forwards every operation; deleting it
// closes the channel for every other holder, which keep a valid, closed
// object until the last lets go. No lock of its own: the channel guards
// itself, and every call runs on its caller's thread.
#ifndef LIBMOXXMPP_MEDIACHANNELWRAPPER_H_
#define LIBMOXXMPP_MEDIACHANNELWRAPPER_H_

#include <memory>
#include <vector>

#include "libmoxxmpp/mediachannelimpl.h"
#include "libmoxxmpp/mediaengine.h"
#include "net/session/phone/mediachannel.h"

namespace mox {

class MediaChannelWrapper : public p2p::MediaChannel, public SendTransport {
 public:
  explicit MediaChannelWrapper(std::shared_ptr<MediaChannelImpl> impl) : impl_(std::move(impl)) {}
  // Closes the channel (a subscriber's exception there is logged: it must
  // not leave a destructor), then lets go of it.
  ~MediaChannelWrapper() override;

  void SetInterface(NetworkInterface* iface) override { impl_->SetInterface(iface); }
  void SetCodecs(const std::vector<p2p::Codec>& codecs) override { impl_->SetCodecs(codecs); }
  void OnPacketReceived(const void* data, size_t length) override {
    impl_->OnPacketReceived(data, length);
  }
  void SetPlayout(bool playout) override { impl_->SetPlayout(playout); }
  void SetSend(bool send) override { impl_->SetSend(send); }
  int QueryOutputLevel() override { return impl_->QueryOutputLevel(); }
  void BeginMediaMonitor(p2p::VoiceChannel* voice, int interval_ms) override {
    impl_->BeginMediaMonitor(voice, interval_ms);
  }
  void EndMediaMonitor() override {}
  int SendDirect(uint32_t ignored, const void* data, size_t length) override {
    return impl_->SendDirect(ignored, data, length);
  }
  int SendViaTransport(uint32_t a, uint32_t b, uint32_t c) override {
    return impl_->SendViaTransport(a, b, c);
  }

  int SendPacket(const void* data, int length) override { return impl_->SendPacket(data, length); }
  int SendRtcp(const void* data, int length) override { return impl_->SendRtcp(data, length); }

  const std::shared_ptr<MediaChannelImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<MediaChannelImpl> impl_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_MEDIACHANNELWRAPPER_H_
