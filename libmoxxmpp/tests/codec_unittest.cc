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
