/*
 * Builds small RTP and RTCP packets byte by byte and checks the field readers, the padding writer,
 * the RTP/RTCP classification and the wrap-around arithmetic against them. Most packets come from
 * Rtp(), whose result a test may then patch at fixed offsets. The larger tests are tables whose
 * rows run in a loop, with the row name in the trace so that a failure names its case. No state
 * passes between tests.
 */
#include "net/session/phone/rtputils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace p2p {
namespace {

typedef std::vector<uint8_t> Bytes;

// A 12-byte RTP header: version 2, payload type 96, sequence 0x1234,
// timestamp 0x01020304, SSRC 0xA1B2C3D4, then |extra| zero bytes.
Bytes Rtp(uint8_t byte0 = 0x80, uint8_t byte1 = 0x60, size_t extra = 0) {
  Bytes p = {byte0, byte1, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3, 0xD4};
  // The appended bytes become CSRCs, extension or payload depending on |byte0|. Being zero, an
  // extension length among them reads as 0 words until a test patches it.
  p.resize(p.size() + extra, 0);
  return p;
}

TEST(RtpUtilsTest, ReadsTheFixedFields) {
  Bytes p = Rtp(0x80, 0xE0);  // Marker set, payload type 96.
  // Starts at -1 so that the 0 expected below must have been written by the reader.
  int pt = 0, seq = 0, padding = -1;
  uint32_t ts = 0, ssrc = 0;
  EXPECT_EQ(2, GetRtpVersion(p.data(), p.size()));
  ASSERT_TRUE(GetRtpPayloadType(p.data(), p.size(), &pt));
  // 0xE0 & 0x7F is 0x60, that is 96; a reader that kept the marker bit would give 224.
  EXPECT_EQ(96, pt);
  ASSERT_TRUE(GetRtpSeqNum(p.data(), p.size(), &seq));
  EXPECT_EQ(0x1234, seq);
  ASSERT_TRUE(GetRtpTimestamp(p.data(), p.size(), &ts));
  EXPECT_EQ(0x01020304u, ts);
  ASSERT_TRUE(GetRtpSsrc(p.data(), p.size(), &ssrc));
  EXPECT_EQ(0xA1B2C3D4u, ssrc);
  ASSERT_TRUE(GetRtpPadding(p.data(), p.size(), &padding));
  EXPECT_EQ(0, padding);
  p[2] = 0xFF;
  p[3] = 0xFE;
  ASSERT_TRUE(GetRtpSeqNum(p.data(), p.size(), &seq));
  EXPECT_EQ(65534, seq);  // Unsigned: no sign from the top bit.
}

// Every 12-byte reader refuses a null pointer, a null result and a short
// packet, and writes nothing then.
TEST(RtpUtilsTest, ShortOrNullPacketsAreRefused) {
  Bytes p = Rtp();
  struct Case {
    const char* name;
    const uint8_t* data;
    size_t len;
  };
  // The null row claims a full 12 bytes, so only the pointer can cause its refusal; eleven bytes
  // is one short of the fixed header. The rows point into |p|, which must not be resized while
  // they are in use.
  const Case kCases[] = {
      {"null packet", nullptr, 12},
      {"empty packet", p.data(), 0},
      {"eleven bytes", p.data(), 11},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Start values that are neither zero nor anything the packet holds, so that a cleared or
    // partly read result shows up in the checks below.
    int v = -7;
    uint32_t u = 7;
    size_t s = 7;
    EXPECT_FALSE(GetRtpPayloadType(c.data, c.len, &v));
    EXPECT_FALSE(GetRtpSeqNum(c.data, c.len, &v));
    EXPECT_FALSE(GetRtpPadding(c.data, c.len, &v));
    EXPECT_FALSE(GetRtpTimestamp(c.data, c.len, &u));
    EXPECT_FALSE(GetRtpSsrc(c.data, c.len, &u));
    EXPECT_FALSE(GetRtpHeaderLength(c.data, c.len, &s));
    EXPECT_EQ(-7, v);
    EXPECT_EQ(7u, u);
    EXPECT_EQ(7u, s);
  }
  EXPECT_FALSE(GetRtpSeqNum(p.data(), p.size(), nullptr));
  EXPECT_FALSE(GetRtpSsrc(p.data(), p.size(), nullptr));
  EXPECT_FALSE(GetRtpHeaderLength(p.data(), p.size(), nullptr));
  EXPECT_FALSE(GetRtpOrRtcpHeaderLength(p.data(), p.size(), nullptr));
  // The version has no separate result flag, so 0 stands for failure. It needs four bytes rather
  // than twelve, which lets it serve for short RTCP packets too.
  EXPECT_EQ(0, GetRtpVersion(p.data(), 3));
  EXPECT_EQ(0, GetRtpVersion(nullptr, 12));
  EXPECT_EQ(2, GetRtpVersion(p.data(), 4));
}

TEST(RtpUtilsTest, HeaderLength) {
  struct Case {
    const char* name;
    Bytes packet;
    bool ok;
    size_t length;
  };
  // The extension header sits at offset 12, with its length in words at bytes 14 and 15. Here that
  // gives 12 + 4 + 2 * 4 = 24 bytes, exactly the packet's size.
  Bytes ext2 = Rtp(0x90, 0x60, 12);  // X set, extension of 2 words.
  ext2[15] = 2;
  Bytes ext_short = ext2;
  ext_short.resize(23);
  // The claim needs 12 + 4 + 65535 * 4 = 262156 bytes. Cut to 16 bits that sum is 12, which would
  // fit this 16-byte packet, so the arithmetic has to be wider.
  Bytes ext_huge = Rtp(0x90, 0x60, 4);  // Claims 65535 words.
  ext_huge[14] = 0xFF;
  ext_huge[15] = 0xFF;
  Bytes csrc_ext = Rtp(0x91, 0x60, 4 + 4 + 4);  // One CSRC, then one word of extension.
  // The one CSRC moves the extension header from offset 12 to 16, so the low byte of its length is
  // at 19.
  csrc_ext[16 + 3] = 1;
  // The low four bits of the first byte count CSRCs of 4 bytes each: 0x83 needs 12 + 3 * 4 = 24
  // bytes, and 0x8F needs 72 where its row has 68.
  const Case kCases[] = {
      {"plain header", Rtp(), true, 12},
      {"plain header with payload", Rtp(0x80, 0x60, 100), true, 12},
      {"three CSRCs", Rtp(0x83, 0x60, 12), true, 24},
      {"three CSRCs cut short", Rtp(0x83, 0x60, 11), false, 0},
      {"fifteen CSRCs cut short", Rtp(0x8F, 0x60, 56), false, 0},
      {"extension flag with no room for its header", Rtp(0x90, 0x60, 3), false, 0},
      {"extension of 2 words", ext2, true, 24},
      {"extension of 2 words cut short", ext_short, false, 0},
      {"extension longer than the packet", ext_huge, false, 0},
      {"CSRC list then extension", csrc_ext, true, 24},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t len = 0;
    EXPECT_EQ(c.ok, GetRtpHeaderLength(c.packet.data(), c.packet.size(), &len));
    if (c.ok) {
      EXPECT_EQ(c.length, len);
    }
  }
}

TEST(RtpUtilsTest, TellsRtpFromRtcp) {
  struct Case {
    const char* name;
    Bytes packet;
    bool rtp, rtcp;
    int header;  // -1: neither
  };
  // These two differ only in the second byte: eight bytes are enough for a receiver report, but
  // not for RTP with its 12-byte header.
  Bytes rr8 = {0x80, 201, 0, 1, 1, 2, 3, 4};
  Bytes pt96_8 = {0x80, 96, 0, 1, 1, 2, 3, 4};
  // RTP masks the marker out of the second byte while RTCP uses all of it. A sender report, 200,
  // would read as marker plus payload type 72, which is why 64 to 95 cannot be RTP. The rows on
  // either side of 200 and 206 pin the ends of the accepted RTCP range.
  const Case kCases[] = {
      {"payload type 96", Rtp(0x80, 0x60), true, false, 12},
      {"payload type 96 with the marker bit", Rtp(0x80, 0xE0), true, false, 12},
      {"payload type 0", Rtp(0x80, 0x00), true, false, 12},
      {"payload type 63", Rtp(0x80, 63), true, false, 12},
      {"payload type 64 is reserved for RTCP", Rtp(0x80, 64), false, false, -1},
      {"payload type 95 is reserved for RTCP", Rtp(0x80, 95), false, false, -1},
      {"sender report", Rtp(0x80, 200), false, true, 4},
      {"feedback 206", Rtp(0x80, 206), false, true, 4},
      {"type 192", Rtp(0x80, 192), false, false, -1},
      {"type 199", Rtp(0x80, 199), false, false, -1},
      {"type 207", Rtp(0x80, 207), false, false, -1},
      {"type 223", Rtp(0x80, 223), false, false, -1},
      {"version 1", Rtp(0x40, 0x60), false, false, -1},
      {"version 3 sender report", Rtp(0xC0, 200), false, false, -1},
      {"eight-byte receiver report", rr8, false, true, 4},
      {"eight bytes of payload type 96", pt96_8, false, false, -1},
      {"three bytes", Bytes{0x80, 200, 0}, false, false, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rtp, IsRtpPacket(c.packet.data(), c.packet.size()));
    EXPECT_EQ(c.rtcp, IsRtcpPacket(c.packet.data(), c.packet.size()));
    size_t len = 0;
    EXPECT_EQ(c.header >= 0, GetRtpOrRtcpHeaderLength(c.packet.data(), c.packet.size(), &len));
    if (c.header >= 0) {
      EXPECT_EQ(static_cast<size_t>(c.header), len);
    }
  }
}

TEST(RtpUtilsTest, RtcpFields) {
  struct Case {
    const char* name;
    Bytes packet;
    bool ok;
    uint32_t ssrc;
  };
  // The SSRC fills bytes 4 to 7, hence the minimum of eight. The length fields announce 28 or 32
  // bytes, so the reader must accept a report of which only the start is present.
  const Case kCases[] = {
      {"sender report", Bytes{0x80, 200, 0, 6, 0xCA, 0xFE, 0xBA, 0xBE}, true, 0xCAFEBABE},
      {"receiver report", Bytes{0x81, 201, 0, 7, 0, 0, 0, 9}, true, 9},
      {"source description", Bytes{0x81, 202, 0, 7, 0, 0, 0, 9}, false, 0},
      {"seven bytes", Bytes{0x80, 200, 0, 6, 0xCA, 0xFE, 0xBA}, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint32_t ssrc = 0;
    EXPECT_EQ(c.ok, GetRtcpSsrc(c.packet.data(), c.packet.size(), &ssrc));
    if (c.ok) {
      EXPECT_EQ(c.ssrc, ssrc);
    }
  }
  int type = 0;
  Bytes four = {0x80, 203, 0, 0};
  ASSERT_TRUE(GetRtcpType(four.data(), 4, &type));
  EXPECT_EQ(203, type);
  EXPECT_FALSE(GetRtcpType(four.data(), 3, &type));
  EXPECT_FALSE(GetRtcpType(nullptr, 4, &type));
}

TEST(RtpUtilsTest, SetPaddingChangesOnlyItsBit) {
  Bytes p = Rtp(0xBF);  // V=2 with P, X and CC=15 all set.
  ASSERT_TRUE(SetRtpPadding(p.data(), p.size(), false));
  // Clearing 0x20 turns 0xBF into 0x9F; the version, X and CC bits must survive.
  EXPECT_EQ(0x9F, p[0]);
  ASSERT_TRUE(SetRtpPadding(p.data(), p.size(), true));
  EXPECT_EQ(0xBF, p[0]);
  Bytes before = p;
  // The bit is set at this point, so a write that slipped through would change |p| and fail the
  // comparison with |before|.
  EXPECT_FALSE(SetRtpPadding(p.data(), 11, false));
  EXPECT_FALSE(SetRtpPadding(nullptr, 12, true));
  EXPECT_EQ(before, p);
  int padding = 0;
  ASSERT_TRUE(GetRtpPadding(p.data(), p.size(), &padding));
  EXPECT_NE(0, padding);
}

// A wrap of the counter is a step forward, not a loss of 65535 packets or a
// packet from the past.
TEST(RtpUtilsTest, SequenceNumbersAndTimestampsWrap) {
  struct SeqCase {
    const char* name;
    uint16_t a, b;
    bool newer;
    int diff;
  };
  // The difference is taken modulo 65536 and read as signed: 3 - 65533 is -65530, which becomes 6,
  // and 65535 - 0 becomes -1.
  const SeqCase kSeq[] = {
      {"next", 101, 100, true, 1},
      {"same", 100, 100, false, 0},
      {"previous", 99, 100, false, -1},
      {"across the wrap", 0, 65535, true, 1},
      {"a few across the wrap", 3, 65533, true, 6},
      {"behind across the wrap", 65535, 0, false, -1},
  };
  for (const SeqCase& c : kSeq) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.newer, IsNewerSeqNum(c.a, c.b));
    EXPECT_EQ(c.diff, SeqNumDiff(c.a, c.b));
  }
  EXPECT_TRUE(IsNewerTimestamp(10, 0xFFFFFFF0u));
  // Modulo 2^32, 0xFFFFFFF0 is 16 below zero, so the distance to 10 is 16 + 10 = 26.
  EXPECT_EQ(26, TimestampDiff(10, 0xFFFFFFF0u));
  EXPECT_FALSE(IsNewerTimestamp(0xFFFFFFF0u, 10));
  EXPECT_TRUE(IsNewerTimestamp(3000, 0));
  EXPECT_FALSE(IsNewerTimestamp(5, 5));
}

}  // namespace
}  // namespace p2p
