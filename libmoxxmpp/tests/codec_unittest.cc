/*
 * Checks that a codec's video size is kept as text in its params map: the setters write decimal
 * strings there and the getters parse them back. The tests look at both ends, the map and the
 * accessors. They also cover a fresh codec and a copied one.
 */
#include "libmoxxmpp/codec.h"

#include <gtest/gtest.h>

namespace mox {
namespace {

TEST(CodecTest, Defaults) {
  Codec c;
  EXPECT_EQ(-1, c.id);
  EXPECT_EQ(-1, c.channels);
  EXPECT_EQ(0, c.clockrate);
  EXPECT_EQ(0, c.preference);
  EXPECT_EQ(0, c.bitrate);
  EXPECT_TRUE(c.name.empty());
  EXPECT_TRUE(c.params.empty());
}

TEST(CodecTest, VideoSizeSetters) {
  struct Case {
    const char* name;
    int width, height;
    size_t entries;  // In params afterwards.
  } const kCases[] = {
      {"both sizes", 640, 480, 2},
      {"zero removes", 0, 0, 0},
      {"one of two", 320, 0, 1},
      {"negative is kept", -16, 9, 2},
  };
  // Both keys start out as "1", so a zero has an entry to erase: 320 by 0 leaves one entry, the
  // width, and height() then reads 0 from the missing key.
  for (const Case& c : kCases) {
    Codec codec;
    codec.params["width"] = "1";
    codec.params["height"] = "1";
    codec.set_width(c.width);
    codec.set_height(c.height);
    EXPECT_EQ(c.width, codec.width()) << c.name;
    EXPECT_EQ(c.height, codec.height()) << c.name;
    EXPECT_EQ(c.entries, codec.params.size()) << c.name;
  }
  Codec text;
  text.set_width(352);
  EXPECT_EQ("352", text.params["width"]);
}

TEST(CodecTest, VideoSizeFromParams) {
  struct Case {
    const char* name;
    const char* width;
    const char* height;
    int w;
    int h;
  } const kCases[] = {
      {"plain numbers", "640", "480", 640, 480},
      {"not numbers", "abc", "", 0, 0},
      {"blank and unit", " 352px", "\t288 ", 352, 288},
      {"signs", "-16", "+9", -16, 9},
      {"absent", nullptr, nullptr, 0, 0},
  };
  // Parsing skips leading blanks and stops at the first character after the number, so " 352px"
  // gives 352. A null pointer leaves the key out, which reads as 0 just like "abc".
  for (const Case& c : kCases) {
    Codec codec;
    if (c.width) codec.params["width"] = c.width;
    if (c.height) codec.params["height"] = c.height;
    EXPECT_EQ(c.w, codec.width()) << c.name;
    EXPECT_EQ(c.h, codec.height()) << c.name;
  }
}

TEST(CodecTest, CopyIsMemberWise) {
  Codec a;
  a.id = 96;
  a.name = "H264";
  a.clockrate = 90000;
  a.params["width"] = "640";
  Codec b = a;
  b.params["width"] = "320";
  EXPECT_EQ(640, a.width());
  EXPECT_EQ(320, b.width());
  EXPECT_EQ("H264", b.name);
  EXPECT_EQ(90000, b.clockrate);
}

}  // namespace
}  // namespace mox
