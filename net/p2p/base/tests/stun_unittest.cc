/*
 * Checks the SHA-1 and HMAC-SHA1 code against published digests, then the reading, writing and
 * signing of STUN messages against hex vectors and by round trips. Expected bytes are written as
 * hex text, turned to bytes by Unhex, fed to StunMessage::Read through ReadFromString, and
 * compared again as hex after WriteToString. A message to be signed gets its attributes, a
 * MESSAGE-INTEGRITY attribute and a key before it is written, because the MAC appears in the
 * written bytes and covers what stands before it. Malformed input and misuse are judged by the
 * return value and by the log lines that a LogCapture collects. The tests share the helpers and
 * one constant RFC 5769 response, but no changing state.
 */
#include "net/p2p/base/stun.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logger/testing/logcapture.h"
#include "net/base/md5.h"
#include "net/p2p/base/hmacsha1.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;

// Gives two lower-case digits per byte, so expected strings must be lower-case too. The loop
// variable is unsigned because a plain char of 0x80 or more may be negative, and its shifted value
// would then index before kDigits. Byte 0xAB gives index 10 and then 11, "ab".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Drops every character that is not a hex digit, so vectors can be grouped with spaces: "0001
// 3b18" gives 4 bytes. A last digit without a partner is dropped silently, which makes a typing
// slip in a vector show up as a message one byte short.
std::string Unhex(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string WriteToString(const StunMessage& msg) {
  netbase::ByteBuffer buf;
  msg.Write(&buf);
  return std::string(buf.Data(), buf.Length());
}

// Passes on the reader's verdict only; bytes left in the buffer after the message are not looked
// at.
bool ReadFromString(const std::string& bytes, StunMessage* msg) {
  netbase::ByteBuffer buf(bytes.data(), bytes.size());
  return msg->Read(&buf);
}

// RFC 2202, section 3: the test cases of HMAC-SHA1.
TEST(HmacSha1Test, Rfc2202Vectors) {
  // Keys and data are std::string with explicit counts, so they can hold any byte value; the
  // digest is 40 lower-case digits, the form Hex gives.
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    const char* digest;
  } const kCases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"case 4", Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"case 5", std::string(20, '\x0c'), "Test With Truncation",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"case 6: key beyond the block", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"case 7: key and data beyond the block", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.digest, Hex(HmacSha1::Compute(c.key, c.data.data(), c.data.size()))) << c.name;

    // The same digest with key and message fed in pieces of one byte.
    HmacSha1 hmac;
    // The calls must come in this order: the whole key between BeginKey and EndKey, then the
    // message. With an 80-byte key the 64-byte block of SHA-1 is passed in the middle of the
    // pieces, so the switch to a hashed key has to work without knowing the key's length
    // beforehand.
    hmac.BeginKey();
    for (char k : c.key) hmac.AddKey(&k, 1);
    hmac.EndKey();
    hmac.BeginMessage();
    for (char d : c.data) hmac.AddMessage(&d, 1);
    uint8_t mac[kSha1DigestLength];
    hmac.EndMessage(mac);
    EXPECT_EQ(c.digest, Hex(std::string(reinterpret_cast<char*>(mac), sizeof(mac))))
        << c.name << " in pieces";
  }
}

TEST(Sha1Test, Fips180Vector) {
  // "abc" goes in as two pieces, so a partly filled block must be carried over from one Add to the
  // next.
  Sha1 sha;
  sha.Add("ab", 2);
  sha.Add("c", 1);
  uint8_t digest[kSha1DigestLength];
  sha.End(digest);
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d",
            Hex(std::string(reinterpret_cast<char*>(digest), sizeof(digest))));
}

// RFC 5769, section 2.2: a server's binding response with SOFTWARE,
// XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY (short-term password
// "VOkJxbRl1RmTxUk/WvJxBt") and FINGERPRINT.
const char kRfc5769Response[] =
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae"
    "8022000b 74657374 20766563 746f7220"
    "00200008 0001a147 e112a643"
    "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
    "80280004 c07d4c96";

TEST(StunMessageTest, ReadsAndVerifiesRfc5769Response) {
  StunMessage msg;
  // A successful read already covers FINGERPRINT, since a wrong one makes the reader refuse the
  // message.
  ASSERT_TRUE(ReadFromString(Unhex(kRfc5769Response), &msg));
  EXPECT_EQ(STUN_BINDING_RESPONSE, msg.type());
  // 0x3c: SOFTWARE takes 4 + 11 + 1 of padding, the address 4 + 8, MESSAGE-INTEGRITY 4 + 20 and
  // FINGERPRINT 4 + 4, so 16 + 12 + 24 + 8 = 60.
  EXPECT_EQ(60, msg.length());
  const StunAddressAttribute* mapped = msg.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(1, mapped->family());
  // On the wire the port is 0xa147; XORed with 0x2112, the upper half of the magic cookie, it is
  // 0x8055 = 32853. The getters give the plain values.
  EXPECT_EQ(32853, mapped->port());
  EXPECT_EQ(0xC0000201u, mapped->ip());  // 192.0.2.1
  ASSERT_TRUE(msg.GetByteString(STUN_ATTR_SOFTWARE));
  // The attribute's length is 11, so the padding byte, a space (0x20) in this vector, must not end
  // up in the string.
  EXPECT_EQ("test vector", msg.GetByteString(STUN_ATTR_SOFTWARE)->GetString());

  ASSERT_TRUE(msg.has_integrity());
  EXPECT_TRUE(msg.CheckIntegrity("VOkJxbRl1RmTxUk/WvJxBt"));
  EXPECT_FALSE(msg.CheckIntegrity("VOkJxbRl1RmTxUk/WvJxBu"));
  EXPECT_FALSE(msg.CheckIntegrity(""));

  // One changed bit in the covered part fails the check (FINGERPRINT, which
  // would turn the message away first, cut off).
  std::string tampered = Unhex(kRfc5769Response);
  // The cut takes FINGERPRINT's 4 header and 4 value bytes, 80 down to 72, and the length field
  // then has to become 52. Only the low byte is set, as the high one is 0. Byte 30 is offset 6 in
  // the SOFTWARE text, the second "e" of "test vector", so the message still reads and only the
  // MAC can tell the difference.
  tampered.resize(tampered.size() - 8);
  tampered[3] = static_cast<char>(tampered.size() - kStunHeaderSize);
  tampered[30] ^= 1;
  StunMessage changed;
  ASSERT_TRUE(ReadFromString(tampered, &changed));
  EXPECT_FALSE(changed.CheckIntegrity("VOkJxbRl1RmTxUk/WvJxBt"));
}

// What follows MESSAGE-INTEGRITY is outside what it covers: only FINGERPRINT
// is taken from there, and FINGERPRINT, wherever it is, must be right.
TEST(StunMessageTest, NothingButFingerprintIsTakenAfterIntegrity) {
  // A signed binding response with MAPPED-ADDRESS only; cut before
  // MESSAGE-INTEGRITY, an unsigned one.
  StunMessage signed_msg;
  signed_msg.SetType(STUN_BINDING_RESPONSE);
  StunAddressAttribute* mapped = StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS);
  mapped->SetFamily(1);
  mapped->SetIP(0x0A000001);
  mapped->SetPort(5000);
  signed_msg.AddAttribute(mapped);
  // The key may be set after the attribute is added, but must be there before the message is
  // written, as the MAC in |base| depends on it.
  AddMessageIntegrity(&signed_msg);
  signed_msg.SetIntegrityKeyBytes("candidatepasswd1");
  // 56 bytes: 20 of header, 12 of MAPPED-ADDRESS and 24 of MESSAGE-INTEGRITY. The unsigned message
  // below is its first 32 bytes; the length field there still says 36 until append() sets it anew.
  const std::string base = WriteToString(signed_msg);
  // Appends |attr| (header and value) after the last attribute, the header's
  // length growing with it.
  auto append = [](std::string bytes, const std::string& attr) {
    bytes += attr;
    // The field excludes the header and is big-endian. |base| plus a 12-byte attribute is 68
    // bytes, so 48 is stored as 0x00, 0x30. |bytes| is a copy, so |base| stays as it was for the
    // next case.
    const size_t length = bytes.size() - kStunHeaderSize;
    bytes[2] = static_cast<char>(length >> 8);
    bytes[3] = static_cast<char>(length & 0xFF);
    return bytes;
  };
  // FINGERPRINT over |bytes| as they stand, appended.
  auto fingerprinted = [&](const std::string& bytes, uint32_t flip) {
    // Appending comes before the CRC because the CRC covers the header, whose length must already
    // count FINGERPRINT's own 8 bytes. The loop stops 8 bytes short of the end, so the zero
    // placeholder is never part of the sum.
    std::string with = append(bytes, Unhex("80280004 00000000"));
    // zlib's CRC-32, as RFC 5389 asks (the RFC 5769 vector checks the reader's).
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i + 8 < with.size(); ++i) {
      crc ^= static_cast<uint8_t>(with[i]);
      // 0u - 1u is all ones and 0u - 0u is zero, so the polynomial is XORed in only when the bit
      // shifted out was 1; no branch or table is needed.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // |flip| of 0 gives the right value; each bit set in it makes that bit of the stored value
    // wrong.
    const uint32_t value = (~crc ^ kStunFingerprintXor) ^ flip;
    for (int i = 0; i < 4; ++i)
      with[with.size() - 4 + i] = static_cast<char>(value >> (24 - 8 * i));
    return with;
  };
  // XOR-MAPPED-ADDRESS 192.0.2.66:6666 as a man on the path would add it.
  // Port 6666 ^ 0x2112, address 192.0.2.66 ^ the magic cookie.
  const std::string unsigned_msg = base.substr(0, kStunHeaderSize + 12);
  // In numbers: 0x1A0A ^ 0x2112 = 0x3B18, and 0xC0000242 ^ 0x2112A442 = 0xE112A600.
  const std::string forged = Unhex("00200008 0001 3b18 e112a600");

  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
    bool forged_address_taken;
  };
  // The two wrong fingerprints differ in the lowest and in the highest bit, so both ends of the
  // value are compared. With the address after the fingerprint, the CRC was taken while the length
  // said 44 and the header says 56 in the end; the message is still expected to read. The unsigned
  // case shows that the same address is taken when no MESSAGE-INTEGRITY stands before it.
  const Case kCases[] = {
      {"address after integrity", append(base, forged), true, false},
      {"address after integrity, then a right fingerprint",
       fingerprinted(append(base, forged), 0), true, false},
      {"right fingerprint after integrity", fingerprinted(base, 0), true, false},
      {"wrong fingerprint after integrity", fingerprinted(base, 1), false, false},
      {"address after the fingerprint", append(fingerprinted(base, 0), forged), true, false},
      {"unsigned message with a right fingerprint",
       fingerprinted(append(unsigned_msg, forged), 0), true, true},
      {"unsigned message with a wrong fingerprint",
       fingerprinted(append(unsigned_msg, forged), 0x80000000u), false, false},
  };
  for (const Case& c : kCases) {
    StunMessage msg;
    EXPECT_EQ(c.readable, ReadFromString(c.bytes, &msg)) << c.name;
    // After a refused read the content of |msg| is not examined, so forged_address_taken has no
    // effect in those cases.
    if (!c.readable) continue;
    EXPECT_EQ(c.forged_address_taken, msg.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS) != nullptr)
        << c.name;
    ASSERT_TRUE(msg.GetAddress(STUN_ATTR_MAPPED_ADDRESS)) << c.name;
    // The MAC was made with a length of 36, while the header now counts what was appended, 48 with
    // the extra address. The check must therefore work with the length up to the end of
    // MESSAGE-INTEGRITY, not with the one received.
    if (msg.has_integrity()) {
      EXPECT_TRUE(msg.CheckIntegrity("candidatepasswd1")) << c.name;
    }
  }

  // The RFC 5769 response's FINGERPRINT, one bit changed.
  std::string vector = Unhex(kRfc5769Response);
  // The last byte belongs to the FINGERPRINT value, 0x96 becoming 0x97; everything the CRC covers
  // is unchanged.
  vector[vector.size() - 1] ^= 1;
  StunMessage msg;
  EXPECT_FALSE(ReadFromString(vector, &msg));
}

// Builds the messages of this system and reads each back: the second write
// gives the same bytes, and the length field counts everything after the
// header.
TEST(StunMessageTest, RoundTripsOfTheMessagesWeBuild) {
  // |fill| adds the attributes to a message that already has its type and transaction id.
  struct Case {
    const char* name;
    uint16_t type;
    std::function<void(StunMessage*)> fill;
  };
  auto username = [](StunMessage* m, const char* text) {
    StunByteStringAttribute* attr = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
    attr->CopyBytes(text);
    m->AddAttribute(attr);
  };
  auto address = [](StunMessage* m, uint16_t type, uint32_t ip, uint16_t port) {
    StunAddressAttribute* attr = StunAttribute::CreateAddress(type);
    attr->SetFamily(1);
    attr->SetIP(ip);
    attr->SetPort(port);
    m->AddAttribute(attr);
  };
  auto uint32 = [](StunMessage* m, uint16_t type, uint32_t value) {
    StunUInt32Attribute* attr = StunAttribute::CreateUInt32(type);
    attr->SetValue(value);
    m->AddAttribute(attr);
  };
  // The entries hold the helper lambdas by reference, so the helpers must be declared before the
  // table and live as long as it does.
  const std::vector<Case> kCases = {
      {"STUN port binding request", STUN_BINDING_REQUEST, [](StunMessage*) {}},
      {"connection check", STUN_BINDING_REQUEST,
       [&](StunMessage* m) { username(m, "remoteFRAGMENT16localFRAGMENT016"); }},
      {"binding response", STUN_BINDING_RESPONSE,
       [&](StunMessage* m) {
         username(m, "abcde");
         address(m, STUN_ATTR_MAPPED_ADDRESS, 0x0A000001, 5000);
       }},
      {"binding error response", STUN_BINDING_ERROR_RESPONSE,
       [&](StunMessage* m) {
         username(m, "abcde");
         StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
         error->SetErrorCode(STUN_ERROR_BAD_REQUEST);
         error->SetReason(STUN_ERROR_REASON_BAD_REQUEST);
         m->AddAttribute(error);
       }},
      {"send indication", STUN_SEND_INDICATION,
       [&](StunMessage* m) {
         address(m, STUN_ATTR_XOR_PEER_ADDRESS, 0xC0000201, 5000);
         StunByteStringAttribute* data = StunAttribute::CreateByteString(STUN_ATTR_DATA);
         // The length is passed because this is binary data: one byte 0x80 and 16 characters make
         // 17, which also calls for 3 bytes of padding.
         data->CopyBytes("\x80payload of seven", 17);
         m->AddAttribute(data);
         m->AddAttribute(StunAttribute::CreateEmpty(STUN_ATTR_DONT_FRAGMENT));
       }},
      {"refresh with lifetime and integrity", STUN_REFRESH_REQUEST,
       [&](StunMessage* m) {
         uint32(m, STUN_ATTR_LIFETIME, 0);
         username(m, "tovo");
         StunByteStringAttribute* realm = StunAttribute::CreateByteString(STUN_ATTR_REALM);
         realm->CopyBytes("tovo.test");
         m->AddAttribute(realm);
         StunByteStringAttribute* mi =
             StunAttribute::CreateByteString(STUN_ATTR_MESSAGE_INTEGRITY);
         // Twenty zero bytes hold the place of the MAC. The attribute comes last, so the MAC
         // covers all the others.
         mi->CopyBytes(std::string(20, '\0').data(), 20);
         m->AddAttribute(mi);
         // This setter takes the key as hex digits, the form MD5 is used in here;
         // SetIntegrityKeyBytes takes the bytes themselves.
         m->SetIntegrityKey(netbase::MD5("tovo:tovo.test:secret"));
       }},
  };
  for (const Case& c : kCases) {
    StunMessage msg;
    msg.SetType(c.type);
    // The id is all 16 bytes after the length field, so the place of the magic cookie holds
    // "ABCD"; such a message must still be readable.
    msg.SetTransactionID("ABCDEFGHIJKLMNOP");
    c.fill(&msg);
    std::string bytes = WriteToString(msg);
    EXPECT_EQ(bytes.size() - kStunHeaderSize, msg.length()) << c.name;
    // Writing must leave the message as it was; a MAC or padding added to its state on the first
    // write would show here.
    EXPECT_EQ(bytes, WriteToString(msg)) << c.name << ": writing twice";

    StunMessage back;
    ASSERT_TRUE(ReadFromString(bytes, &back)) << c.name;
    EXPECT_EQ(c.type, back.type()) << c.name;
    EXPECT_EQ("ABCDEFGHIJKLMNOP", back.transaction_id()) << c.name;
    ASSERT_EQ(msg.attributes().size(), back.attributes().size()) << c.name;
    // The key does not travel in the message, so it has to be set again before the MAC can be
    // written anew. The cases without MESSAGE-INTEGRITY get it too, and their bytes must not
    // change through it.
    back.SetIntegrityKey(netbase::MD5("tovo:tovo.test:secret"));
    EXPECT_EQ(bytes, WriteToString(back)) << c.name << ": written again after reading";
  }
}

TEST(StunMessageTest, AttributeValuesSurviveReading) {
  StunMessage msg;
  msg.SetType(STUN_BINDING_ERROR_RESPONSE);
  StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
  error->SetErrorCode(STUN_STALE_NONCE);
  error->SetReason(STUN_ERROR_REASON_STALE_NONCE);
  msg.AddAttribute(error);
  StunAddressAttribute* relayed = StunAttribute::CreateAddress(STUN_ATTR_XOR_RELAYED_ADDRESS);
  relayed->SetFamily(1);
  // XORed with the magic cookie the address is 0x5E12A443 on the wire, and port 40001 (0x9C41) is
  // 0xBD53. Reading must undo just that, and the values come back plain.
  relayed->SetIP(0x7F000001);
  relayed->SetPort(40001);
  msg.AddAttribute(relayed);

  StunMessage back;
  ASSERT_TRUE(ReadFromString(WriteToString(msg), &back));
  ASSERT_TRUE(back.GetErrorCode());
  EXPECT_EQ(438, back.GetErrorCode()->error_code());
  EXPECT_EQ("STALE NONCE", back.GetErrorCode()->reason());
  const StunAddressAttribute* a = back.GetAddress(STUN_ATTR_XOR_RELAYED_ADDRESS);
  ASSERT_TRUE(a);
  EXPECT_EQ(0x7F000001u, a->ip());
  EXPECT_EQ(40001, a->port());
}

TEST(StunMessageTest, WireDetails) {
  // XOR-MAPPED-ADDRESS 00 01 32 9A E1 12 A6 43 is 192.0.2.1:5000.
  StunMessage msg;
  ASSERT_TRUE(ReadFromString(
      Unhex("0101000c 2112a442 000000000000000000000000 00200008 0001329a e112a643"), &msg));
  const StunAddressAttribute* mapped = msg.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  ASSERT_TRUE(mapped);
  // 0x329A ^ 0x2112 = 0x1388 = 5000.
  EXPECT_EQ(5000, mapped->port());
  EXPECT_EQ(0xC0000201u, mapped->ip());
  // Write of an attribute gives the value alone, 8 bytes here, without the 4 bytes of type and
  // length; the message's Write puts those in front.
  netbase::ByteBuffer value;
  mapped->Write(&value);
  EXPECT_EQ("0001329ae112a643", Hex(std::string(value.Data(), value.Length())));

  // USERNAME of 5 bytes: 3 zero bytes of padding, 12 in the message length.
  StunMessage user;
  StunByteStringAttribute* name = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  name->CopyBytes("abcde");
  user.AddAttribute(name);
  EXPECT_EQ(12, user.length());
  // The attribute's own length stays 5, the unpadded size, while the message length counts the
  // padding. The substr(20) skips the message header.
  EXPECT_EQ("000600056162636465000000", Hex(WriteToString(user).substr(20)));

  // ERROR-CODE 401 is the value 0x00000401; 0x00000426 reads as 438.
  StunMessage err;
  StunErrorCodeAttribute* code = StunAttribute::CreateErrorCode();
  // The hundreds go into the third byte and the rest into the fourth: 401 is 0x04, 0x01, and 0x04,
  // 0x26 is 4 * 100 + 38 = 438. Without a reason phrase the value is just these 4 bytes.
  code->SetErrorCode(401);
  err.AddAttribute(code);
  EXPECT_EQ("0009000400000401", Hex(WriteToString(err).substr(20)));
  StunMessage stale;
  ASSERT_TRUE(ReadFromString(Unhex("01130008 30303030303030303030303030303030 00090004 00000426"),
                             &stale));
  EXPECT_EQ(438, stale.GetErrorCode()->error_code());

  // Two USERNAMEs stay in the message; the getter gives the first.
  StunMessage twice;
  ASSERT_TRUE(ReadFromString(Unhex("00010010 30303030303030303030303030303030"
                                   "00060001 61000000 00060001 62000000"),
                             &twice));
  EXPECT_EQ(2u, twice.attributes().size());
  EXPECT_EQ("a", twice.GetByteString(STUN_ATTR_USERNAME)->GetString());
}

// Raw inputs: what reads, what is refused, and the log line that says why.
TEST(StunMessageTest, ReadingMalformedAndEdgeInputs) {
  // 32 digits, 16 bytes: together with the 4 bytes of type and length before it, a full 20-byte
  // header.
  const std::string kId = "30303030303030303030303030303030";
  // The second half of the first 4 bytes in |hex| is the declared length, and several cases turn
  // on it. In "value runs past the declared length" it says 8 while the attribute needs 4 + 8 =
  // 12, all of which are in the buffer. USERNAME of 101 bytes has 0x6c = 108, that is 4 + 101 + 3
  // of padding, so only the size of the name is at fault.
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
    const char* log;  // Expected in some line; null: no line expected.
  } const kCases[] = {
      {"empty binding request", "00010000" + kId, true, nullptr},
      {"RTP's first byte", "80000000" + kId, false, nullptr},
      {"header cut short", "0001000030303030", false, nullptr},
      {"length beyond the buffer", "00010008" + kId + "0006", false, nullptr},
      {"bytes after the declared length are left", "00010000" + kId + "deadbeef", true,
       nullptr},
      {"value runs past the declared length", "00010008" + kId + "00060008 61616161 61616161",
       false, "wrong message length"},
      {"missing padding of the last attribute", "00010007" + kId + "00060003 616263", true,
       nullptr},
      {"IPv6 address", "00010018" + kId + "00010014" + std::string(40, '0'), false,
       ") did not equal 8"},
      {"USERNAME of 0 bytes", "00010004" + kId + "00060000", false, ") was not 1-100"},
      {"USERNAME of 101 bytes", "0001006c" + kId + "00060065" + std::string(208, '6'), false,
       ") was not 1-100"},
      {"NONCE of 100 bytes", "00010068" + kId + "00150064" + std::string(200, '6'), true,
       nullptr},
      {"DATA of 0 bytes", "00010004" + kId + "00130000", true, nullptr},
      {"MESSAGE-INTEGRITY of 16 bytes", "00010014" + kId + "00080010" + std::string(32, '0'),
       false, ") was not 20"},
      {"ERROR-CODE of 3 bytes", "01110008" + kId + "00090003 00000400", false,
       ") was less than 4"},
      {"ERROR-CODE with bit 11", "01110008" + kId + "00090004 00000c01", true,
       "attribute contained error code: 3073"},
      {"unknown comprehension-required type", "00010008" + kId + "00240004 6e0001ff", false,
       "Unknown attribute: 36"},
      {"CHANNEL-NUMBER is not read", "00010008" + kId + "000c0004 40000000", false,
       "Unknown attribute: 12"},
      {"comprehension-optional 0x8023 skipped", "00010008" + kId + "80230004 01020304", true,
       "Skipped comprehension-optional attribute type=32803"},
      {"ICE-CONTROLLING skipped", "0001000c" + kId + "802a0008 0102030405060708", true,
       nullptr},
      {"unknown optional 0x802B with odd length skipped",
       "00010010" + kId + "802b0003 010203ff 00060001 61000000", true, nullptr},
      {"deprecated attribute still read", "00010008" + kId + "00030004 00000000", true,
       "Found deprecated attribute type=STUN_ATTR_CHANGE_REQUEST"},
      {"odd UNKNOWN-ATTRIBUTES", "00010008" + kId + "000a0003 00010200", false, nullptr},
      {"attribute header cut", "00010002" + kId + "0006", false, nullptr},
  };
  for (const Case& c : kCases) {
    // A new capture for each case, so that a line logged by an earlier one cannot satisfy this
    // one.
    LogCapture log;
    StunMessage msg;
    EXPECT_EQ(c.ok, ReadFromString(Unhex(c.hex), &msg)) << c.name;
    // The log is searched only for the cases that name a text.
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log)) << c.name;
    }
  }
  // SOFTWARE of 763 bytes is read, of 764 refused.
  for (int size : {763, 764}) {
    // Both sizes give a body of 768 bytes: 4 + 763 + 1 of padding, and 4 + 764 with none. The
    // messages thus have the same total length, and only the attribute's size can decide. The
    // outer "% 4" turns a padding of 4 into 0, and the factor 2 is for two digits per byte. The
    // brace form of std::string keeps zero bytes, needed below where 768 is 0x03, 0x00.
    std::string body = "8022" + Hex(std::string{static_cast<char>(size >> 8),
                                                static_cast<char>(size & 0xFF)}) +
                       std::string(size * 2, '6') + std::string((4 - size % 4) % 4 * 2, '0');
    int length = static_cast<int>(body.size() / 2);
    std::string hex = "0101" +
                      Hex(std::string{static_cast<char>(length >> 8),
                                      static_cast<char>(length & 0xFF)}) +
                      kId + body;
    StunMessage msg;
    EXPECT_EQ(size == 763, ReadFromString(Unhex(hex), &msg)) << "SOFTWARE of " << size;
  }
}

// MESSAGE-INTEGRITY as written, against values computed by Python's hmac.
TEST(StunMessageTest, IntegrityOfBothCredentialKinds) {
  // Must be called after the other attributes: the MAC covers what comes before it, and the tests
  // below look for it in the last 20 bytes.
  auto add_mi = [](StunMessage* m) {
    StunByteStringAttribute* mi = StunAttribute::CreateByteString(STUN_ATTR_MESSAGE_INTEGRITY);
    mi->CopyBytes(std::string(20, '\0').data(), 20);
    m->AddAttribute(mi);
  };
  // Long-term: an allocate request whose header and USERNAME are exactly
  // 64 bytes, keyed by MD5("tovo:tovo.test:secret").
  StunMessage allocate;
  allocate.SetType(STUN_ALLOCATE_REQUEST);
  allocate.SetTransactionID(std::string("\x21\x12\xa4\x42", 4) + "abcdefghijkl");
  StunByteStringAttribute* user = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  // 20 + 4 + 40 = 64 bytes, one full SHA-1 block, so the signed part ends exactly at a block
  // boundary.
  user->CopyBytes(std::string(40, 'u').data(), 40);
  allocate.AddAttribute(user);
  add_mi(&allocate);
  allocate.SetIntegrityKey(netbase::MD5("tovo:tovo.test:secret"));
  std::string bytes = WriteToString(allocate);
  ASSERT_EQ(88u, bytes.size());
  // 64 bytes covered and 4 of attribute header put the MAC at offset 68, up to the end at 88.
  EXPECT_EQ("c0d11d3cf304a2ad7f0a62329a1f472dcf845aaa", Hex(bytes.substr(68)));
  StunMessage back;
  ASSERT_TRUE(ReadFromString(bytes, &back));
  // The check gets the key as the message holds it, not the hex text that was given to
  // SetIntegrityKey.
  EXPECT_TRUE(back.CheckIntegrity(allocate.integrity_key()));

  // Short-term: a binding response keyed by a candidate password's bytes.
  StunMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  response.SetTransactionID("0123456789ABCDEF");
  StunByteStringAttribute* name = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  name->CopyBytes("abc");
  response.AddAttribute(name);
  add_mi(&response);
  response.SetIntegrityKeyBytes("Pw16charsPw16cha");
  bytes = WriteToString(response);
  // The name of 3 bytes has one byte of padding, which is under the MAC as well; other padding
  // than zero would change this value.
  EXPECT_EQ("3eb06ba1cb1135ca587fe2f801d6bf0266a25197", Hex(bytes.substr(bytes.size() - 20)));
  StunMessage read;
  ASSERT_TRUE(ReadFromString(bytes, &read));
  EXPECT_TRUE(read.CheckIntegrity("Pw16charsPw16cha"));
  EXPECT_FALSE(read.CheckIntegrity("Pw16charsPw16chb"));

  // A message without MESSAGE-INTEGRITY has nothing to verify.
  StunMessage plain;
  ASSERT_TRUE(ReadFromString(Unhex("00010000 30303030303030303030303030303030"), &plain));
  EXPECT_FALSE(plain.has_integrity());
  EXPECT_FALSE(plain.CheckIntegrity("Pw16charsPw16cha"));
}

// An assertion here writes a log line and execution goes on: the test itself continues after each
// action and then looks for that line.
TEST(StunMessageTest, MisuseIsAssertedAndSurvived) {
  // |assertion| holds the text of the asserted expression, so rewording the condition, or renaming
  // a variable in it, requires the same change here.
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* assertion;
  } const kCases[] = {
      {"address getter with USERNAME",
       [] { StunMessage().GetAddress(STUN_ATTR_USERNAME); }, "ASSERTION FAILED!: (0)"},
      {"factory of the wrong class",
       [] { EXPECT_EQ(nullptr, StunAttribute::CreateAddress(STUN_ATTR_LIFETIME)); },
       "ASSERTION FAILED!: (false)"},
      {"short transaction id", [] { StunMessage().SetTransactionID("short"); },
       "ASSERTION FAILED!: (str.size() == 16)"},
      {"key with a non-hex digit",
       [] {
         StunMessage m;
         // 32 characters, the length of an MD5 in hex, so only the last digit is wrong. The key is
         // left empty rather than half converted.
         m.SetIntegrityKey(std::string(31, 'a') + "g");
         EXPECT_TRUE(m.integrity_key().empty());
       },
       "ASSERTION FAILED!: (0)"},
  };
  for (const Case& c : kCases) {
    LogCapture log;
    c.action();
    EXPECT_TRUE(log.Has(c.assertion)) << c.name;
  }
}

TEST(StunNamesTest, TypesAndResponses) {
  EXPECT_EQ("STUN_BINDING_REQUEST", StunMessageTypeName(STUN_BINDING_REQUEST));
  EXPECT_EQ("STUN_CHANNEL_BIND_ERROR_RESPONSE", StunMessageTypeName(0x0119));
  // A type without a name is shown in decimal: 0x1234 is 4660.
  EXPECT_EQ("Unknown Type=4660", StunMessageTypeName(0x1234));
  // These compare the characters; EXPECT_EQ on two char pointers would compare addresses.
  EXPECT_STREQ("STUN_ATTR_XOR_MAPPED_ADDRESS", StunAttributeTypeName(0x0020));
  // 0x0024 is 36, the type that the reader refuses above with "Unknown attribute: 36".
  EXPECT_STREQ("UNKNOWN", StunAttributeTypeName(0x0024));
  struct Case {
    // The expected values are written as numbers, not constants, so that a wrong constant cannot
    // agree with itself. For a binding request, 0x0001, success adds 0x0100 and an error 0x0110.
    int request, response, error;
  } const kCases[] = {
      {STUN_BINDING_REQUEST, 0x0101, 0x0111},
      {STUN_ALLOCATE_REQUEST, 0x0103, 0x0113},
      {STUN_REFRESH_REQUEST, 0x0104, 0x0114},
      {STUN_CREATE_PERMISSION_REQUEST, 0x0108, 0x0118},
      {STUN_CHANNEL_BIND_REQUEST, 0x0100, 0x0110},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.response, GetStunResponseType(c.request)) << c.request;
    EXPECT_EQ(c.error, GetStunErrorResponseType(c.request)) << c.request;
  }
}

}  // namespace
}  // namespace p2p
