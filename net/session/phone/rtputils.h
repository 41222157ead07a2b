// Readers of the fixed fields of RTP and RTCP packets, and the rule that tells
// the two apart when they share one transport channel. They work on the bytes
// as received: nothing is allocated or copied, every multi-byte field is read
// in network byte order, and every reader checks the length before it reads.
// A reader returns false, writing nothing, for a null pointer or a packet too
// short for the field.
#ifndef NET_SESSION_PHONE_RTPUTILS_H_
#define NET_SESSION_PHONE_RTPUTILS_H_

#include <cstddef>
#include <cstdint>

namespace p2p {

// The fixed RTP header; RTCP's common header is 4 bytes.
const size_t kMinRtpPacketLen = 12;
const size_t kRtcpHeaderLen = 4;

// Big-endian reads at an arbitrary (unaligned) position.
inline uint16_t GetBE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t GetBE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// The version bits of byte 0; 0 for a null pointer or fewer than 4 bytes.
int GetRtpVersion(const void* data, size_t len);
bool GetRtpPayloadType(const void* data, size_t len, int* value);  // byte 1 & 0x7F
bool GetRtpSeqNum(const void* data, size_t len, int* value);       // 0..65535
bool GetRtpTimestamp(const void* data, size_t len, uint32_t* value);
bool GetRtpSsrc(const void* data, size_t len, uint32_t* value);
// The bytes of the fixed header, the CSRC list and the header extension.
bool GetRtpHeaderLength(const void* data, size_t len, size_t* value);
// Nonzero when the padding bit is set.
bool GetRtpPadding(const void* data, size_t len, int* value);
// Sets or clears the padding bit in place; false, changing nothing, for a
// null pointer or a packet shorter than 12 bytes.
bool SetRtpPadding(void* data, size_t len, bool on);

bool GetRtcpType(const void* data, size_t len, int* value);  // byte 1, 0..255
// The sender's SSRC of a sender or receiver report; false for other types.
bool GetRtcpSsrc(const void* data, size_t len, uint32_t* value);

// Version 2 with a payload type outside 64..95 (RTCP's range once the marker
// bit is masked off).
bool IsRtpPacket(const void* data, size_t len);
// Version 2 with a packet type of 200..206 (SR, RR, SDES, BYE, APP, RTPFB,
// PSFB). A version-2 packet of type 192..199 or 207..223 is neither.
bool IsRtcpPacket(const void* data, size_t len);
// The bytes the packet transform leaves in the clear: the RTP header length
// of an RTP packet, 4 for an RTCP packet; false for anything else.
bool GetRtpOrRtcpHeaderLength(const void* data, size_t len, size_t* value);

// Order of sequence numbers and timestamps that wrap: |a| is newer than |b|
// when it lies less than half the number space ahead of it, so 0 follows
// 65535 and a timestamp of 10 follows 0xFFFFFFF0. Losses, reordering and
// jitter are measured with these, never with a plain comparison.
inline bool IsNewerSeqNum(uint16_t a, uint16_t b) {
  return a != b && static_cast<uint16_t>(a - b) < 0x8000;
}
inline int SeqNumDiff(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b); }
inline bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
}
inline int32_t TimestampDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace p2p

#endif  // NET_SESSION_PHONE_RTPUTILS_H_
