/*
 * Checks the URL, file name and HTML transforms, the string helpers and the UTF-8 functions
 * against tables of fixed cases, and the two URL encoders against Python's urllib as well. The
 * transforms share one signature and return the length written without the closing zero, so Apply
 * can run any of them over a guarded buffer. The comparison with Python needs python3 on the path
 * and feeds it input through temporary files.
 */
#include "net/base/stringencode.h"

#include <gtest/gtest.h>

#include "net/base/tests/systemtool.h"

namespace netbase {
namespace {

// Runs f on a buffer with one byte more than f is told about. That spare '#' must survive, and the
// byte at the returned length must be zero. dstLength must be at least 1, since a transform given
// no room writes no terminator.
std::string Apply(Transform f, const std::string& src, size_t dstLength = 256) {
  std::vector<char> dst(dstLength + 1, '#');
  size_t n = f(dst.data(), dstLength, src.data(), src.size());
  EXPECT_EQ('\0', dst[n]) << "terminated";
  EXPECT_EQ('#', dst[dstLength]) << "nothing written past the buffer";
  return std::string(dst.data(), n);
}

// Binds the character class and the escape character so that HexEscape fits the Transform
// signature. The class has to include '%' itself, or a name that already contains "%3a" would not
// survive the round trip.
size_t FileNameEscape(char* dst, size_t dstLength, const char* src, size_t srcLength) {
  return HexEscape(dst, dstLength, src, srcLength, IllegalFileNameChars(), '%');
}
size_t FileNameUnescape(char* dst, size_t dstLength, const char* src, size_t srcLength) {
  return HexUnescape(dst, dstLength, src, srcLength, '%');
}

TEST(StringEncodeTest, Transforms) {
  struct Case {
    const char* name;
    Transform function;
    std::string in;
    std::string out;
  };
  // Malformed or unknown input is copied through unchanged, and decoding resumes after it: in
  // "x&nbsp;y&lt;" the second entity is still decoded. The number 1114112 is 0x110000, one past
  // the last code point.
  const Case kCases[] = {
      {"url escape", UrlEscape, "a b/c", "a%20b%2fc"},
      {"url escape control and high bytes", UrlEscape, "\x01~\x7f\xc3\xa9", "%01~%7f\xc3\xa9"},
      {"url unescape", UrlUnescape, "a+b%2Fc", "a b/c"},
      {"url unescape short percent", UrlUnescape, "50%", "50%"},
      {"url unescape percent one digit", UrlUnescape, "5%4", "5%4"},
      {"file name escape", FileNameEscape, "a:b", "a%3ab"},
      {"file name escape percent", FileNameEscape, "%", "%25"},
      {"file name unescape", FileNameUnescape, "a%3ab%25", "a:b%"},
      {"html entities", HtmlUnescape, "a&lt;b&#233;c", "a<b\xc3\xa9" "c"},
      {"html hex entity", HtmlUnescape, "&#x20AC;&amp;&quot;&apos;&gt;", "\xe2\x82\xac&\"'>"},
      {"html unknown entity keeps the rest", HtmlUnescape, "x&nbsp;y&lt;", "x&nbsp;y<"},
      {"html unclosed number", HtmlUnescape, "a&#12 b", "a&#12 b"},
      {"html surrogate", HtmlUnescape, "&#xD800;z", "&#xD800;z"},
      {"html beyond unicode", HtmlUnescape, "&#1114112;z", "&#1114112;z"},
      {"html lone ampersand", HtmlUnescape, "a & b", "a & b"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.out, Apply(c.function, c.in)) << c.name;
}

TEST(StringEncodeTest, BoundedBuffers) {
  // Output stops where the next piece would not fit, and stays terminated.
  EXPECT_EQ("a", Apply(UrlEscape, "a b", 4));  // "%20" needs 3 + the zero.
  EXPECT_EQ("a%20", Apply(UrlEscape, "a b", 5));
  // Room for 3 means two characters and the zero.
  EXPECT_EQ("ab", Apply(UrlUnescape, "abc", 3));
  EXPECT_EQ("a", Apply(HtmlUnescape, "a&#x20AC;", 3));  // Three UTF-8 bytes do not fit.
  char one = '#';
  // With zero length not even the terminator is written, so the byte keeps its '#'.
  EXPECT_EQ(0u, UrlEscape(&one, 0, "a", 1));
  EXPECT_EQ('#', one);
  EXPECT_EQ(0u, HtmlUnescape(nullptr, 0, "a", 1));  // No size query.
  // A null buffer asks for the worst-case size: every byte may become three, plus the zero, so 3 *
  // 3 + 1 = 10. Unescaping never grows the text, which gives 3 + 1 = 4.
  EXPECT_EQ(10u, UrlEscape(nullptr, 0, "abc", 3));
  EXPECT_EQ(4u, UrlUnescape(nullptr, 0, "abc", 3));
}

TEST(StringEncodeTest, StringHelpers) {
  std::string out;
  // The limit here counts characters without the zero, unlike dstLength: the 9-character result
  // fits a limit of 9.
  EXPECT_EQ(9u, TransformBounded(&out, 9, "a b c", UrlEscape));
  EXPECT_EQ("a%20b%20c", out);
  EXPECT_EQ(4u, TransformBounded(&out, 4, "a b c", UrlEscape));
  EXPECT_EQ("a%20", out);
  EXPECT_EQ("a<b", TransformToString("a&lt;b", HtmlUnescape));
  EXPECT_EQ("a%20", TransformToString("a ", UrlEscape));
  EXPECT_EQ("", TransformToString("", HtmlUnescape));
  // Form encoding writes a space as '+' and uses uppercase hex, where UrlEscape gives "%20" and
  // lowercase. It also escapes bytes above 0x7F, which UrlEscape leaves alone.
  EXPECT_EQ("a+b%2Fc", UrlFormEncode("a b/c"));
  EXPECT_EQ("-_.!~*'()%25%C3%A9", UrlFormEncode("-_.!~*'()%\xc3\xa9"));
  // A value outside 0 to 15 gives '!' instead of reading past the digits.
  EXPECT_EQ('!', HexDigit(16));
  EXPECT_EQ('f', HexDigit(15));
  EXPECT_EQ(11, HexValue('B'));
  EXPECT_EQ(11, HexValue('b'));
  EXPECT_TRUE(AllBytesEqual("", 0, 0));
  EXPECT_TRUE(AllBytesEqual("\0\0\0", 0, 3));
  EXPECT_FALSE(AllBytesEqual("\0\1\0", 0, 3));
}

TEST(StringEncodeTest, Utf8) {
  struct Case {
    const char* name;
    uint32_t codePoint;
    std::string form;  // Empty: refused.
  };
  // The rows sit on the edges where the encoded length changes, 0x7FF and 0xFFFF, and around the
  // surrogate range 0xD800 to 0xDFFF, which has no UTF-8 form.
  const Case kCases[] = {
      {"ascii", 0x41, "A"},
      {"two bytes", 0xE9, "\xc3\xa9"},
      {"last two-byte", 0x7FF, "\xdf\xbf"},
      {"three bytes", 0x20AC, "\xe2\x82\xac"},
      {"last of the plane", 0xFFFF, "\xef\xbf\xbf"},
      {"four bytes", 0x1F600, "\xf0\x9f\x98\x80"},
      {"last code point", 0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {"first surrogate", 0xD800, ""},
      {"last surrogate", 0xDFFF, ""},
      {"beyond unicode", 0x110000, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char buf[4];
    size_t n = Utf8Encode(buf, sizeof(buf), c.codePoint);
    // The result has no terminator, so n sets the length; a refused code point returns 0 and
    // matches the empty form.
    EXPECT_EQ(c.form, std::string(buf, n));
    if (!c.form.empty()) {
      uint32_t back = 0;
      EXPECT_EQ(c.form.size(), Utf8Decode(c.form.data(), c.form.size(), &back));
      EXPECT_EQ(c.codePoint, back);
      // One byte too little must write no partial sequence and return 0.
      EXPECT_EQ(0u, Utf8Encode(buf, c.form.size() - 1, c.codePoint)) << "does not fit";
    }
  }
  struct Bad {
    const char* name;
    std::string bytes;
  };
  // Each row must be refused although its bits could be put together: c0 af would give 0x2F, a
  // slash in two bytes instead of one, ed a0 80 gives 0xD800, and f4 90 80 80 gives 0x110000.
  const Bad kBad[] = {
      {"encoded surrogate", "\xed\xa0\x80"}, {"overlong slash", "\xc0\xaf"},
      {"beyond unicode", "\xf4\x90\x80\x80"}, {"cut short", "\xe2\x82"},
      {"stray continuation", "\x80"},         {"bad continuation", "\xc3\x41"},
  };
  for (const Bad& b : kBad) {
    uint32_t cp;
    EXPECT_EQ(0u, Utf8Decode(b.bytes.data(), b.bytes.size(), &cp)) << b.name;
  }
}

TEST(StringEncodeTest, UrlEncodingsAgreeWithPython) {
  // quote() with the printable bytes outside the escape class as its safe
  // set escapes exactly that class; its hex digits are uppercase.
  const char kQuote[] =
      "import re, sys, urllib.parse as u\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "q = u.quote(data, safe=\"!'()*-._~\")\n"
      "sys.stdout.write(re.sub('%[0-9A-F]{2}', lambda m: m.group(0).lower(), q))\n";
  const char kQuotePlus[] =
      "import sys, urllib.parse as u\n"
      "sys.stdout.write(u.quote_plus(open(sys.argv[1], 'rb').read(), safe=\"!*'()\"))\n";
  // The fixed seed makes every run use the same bytes, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::string data = testing::GeneratedBytes(&rng, 64);
    std::string ascii = data;
    for (char& c : ascii) c = static_cast<char>(c & 0x7F);  // quote() escapes high bytes.
    std::string escaped = TransformToString(ascii, UrlEscape);
    EXPECT_EQ(testing::RunPython(kQuote, ascii), escaped);
    // The round trip holds for '+' only because UrlEscape escapes it; a bare '+' would come back
    // as a space.
    EXPECT_EQ(ascii, TransformToString(escaped, UrlUnescape));
    EXPECT_EQ(testing::RunPython(kQuotePlus, data), UrlFormEncode(data));
  }
}

}  // namespace
}  // namespace netbase
