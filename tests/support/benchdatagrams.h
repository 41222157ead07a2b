// Test support: the datagrams of the receive-path benchmarks, as a call's
// video channel receives them.
#ifndef TESTS_SUPPORT_BENCHDATAGRAMS_H_
#define TESTS_SUPPORT_BENCHDATAGRAMS_H_

#include <cstdint>
#include <vector>

#include "libmoxxmpp/rtcpreport.h"
#include "net/session/phone/rtputils.h"

namespace tovo_test {

// 1200 bytes of H.264 RTP (payload type 96), sequence number |i|, filled
// with its low byte.
inline std::vector<uint8_t> BenchVideoRtp(int i) {
  std::vector<uint8_t> rtp(1200, static_cast<uint8_t>(i));
  rtp[0] = 0x80;
  rtp[1] = 96;
  rtp[2] = static_cast<uint8_t>(i >> 8);
  rtp[3] = static_cast<uint8_t>(i);
  return rtp;
}

// A 105-byte sender report of the video SSRC, or a receiver report.
inline std::vector<uint8_t> BenchReport(bool receiver) {
  mox::RTCPReport r(0x5e170002);
  r.header.length(18);
  if (receiver) r.header.packetType(mox::RTCPReport::kReceiverReport);
  r.ToNetworkOrder();
  return std::vector<uint8_t>(r.bytes(), r.bytes() + 105);
}

// The reference of the classification benchmarks: the RTP helpers'
// header-byte test on each of |datagrams| (not owned) in turn, counting
// the reports into |reports|; for RunPaired.
inline auto HeaderByteTest(const std::vector<std::vector<uint8_t>>* datagrams, int* reports) {
  return [datagrams, reports, next = size_t{0}]() mutable {
    const std::vector<uint8_t>& d = (*datagrams)[next++ % datagrams->size()];
    *reports += p2p::IsRtcpPacket(d.data(), d.size()) ? 1 : 0;
    return true;
  };
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_BENCHDATAGRAMS_H_
