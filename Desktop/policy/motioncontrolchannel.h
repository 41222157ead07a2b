// The motion-control channel of a robot call: robot-control stanzas ride
// inside the call's video channel as RTP packets of payload type 113. The
// channel is that video channel's packet filter (it takes its own packets
// and turns each back into a stanza) and sends through the video channel's
// unconditional send. Packet: a 12-byte RTP header (0x80, 0x71, sequence,
// the sender's process clock in ms, SSRC 0), then the stanza's XML text.
//
// Owned by the call's record in the policy core (a shared pointer) and by
// the tasks that registered it; the video channel holds it weakly. Made by
// the desktop policy's factory. SendStanza runs on the XMPP thread,
// FilterPacket on the video channel's receiving thread.
#ifndef DESKTOP_POLICY_MOTIONCONTROLCHANNEL_H_
#define DESKTOP_POLICY_MOTIONCONTROLCHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "basepolicy/motioncontrolfactory.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/mediaengine.h"
#include "net/base/sigslot.h"

namespace jabber {
class XmlElement;
}

class MotionControlChannel : public mox::CallMediaChannel,
                             public mox::PacketFilter,
                             public mox::SendTransport,
                             public std::enable_shared_from_this<MotionControlChannel> {
 public:
  static constexpr int kMediaType = 3;  // Motion control, as the call library numbers it.
  static constexpr uint8_t kPayloadType = 113;
  static constexpr size_t kHeaderBytes = 12;
  // A payload's bounds, those of one stanza on the XMPP stream: bytes, and
  // elements (counted as the tags that open one). Past them the packet is
  // logged and consumed, never parsed.
  static constexpr size_t kMaxPayloadBytes = 64 * 1024;
  static constexpr size_t kMaxPayloadElements = 4096;
  // Characters of a peer's text that reach a log line.
  static constexpr size_t kMaxLoggedText = 512;

  // A channel over |video|, attached to it; over no channel it attaches
  // nowhere.
  static std::shared_ptr<MotionControlChannel> Create(const mox::CallMediaChannelPtr& video);

  // Registers this channel as the video channel's packet filter while that
  // channel exists.
  void Attach();

  // Sends |stanza| as one packet; answers 0 whatever the transport did.
  int SendStanza(const jabber::XmlElement* stanza);

  // An accepted packet's stanza (on the receiving thread), with "timestamp"
  // added to its first child; the flag starts false.
  sigs::signal2<const jabber::XmlElement*, bool&, sigs::multi_threaded_local>
      SignalStanzaReceived;

  // A receiver that takes accepted payloads instead of the parser; a second
  // one while the first lives is an assertion line, and replaces it.
  void SetReceiveTransportPtr(const std::weak_ptr<mox::ReceiveTransport>& receiver);

  // mox::CallMediaChannel
  int GetMediaType() override { return kMediaType; }
  // The video channel's id; -1 once it is gone.
  int GetChannelId() override;
  void GetStatistics(mox::MediaChannelStats*) override {}
  std::string GetName() override { return "motioncontrol"; }
  bool IsMuted() override;
  bool GetFlag() override;
  std::shared_ptr<mox::SendTransport> GetSendTransport() override { return shared_from_this(); }

  // mox::PacketFilter: true when the packet was this channel's.
  bool FilterPacket(const void* data, size_t length) override;

  // mox::SendTransport: forwarded to the video channel's transport while it
  // exists; dropped otherwise (answering -1).
  int SendPacket(const void* data, int length) override;
  int SendRtcp(const void* data, int length) override;

  mox::CallMediaChannelPtr video() const { return video_.lock(); }

 private:
  explicit MotionControlChannel(const mox::CallMediaChannelPtr& video) : video_(video) {}
  std::shared_ptr<mox::SendTransport> VideoTransport() const;

  std::weak_ptr<mox::CallMediaChannel> video_;
  std::mutex receiver_mutex_;  // Guards receiver_.
  std::weak_ptr<mox::ReceiveTransport> receiver_;
  uint16_t send_sequence_ = 0;  // XMPP thread.
  uint16_t last_sequence_ = 0;  // Receiving thread, as last_timestamp_.
  uint32_t last_timestamp_ = 0;
};

// A peer's text fit for one log line: cut to |limit| characters, control
// characters written as \n, \t, \r or \xNN.
std::string LoggablePeerText(const std::string& text, size_t limit);

// The desktop policy's factory of motion-control channels.
class MotionControlChannelMaker : public mox::policy::MotionControlChannelFactory {
 public:
  mox::CallMediaChannelPtr CreateMotionControlChannel(
      const mox::CallMediaChannelPtr& video) override {
    if (!video) return nullptr;
    return MotionControlChannel::Create(video);
  }
};

#endif  // DESKTOP_POLICY_MOTIONCONTROLCHANNEL_H_
