/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, including malformed input, and
 * the bounded copy functions, whose sizes count char16_t units with the terminator.
 */
#include "net/base/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace netbase {
namespace {

TEST(Utf16Test, RoundTrips) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case kCases[] = {
      {"ascii", "abc", u"abc"},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.utf16, ToUtf16(c.utf8));
    EXPECT_EQ(c.utf8, ToUtf8(c.utf16));
  }
  // The literal is split because "b" would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(u"a\uFFFDb", ToUtf16("a\xFF" "b"));
  EXPECT_EQ(u"\uFFFDx", ToUtf16("\xE2\x82x").substr(0, 2));
  EXPECT_EQ("abc", ToUtf8(u"abc"));
  // c_str() is compared up to its first zero, so "cd" drops out.
  EXPECT_EQ(std::u16string(u"ab"), Utf16Buffer(std::string("ab\0cd", 5)).c_str());
}

TEST(Utf16Test, BoundedCopies) {
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(3u, strcpyn(buffer, 4, u"0123456789"));
  EXPECT_EQ(std::u16string(u"012"), buffer);
  // With size 0 not even a terminator is written, so the earlier "012" stays.
  EXPECT_EQ(0u, strcpyn(buffer, 0, u"abc"));
  EXPECT_EQ(std::u16string(u"012"), buffer);
  char16_t cat[8] = u"ab";
  EXPECT_EQ(5u, strcatn(cat, 8, u"cde"));
  // Five units are already there, so two more and the terminator fill the eight; "hij" is cut.
  EXPECT_EQ(7u, strcatn(cat, 8, u"fghij"));
  EXPECT_EQ(std::u16string(u"abcdefg"), cat);
  EXPECT_EQ(2u, strlenn(u"abcdef", 2));
  EXPECT_EQ(1u, strcpyn(buffer, 4, u"abc", 1));
  EXPECT_EQ(std::u16string(u"a"), buffer);
}

}  // namespace
}  // namespace netbase
