/*
 * Checks H264VideoDecoder and NALUnitSplitter on streams that H264VideoEncoder makes from
 * synthetic pictures, and on damaged or tiny inputs. Encode codes the moving pattern and returns
 * each coded picture beside its source; the tests wrap these bytes in a MediaData without copying,
 * decode into a surface they own and compare luma by PSNR. Pictures must be fed in order from the
 * first, since later ones are predicted from earlier ones. OpenH264 decodes the same streams as an
 * independent judge of the encoder's output.
 */
#include "codec/h264videodecoder.h"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/h264videoencoder.h"
#include "codec/nalunitsplitter.h"
#include "codec/tests/codectestutil.h"

namespace UMC {
namespace {

// Ten seconds at 15 pictures a second of the moving pattern, coded at
// 768 kbit/s in slices for an MTU of 1400: one entry per picture.
struct Stream {
  // pictures[t] is the coded form of sources[t]; the PSNR checks rely on the shared index.
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::vector<uint8_t>> sources;
};

// Fields not set here keep their defaults, among them a key frame interval of 100.
H264EncoderParams StreamParams(int width, int height) {
  H264EncoderParams p;
  p.info.width = width;
  p.info.height = height;
  p.info.bitrate = 768000;
  p.info.framerate = 15;
  p.num_slices = 0;  // As many slices as a picture may use.
  return p;
}

// Codes |count| pictures with one encoder. Failures are reported with EXPECT because ASSERT cannot
// be used in a function that returns a value.
Stream Encode(int width, int height, int count) {
  H264EncoderParams p = StreamParams(width, height);
  H264VideoEncoder encoder;
  Stream stream;
  // Init prints its steps; capturing them keeps the test log readable.
  testing::internal::CaptureStdout();
  Status status = encoder.Init(&p);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, UMC_OK);
  H264EncoderParams running;
  // Starting from the running parameters leaves everything but the MTU as it is.
  encoder.GetInfo(&running);
  running.mtu_size = 1400;
  // The status is not checked: with an unchanged bitrate SetParams answers UMC_ERR_NOTHING_CHANGED
  // although the new MTU takes effect.
  encoder.SetParams(&running);
  // The rate averages 6400 bytes a picture (768000 / 15 / 8), so there is ample room for a large
  // key frame.
  MediaData out(200000);
  for (int t = 0; t < count; ++t) {
    stream.sources.push_back(codectest::MovingPattern(width, height, t));
    VideoData in;
    in.Init(width, height, YUV420);
    in.SetSurface(stream.sources.back().data(), stream.sources.back().size());
    out.Reset();
    EXPECT_EQ(encoder.GetFrame(&in, &out), UMC_OK);
    // Copied out, because |out| is used again for the next picture.
    stream.pictures.emplace_back(out.GetBufferPointer(), out.GetBufferPointer() + out.GetDataSize());
  }
  return stream;
}

struct SizeCase {
  const char* name;
  int width;
  int height;
  // Lowest mean luma PSNR in dB that passes. 0 cannot fail for 8-bit samples, so such a row
  // reports its figure and still requires every picture to decode.
  double psnr_floor;
};

// GoogleTest finds this by the type's namespace and prints the name instead of raw bytes when a
// case fails.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class DecodeStream : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DecodeStream, EveryPictureDecodesCloseToItsSource) {
  const SizeCase& c = GetParam();
  Stream stream = Encode(c.width, c.height, 150);
  H264VideoDecoder decoder;
  // No size is given; the decoder learns it from the stream.
  ASSERT_EQ(decoder.Init(nullptr), UMC_OK);
  std::vector<uint8_t> surface(c.width * c.height * 3 / 2);
  double sum = 0, worst = 99;
  for (size_t t = 0; t < stream.pictures.size(); ++t) {
    MediaData in;
    in.SetBufferPointer(stream.pictures[t].data(), stream.pictures[t].size());
    // SetBufferPointer only lends the memory; the data size says how much of it is coded data.
    in.SetDataSize(stream.pictures[t].size());
    VideoData out;
    out.Init(c.width, c.height, YUV420);
    out.SetSurface(surface.data(), surface.size());
    // Each call must bring out the picture it was given. With a delay of even one picture, the
    // comparison with sources[t] below would measure the wrong pair.
    ASSERT_EQ(decoder.GetFrame(&in, &out), UMC_OK) << "picture " << t;
    double psnr = codectest::LumaPsnr(surface.data(), stream.sources[t].data(), c.width, c.height);
    sum += psnr;
    worst = std::min(worst, psnr);
  }
  double mean = sum / stream.pictures.size();
  std::printf("[ psnr ] %s at 768 kbit/s: mean %.2f dB, worst %.2f dB\n", c.name, mean, worst);
  EXPECT_GE(mean, c.psnr_floor);
}

TEST_P(DecodeStream, OpenH264DecodesTheSameStreamWithoutError) {
  const SizeCase& c = GetParam();
  Stream stream = Encode(c.width, c.height, 60);
  ISVCDecoder* decoder = nullptr;
  ASSERT_EQ(WelsCreateDecoder(&decoder), 0);
  SDecodingParam param = {};
  // Plain H.264, not its scalable extension.
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  ASSERT_EQ(decoder->Initialize(&param), 0);
  int shown = 0;
  for (size_t t = 0; t < stream.pictures.size(); ++t) {
    unsigned char* planes[3] = {};
    SBufferInfo info = {};
    DECODING_STATE state = decoder->DecodeFrameNoDelay(
        stream.pictures[t].data(), static_cast<int>(stream.pictures[t].size()), planes, &info);
    EXPECT_EQ(state, dsErrorFree) << "picture " << t;
    // 1 means that this call delivered a picture, so only then are the sizes in |info| looked at.
    if (info.iBufferStatus == 1) {
      ++shown;
      EXPECT_EQ(info.UsrData.sSystemBuffer.iWidth, c.width);
      EXPECT_EQ(info.UsrData.sSystemBuffer.iHeight, c.height);
    }
  }
  // OpenH264 shows no picture for the first call of a stream; every later
  // picture comes out of the call that brought it.
  EXPECT_GE(shown, static_cast<int>(stream.pictures.size()) - 1);
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodeStream,
                         ::testing::Values(SizeCase{"At640x480", 640, 480, 32.0},
                                           SizeCase{"At1280x720", 1280, 720, 0.0}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and each must be unique.
                           return std::string(info.param.name);
                         });

// Mediacore hands the encoder packed 4:2:2 camera pictures.
TEST(H264VideoDecoder, PackedCameraPicturesComeBackAsTheirPattern) {
  const int width = 640, height = 480;
  H264EncoderParams p = StreamParams(width, height);
  H264VideoEncoder encoder;
  testing::internal::CaptureStdout();
  ASSERT_EQ(encoder.Init(&p), UMC_OK);
  testing::internal::GetCapturedStdout();
  H264VideoDecoder decoder;
  ASSERT_EQ(decoder.Init(nullptr), UMC_OK);
  MediaData coded(200000);
  std::vector<uint8_t> surface(width * height * 3 / 2);
  for (int t = 0; t < 10; ++t) {
    std::vector<uint8_t> i420 = codectest::MovingPattern(width, height, t);
    // Y0 U Y1 V per two pixels, the chroma of each row from its 4:2:0 row.
    std::vector<uint8_t> yuy2(width * height * 2);
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; i += 2) {
        uint8_t* q = &yuy2[(j * width + i) * 2];
        // The chroma sample for this pixel pair. Rows 2 and 3 share chroma row 1: for j = 3, i = 6
        // this is 1 * 320 + 3 = 323. As both rows of a pair carry equal chroma, the encoder gets
        // the same 4:2:0 values back whether it picks one row or averages them.
        size_t c = (j / 2) * (width / 2) + i / 2;
        q[0] = i420[j * width + i];
        q[1] = i420[width * height + c];
        q[2] = i420[j * width + i + 1];
        // The V plane starts after the luma and a U plane of a quarter its size, at 5/4 of width *
        // height.
        q[3] = i420[width * height * 5 / 4 + c];
      }
    }
    VideoData in;
    in.Init(width, height, YUY2);
    in.SetSurface(yuy2.data(), yuy2.size());
    coded.Reset();
    ASSERT_EQ(encoder.GetFrame(&in, &coded), UMC_OK) << "picture " << t;
    VideoData out;
    out.Init(width, height, YUV420);
    out.SetSurface(surface.data(), surface.size());
    ASSERT_EQ(decoder.GetFrame(&coded, &out), UMC_OK) << "picture " << t;
    EXPECT_GT(codectest::LumaPsnr(surface.data(), i420.data(), width, height), 32) << "picture " << t;
  }
}

// A surface that does not match is refused, but the picture is decoded and kept, so that a caller
// can ask for its size and fetch it with PreviewLastFrame. One decoder serves all the cases:
// picture 0 is a key frame and can be decoded again and again without any other picture.
TEST(H264VideoDecoder, SurfaceOfAnotherSizeIsLeftUntouched) {
  Stream stream = Encode(640, 480, 2);
  H264VideoDecoder decoder;
  ASSERT_EQ(decoder.Init(nullptr), UMC_OK);
  struct Case {
    const char* name;
    int width;
    int height;
    // The real length of the surface, apart from the declared size. The first row has room for 640
    // x 480 and is refused for its declared size alone; the last has 307200 of the 460800 bytes
    // needed.
    size_t bytes;
  };
  const Case kCases[] = {
      {"smaller declared size", 320, 240, 640 * 480 * 3 / 2},
      {"larger declared size", 1280, 720, 1280 * 720 * 3 / 2},
      {"right size, short surface", 640, 480, 640 * 480},
  };
  MediaData in;
  in.SetBufferPointer(stream.pictures[0].data(), stream.pictures[0].size());
  in.SetDataSize(stream.pictures[0].size());
  for (const auto& c : kCases) {
    // The fill value makes any write to the refused surface visible.
    std::vector<uint8_t> surface(c.bytes, 0xAB);
    VideoData out;
    out.Init(c.width, c.height, YUV420);
    out.SetSurface(surface.data(), surface.size());
    EXPECT_EQ(decoder.GetFrame(&in, &out), UMC_ERR_NOT_ENOUGH_BUFFER) << c.name;
    EXPECT_EQ(surface, std::vector<uint8_t>(c.bytes, 0xAB)) << c.name;
    VideoDecoderParams info;
    ASSERT_EQ(decoder.GetInfo(&info), UMC_OK);
    EXPECT_EQ(info.info.width, 640) << c.name;
    EXPECT_EQ(info.info.height, 480) << c.name;
    // The picture stays for a surface of the right size.
    std::vector<uint8_t> right(640 * 480 * 3 / 2);
    VideoData good;
    good.Init(640, 480, YUV420);
    good.SetSurface(right.data(), right.size());
    EXPECT_EQ(decoder.PreviewLastFrame(&good), UMC_OK) << c.name;
    EXPECT_GT(codectest::LumaPsnr(right.data(), stream.sources[0].data(), 640, 480), 30) << c.name;
  }
}

TEST(H264VideoDecoder, RefusesInputBeyondItsBoundAndGarbage) {
  H264VideoDecoder decoder;
  std::vector<uint8_t> surface(640 * 480 * 3 / 2);
  VideoData out;
  out.Init(640, 480, YUV420);
  out.SetSurface(surface.data(), surface.size());
  MediaData in;
  // |in| is still empty here, so this also shows that the missing Init is reported ahead of the
  // missing data.
  EXPECT_EQ(decoder.GetFrame(&in, &out), UMC_ERR_NOT_INITIALIZED);
  ASSERT_EQ(decoder.Init(nullptr), UMC_OK);
  // One byte over the limit. Zeros hold no start code, which the splitter would answer with
  // UMC_ERR_NOT_ENOUGH_DATA, so the status expected below points to the size limit.
  std::vector<uint8_t> big(kMaxCodedPictureBytes + 1, 0);
  in.SetBufferPointer(big.data(), big.size());
  in.SetDataSize(big.size());
  EXPECT_EQ(decoder.GetFrame(&in, &out), UMC_ERR_INVALID_STREAM);
  std::vector<uint8_t> garbage = codectest::NoisePicture(100, 100, 7);
  // A start code in front lets the splitter find a unit, so the noise reaches the parsing behind
  // it. Which of the two errors results depends on the noise bytes.
  garbage[0] = garbage[1] = 0;
  garbage[2] = 1;
  in.SetBufferPointer(garbage.data(), garbage.size());
  in.SetDataSize(garbage.size());
  Status status = decoder.GetFrame(&in, &out);
  EXPECT_TRUE(status == UMC_ERR_INVALID_STREAM || status == UMC_ERR_NOT_ENOUGH_DATA)
      << StatusName(status);
  EXPECT_EQ(decoder.GetFrame(nullptr, &out), UMC_ERR_NOT_ENOUGH_DATA);
}

TEST(NALUnitSplitter, ListsTheUnitsOfAKeyFrame) {
  Stream stream = Encode(640, 480, 1);
  MediaData data;
  data.SetBufferPointer(stream.pictures[0].data(), stream.pictures[0].size());
  data.SetDataSize(stream.pictures[0].size());
  NALUnitSplitter splitter;
  ASSERT_EQ(splitter.Init(), UMC_OK);
  // In H.264, type 7 is a sequence parameter set, 8 a picture parameter set and 5 a slice of an
  // IDR picture.
  EXPECT_EQ(splitter.CheckNalUnitType(&data), 7);
  ASSERT_EQ(splitter.GetNalUnits(&data), UMC_OK);
  ASSERT_GE(splitter.count(), 3);
  EXPECT_EQ(splitter.units()[0].type, 7);
  EXPECT_EQ(splitter.units()[1].type, 8);
  for (int i = 2; i < splitter.count(); ++i) EXPECT_EQ(splitter.units()[i].type, 5);
  const auto& last = splitter.units()[splitter.count() - 1];
  // The splitter drops zero bytes at the end of a unit. A NAL unit never ends in a zero byte, so
  // the last one reaches exactly to the end of the data.
  EXPECT_EQ(last.offset + last.size, stream.pictures[0].size());
}

// In the row with four-byte codes, the search matches at offset 1, so the first unit begins at 4.
// The next match is at 7, and the zero at 6 is trimmed: offset 4, size 2, type 0x67 & 0x1f = 7.
// The second unit begins at 10. A unit with no bytes left after trimming is passed over and not
// counted.
TEST(NALUnitSplitter, EdgesOfTheData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int first_type;
    int units;
  };
  const Case kCases[] = {
      {"empty", {}, -1, 0},
      {"no start code", {1, 2, 3, 4}, -1, 0},
      {"start code at the end", {0, 0, 1}, -1, 0},
      {"three-byte code", {0, 0, 1, 0x65, 9}, 5, 1},
      {"four-byte codes", {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}, 7, 2},
      {"empty unit between codes", {0, 0, 1, 0, 0, 1, 0x41, 3}, 1, 1},
      {"zero bytes only after the code", {0, 0, 1, 0, 0}, -1, 0},
  };
  for (const auto& c : kCases) {
    // SetBufferPointer takes a pointer to writable bytes, and the table is const.
    std::vector<uint8_t> bytes = c.bytes;
    MediaData data;
    data.SetBufferPointer(bytes.data(), bytes.size());
    data.SetDataSize(bytes.size());
    NALUnitSplitter splitter;
    EXPECT_EQ(splitter.CheckNalUnitType(&data), c.first_type) << c.name;
    // The status is left aside: GetNalUnits sets the count to 0 first, so count() is valid after
    // an error too.
    splitter.GetNalUnits(&data);
    EXPECT_EQ(splitter.count(), c.units) << c.name;
  }
}

}  // namespace
}  // namespace UMC
