/*
 * Checks the arithmetic and the choices behind captured pictures: where the first line of a frame
 * lies and which way its rows run, how large a sample is, which of a camera's formats is taken,
 * and how a frame becomes YUY2. Most tests are tables of inputs and worked results. The conversion
 * tests build a VideoInfoHeader, wrap it in a CVideoFormatHelper and pass both helper and bytes to
 * ConvertFrameToYUY2. That call reports through its owns flag whether the output is a new buffer,
 * which the test must free, or the input itself.
 */
#include "mediacore/videoformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A positive height means rows stored bottom-up, a negative one top-down, as in a Windows bitmap
// header. The default target rectangle is empty and selects the whole frame.
VideoInfoHeader Header(int width, int height, int bits, uint32_t compression,
                       VideoRect target = VideoRect()) {
  VideoInfoHeader h;
  h.rcTarget = target;
  h.bmiHeader.biWidth = width;
  h.bmiHeader.biHeight = height;
  h.bmiHeader.biBitCount = static_cast<uint16_t>(bits);
  h.bmiHeader.biCompression = compression;
  return h;
}

TEST(VideoFormatTest, FrameGeometryTable) {
  struct Case {
    const char* name;
    VideoInfoHeader header;
    bool topDown;
    int width, height, stride;
    size_t first;
  };
  // The first line is a byte offset and the stride is negative when rows run upwards. 24 bit, 320
  // wide: 320 x 3 = 960 bytes a row, so the top row starts at 960 x 239. 321 wide gives 963,
  // rounded up to 964. A target of left 10, top 20, right 110, bottom 70 is 100 x 50; at 16 bit it
  // starts at 640 x 20 + 10 x 2, and bottom-up at 24 bit at 960 x 219 + 10 x 3.
  const Case kCases[] = {
      {"bottom-up 24 bit starts at the last row", Header(320, 240, 24, 0), false, 320, 240, -960,
       960u * 239},
      {"bottom-up read raw is top-down", Header(320, 240, 24, 0), true, 320, 240, 960, 0},
      {"top-down 16 bit", Header(320, -240, 16, kCompressionYuy2), false, 320, 240, 640, 0},
      {"12 bit counts rows in pixels", Header(320, -240, 12, kCompressionI420), false, 320, 240,
       320, 0},
      {"24 bit rows are aligned to 4 bytes", Header(321, -2, 24, 0), false, 321, 2, 964, 0},
      {"target rectangle, top-down", Header(320, -240, 16, 0, {10, 20, 110, 70}), false, 100, 50,
       640, 640u * 20 + 20},
      {"target rectangle, bottom-up", Header(320, 240, 24, 0, {10, 20, 110, 70}), false, 100, 50,
       -960, 960u * (240 - 20 - 1) + 30},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const FrameGeometry g = GetFrameGeometry(c.header, c.topDown);
    EXPECT_EQ(c.width, g.width);
    EXPECT_EQ(c.height, g.height);
    EXPECT_EQ(c.stride, g.stride);
    EXPECT_EQ(c.first, g.first_line);
  }
}

TEST(VideoFormatTest, DescriptorSampleSizes) {
  struct Case {
    const char* name;
    uint32_t compression;
    int bits;
    uint32_t size, expected;
  };
  // A size of 0 asks for it to be worked out as 320 x 240 x bits / 8: 76800 x 12 / 8 = 115200. For
  // a compression it does not know the size stays 0, and a size that is given is not checked
  // against the format.
  const Case kCases[] = {
      {"I420 of size 0 is 115200", kCompressionI420, 12, 0, 115200},
      {"YUY2 of size 0", kCompressionYuy2, 16, 0, 153600},
      {"RGB of size 0", kCompressionRgb, 24, 0, 230400},
      {"an unknown code of size 0", MakeFourcc('M', 'J', 'P', 'G'), 24, 0, 0},
      {"a given size is kept", kCompressionI420, 12, 99, 99},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CVideoFormatDescriptor d(c.compression, kPixelI420, 320, 240, c.bits, c.size);
    EXPECT_EQ(c.expected, d.type().sample_size);
    EXPECT_EQ(c.expected, d.type().format.bmiHeader.biSizeImage);
    // In units of 100 ns, so 333333 is 30 frames a second.
    EXPECT_EQ(333333, d.type().format.AvgTimePerFrame);
    EXPECT_EQ(40u, d.type().format.bmiHeader.biSize);
  }
}

class ListedFormats : public CaptureFormatSource {
 public:
  explicit ListedFormats(std::vector<CVideoFormatDescriptor> formats) : formats_(formats) {}
  // One more than the list holds, because index 0 is the query that fails; the real formats start
  // at index 1. Even the camera without formats therefore reports one capability.
  int GetNumberOfCapabilities() override { return static_cast<int>(formats_.size()) + 1; }
  HRESULT GetStreamCaps(int index, VideoMediaType* type) override {
    if (index == 0) return E_FAIL;  // A failed query is skipped.
    *type = formats_[index - 1].type();
    return S_OK;
  }

 private:
  std::vector<CVideoFormatDescriptor> formats_;
};

CVideoFormatDescriptor Format(uint32_t subtype, int w, int h) {
  switch (subtype) {
    case kPixelYuyv: return CVideoFormatDescriptor(kCompressionYuy2, subtype, w, h, 16, 0);
    case kPixelI420: return CVideoFormatDescriptor(kCompressionI420, subtype, w, h, 12, 0);
    default: return CVideoFormatDescriptor(kCompressionRgb, subtype, w, h, 24, 0);
  }
}

TEST(VideoFormatTest, SelectCaptureFormatTable) {
  struct Case {
    const char* name;
    std::vector<CVideoFormatDescriptor> camera;
    HRESULT result;
    uint32_t subtype;
    int width;
  };
  // S_OK means 320x240 itself was found, S_FALSE that a larger size must be scaled down; of
  // 1280x720 and 640x480 the smaller is taken although it is listed second. Smaller pictures are
  // not scaled up. In the E_FAIL rows the subtype and width are fillers.
  const Case kCases[] = {
      {"I420 before RGB24, camera lists RGB24 first",
       {Format(kPixelRgb24, 320, 240), Format(kPixelI420, 320, 240)}, S_OK, kPixelI420, 320},
      {"I420 before RGB24, camera lists I420 first",
       {Format(kPixelI420, 320, 240), Format(kPixelRgb24, 320, 240)}, S_OK, kPixelI420, 320},
      {"YUY2 first of all",
       {Format(kPixelBgr24, 320, 240), Format(kPixelI420, 320, 240), Format(kPixelYuyv, 320, 240)},
       S_OK, kPixelYuyv, 320},
      {"only 640x480 is captured there and scaled",
       {Format(kPixelYuyv, 1280, 720), Format(kPixelYuyv, 640, 480)}, S_FALSE, kPixelYuyv, 640},
      {"only smaller formats: none", {Format(kPixelYuyv, 160, 120)}, E_FAIL, 0, 0},
      {"no capabilities: none", {}, E_FAIL, 0, 0},
      {"an unknown compression is not chosen",
       {CVideoFormatDescriptor(MakeFourcc('M', 'J', 'P', 'G'), 0, 320, 240, 24, 0)}, E_FAIL, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ListedFormats pin(c.camera);
    VideoMediaType chosen;
    EXPECT_EQ(c.result, SelectCaptureFormat(&pin, &chosen, PreferredCaptureFormats()));
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(c.subtype, chosen.subtype);
      EXPECT_EQ(c.width, chosen.format.bmiHeader.biWidth);
    }
  }
}

TEST(VideoFormatTest, IsCaptureFormatSupported) {
  // Major type, subtype and size must all match an entry; each refused call below differs from the
  // listed format in one of them.
  ListedFormats pin({Format(kPixelI420, 320, 240)});
  EXPECT_EQ(S_OK, IsCaptureFormatSupported(&pin, kMajorTypeVideo, Format(kPixelI420, 320, 240).type()));
  EXPECT_EQ(E_FAIL, IsCaptureFormatSupported(&pin, kMajorTypeVideo, Format(kPixelYuyv, 320, 240).type()));
  EXPECT_EQ(E_FAIL, IsCaptureFormatSupported(&pin, kMajorTypeAudio, Format(kPixelI420, 320, 240).type()));
  EXPECT_EQ(E_FAIL, IsCaptureFormatSupported(&pin, kMajorTypeVideo, Format(kPixelI420, 640, 480).type()));
}

// A 320x240 RGB frame, bottom-up: the top half red, the bottom half blue,
// in the given byte order.
std::vector<uint8_t> RedOverBlue(bool bgr) {
  std::vector<uint8_t> frame(320 * 240 * 3);
  for (int row = 0; row < 240; ++row) {
    const bool top = row >= 120;  // Stored last row first.
    for (int x = 0; x < 320; ++x) {
      // The row counts in memory order, so row 239 is the top line of the picture.
      uint8_t* p = &frame[(row * 320 + x) * 3];
      const uint8_t r = top ? 255 : 0, b = top ? 0 : 255;
      p[0] = bgr ? b : r;
      p[1] = 0;
      p[2] = bgr ? r : b;
    }
  }
  return frame;
}

TEST(VideoFormatTest, BottomUpRgbBecomesTopDownYuy2InBothByteOrders) {
  for (bool bgr : {false, true}) {
    SCOPED_TRACE(bgr ? "blue, green, red" : "red, green, blue");
    const std::vector<uint8_t> frame = RedOverBlue(bgr);
    CVideoFormatHelper helper(Header(320, 240, 24, kCompressionRgb), bgr ? kPixelBgr24 : kPixelRgb24);
    // 320 x 3 bytes a row, negative because the positive height means bottom-up.
    EXPECT_EQ(-960, helper.stride());
    uint8_t* out = nullptr;
    bool owns = false;
    ASSERT_EQ(S_OK, ConvertFrameToYUY2(helper, frame.data(), frame.size(), kOutputFrameBytes,
                                       &out, &owns, 640));
    ASSERT_TRUE(owns);
    // BT.601 studio range: red is Y 82, V 240; blue Y 41, U 240.
    const uint8_t* top = out + 10 * 640;
    // Rows 10 and 200 lie well inside the two halves, away from the border at 120. A flip that was
    // missed would swap the colours.
    const uint8_t* bottom = out + 200 * 640;
    // YUY2 stores two pixels as Y, U, Y, V: byte 0 is luma, byte 1 is U and byte 3 is V. The
    // margin of 2 allows for rounding.
    EXPECT_NEAR(82, top[0], 2);
    EXPECT_NEAR(240, top[3], 2);
    EXPECT_NEAR(41, bottom[0], 2);
    EXPECT_NEAR(240, bottom[1], 2);
    // An owned result was allocated with new[], so it takes delete[].
    delete[] out;
  }
}

TEST(VideoFormatTest, ConvertRefusesShortFramesAndSmallOutputs) {
  CVideoFormatHelper rgb(Header(320, 240, 24, kCompressionRgb));
  std::vector<uint8_t> frame(320 * 240 * 3 - 1);
  // Starts at values a refusal must overwrite, so that the null pointer and the cleared flag are
  // shown to be set by the call.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  bool owns = true;
  EXPECT_EQ(E_FAIL, ConvertFrameToYUY2(rgb, frame.data(), frame.size(), kOutputFrameBytes, &out,
                                       &owns, 640));
  EXPECT_EQ(nullptr, out);
  EXPECT_FALSE(owns);
  // The frame is complete from here on, so the next refusal is due to the output: 1000 bytes
  // cannot hold 240 rows of 640.
  frame.resize(320 * 240 * 3);
  EXPECT_EQ(E_FAIL, ConvertFrameToYUY2(rgb, frame.data(), frame.size(), 1000, &out, &owns, 640));
  CVideoFormatHelper unknown(Header(320, 240, 24, MakeFourcc('M', 'J', 'P', 'G')));
  EXPECT_EQ(kColorUnknown, unknown.color_format());
  EXPECT_EQ(E_FAIL, ConvertFrameToYUY2(unknown, frame.data(), frame.size(), kOutputFrameBytes,
                                       &out, &owns, 640));
}

TEST(VideoFormatTest, Yuy2IsHandedThrough) {
  CVideoFormatHelper helper(Header(320, -240, 16, kCompressionYuy2));
  std::vector<uint8_t> frame(kOutputFrameBytes, 7);
  uint8_t* out = nullptr;
  bool owns = true;
  EXPECT_EQ(S_OK, ConvertFrameToYUY2(helper, frame.data(), frame.size(), kOutputFrameBytes, &out,
                                     &owns, 640));
  // No copy is made: the output points into the caller's frame, lives as long as it and must not
  // be freed.
  EXPECT_EQ(frame.data(), out);
  EXPECT_FALSE(owns);
}

TEST(VideoFormatTest, I420ConvertsWithChromaPerRowPair) {
  std::vector<uint8_t> frame(320 * 240 * 3 / 2);
  // Three planes: 76800 bytes of Y, then 19200 of U and 19200 of V, each of one value, so a plane
  // read at the wrong offset shows at once.
  memset(frame.data(), 100, 320 * 240);
  memset(frame.data() + 320 * 240, 50, 160 * 120);
  memset(frame.data() + 320 * 240 + 160 * 120, 200, 160 * 120);
  CVideoFormatHelper helper(Header(320, 240, 12, kCompressionI420));
  uint8_t* out = nullptr;
  bool owns = false;
  ASSERT_EQ(S_OK, ConvertFrameToYUY2(helper, frame.data(), frame.size(), kOutputFrameBytes, &out,
                                     &owns, 0));
  ASSERT_TRUE(owns);
  const uint8_t expected[4] = {100, 50, 100, 200};
  // Byte 40 of a row is pixel 20, the start of a pair, so the four bytes read Y, U, Y, V.
  EXPECT_EQ(0, memcmp(expected, out + 77 * 640 + 40, 4));
  delete[] out;
}

TEST(VideoFormatTest, SecondsSince1900IsTodaysCount) {
  const uint32_t now = SecondsSince1900();
  // 1900 to 1970 is 70 years with 17 leap days: 25567 days x 86400 = 2208988800 s. The margin of 1
  // covers the clock ticking over between the two readings.
  EXPECT_NEAR(static_cast<double>(time(nullptr) + 2208988800ull), now, 1.0);
}

}  // namespace
