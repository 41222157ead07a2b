/*
 * Checks control messages that travel disguised as RTP packets: a 24-byte header with a fixed
 * SSRC, then up to 1400 bytes of data. One side builds a message with Init(), turns it to network
 * order and compares the bytes; the other hands raw bytes to the recognition checks and then to
 * the parsing constructor. A message remembers which byte order it is in, so the conversions can
 * be repeated without harm. The last test covers the RTP header by itself.
 */
#include "libmoxxmpp/fakertpmessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/testing/logcapture.h"

namespace mox {
namespace {

using mox::logger::testing::LogCapture;
typedef std::vector<uint8_t> Bytes;

// Takes the message by value, so the conversion changes a copy and the caller's message stays in
// host order.
Bytes Sent(FakeRTPMessage m) {
  m.ToNetworkOrder();
  return Bytes(m.bytes(), m.bytes() + m.packetLength());
}

// A marked packet of |len| bytes: the fixed header of a control message,
// type |type|, maxSize |max_size|, data counting up.
Bytes Marked(size_t len, uint16_t type = 1, uint16_t max_size = 1424, uint8_t byte1 = 0x70) {
  Bytes p(len, 0);
  const uint8_t head[] = {0x80, byte1, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
  for (size_t i = 0; i < sizeof(head) && i < len; ++i) p[i] = head[i];
  // Below 24 bytes the fields do not all fit, so the rest stays zero; below 12 even the RTP header
  // is cut short. Fields are big-endian: 1424 is 0x0590 and goes out as 05 90. Bytes 18 and 19,
  // the length field, are left at zero.
  if (len >= 24) {
    p[16] = max_size >> 8;
    p[17] = max_size & 0xFF;
    p[20] = type >> 8;
    p[21] = type & 0xFF;
    for (size_t i = 24; i < len; ++i) p[i] = static_cast<uint8_t>(i);
  }
  return p;
}

TEST(FakeRTPMessageTest, FastUpdateRequestOnTheWire) {
  FakeRTPMessage m;
  m.Init(FakeRTPMessage::FAST_UPDATE_REQUEST, 0);
  m.header.SequenceNumber(0x0102);
  // Bytes 2 and 3 hold the sequence number, 16 and 17 the maximum size 1424 (0x0590), 18 and 19
  // the data length 0, and 20 and 21 the type, 2 for this request.
  const Bytes kExpected = {0x80, 0x70, 0x01, 0x02, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF,
                           0x00, 0x00, 0x01, 0x00, 0x05, 0x90, 0x00, 0x00, 0x00, 0x02, 0, 0};
  EXPECT_EQ(kExpected, Sent(m));
  m.ToNetworkOrder();
  EXPECT_EQ(0, m.hostOrder);
  // Length and type are read while the message is in network order, so these getters have to allow
  // for either order.
  EXPECT_EQ(0u, m.dataLength());
  EXPECT_EQ(FakeRTPMessage::FAST_UPDATE_REQUEST, m.messageType());
  m.ToNetworkOrder();  // Already in network order: nothing changes.
  EXPECT_EQ(kExpected, Bytes(m.bytes(), m.bytes() + 24));
  m.ToHostOrder();
  EXPECT_EQ(1, m.hostOrder);
  EXPECT_EQ(0x0102, m.header.SequenceNumber());
  EXPECT_EQ(0xDEADBEEFu, m.header.Ssrc());
  EXPECT_EQ(112, m.header.PayloadType());
}

TEST(FakeRTPMessageTest, EachTypeRoundTrips) {
  struct Case {
    const char* name;
    FakeRTPMessage::Type type;
    uint16_t data_length;
    size_t wire_length;
  };
  const Case kCases[] = {
      {"MTU test", FakeRTPMessage::MTU_TEST, 1400, 1424},
      {"fast update request", FakeRTPMessage::FAST_UPDATE_REQUEST, 0, 24},
      {"MTU request", FakeRTPMessage::MTU_REQUEST, 0, 24},
      {"MTU acknowledgement", FakeRTPMessage::MTU_ACK, 2, 26},
      {"data length capped", FakeRTPMessage::MTU_TEST, 2000, 1424},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeRTPMessage m;
    m.Init(c.type, c.data_length);
    // The acknowledgement carries its value as two data bytes, high byte first: 0x05DC is 1500.
    // They are set after Init() and before the message is copied out.
    if (c.type == FakeRTPMessage::MTU_ACK) {
      m.data[0] = 0x05;
      m.data[1] = 0xDC;  // 1500
    }
    Bytes wire = Sent(m);
    ASSERT_EQ(c.wire_length, wire.size());
    ASSERT_TRUE(FakeRTPMessage::isValidPacket(wire.data(), wire.size()));
    FakeRTPMessage back(wire.data(), wire.size());
    EXPECT_EQ(c.type, back.messageType());
    // The length is derived from the packet size: 1424 bytes on the wire less the 24 of the header
    // give 1400, also where 2000 were asked for.
    EXPECT_EQ(c.wire_length - 24, back.dataLength());
    EXPECT_EQ(0, back.localOrigin);
    EXPECT_EQ(1, back.hostOrder);
    EXPECT_EQ(1424, back.maxSize);
    // Compares the whole array and not just the bytes in use, so whatever lies past the data
    // length must agree too.
    EXPECT_EQ(0, memcmp(m.data, back.data, sizeof(m.data)));
  }
}

TEST(FakeRTPMessageTest, RecognitionAndValidity) {
  // 0xF0 is 0x70 with the marker bit set, so the payload type is still 112. 0x60 below is payload
  // type 96, which belongs to other traffic.
  Bytes pt_byte_f0 = Marked(24, 2, 1424, 0xF0);
  Bytes other_ssrc = Marked(24);
  other_ssrc[11] = 0xEE;
  Bytes version1 = Marked(24);
  version1[0] = 0x40;
  Bytes pt96 = Marked(24, 2, 1424, 0x60);
  Bytes with_bits = Marked(24);
  with_bits[0] = 0xBF;  // Padding, extension and 15 CSRCs: not looked at.
  struct Case {
    const char* name;
    Bytes packet;
    bool recognised, valid;
    bool too_small_log;
  };
  const Case kCases[] = {
      {"11 bytes", Marked(11), false, false, false},
      {"12 bytes", Marked(12), true, false, true},
      {"23 bytes", Marked(23), true, false, true},
      {"24 bytes", Marked(24), true, true, false},
      {"marker set", pt_byte_f0, true, true, false},
      {"other SSRC", other_ssrc, false, false, false},
      {"version 1", version1, false, false, false},
      {"payload type 96", pt96, false, false, false},
      {"other header bits", with_bits, true, true, false},
      {"empty", Bytes(), false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    EXPECT_EQ(c.recognised, FakeRTPMessage::IsFakeRTPPacket(c.packet.data(), c.packet.size()));
    EXPECT_EQ(c.valid, FakeRTPMessage::isValidPacket(c.packet.data(), c.packet.size()));
    // The line is expected for packets of 12 to 23 bytes, long enough to be recognised by the RTP
    // header but too short to parse. Packets that are not recognised must pass without a word.
    EXPECT_EQ(c.too_small_log,
              capture.HasLine("Ignoring potential FakeRTPMessage packet because it is too small: "
                              "size=" + std::to_string(c.packet.size())))
        << capture.All();
    if (!c.too_small_log) {
      EXPECT_TRUE(capture.texts().empty()) << capture.All();
    }
  }
  EXPECT_FALSE(FakeRTPMessage::isValidPacket(nullptr, 100));
}

TEST(FakeRTPMessageTest, ParsingTakesTheReceivedLength) {
  struct Case {
    const char* name;
    Bytes packet;
    uint16_t data_length;
    int type;
  };
  // The real size decides: 30 bytes less 24 leave 6 of data, whatever the field claims. Trusting
  // 0x0578 would mean reading 1400 bytes from a 30-byte packet.
  Bytes lying = Marked(30, 1);
  lying[18] = 0x05;  // The packet's own length field claims 1400 bytes.
  lying[19] = 0x78;
  const Case kCases[] = {
      {"MTU test of 1424 bytes", Marked(1424, 1), 1400, 1},
      {"2000 bytes keep only 1400", Marked(2000, 1), 1400, 1},
      {"length field ignored", lying, 6, 1},
      {"type 7 is unknown", Marked(24, 7), 0, -1},
      {"type 0", Marked(24, 0), 0, 0},
      {"type 0xFFFF is unknown", Marked(24, 0xFFFF), 0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An unknown type still counts as valid, since validity does not look at the type. Callers
    // learn of it from messageType(), which gives -1 for 7 and 0xFFFF.
    ASSERT_TRUE(FakeRTPMessage::isValidPacket(c.packet.data(), c.packet.size()));
    FakeRTPMessage m(c.packet.data(), c.packet.size());
    EXPECT_EQ(c.data_length, m.dataLength());
    EXPECT_EQ(c.type, m.messageType());
    EXPECT_EQ(0, memcmp(c.packet.data() + 24, m.data, c.data_length));
    // Data past the received length must read as zero, so a short packet leaves no stale bytes
    // behind.
    for (size_t i = c.data_length; i < sizeof(m.data); ++i) ASSERT_EQ(0, m.data[i]) << i;
  }
}

TEST(FakeRTPMessageTest, SizeMismatchIsLoggedAndAccepted) {
  // The packet claims a maximum of 1400, seen as 05 78 in the dump, yet the parsed message ends up
  // with 1424. The dump shows the bytes as received, ending in the two data bytes 18 19.
  Bytes p = Marked(26, 4, 1400);
  LogCapture capture;
  FakeRTPMessage m(p.data(), p.size());
  EXPECT_EQ(FakeRTPMessage::MTU_ACK, m.messageType());
  EXPECT_EQ(1424, m.maxSize);
  std::vector<std::string> lines = capture.Find("Max message struct sizes do not match!", 3);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(
      "Max message struct sizes do not match! Was: 1400, Expected: 1424, len = 26, message type "
      "= 4 message data: \n80 70 00 00 00 00 00 00 de ad be ef 00 00 00 00 05 78 00 00 00 04 00 "
      "00 18 19 ",
      lines[0]);
}

TEST(RTPHeaderTest, FieldsAndVersionCheck) {
  RTPHeader h;
  EXPECT_EQ(2, h.Version());
  EXPECT_TRUE(h.IsValid());
  h.Marker(true);
  h.PayloadType(0xFF);
  h.SequenceNumber(65535);
  EXPECT_TRUE(h.Marker());
  // Only the low seven bits are kept: 0xFF becomes 0x7F, and the marker has its own accessor.
  EXPECT_EQ(0x7F, h.PayloadType());
  EXPECT_EQ(65535, h.SequenceNumber());
  EXPECT_EQ(2, h.Version());
  LogCapture capture;
  h.Version(1);
  EXPECT_EQ(1, h.Version());
  EXPECT_FALSE(h.IsValid());
  EXPECT_TRUE(capture.texts().empty());
  // 6 is 110 in binary and its low two bits give 2, which is stored. As 2 is less than 6 the
  // assertion is logged, but the call goes on. Version 1 fits the field, so it was stored silently
  // even though the header is then invalid.
  h.Version(6);
  EXPECT_EQ(2, h.Version());
  EXPECT_TRUE(capture.HasLine("ASSERTION FAILED!: ((version&0x3) >= version)"));
  EXPECT_EQ("LibMoxXmpp", capture.records().back().category);
  EXPECT_EQ(4, capture.records().back().level);
  EXPECT_TRUE(RTPHeader::IsLongEnough(12));
  EXPECT_FALSE(RTPHeader::IsLongEnough(11));
}

}  // namespace
}  // namespace mox
