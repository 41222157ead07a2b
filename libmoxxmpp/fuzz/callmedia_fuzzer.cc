// Received datagrams offered to the media channel's classifiers: the
// control-message test and parser, and the RTCP report test with the byte
// order conversion a bitrate manager runs on what passed it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/rtcpreport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (mox::FakeRTPMessage::isValidPacket(data, size)) {
    mox::FakeRTPMessage m(data, size);
    if (m.dataLength() > mox::FakeRTPMessage::kMaxDataLength) __builtin_trap();
    m.messageType();
    m.ToNetworkOrder();
    m.ToHostOrder();
  }
  if (mox::RTCPReport::IsValid(size, data)) {
    mox::RTCPReport report;
    memcpy(&report, data, size < sizeof(report) ? size : sizeof(report));
    report.ToHostOrder();
    if (report.length() > sizeof(report)) __builtin_trap();
    report.ToNetworkOrder();
  }
  return 0;
}
