/*
 * Carries XML stanzas inside RTP-shaped packets on the video channel's transport and picks such
 * packets out of the incoming traffic. SendStanza builds the header that FilterPacket checks on
 * the other side. An accepted payload goes either to the receive transport, if one is alive, or
 * through the parser to SignalStanzaReceived. The video channel is held weakly, so each use locks
 * it first and falls back to a fixed answer once it is gone.
 */
#include "Desktop/policy/motioncontrolchannel.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "basepolicy/guardedcall.h"
#include "logger/logmessage.h"
#include "net/base/timeutils.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/moxconstants.h"

namespace {

const char kCategory[] = "BasePolicy";
#define CHANNELLOG(level) MOX_LOG(kCategory, (level))

// The four helpers use network byte order whatever the host's: 0x1234 is stored as 0x12, 0x34.
void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }
// Widening before the shift matters: a plain byte is promoted to signed int, and 0x80 shifted left
// by 24 does not fit there.
uint32_t GetU32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

// Escapes control characters so that a peer's text cannot start new log lines. The limit counts
// input bytes, not output: with limit 4, a, b, newline, c, d gives ab\nc... with the newline
// written as two characters. An escaped byte can take four characters, so the result may be longer
// than the limit.
std::string LoggablePeerText(const std::string& text, size_t limit) {
  std::string out;
  const size_t end = std::min(text.size(), limit);
  out.reserve(end + 3);
  for (size_t i = 0; i < end; ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // escaped as control characters; as it is, UTF-8 passes through, though the limit may cut a
    // character in two.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

// Attaching is a second step because shared_from_this works only once a shared_ptr owns the
// object, which is not yet so inside the constructor.
std::shared_ptr<MotionControlChannel> MotionControlChannel::Create(
    const mox::CallMediaChannelPtr& video) {
  std::shared_ptr<MotionControlChannel> channel(new MotionControlChannel(video));
  channel->Attach();
  return channel;
}

void MotionControlChannel::Attach() {
  if (mox::CallMediaChannelPtr channel = video_.lock()) channel->AddPacketFilter(shared_from_this());
}

int MotionControlChannel::GetChannelId() {
  mox::CallMediaChannelPtr channel = video_.lock();
  return channel ? channel->GetChannelId() : -1;
}

bool MotionControlChannel::IsMuted() {
  mox::CallMediaChannelPtr channel = video_.lock();
  return channel ? channel->IsMuted() : false;
}

bool MotionControlChannel::GetFlag() {
  mox::CallMediaChannelPtr channel = video_.lock();
  return channel ? channel->GetFlag() : false;
}

std::shared_ptr<mox::SendTransport> MotionControlChannel::VideoTransport() const {
  mox::CallMediaChannelPtr channel = video_.lock();
  return channel ? channel->GetSendTransport() : nullptr;
}

int MotionControlChannel::SendPacket(const void* data, int length) {
  std::shared_ptr<mox::SendTransport> transport = VideoTransport();
  return transport ? transport->SendPacket(data, length) : -1;
}

int MotionControlChannel::SendRtcp(const void* data, int length) {
  std::shared_ptr<mox::SendTransport> transport = VideoTransport();
  return transport ? transport->SendRtcp(data, length) : -1;
}

int MotionControlChannel::SendStanza(const jabber::XmlElement* stanza) {
  if (!stanza) return 0;
  const std::string text = stanza->Str();
  std::vector<uint8_t> packet(kHeaderBytes + text.size());
  // RTP version 2 with no padding, extension or contributing sources. FilterPacket on the far side
  // tests the version and padding bits, so the two must change together.
  packet[0] = 0x80;
  packet[1] = kPayloadType;
  // The field has 16 bits, so 65535 is followed by 0; FilterPacket copes with that through the
  // timestamp.
  PutU16(&packet[2], send_sequence_++);
  PutU32(&packet[4], netbase::TimeDiff(netbase::Time(), netbase::StartTime()));
  PutU32(&packet[8], 0);
  std::copy(text.begin(), text.end(), packet.begin() + kHeaderBytes);
  CHANNELLOG(1) << ">>>> Sending motion control packet via RTP channel:\n\t" << text;
  SendRtcp(packet.data(), static_cast<int>(packet.size()));
  return 0;
}

void MotionControlChannel::SetReceiveTransportPtr(
    const std::weak_ptr<mox::ReceiveTransport>& receiver) {
  // The mutex is shared with FilterPacket, which may read receiver_ while it is being replaced.
  // The earlier receiver is expected to be gone by now.
  std::lock_guard<std::mutex> lock(receiver_mutex_);
  if (receiver_.lock()) {
    mox::policy::LogAssertion(POLICY_CALL_SITE(kCategory), "!m_receiveTransport.lock()");
  }
  receiver_ = receiver;
}

// False means the packet does not look like motion control. Once the payload type matches, the
// answer is true even if the packet is then dropped as late, oversized or unparsable.
bool MotionControlChannel::FilterPacket(const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || length < kHeaderBytes) return false;
  // 0x80 passes; 0xA0 has the padding bit set and is refused, as the padding would otherwise end
  // up behind the stanza's text.
  if ((bytes[0] >> 6) != 2 || (bytes[0] & 0x20) != 0) return false;
  // The mask removes the marker bit, so a packet matches with or without it.
  if ((bytes[1] & 0x7f) != kPayloadType) return false;
  const uint16_t sequence = GetU16(bytes + 2);
  const uint32_t timestamp = GetU32(bytes + 4);
  // Both counters must be lower for a packet to count as late. After 65535 at time 9000, sequence
  // 0 at 9020 is accepted as a wrap, while 65534 at 8990 is dropped. An exact repeat is not lower
  // and passes.
  if (sequence < last_sequence_ && timestamp < last_timestamp_) {
    CHANNELLOG(2) << "Ignoring out-of-order control packet: sequence=" << sequence
                  << ", timestamp=" << timestamp;
    return true;
  }
  last_sequence_ = sequence;
  last_timestamp_ = timestamp;
  const uint8_t* payload = bytes + kHeaderBytes;
  const size_t payload_length = length - kHeaderBytes;
  std::shared_ptr<mox::ReceiveTransport> receiver;
  {
    // The lock covers only the copy. The strong pointer keeps the receiver alive during
    // ReceivePacket, which runs unlocked and so may itself call SetReceiveTransportPtr without
    // deadlock.
    std::lock_guard<std::mutex> lock(receiver_mutex_);
    receiver = receiver_.lock();
  }
  if (receiver) {
    receiver->ReceivePacket(payload, static_cast<unsigned>(payload_length));
    return true;
  }
  const std::string text(reinterpret_cast<const char*>(payload), payload_length);
  // Counting '<' limits the tree before anything is parsed: each element needs at least one, so
  // the count is never too low. <a><b/></a> counts 3 for two elements.
  if (payload_length > kMaxPayloadBytes ||
      static_cast<size_t>(std::count(text.begin(), text.end(), '<')) > kMaxPayloadElements) {
    CHANNELLOG(3) << "Motion control packet past the stanza bounds (" << payload_length
                  << " bytes) dropped: " << LoggablePeerText(text, kMaxLoggedText);
    return true;
  }
  CHANNELLOG(1) << "<<<< Received motion control packet via RTP channel:\n\t"
                << LoggablePeerText(text, kMaxLoggedText);
  std::unique_ptr<jabber::XmlElement> element(jabber::XmlElement::ForStr(text));
  if (!element) {
    CHANNELLOG(3) << "Couldn't parse into XML: " << LoggablePeerText(text, kMaxLoggedText);
    return true;
  }
  // Passes the packet's time on to the slots, which do not see the header. A stanza without a
  // child element goes on unstamped.
  if (jabber::XmlElement* child = element->FirstElement())
    child->SetAttr(jabber::QN_MOTION_TIMESTAMP, std::to_string(timestamp));
  bool handled = false;
  // The element is freed when this method returns, so a slot must copy whatever it needs later.
  mox::policy::GuardedCall(POLICY_CALL_SITE(kCategory),
                           [&] { SignalStanzaReceived(element.get(), handled); });
  return true;
}
