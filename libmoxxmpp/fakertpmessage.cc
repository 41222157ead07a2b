/*
 * Builds, parses and recognises the control records that share the media stream. To send, a caller
 * runs Init, fills in data, then calls ToNetworkOrder and transmits packetLength() bytes from
 * bytes(). On receipt, isValidPacket has to pass before the parsing constructor runs, which leaves
 * the record in host order. The hostOrder flag tells the conversions and the accessors how the
 * fields lie at the moment.
 */
#include "libmoxxmpp/fakertpmessage.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "libmoxxmpp/callmedialogging.h"
#include "net/session/phone/rtputils.h"

namespace mox {

namespace {

// Two lowercase hexadecimal digits and a space per byte.
std::string HexDump(const uint8_t* p, size_t len) {
  // snprintf writes a terminating zero after each triple, hence the extra byte. For len 2 the
  // writes cover bytes 0 to 3 and 3 to 6 of a 7-byte buffer, and the resize to 6 drops the last
  // zero.
  std::string out(3 * len + 1, '\0');
  for (size_t i = 0; i < len; ++i) snprintf(&out[3 * i], 4, "%02x ", p[i]);
  out.resize(3 * len);
  return out;
}

}  // namespace

void RTPHeader::Clear() {
  words[0] = 2u << 30;
  words[1] = 0;
  words[2] = 0;
}

void RTPHeader::Version(int version) {
  if ((version & 0x3) < version) {
    CALLMEDIA_LOG(4) << "ASSERTION FAILED!: (" << "(version&0x3) >= version" << ")";
  }
  words[0] = (words[0] & 0x3FFFFFFFu) | (static_cast<uint32_t>(version & 0x3) << 30);
}

void RTPHeader::ToNetworkOrder() {
  for (uint32_t& w : words) w = htonl(w);
}

void RTPHeader::ToHostOrder() {
  for (uint32_t& w : words) w = ntohl(w);
}

FakeRTPMessage::FakeRTPMessage()
    : hostOrder(1), localOrigin(0), maxSize(kMaxSize), dataLengthField(0), type(UNKNOWN),
      reserved(0) {
  memset(data, 0, sizeof(data));
}

FakeRTPMessage::FakeRTPMessage(const void* packet, size_t len) : FakeRTPMessage() {
  const uint8_t* p = static_cast<const uint8_t*>(packet);
  header.words[0] = p2p::GetBE32(p);
  header.words[1] = p2p::GetBE32(p + 4);
  header.words[2] = p2p::GetBE32(p + 8);
  type = static_cast<int16_t>(p2p::GetBE16(p + 20));
  // Needs len of 24 or more, since the subtraction is unsigned. The data length comes from the
  // received size and not from the packet's own length field: 26 bytes give n = 2.
  size_t n = len - kHeaderLength;
  if (n > kMaxDataLength) n = kMaxDataLength;
  memcpy(data, p + kHeaderLength, n);
  dataLengthField = static_cast<uint16_t>(n);
  const uint16_t received_max = p2p::GetBE16(p + 16);
  if (received_max != kMaxSize) {
    CALLMEDIA_LOG(3) << "Max message struct sizes do not match! Was: " << received_max
                     << ", Expected: " << kMaxSize << ", len = " << len
                     << ", message type = " << type << " message data: \n"
                     << HexDump(p, n + kHeaderLength);
  }
}

void FakeRTPMessage::Init(Type message_type, uint16_t data_length) {
  header.Clear();
  header.PayloadType(kPayloadType);
  header.Ssrc(kSsrc);
  hostOrder = 1;
  // Sent in this host's order, 01 00; receivers ignore it.
  localOrigin = 1;
  maxSize = kMaxSize;
  // A request for 2000 bytes is cut to 1400, the size of the data array.
  dataLengthField = data_length > kMaxDataLength ? kMaxDataLength : data_length;
  type = static_cast<int16_t>(message_type);
  reserved = 0;
  memset(data, 0, sizeof(data));
}

void FakeRTPMessage::ToNetworkOrder() {
  if (hostOrder != 1) return;
  header.ToNetworkOrder();
  maxSize = htons(maxSize);
  dataLengthField = htons(dataLengthField);
  type = static_cast<int16_t>(htons(static_cast<uint16_t>(type)));
  // Zero reads the same in either byte order, so the flag itself needs no conversion.
  hostOrder = 0;
}

void FakeRTPMessage::ToHostOrder() {
  if (hostOrder != 0) return;
  header.ToHostOrder();
  maxSize = ntohs(maxSize);
  dataLengthField = ntohs(dataLengthField);
  type = static_cast<int16_t>(ntohs(static_cast<uint16_t>(type)));
  hostOrder = 1;
}

uint16_t FakeRTPMessage::dataLength() const {
  return hostOrder ? dataLengthField : ntohs(dataLengthField);
}

int FakeRTPMessage::messageType() const {
  // Compared as unsigned, so a stored -1 becomes 65535 and falls under the above-4 case, while 0
  // is returned as 0.
  uint16_t t = hostOrder ? static_cast<uint16_t>(type) : ntohs(static_cast<uint16_t>(type));
  return t > 4 ? static_cast<int>(UNKNOWN) : static_cast<int>(t);
}

bool FakeRTPMessage::IsFakeRTPPacket(const void* packet, size_t len) {
  if (!packet || len < 12) return false;
  const uint8_t* p = static_cast<const uint8_t*>(packet);
  // The mask drops the marker bit: a second byte of F0 or 70 gives 112 either way.
  return (p[0] >> 6) == 2 && (p[1] & 0x7F) == kPayloadType && p2p::GetBE32(p + 8) == kSsrc;
}

bool FakeRTPMessage::isValidPacket(const void* packet, size_t len) {
  if (!IsFakeRTPPacket(packet, len)) return false;
  if (len >= kHeaderLength) return true;
  CALLMEDIA_LOG(3) << "Ignoring potential FakeRTPMessage packet because it is too small: size="
                   << len;
  return false;
}

}  // namespace mox
