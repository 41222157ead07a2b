// Packets and keys shared by the tests of the packet transform and its filter.
#ifndef NET_SESSION_PHONE_TESTS_SRTPTESTUTIL_H_
#define NET_SESSION_PHONE_TESTS_SRTPTESTUTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/session/phone/srtpsession.h"

namespace p2p {
namespace srtptest {

typedef std::vector<uint8_t> Bytes;

// An RTP packet of |len| bytes (at least 12): version 2, payload type 96,
// sequence |seq|, SSRC 0x11223344, and a payload counting up from 1.
inline Bytes RtpPacket(size_t len, uint16_t seq = 7, uint8_t byte0 = 0x80) {
  Bytes p(len, 0);
  p[0] = byte0;
  p[1] = 96;
  p[2] = seq >> 8;
  p[3] = seq & 0xFF;
  p[7] = 0x40;
  p[8] = 0x11;
  p[9] = 0x22;
  p[10] = 0x33;
  p[11] = 0x44;
  for (size_t i = 12; i < len; ++i) p[i] = static_cast<uint8_t>(i - 11);
  return p;
}

inline Bytes Key(uint8_t first) {
  Bytes key(16);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  return key;
}

// The plain packet after unprotecting, or an empty vector with |ok| false.
struct Unprotected {
  bool ok;
  Bytes packet;
  bool handed_out_array;  // A new array came back (and was freed here).
};

inline Unprotected Unprotect(SrtpSession* session, const Bytes& in) {
  const uint8_t* out = nullptr;
  size_t out_len = 0;
  Unprotected r;
  r.ok = session->UnprotectRtp(in.data(), in.size(), &out, &out_len);
  r.handed_out_array = out && out != in.data();
  if (r.ok) r.packet.assign(out, out + out_len);
  if (r.handed_out_array) delete[] out;
  return r;
}

inline bool Protect(SrtpSession* session, const Bytes& in, Bytes* protected_packet) {
  uint8_t* out = nullptr;
  size_t out_len = 0;
  if (!session->ProtectRtp(in.data(), in.size(), &out, &out_len)) return false;
  protected_packet->assign(out, out + out_len);
  delete[] out;
  return true;
}

}  // namespace srtptest
}  // namespace p2p

#endif  // NET_SESSION_PHONE_TESTS_SRTPTESTUTIL_H_
