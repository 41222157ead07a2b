/*
 * Decodes header fields straight from packet bytes and decides whether a packet is RTP or RTCP.
 * Readers with an output pointer first pass a shared null and length test. The classifiers build
 * on those readers, checking the version and then the type byte, and the combined header-length
 * function relies on the classifiers to pick its rule.
 */
#include "net/session/phone/rtputils.h"

namespace p2p {

namespace {

const uint8_t* Bytes(const void* data) { return static_cast<const uint8_t*>(data); }

bool CanRead(const void* data, size_t len, size_t min, const void* value) {
  return data && value && len >= min;
}

}  // namespace

int GetRtpVersion(const void* data, size_t len) {
  if (!data || len < kRtcpHeaderLen) return 0;
  return (Bytes(data)[0] >> 6) & 0x03;
}

bool GetRtpPayloadType(const void* data, size_t len, int* value) {
  if (!CanRead(data, len, kMinRtpPacketLen, value)) return false;
  *value = Bytes(data)[1] & 0x7F;
  return true;
}

bool GetRtpSeqNum(const void* data, size_t len, int* value) {
  if (!CanRead(data, len, kMinRtpPacketLen, value)) return false;
  *value = GetBE16(Bytes(data) + 2);
  return true;
}

bool GetRtpTimestamp(const void* data, size_t len, uint32_t* value) {
  if (!CanRead(data, len, kMinRtpPacketLen, value)) return false;
  *value = GetBE32(Bytes(data) + 4);
  return true;
}

bool GetRtpSsrc(const void* data, size_t len, uint32_t* value) {
  if (!CanRead(data, len, kMinRtpPacketLen, value)) return false;
  *value = GetBE32(Bytes(data) + 8);
  return true;
}

bool GetRtpHeaderLength(const void* data, size_t len, size_t* value) {
  if (!CanRead(data, len, kMinRtpPacketLen, value)) return false;
  const uint8_t* p = Bytes(data);
  // The low four bits of byte 0 count 4-byte CSRC entries: a first byte of 0x92 gives 12 + 4 * 2 =
  // 20.
  size_t header = kMinRtpPacketLen + 4 * (p[0] & 0x0F);
  if (len < header) return false;
  if (p[0] & 0x10) {
    // The extension's own four bytes must be present before its length, in 32-bit words, is read
    // from their second half. With 20 bytes so far and a length of 1, the total is 20 + 4 + 4 =
    // 28.
    if (len < header + 4) return false;
    header += 4 + 4 * static_cast<size_t>(GetBE16(p + header + 2));
    if (len < header) return false;
  }
  *value = header;
  return true;
}

// The return value only says the packet was long enough; the bit itself is in |*value|, as 0 or
// 32.
bool GetRtpPadding(const void* data, size_t len, int* value) {
  if (!CanRead(data, len, kMinRtpPacketLen, value)) return false;
  *value = Bytes(data)[0] & 0x20;
  return true;
}

bool SetRtpPadding(void* data, size_t len, bool on) {
  if (!data || len < kMinRtpPacketLen) return false;
  uint8_t* p = static_cast<uint8_t*>(data);
  p[0] = on ? (p[0] | 0x20) : (p[0] & ~0x20);
  return true;
}

bool GetRtcpType(const void* data, size_t len, int* value) {
  if (!CanRead(data, len, kRtcpHeaderLen, value)) return false;
  *value = Bytes(data)[1];
  return true;
}

bool GetRtcpSsrc(const void* data, size_t len, uint32_t* value) {
  int type;
  if (!CanRead(data, len, 8, value) || !GetRtcpType(data, len, &type)) return false;
  if (type != 200 && type != 201) return false;
  *value = GetBE32(Bytes(data) + 4);
  return true;
}

bool IsRtpPacket(const void* data, size_t len) {
  int pt;
  if (GetRtpVersion(data, len) != 2 || !GetRtpPayloadType(data, len, &pt)) return false;
  // A sender report's type 200 masks to 72, so it is turned away here.
  return pt < 64 || pt > 95;
}

bool IsRtcpPacket(const void* data, size_t len) {
  int type;
  if (GetRtpVersion(data, len) != 2 || !GetRtcpType(data, len, &type)) return false;
  int masked = type & 0x7F;
  return masked >= 64 && masked <= 95 && type >= 200 && type <= 206;
}

bool GetRtpOrRtcpHeaderLength(const void* data, size_t len, size_t* value) {
  if (!value) return false;
  // An RTP packet with a truncated CSRC list or extension fails here and is not tried as RTCP.
  if (IsRtpPacket(data, len)) return GetRtpHeaderLength(data, len, value);
  if (IsRtcpPacket(data, len)) {
    *value = kRtcpHeaderLen;
    return true;
  }
  return false;
}

}  // namespace p2p
