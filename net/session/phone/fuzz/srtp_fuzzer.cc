// Received datagrams as a hostile peer may shape them: every RTP and RTCP
// header reader, then the unprotect path under the fuzzer's fixed key, then a
// protect and unprotect round trip, which must give the packet back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/session/phone/rtputils.h"
#include "net/session/phone/srtpsession.h"

namespace {

// The key the seeds were protected with ("srtp_fuzzer seed key").
const uint8_t kKey[16] = {0x73, 0x72, 0x74, 0x70, 0x20, 0x66, 0x75, 0x7A,
                          0x7A, 0x20, 0x6B, 0x65, 0x79, 0x20, 0x31, 0x36};

p2p::SrtpSession* Session() {
  static p2p::SrtpSession* session = [] {
    p2p::SrtpSession* s = new p2p::SrtpSession;
    s->SetKey("AES_CBC_128", kKey, sizeof(kKey));
    return s;
  }();
  return session;
}

void ReadEveryField(const uint8_t* data, size_t size) {
  int i;
  uint32_t u;
  size_t s;
  p2p::GetRtpVersion(data, size);
  p2p::GetRtpPayloadType(data, size, &i);
  p2p::GetRtpSeqNum(data, size, &i);
  p2p::GetRtpTimestamp(data, size, &u);
  p2p::GetRtpSsrc(data, size, &u);
  p2p::GetRtpPadding(data, size, &i);
  if (p2p::GetRtpHeaderLength(data, size, &s) && s > size) __builtin_trap();
  p2p::GetRtcpType(data, size, &i);
  p2p::GetRtcpSsrc(data, size, &u);
  if (p2p::IsRtpPacket(data, size) && p2p::IsRtcpPacket(data, size)) __builtin_trap();
  if (p2p::GetRtpOrRtcpHeaderLength(data, size, &s) && s > size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadEveryField(data, size);
  p2p::SrtpSession* session = Session();

  const uint8_t* plain = nullptr;
  size_t plain_len = 0;
  bool ok = session->UnprotectRtp(data, size, &plain, &plain_len);
  if (ok) {
    size_t header;
    if (plain_len > size || !p2p::GetRtpOrRtcpHeaderLength(data, size, &header) ||
        plain_len < header) {
      __builtin_trap();
    }
    ReadEveryField(plain, plain_len);
  }
  if (plain && plain != data) delete[] plain;

  // A packet without padding of its own comes back exactly.
  uint8_t* wire = nullptr;
  size_t wire_len = 0;
  if (session->ProtectRtp(data, size, &wire, &wire_len)) {
    const uint8_t* back = nullptr;
    size_t back_len = 0;
    bool back_ok = session->UnprotectRtp(wire, wire_len, &back, &back_len);
    if (!(data[0] & 0x20) && (!back_ok || back_len != size || memcmp(back, data, size) != 0)) {
      __builtin_trap();
    }
    if (back && back != wire) delete[] back;
    delete[] wire;
  }
  return 0;
}
