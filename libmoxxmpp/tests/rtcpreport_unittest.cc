/*
 * Checks the RTCP report record that is sent as raw bytes: its layout on the wire, the conversion
 * to network order and back, the test a received packet must pass, and the header helpers. Most
 * tests start from Filled, a sender report in host order with two blocks, and convert it before
 * reading bytes. Offsets are written out as numbers, so a change to the record's layout shows up
 * here.
 */
#include "libmoxxmpp/rtcpreport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "logger/testing/logcapture.h"

namespace mox {
namespace {

typedef std::vector<uint8_t> Bytes;

// Reads the most significant byte first whatever the host's order is, so the checks do not lean on
// the conversion under test. The casts come before the shifts because a byte of 0x80 or more
// shifted by 24 would not fit an int.
uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t LE32(const uint8_t* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// A report as a bitrate manager fills it.
RTCPReport Filled() {
  // This SSRC ends up in the source description at offset 80; the report's own, at offset 4, is
  // set separately below.
  RTCPReport r(0x01020304);
  // RTCP counts length in 32-bit words minus one: 18 means 19 words or 76 bytes, made of 8 for
  // header and SSRC, 20 of sender info and two blocks of 24.
  r.header.length(18);
  r.ssrc = 0xA0B0C0D0;
  r.info.ntpMsw = 3900000000u;
  r.info.rtpTimestamp = 0x5EED5EED;
  r.info.packetCount = 1000;
  r.info.octetCount = 900000;
  r.blocks[0].ssrc = 0x11111111;
  // The top byte is the fraction lost and the lower 24 bits the total: 25 and 7 give 0x19000007.
  r.blocks[0].lost = (25u << 24) | 7;
  r.blocks[0].highestSeq = 0x0001FFFF;
  r.blocks[1].lost = 512000;  // The bitrate the sender asks for.
  return r;
}

TEST(RTCPReportTest, SenderReportOnTheWire) {
  RTCPReport r = Filled();
  EXPECT_EQ(15u, strlen(kRtcpCname));
  // 76 bytes of report and 29 of source description: header 4, SSRC 4, item type and length 2,
  // name 15 and four zero bytes.
  ASSERT_EQ(105u, r.length());
  r.ToNetworkOrder();
  Bytes wire(r.bytes(), r.bytes() + r.length());
  EXPECT_EQ(0x82, wire[0]);  // Version 2, count 2.
  EXPECT_EQ(200, wire[1]);
  EXPECT_EQ(18u, BE32(&wire[0]) & 0xFFFF);
  EXPECT_EQ(0xA0B0C0D0u, BE32(&wire[4]));
  EXPECT_EQ(3900000000u, BE32(&wire[8]));
  EXPECT_EQ(0x5EED5EEDu, BE32(&wire[16]));
  EXPECT_EQ(0x11111111u, BE32(&wire[28]));
  EXPECT_EQ(0x19000007u, BE32(&wire[32]));
  // The extension block stays in the sender's (little-endian) order.
  EXPECT_EQ(512000u, LE32(&wire[56]));
  // Source description: count 1, type 202, 7 words, the SSRC, one CNAME.
  EXPECT_EQ(0x81, wire[76]);
  EXPECT_EQ(202, wire[77]);
  EXPECT_EQ(6u, BE32(&wire[76]) & 0xFFFF);
  EXPECT_EQ(0x01020304u, BE32(&wire[80]));
  EXPECT_EQ(1, wire[84]);
  EXPECT_EQ(15, wire[85]);
  EXPECT_EQ(0, memcmp(&wire[86], kRtcpCname, 15));
  for (size_t i = 101; i < 105; ++i) EXPECT_EQ(0, wire[i]) << i;
  EXPECT_TRUE(RTCPReport::IsValid(wire.size(), wire.data()));
}

TEST(RTCPReportTest, NetworkOrderAndBackRestoresEveryField) {
  const RTCPReport original = Filled();
  RTCPReport r = original;
  r.ToNetworkOrder();
  // Without this check two conversions that do nothing would pass the round trip.
  EXPECT_NE(0, memcmp(&original, &r, sizeof(r)));
  r.ToHostOrder();
  EXPECT_EQ(0, memcmp(&original, &r, sizeof(r)));
  // A receiver report converts its first block at offset 8.
  RTCPReport rr = Filled();
  rr.header.packetType(RTCPReport::kReceiverReport);
  rr.receiverBlocks()[0].ssrc = 0x12345678;
  RTCPReport rr_copy = rr;
  // 20 bytes less than the sender report, since a receiver report has no sender info and its
  // blocks follow the SSRC directly.
  EXPECT_EQ(85u, rr.length());
  rr.ToNetworkOrder();
  EXPECT_EQ(0x12345678u, BE32(rr.bytes() + 8));
  rr.ToHostOrder();
  EXPECT_EQ(0, memcmp(&rr_copy, &rr, sizeof(rr)));
}

// Each row takes the same good report and changes only its length and first two bytes.
TEST(RTCPReportTest, Validity) {
  RTCPReport r = Filled();
  r.ToNetworkOrder();
  Bytes sr(r.bytes(), r.bytes() + 105);
  struct Case {
    const char* name;
    size_t length;
    uint8_t byte0, byte1;
    bool valid;
    bool logged;  // Refused with the line about its blocks.
  };
  // The first byte holds version (2 bits), padding (1) and count (5): 0x82 is version 2 with 2
  // blocks, 0xA2 adds the padding bit, 0x42 is version 1 and 0x9F claims 31 blocks.
  const Case kCases[] = {
      {"sender report", 105, 0x82, 200, true, false},
      {"92 bytes", 92, 0x82, 200, false, false},
      {"93-byte receiver report", 93, 0x80, 201, true, false},
      {"93-byte receiver report with two blocks", 93, 0x82, 201, true, false},
      {"padding bit", 105, 0xA2, 200, false, false},
      {"version 1", 105, 0x42, 200, false, false},
      {"source description first", 105, 0x81, 202, false, false},
      {"RTP payload type 96", 105, 0x80, 96, false, false},
      {"type 199", 105, 0x80, 199, false, false},
      {"three blocks, more than the record holds", 105, 0x83, 200, false, true},
      {"31 blocks", 1000, 0x9F, 201, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes p = sr;
    p.resize(c.length);
    p[0] = c.byte0;
    p[1] = c.byte1;
    mox::logger::testing::LogCapture capture;
    EXPECT_EQ(c.valid, RTCPReport::IsValid(p.size(), p.data()));
    EXPECT_EQ(c.logged, capture.Has("Ignoring RTCP report that claims", 3)) << capture.All();
  }
  {
    mox::logger::testing::LogCapture capture;
    Bytes p = sr;
    p[0] = 0x83;
    EXPECT_FALSE(RTCPReport::IsValid(p.size(), p.data()));
    EXPECT_TRUE(capture.HasLine("Ignoring RTCP report that claims 3 report blocks in 105 bytes"));
  }
  // A null pointer is refused even with a length that would pass.
  EXPECT_FALSE(RTCPReport::IsValid(105, nullptr));
}

// A peer whose count claims every block there is: converting the record
// stays inside it, and the length to send never exceeds it.
TEST(RTCPReportTest, CountBeyondTheRecordStaysInside) {
  for (int type : {RTCPReport::kSenderReport, RTCPReport::kReceiverReport}) {
    SCOPED_TRACE(type);
    RTCPReport r = Filled();
    r.header.packetType(type);
    // 31 is the most the five-bit count can hold. The field keeps that value through both
    // conversions; only the work done on the blocks is limited.
    r.header.count(31);
    const RTCPSdesChunk sdes = r.sdes;
    r.ToNetworkOrder();
    r.ToHostOrder();
    EXPECT_EQ(31, r.header.count());
    EXPECT_EQ(0, memcmp(&sdes, &r.sdes, sizeof(sdes)));
    // Without the cap a sender report would come to 8 + 20 + 31 * 24 + 29 = 801 bytes, and sending
    // that many would read past the record.
    EXPECT_EQ(sizeof(RTCPReport), r.length());
  }
}

// A new header has version 2 and zero elsewhere. Types 199 and 200, and lengths 92 and 93, sit on
// either side of the limits.
TEST(RTCPReportTest, HeaderHelpers) {
  RTCPHeader h;
  EXPECT_EQ(2, h.version());
  EXPECT_EQ(0, h.count());
  EXPECT_EQ(0, h.packetType());
  EXPECT_EQ(0, h.length());
  h.packetType(200);
  EXPECT_TRUE(RTCPIsReportHeader(h));
  h.packetType(199);
  EXPECT_FALSE(RTCPIsReportHeader(h));
  uint32_t ssrc = 0x01020304;
  h.packetType(201);
  RTCPHeaderAndSsrcToNetworkOrder(&h, &ssrc);
  // Reads single bytes to see the wire order: the packet type is the second byte, and the SSRC
  // starts with its highest byte, 1.
  EXPECT_EQ(201, reinterpret_cast<uint8_t*>(&h.word)[1]);
  EXPECT_EQ(1, reinterpret_cast<uint8_t*>(&ssrc)[0]);
  RTCPHeaderAndSsrcToHostOrder(&h, &ssrc);
  EXPECT_EQ(201, h.packetType());
  EXPECT_EQ(0x01020304u, ssrc);
  EXPECT_TRUE(RTCPIsLongEnough(93));
  EXPECT_FALSE(RTCPIsLongEnough(92));
}

}  // namespace
}  // namespace mox
