/*
 * Checks the packet format, refusals and key handling of SrtpSession by sending packets through
 * Protect and back through Unprotect. A protected packet is a clear header, an AES-128-CBC body
 * and the 16-byte IV that body was encrypted under, and the tests cut it at those borders. The
 * body is read both by OpenSSL and by a second session with the same key, so an error shared by
 * both directions of the session still shows. Refusals are judged by the return value and the log
 * line, and for received packets also by whether an array was handed out. A session needs SetKey
 * before it can protect anything.
 */
#include "net/session/phone/srtpsession.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/session/phone/tests/srtptestutil.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using srtptest::Bytes;
using srtptest::Key;
using srtptest::Protect;
using srtptest::RtpPacket;
using srtptest::Unprotect;

// AES-128-CBC decryption by a second implementation (OpenSSL), so that the
// wire layout is checked against the cipher itself and not only against our
// own unprotect.
Bytes OpenSslDecrypt(const Bytes& key, const uint8_t* iv, const uint8_t* in, size_t len) {
  // OpenSSL may want up to one block more than the input while decrypting, hence the 16 spare
  // bytes; the resize below cuts them off.
  Bytes out(len + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  // Without this OpenSSL would take the last block for PKCS#7 padding and check and strip it. The
  // tests need that block whole, since its last byte is the RTP padding count, or plain payload
  // when nothing was added. It has to follow the init call, which sets up the context.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.data(), &n, in, static_cast<int>(len));
  // With padding off this writes no bytes, and it fails if the input was not whole blocks. |m|
  // then stays 0 and the result comes out short, which the callers' size checks can show.
  EVP_DecryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

class SrtpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = Key(1);
    ASSERT_TRUE(send_.SetKey("AES_CBC_128", key_.data(), key_.size()));
    ASSERT_TRUE(recv_.SetKey("AES_CBC_128", key_.data(), key_.size()));
  }
  Bytes key_;
  SrtpSession send_;
  SrtpSession recv_;
};

TEST_F(SrtpSessionTest, WireLayoutAndRoundTrip) {
  // protected_len is header + payload rounded up to 16 + 16 for the IV. For 173 bytes: 12 + 161
  // rounded to 176 + 16 = 204. A payload that is already a multiple of 16, zero included, gets no
  // padding, so 172 bytes give 12 + 160 + 16 = 188.
  struct Case {
    const char* name;
    Bytes plain;
    size_t protected_len;
    bool padding_added;
    size_t header;
  };
  Bytes csrc = RtpPacket(24 + 5, 9, 0x83);  // Three CSRCs, 5 bytes of payload.
  Bytes rtcp = {0x81, 201, 0, 7, 0xCA, 0xFE, 0xBA, 0xBE, 1, 2, 3, 4, 5, 6, 7, 8,
                9,    10,  11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const Case kCases[] = {
      {"header only", RtpPacket(12), 28, false, 12},
      {"160 bytes of payload", RtpPacket(172), 188, false, 12},
      {"161 bytes of payload", RtpPacket(173), 204, true, 12},
      {"1188 bytes of payload", RtpPacket(1200), 1228, true, 12},
      {"CSRC list stays clear", csrc, 24 + 16 + 16, true, 24},
      {"RTCP keeps 4 clear bytes", rtcp, 4 + 32 + 16, true, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes wire;
    ASSERT_TRUE(Protect(&send_, c.plain, &wire));
    ASSERT_EQ(c.protected_len, wire.size());
    EXPECT_EQ(c.padding_added, (wire[0] & 0x20) != 0);
    // 0xDF masks out the P bit, the one header bit that protecting may change; version, extension
    // bit and CSRC count must match.
    EXPECT_EQ(c.plain[0] & 0xDF, wire[0] & 0xDF);
    EXPECT_TRUE(std::equal(c.plain.begin() + 1, c.plain.begin() + c.header, wire.begin() + 1));
    // The middle is AES-128-CBC of payload and padding under the IV at the end.
    const uint8_t* iv = wire.data() + wire.size() - 16;
    Bytes body = OpenSslDecrypt(key_, iv, wire.data() + c.header, wire.size() - 16 - c.header);
    // Must stop the test on a mismatch: the comparison below reads as many bytes from |body| as
    // the payload has.
    ASSERT_EQ(wire.size() - 16 - c.header, body.size());
    EXPECT_TRUE(std::equal(c.plain.begin() + c.header, c.plain.end(), body.begin()));
    if (c.padding_added) {
      // The last padding byte holds the count of bytes added, as RTP padding does: 204 - 16 - 173
      // = 15.
      EXPECT_EQ(c.protected_len - 16 - c.plain.size(), body.back());
    }
    srtptest::Unprotected back = Unprotect(&recv_, wire);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(c.plain, back.packet);
  }
}

TEST_F(SrtpSessionTest, PaddingThePacketHadIsCountedAndRemoved) {
  Bytes plain = RtpPacket(173, 7, 0xA0);  // P set; its last byte says 3.
  plain.back() = 3;
  Bytes wire;
  ASSERT_TRUE(Protect(&send_, plain, &wire));
  ASSERT_EQ(204u, wire.size());
  Bytes body = OpenSslDecrypt(key_, wire.data() + 188, wire.data() + 12, 176);
  // The packet's own 3 plus the 15 added to bring 161 payload bytes to 176. One total lets the
  // receiver strip both in one step: 188 - 18 = 170.
  EXPECT_EQ(18, body.back());
  srtptest::Unprotected back = Unprotect(&recv_, wire);
  ASSERT_TRUE(back.ok);
  ASSERT_EQ(173u - 3u, back.packet.size());
  // With all the padding gone, P has to be cleared too, or a reader would take the last payload
  // byte for a count.
  EXPECT_EQ(0, back.packet[0] & 0x20);
  EXPECT_TRUE(std::equal(back.packet.begin() + 1, back.packet.end(), plain.begin() + 1));
}

// Also across refills of the session's pool of random IVs.
TEST_F(SrtpSessionTest, EachProtectionDrawsANewIv) {
  Bytes plain = RtpPacket(200);
  std::set<Bytes> ivs, bodies;
  // Each IV takes 16 bytes, so this many packets use up three whole pools and five IVs of a
  // fourth.
  const size_t kPackets = 3 * SrtpSession::kIvPoolSize / 16 + 5;
  for (size_t i = 0; i < kPackets; ++i) {
    Bytes wire;
    ASSERT_TRUE(Protect(&send_, plain, &wire));
    ivs.insert(Bytes(wire.end() - 16, wire.end()));
    bodies.insert(Bytes(wire.begin() + 12, wire.end() - 16));
    // A refused packet comes back empty, so this comparison catches a failed unprotect as well.
    ASSERT_EQ(plain, Unprotect(&recv_, wire).packet);
  }
  // The sets drop duplicates, so a single repeated IV makes the size fall short. Key and plaintext
  // stay the same throughout, so the bodies can differ only through their IVs.
  EXPECT_EQ(kPackets, ivs.size());
  EXPECT_EQ(kPackets, bodies.size());
}

// Received packets that cannot be unprotected: each is refused with its log
// line, and no array is left to the caller unless the check that failed came
// after decryption.
TEST_F(SrtpSessionTest, MalformedPacketsAreRefused) {
  Bytes good;
  ASSERT_TRUE(Protect(&send_, RtpPacket(173), &good));
  // The number logged is the length less header and IV: 203 - 12 - 16 = 175 here, 12 - 28 = -16
  // for the bare header, and 11 - 4 - 16 = -9 for the short RTCP packet. Negative values must be
  // refused like any other bad length.
  Bytes cut = good;
  cut.resize(good.size() - 1);
  Bytes header_only = RtpPacket(12);
  Bytes short_of_iv = RtpPacket(27);
  Bytes neither = good;
  neither[1] = 192;
  Bytes version1 = good;
  // The top two bits are the version: 0x60 is version 1 with P still set.
  version1[0] = 0x60;
  Bytes rtcp_short = {0x80, 200, 0, 1, 1, 2, 3, 4, 5, 6, 7};
  // Padding larger than the payload: a header-only plain packet with P set
  // and a nonzero last header byte.
  Bytes pad_in_header = RtpPacket(12, 7, 0xA0);
  pad_in_header[11] = 5;
  Bytes pad_in_header_wire;
  {
    // Protect leaves P as it is when no padding is added.
    ASSERT_TRUE(Protect(&send_, pad_in_header, &pad_in_header_wire));
  }
  // 32 bytes of payload need no padding, so the false count of 200 goes through Protect unchanged
  // and is first seen by the receiver after decryption.
  Bytes pad_too_big_plain = RtpPacket(12 + 32, 7, 0xA0);
  pad_too_big_plain.back() = 200;
  Bytes pad_too_big;
  ASSERT_TRUE(Protect(&send_, pad_too_big_plain, &pad_too_big));
  // Four clear bytes and one full block, so again nothing is added and the count of 60 reaches the
  // receiver, larger than the 20-byte packet.
  Bytes rtcp_pad_plain(4 + 16, 0);
  rtcp_pad_plain[0] = 0xA0;
  rtcp_pad_plain[1] = 200;
  rtcp_pad_plain.back() = 60;
  Bytes rtcp_pad;
  ASSERT_TRUE(Protect(&send_, rtcp_pad_plain, &rtcp_pad));

  struct Case {
    const char* name;
    Bytes packet;
    const char* log;
    bool array;  // The decrypted copy stays with the caller.
  };
  const Case kCases[] = {
      {"one byte short", cut, "Payload is not a multiple of 16! Found 175 instead. Header len: 12",
       false},
      {"header only, no IV", header_only, "Payload is not a multiple of 16! Found -16 instead.",
       false},
      {"shorter than header and IV", short_of_iv, "Payload is not a multiple of 16! Found -1",
       false},
      {"byte 1 is 192", neither, "Unable to get header! This is likely not an RTP or RTCP packet!",
       false},
      {"version 1", version1, "Unable to get header!", false},
      {"empty", Bytes(), "Unable to get header!", false},
      {"RTCP of 11 bytes", rtcp_short, "Payload is not a multiple of 16! Found -9", false},
      {"padding reaches into the header", pad_in_header_wire,
       "Padding byte is WRONG! 5 > 0 ! Can't have padding bigger than the payload!", true},
      {"padding larger than the packet", pad_too_big,
       "Padding byte is WRONG! 200 > 44 ! Can't have padding bigger than the whole packet!", true},
      {"RTCP padding larger than the packet", rtcp_pad, "Packet is an incorrectly handled rtcp",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    srtptest::Unprotected r = Unprotect(&recv_, c.packet);
    EXPECT_FALSE(r.ok);
    // True only in the last three cases, whose lengths and headers are valid and whose padding
    // count can be read only once decrypted. The helper has already freed the array.
    EXPECT_EQ(c.array, r.handed_out_array);
    EXPECT_TRUE(capture.Has(c.log, mox::logger::LEVEL_ERROR)) << capture.All();
  }
}

TEST_F(SrtpSessionTest, WrongKeyGivesGarbageOfTheRightLength) {
  SrtpSession other;
  Bytes other_key = Key(100);
  ASSERT_TRUE(other.SetKey("AES_CBC_128", other_key.data(), 16));
  // The size matters: with P set, the garbage's last byte would be read as a padding count and
  // could make the packet fail by chance.
  Bytes plain = RtpPacket(172);  // No padding added: nothing to check.
  Bytes wire;
  ASSERT_TRUE(Protect(&send_, plain, &wire));
  srtptest::Unprotected r = Unprotect(&other, wire);
  // Success says nothing about the key: with P clear, no decrypted byte is checked.
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(plain.size(), r.packet.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, r.packet.begin()));
  EXPECT_NE(plain, r.packet);
}

TEST(SrtpSessionKeyTest, RefusedKeysKeepThePreviousOne) {
  Bytes key = Key(1);
  SrtpSession session;
  LogCapture capture;
  Bytes unused;
  EXPECT_FALSE(Protect(&session, RtpPacket(20), &unused));
  EXPECT_TRUE(capture.Has("the SRTP session has no key"));
  // A good key goes in first, so that each refused SetKey below has one it could wrongly replace.
  ASSERT_TRUE(session.SetKey("AES_CBC_128", key.data(), 16));
  struct Case {
    const char* name;
    const char* suite;
    const uint8_t* key;
    size_t len;
    const char* log;
  };
  const Case kCases[] = {
      {"file-transfer suite", "AES_CFB_128", key.data(), 16,
       "Failed to create SRTP session: unsupported cipher_suite AES_CFB_128"},
      {"null key", "AES_CBC_128", nullptr, 16, "Failed to create SRTP session: invalid key"},
      {"15 bytes", "AES_CBC_128", key.data(), 15, "Failed to create SRTP session: invalid key"},
      {"17 bytes", "AES_CBC_128", key.data(), 17, "Failed to create SRTP session: invalid key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(session.SetKey(c.suite, c.key, c.len));
    EXPECT_TRUE(capture.Has(c.log, mox::logger::LEVEL_WARNING)) << capture.All();
  }
  // Still keyed with |key|: a peer with the same key reads what it sends.
  SrtpSession peer;
  ASSERT_TRUE(peer.SetKey("AES_CBC_128", key.data(), 16));
  Bytes wire;
  ASSERT_TRUE(Protect(&session, RtpPacket(100), &wire));
  EXPECT_EQ(RtpPacket(100), Unprotect(&peer, wire).packet);
}

TEST(SrtpSessionKeyTest, OwnPaddingCountThatCannotGrowIsRefused) {
  Bytes key = Key(1);
  SrtpSession session;
  ASSERT_TRUE(session.SetKey("AES_CBC_128", key.data(), 16));
  // The payload of 255 needs one byte to reach 256, which would raise the count from 255 to 256,
  // more than its single byte can hold.
  Bytes plain = RtpPacket(12 + 255, 7, 0xA0);  // 255 bytes of padding, pad 1 more.
  plain.back() = 255;
  LogCapture capture;
  Bytes wire;
  EXPECT_FALSE(Protect(&session, plain, &wire));
  EXPECT_TRUE(capture.Has("Padding byte is WRONG! 256 does not fit in one byte, seqnum = 7"))
      << capture.All();
  Bytes neither = RtpPacket(40);
  neither[1] = 192;
  EXPECT_FALSE(Protect(&session, neither, &wire));
  EXPECT_TRUE(capture.Has("Unable to get header!"));
}

}  // namespace
}  // namespace p2p
