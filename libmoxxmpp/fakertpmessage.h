// Control messages that travel inside the media stream: the fast update
// request (a fresh key frame, please) and the messages of the path-MTU test.
// Each is framed as an RTP packet of payload type 112 (no media codec uses
// it) with the SSRC 0xDEADBEEF, so that it takes the same transport channel,
// packet encryption and NAT path as the video it concerns, and any receiver
// tells it from media by its first twelve bytes. Wire format:
//
//   0  80 70 | seq (2) | timestamp 0 (4) | SSRC DE AD BE EF
//   12 hostOrder 0 (2) | localOrigin 01 00 (2) | maxSize 1424 (2)
//   18 dataLength (2) | type (2) | reserved 0 (2) | data (dataLength)
//
// Plain records: built and read on one thread, copied by value.
#ifndef LIBMOXXMPP_FAKERTPMESSAGE_H_
#define LIBMOXXMPP_FAKERTPMESSAGE_H_

#include <cstddef>
#include <cstdint>

namespace mox {

// The 12-byte RTP fixed header as three 32-bit words in host byte order.
class RTPHeader {
 public:
  RTPHeader() { Clear(); }
  // Version 2, every other field 0.
  void Clear();

  int Version() const { return (words[0] >> 30) & 0x3; }
  // Stores the low two bits; a larger |version| is logged as a failed check.
  void Version(int version);
  bool Padding() const { return (words[0] >> 29) & 0x1; }
  bool Extension() const { return (words[0] >> 28) & 0x1; }
  int CsrcCount() const { return (words[0] >> 24) & 0xF; }
  bool Marker() const { return (words[0] >> 23) & 0x1; }
  void Marker(bool marker) { words[0] = (words[0] & ~(1u << 23)) | (marker ? 1u << 23 : 0); }
  int PayloadType() const { return (words[0] >> 16) & 0x7F; }
  void PayloadType(int pt) { words[0] = (words[0] & ~(0x7Fu << 16)) | ((pt & 0x7Fu) << 16); }
  uint16_t SequenceNumber() const { return words[0] & 0xFFFF; }
  void SequenceNumber(uint16_t seq) { words[0] = (words[0] & 0xFFFF0000u) | seq; }
  uint32_t Timestamp() const { return words[1]; }
  void Timestamp(uint32_t ts) { words[1] = ts; }
  uint32_t Ssrc() const { return words[2]; }
  void Ssrc(uint32_t ssrc) { words[2] = ssrc; }

  void ToNetworkOrder();
  void ToHostOrder();
  // At least the 12 bytes of the fixed header.
  static bool IsLongEnough(size_t len) { return len >= 12; }
  // Version 2 and no padding.
  bool IsValid() const { return Version() == 2 && !Padding(); }

  uint32_t words[3];
};

class FakeRTPMessage {
 public:
  enum Type {
    UNKNOWN = -1,
    MTU_TEST = 1,             // 1400 zero bytes.
    FAST_UPDATE_REQUEST = 2,  // No data; the sequence number counts requests.
    MTU_REQUEST = 3,          // No data: asks the far end for an MTU test.
    MTU_ACK = 4,              // 2 bytes: the MTU, big-endian.
  };
  static const uint8_t kPayloadType = 112;
  static const uint32_t kSsrc = 0xDEADBEEF;
  static const uint16_t kMaxDataLength = 1400;
  static const uint16_t kHeaderLength = 24;
  static const uint16_t kMaxSize = kHeaderLength + kMaxDataLength;  // 1424

  // An empty record: version 2, type -1, no data.
  FakeRTPMessage();
  // Parses a received packet that passed isValidPacket, into host order.
  FakeRTPMessage(const void* packet, size_t len);

  // Fills the record for sending: payload type 112, sequence 0, timestamp 0,
  // SSRC 0xDEADBEEF, |data_length| zero data bytes (capped at 1400).
  void Init(Type type, uint16_t data_length);
  // Switch the numeric fields between host and network order; each does
  // nothing when the record is already in that order.
  void ToNetworkOrder();
  void ToHostOrder();

  // In host order whichever order the record is in.
  uint16_t dataLength() const;
  // -1 for any value above 4.
  int messageType() const;
  // The bytes to send: 24 + dataLength.
  size_t packetLength() const { return kHeaderLength + dataLength(); }
  // The record's first bytes, as sent after ToNetworkOrder.
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }

  // The receivers' first test of every incoming packet: 12 bytes or more,
  // version 2, payload type 112 (marker, padding, extension and CSRC bits
  // not looked at) and SSRC 0xDEADBEEF.
  static bool IsFakeRTPPacket(const void* packet, size_t len);
  // IsFakeRTPPacket and at least 24 bytes; a marked packet of 12 to 23 bytes
  // is logged as too small.
  static bool isValidPacket(const void* packet, size_t len);

  RTPHeader header;
  int16_t hostOrder;    // 1 while the numeric fields are in host order.
  int16_t localOrigin;  // 1 for a message built here; never converted.
  uint16_t maxSize;     // Size of the whole record: 1424.
  uint16_t dataLengthField;
  int16_t type;
  int16_t reserved;
  uint8_t data[kMaxDataLength];  // Zero beyond dataLength.
};

static_assert(sizeof(FakeRTPMessage) == FakeRTPMessage::kMaxSize,
              "a control message record is sent as it lies in memory");

}  // namespace mox

#endif  // LIBMOXXMPP_FAKERTPMESSAGE_H_
