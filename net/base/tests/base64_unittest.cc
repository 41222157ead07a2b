/*
 * Checks the base64 encoder and decoder with fixed vectors, a table of flag combinations, and the
 * system's base64 program as a second implementation. The decode table pins down the bytes handed
 * back and the count of input used as well as the result, for failed calls too. The last test
 * takes generated data through both implementations in both directions.
 */
#include "net/base/base64.h"

#include <gtest/gtest.h>

#include "net/base/tests/systemtool.h"

namespace netbase {
namespace {

TEST(Base64Test, EncodesGroupsAndPads) {
  EXPECT_EQ("", Base64::Encode(""));
  EXPECT_EQ("YQ==", Base64::Encode("a"));
  EXPECT_EQ("YWI=", Base64::Encode("ab"));
  EXPECT_EQ("YWJj", Base64::Encode("abc"));
  // The explicit length keeps the leading zero byte. The 16 bits of 00 FF split into 000000 001111
  // 1111(00), which are 0, 15 and 60, so A, P and 8, and one pad fills the group.
  EXPECT_EQ("AP8=", Base64::Encode(std::string("\x00\xff", 2)));
}

TEST(Base64Test, DecodeFlags) {
  // The flags are summed, one choice each for parsing, padding and termination.
  const int kLenient = Base64::kParseWhitespace + Base64::kPadOptional + Base64::kTermBuffer;
  struct Case {
    const char* name;
    std::string text;
    int flags;
    bool ok;
    std::string decoded;
    size_t consumed;
  };
  // A failed row still lists the whole bytes decoded before the stop. "YW Jj" gives 24 and 22, so
  // 011000 010110: eight bits make 'a', four are left over, and the space stops it after 2
  // characters. "YR==" is used up, but R is 17 (010001), so its unused low bits 0001 are not zero
  // and strict decoding fails.
  const Case kCases[] = {
      {"strict group", "YWJj", Base64::kStrict, true, "abc", 4},
      {"strict two pads", "YQ==", Base64::kStrict, true, "a", 4},
      {"strict one pad", "YWI=", Base64::kStrict, true, "ab", 4},
      {"strict empty", "", Base64::kStrict, true, "", 0},
      {"strict unpadded", "YQ", Base64::kStrict, false, "a", 2},
      {"strict unused bits", "YR==", Base64::kStrict, false, "a", 4},
      {"strict inner space", "YW Jj", Base64::kStrict, false, "a", 2},
      {"strict trailing newline", "YWJj\n", Base64::kStrict, false, "abc", 4},
      {"strict invalid byte", "YW*j", Base64::kStrict, false, "a", 2},
      {"strict pad then digit", "YQ=A", Base64::kStrict, false, "a", 2},
      {"lenient inner space", "YW Jj", kLenient, true, "abc", 5},
      {"lenient unpadded", "YQ", kLenient, true, "a", 2},
      {"lenient stops at invalid", "YWJj*", kLenient, false, "abc", 4},
      {"any skips garbage", "Y*W\x80Jj", Base64::kParseAny + Base64::kPadOptional +
                                               Base64::kTermBuffer, true, "abc", 6},
      {"forbidden pad", "YQ==", Base64::kParseStrict + Base64::kPadForbidden +
                                    Base64::kTermBuffer, false, "a", 2},
      {"term char stops early", "YWJj*", Base64::kParseStrict + Base64::kPadOptional +
                                             Base64::kTermChar, true, "abc", 4},
      {"required pad fails a stop", "YWJj*", Base64::kParseStrict + Base64::kPadRequired +
                                                 Base64::kTermChar, false, "abc", 4},
      {"term any ignores bits", "YR", Base64::kParseStrict + Base64::kPadOptional +
                                          Base64::kTermAny, true, "a", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both outputs start with wrong values, so a Decode that appends, or leaves them alone on
    // failure, shows up.
    std::string out = "stale";
    size_t consumed = 99;
    EXPECT_EQ(c.ok, Base64::Decode(c.text, c.flags, &out, &consumed));
    EXPECT_EQ(c.decoded, out);
    EXPECT_EQ(c.consumed, consumed);
  }
  std::string out;
  EXPECT_TRUE(Base64::Decode("YWJj", 4, Base64::kStrict, &out, nullptr));  // Null consumed.
}

// Only the alphabet counts here: 11 characters pass although that is no whole number of groups,
// while a pad or a space fails.
TEST(Base64Test, IsBase64Encoded) {
  EXPECT_TRUE(IsBase64Encoded(""));
  EXPECT_TRUE(IsBase64Encoded("abcXYZ019+/"));
  EXPECT_FALSE(IsBase64Encoded("YQ=="));
  EXPECT_FALSE(IsBase64Encoded("a b"));
}

TEST(Base64Test, AgreesWithTheBase64Tool) {
  std::mt19937 rng(20240611);
  // Steps of 7 leave the remainders 0, 1, 2 modulo 3 in turn (0, 7, 14), so each padding form is
  // covered.
  for (size_t length = 0; length < 200; length += 7) {
    std::string data = testing::GeneratedBytes(&rng, length);
    std::string encoded = Base64::Encode(data);
    // The tool breaks lines at 76 characters by default; -w0 turns that off so the outputs can be
    // equal.
    std::string tool = testing::RunTool("base64 -w0 {}", data);
    ASSERT_EQ(tool, encoded) << "length " << length;
    std::string decoded;
    ASSERT_TRUE(Base64::Decode(encoded, Base64::kStrict, &decoded, nullptr));
    EXPECT_EQ(data, decoded);
    EXPECT_EQ(data, testing::RunTool("base64 -d {}", encoded));
  }
}

}  // namespace
}  // namespace netbase
