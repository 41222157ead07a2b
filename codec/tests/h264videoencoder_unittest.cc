/*
 * Drives H264VideoEncoder with synthetic pictures and checks its slices, its picture types, the
 * rate it holds and its answers to new settings and bad input. Most tests work through Rig, which
 * owns the encoder with its source and output buffers: check init_status, optionally call SetMtu,
 * then call Encode and read the result through Slices or |out|. The slice records point into the
 * rig's output buffer, so they describe the last picture only and must be read before the next
 * Encode. Messages on stdout are captured, as some tests compare them.
 */
#include "codec/h264videoencoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/tests/codectestutil.h"

namespace UMC {
namespace {

using UMC_H264_ENCODER::CLIENT_SLICE_DATA;

constexpr double kFrameRate = 15.0;
constexpr int kTenSeconds = 150;

// At the default bitrate a picture has 6400 bytes on average (768000 / 15 / 8).
H264EncoderParams Params(int width, int height, uint32_t bitrate = 768000) {
  H264EncoderParams p;
  p.info.width = width;
  p.info.height = height;
  p.info.bitrate = bitrate;
  p.info.framerate = kFrameRate;
  p.num_slices = 0;  // As many as a picture may use.
  return p;
}

// One encoder with its picture and output buffers.
struct Rig {
  // A constructor cannot use ASSERT, so the status of Init is kept for the test to check before it
  // goes on.
  Rig(const H264EncoderParams& p) : width(p.info.width), height(p.info.height), out(100000) {
    params = p;
    init_status = encoder.Init(&params);
  }
  Status Encode(const std::vector<uint8_t>& yuv) {
    // |picture| only borrows its samples. The copy keeps them alive and writable even when the
    // caller passes a temporary.
    source = yuv;
    picture.Init(width, height, YUV420);
    picture.SetSurface(source.data(), source.size());
    out.Reset();
    return encoder.GetFrame(&picture, &out);
  }
  // Changes the MTU alone by writing back the running parameters. As the bitrate stays the same,
  // the answer is UMC_ERR_NOTHING_CHANGED even though the MTU takes effect; callers expect that
  // status.
  Status SetMtu(int mtu) {
    H264EncoderParams p;
    encoder.GetInfo(&p);
    p.mtu_size = mtu;
    return encoder.SetParams(&p);
  }
  std::vector<CLIENT_SLICE_DATA> Slices() {
    // Get264Slices is not told the length of the array, so it gets room for the most slices a
    // picture can have. The list then shrinks to the number returned, which is 0 after a failed
    // picture.
    std::vector<CLIENT_SLICE_DATA> records(kMaxSlicesPerPicture, CLIENT_SLICE_DATA{nullptr, 0});
    records.resize(encoder.Get264Slices(records.data()));
    return records;
  }

  int width, height;
  H264EncoderParams params;
  H264VideoEncoder encoder;
  VideoData picture;
  MediaData out;
  std::vector<uint8_t> source;
  Status init_status;
};

// Every record of the last picture lies end to end in the output, from its
// start to its data size.
void ExpectRecordsCoverOutput(Rig& rig, const std::vector<CLIENT_SLICE_DATA>& slices) {
  // |total| is where the next record has to begin. Since the sum must equal the data size, the
  // parameter sets of a key frame are counted as well: they lie in the first record, ahead of its
  // slice.
  size_t total = 0;
  for (const auto& s : slices) {
    EXPECT_EQ(s.slice_address, rig.out.GetBufferPointer() + total);
    total += s.slice_size;
  }
  EXPECT_EQ(total, rig.out.GetDataSize());
}

struct SliceCase {
  const char* name;
  int mtu;
  int width;
  int height;
  bool overflows;  // The budget lets a slice grow beyond its 1750 bytes.
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

class SliceTable : public ::testing::TestWithParam<SliceCase> {};

// Codes ten seconds at one MTU and checks every slice against the limits. When a slice outgrows
// its buffer, the encoder prints a message and must make the next picture a key frame with
// parameter sets.
TEST_P(SliceTable, EverySliceFitsItsBudgetAndBuffer) {
  const SliceCase& c = GetParam();
  Rig rig(Params(c.width, c.height));
  ASSERT_EQ(rig.init_status, UMC_OK);
  EXPECT_EQ(rig.SetMtu(c.mtu), UMC_ERR_NOTHING_CHANGED);
  // The reserve is 3072 bits, or 384 bytes: an MTU of 1400 leaves 1016 bytes and one of 800 leaves
  // 416. An MTU of 4000 leaves 3616, more than the 1750 of the slice buffer, which is why those
  // rows expect overflows.
  const size_t budget = (static_cast<size_t>(c.mtu) * 8 - kSliceReserveBits) / 8;
  int fewest = 1 << 30, most = 0, total = 0, overflows = 0, idr_after_overflow = 0;
  bool last_overflowed = false;
  for (int t = 0; t < kTenSeconds; ++t) {
    // Captured picture by picture, so that an overflow message can be tied to the picture that
    // caused it.
    testing::internal::CaptureStdout();
    Status status = rig.Encode(codectest::MovingPattern(c.width, c.height, t));
    // Brings text still held in the stdio buffer into this picture's capture.
    std::fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, UMC_OK) << "picture " << t << " " << StatusName(status);
    auto slices = rig.Slices();
    ASSERT_FALSE(slices.empty());
    ExpectRecordsCoverOutput(rig, slices);
    // Looks at the flag of the picture before, so it has to come ahead of the update below.
    if (last_overflowed) {
      idr_after_overflow += rig.out.GetFrameType() == I_PICTURE &&
                            codectest::FirstNalType(slices[0].slice_address, slices[0].slice_size) == 7;
    }
    last_overflowed = printed.find("Slice Buffer overlow (larger than MTU?)\n") != std::string::npos;
    overflows += last_overflowed;
    for (const auto& s : slices) {
      // Holds in every row: even a picture that overflowed yields no record larger than the slice
      // buffer.
      EXPECT_LE(s.slice_size, kSliceBufferSize) << "picture " << t;
      if (!c.overflows) {
        EXPECT_LE(s.slice_size, budget) << "picture " << t;
      }
    }
    int n = static_cast<int>(slices.size());
    fewest = std::min(fewest, n);
    most = std::max(most, n);
    total += n;
  }
  std::printf("[ table ] %s: budget %zu bytes, slices per picture %d..%d, mean %.1f, overflows %d\n",
              c.name, budget, fewest, most, total / double(kTenSeconds), overflows);
  if (c.overflows) {
    EXPECT_GT(overflows, 0);
    // An overflow in the very last picture has no successor to check. With 5 overflows, one of
    // them in picture 149, 4 key frames are expected.
    EXPECT_EQ(idr_after_overflow, overflows - (last_overflowed ? 1 : 0));
  } else {
    EXPECT_EQ(overflows, 0);
    // Without a picture of several slices, the budget checks above would prove little.
    EXPECT_GT(most, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mtu, SliceTable,
    ::testing::Values(SliceCase{"Mtu800At640x480", 800, 640, 480, false},
                      SliceCase{"Mtu1340At640x480", 1340, 640, 480, false},
                      SliceCase{"Mtu1400At640x480", 1400, 640, 480, false},
                      SliceCase{"Mtu4000At640x480", 4000, 640, 480, true},
                      SliceCase{"Mtu800At1280x720", 800, 1280, 720, false},
                      SliceCase{"Mtu1400At1280x720", 1400, 1280, 720, false},
                      SliceCase{"Mtu4000At1280x720", 4000, 1280, 720, true}),
    [](const testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

// With num_slices at 0 the number of slices follows from the data. A flat picture fits one slice,
// even the first, which is a key frame and carries the parameter sets in the same record.
TEST(H264VideoEncoder, StillPictureIsOneSlice) {
  Rig rig(Params(640, 480));
  ASSERT_EQ(rig.init_status, UMC_OK);
  std::vector<uint8_t> still(640 * 480 * 3 / 2, 100);
  for (int t = 0; t < 10; ++t) {
    ASSERT_EQ(rig.Encode(still), UMC_OK);
    EXPECT_EQ(rig.Slices().size(), 1u) << "picture " << t;
  }
}

TEST(H264VideoEncoder, PictureNeedingA129thSliceFails) {
  H264EncoderParams p = Params(1280, 720);
  p.rate_controls.method = 0;  // A fine constant quantiser: noise stays large.
  Rig rig(p);
  ASSERT_EQ(rig.init_status, UMC_OK);
  // Leaves 116 bytes a slice (500 - 384), so 128 slices hold at most 14848 bytes, far less than
  // this noise needs.
  EXPECT_EQ(rig.SetMtu(500), UMC_ERR_NOTHING_CHANGED);
  testing::internal::CaptureStdout();
  Status status = rig.Encode(codectest::NoisePicture(1280, 720, 1));
  std::fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, UMC_ERR_SLICES_EXHAUSTED);
  EXPECT_NE(printed.find("Ran out of slices! (129)\n"), std::string::npos) << printed;
  // A failed picture leaves no records, so a caller cannot send part of it.
  EXPECT_EQ(rig.encoder.Get264Slices(std::vector<CLIENT_SLICE_DATA>(128).data()), 0);
  // The lost picture was a reference: the next one starts afresh.
  EXPECT_EQ(rig.SetMtu(1400), UMC_ERR_NOTHING_CHANGED);
  // A flat picture needs few slices, so this one succeeds and its type can be checked.
  ASSERT_EQ(rig.Encode(std::vector<uint8_t>(1280 * 720 * 3 / 2, 90)), UMC_OK);
  EXPECT_EQ(rig.out.GetFrameType(), I_PICTURE);
}

TEST(H264VideoEncoder, SetIsKeyFrameMakesTheNextPictureIdrWithParameterSets) {
  Rig rig(Params(640, 480));
  ASSERT_EQ(rig.init_status, UMC_OK);
  for (int t = 0; t < 20; ++t) {
    ASSERT_EQ(rig.Encode(codectest::MovingPattern(640, 480, t)), UMC_OK);
    auto slices = rig.Slices();
    // Type 7, a sequence parameter set, opens a key frame; type 1 is a slice of a picture that is
    // not IDR.
    int type = codectest::FirstNalType(slices[0].slice_address, slices[0].slice_size);
    if (t == 0 || t == 10) {
      EXPECT_EQ(rig.out.GetFrameType(), I_PICTURE) << "picture " << t;
      EXPECT_EQ(type, 7) << "picture " << t;
      // The IDR slices follow the parameter sets.
      for (size_t i = 1; i < slices.size(); ++i)
        EXPECT_EQ(codectest::FirstNalType(slices[i].slice_address, slices[i].slice_size), 5);
    } else {
      EXPECT_EQ(rig.out.GetFrameType(), P_PICTURE) << "picture " << t;
      EXPECT_EQ(type, 1) << "picture " << t;
    }
    // Asked for after picture 9 is coded, so picture 10 is the key frame. The request is used up
    // by it: pictures 11 to 19 are expected to be P pictures again.
    if (t == 9) rig.encoder.SetIsKeyFrame();
  }
}

struct RateCase {
  const char* name;
  uint32_t bitrate;
  double framerate;
};

// After the change, 256000 bit/s allow 160000 bytes in five seconds, and the 15 percent margin
// accepts 136000 to 184000. At half the frame rate the same bytes are spread over half as many
// pictures.
TEST(H264VideoEncoder, NewRatesHoldOverTheNextFiveSeconds) {
  const RateCase kCases[] = {
      {"768000 to 256000 bit/s", 256000, kFrameRate},
      {"768000 to 256000 bit/s at half the frame rate", 256000, kFrameRate / 2},
  };
  for (const auto& c : kCases) {
    Rig rig(Params(640, 480, 768000));
    ASSERT_EQ(rig.init_status, UMC_OK);
    int t = 0;
    // Five seconds at the old rate, so the change meets a rate control that is already running.
    for (; t < 75; ++t) ASSERT_EQ(rig.Encode(codectest::MovingPattern(640, 480, t)), UMC_OK);
    H264EncoderParams p;
    rig.encoder.GetInfo(&p);
    p.info.bitrate = c.bitrate;
    p.info.framerate = c.framerate;
    // UMC_OK, unlike a change of the MTU alone, because the bitrate differs.
    ASSERT_EQ(rig.encoder.SetParams(&p), UMC_OK) << c.name;
    size_t bytes = 0;
    // |end| is computed once, from the |t| reached so far, so the pattern moves on without a jump.
    // At 7.5 pictures a second, 37.5 is cut to 37 pictures.
    for (int end = t + static_cast<int>(5 * c.framerate); t < end; ++t) {
      ASSERT_EQ(rig.Encode(codectest::MovingPattern(640, 480, t)), UMC_OK);
      bytes += rig.out.GetDataSize();
    }
    double bitrate = bytes * 8 / 5.0;
    std::printf("[ rate ] %s: %.0f bit/s over the next 5 s\n", c.name, bitrate);
    EXPECT_NEAR(bitrate, c.bitrate, c.bitrate * 0.15) << c.name;
  }
}

TEST(H264VideoEncoder, NewMtuWithTheSameBitrateAnswersNoChangeAndHoldsNextPicture) {
  Rig rig(Params(640, 480));
  ASSERT_EQ(rig.init_status, UMC_OK);
  ASSERT_EQ(rig.Encode(codectest::MovingPattern(640, 480, 0)), UMC_OK);
  size_t largest = 0;
  for (const auto& s : rig.Slices()) largest = std::max<size_t>(largest, s.slice_size);
  EXPECT_GT(largest, 416u);  // The 1340 of Init allows 956 bytes.
  EXPECT_EQ(rig.SetMtu(800), UMC_ERR_NOTHING_CHANGED);
  ASSERT_EQ(rig.Encode(codectest::MovingPattern(640, 480, 1)), UMC_OK);
  // 800 - 384 = 416 bytes. The check above made sure that slices were larger before, so the new
  // limit really has an effect here.
  for (const auto& s : rig.Slices()) EXPECT_LE(s.slice_size, 416u);
  H264EncoderParams p;
  rig.encoder.GetInfo(&p);
  EXPECT_EQ(p.mtu_size, 800);
}

TEST(H264VideoEncoder, InitPrintsItsStepsAndSetsTheMtu) {
  H264EncoderParams p = Params(640, 480);
  H264VideoEncoder encoder;
  testing::internal::CaptureStdout();
  ASSERT_EQ(encoder.Init(&p), UMC_OK);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "at CoreEncoder Init\n"
            "info is not Null, so we use the existing parameters\n"
            "Allocate 128 slices\n"
            "Allocate 128 bitstream objects\n"
            "MTU size = 1340\n");
  H264EncoderParams running;
  ASSERT_EQ(encoder.GetInfo(&running), UMC_OK);
  EXPECT_EQ(running.mtu_size, 1340);
  // The picture size decides: 40 x 30 = 1200 macroblocks exceed the 792 that level 2.1 allows, and
  // level 2.2 is the next one up.
  EXPECT_EQ(running.level_idc, 22);  // 1200 macroblocks at 15 pictures a second.

  // A general record with a valid size is accepted too, through a different path that prints its
  // own message. The same encoder is initialised a second time without being released first.
  VideoEncoderParams general;
  general.info = p.info;
  testing::internal::CaptureStdout();
  ASSERT_EQ(encoder.Init(&general), UMC_OK);
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "info is equal to NULL, so we can set stuff up in here\n"),
            std::string::npos);
}

struct RefusalCase {
  const char* name;
  int width;
  int height;
  bool general;  // A record of neither kind is passed.
  Status status;
};

TEST(H264VideoEncoder, InitRefusesBadSizes) {
  const RefusalCase kCases[] = {
      {"zero width", 0, 480, false, UMC_ERR_INVALID_FRAME_SIZE},
      {"zero height", 640, 0, false, UMC_ERR_INVALID_FRAME_SIZE},
      {"negative", -640, 480, false, UMC_ERR_INVALID_FRAME_SIZE},
      {"wider than 1920", 1922, 1088, false, UMC_ERR_INVALID_FRAME_SIZE},
      {"higher than 1088", 1920, 1090, false, UMC_ERR_INVALID_FRAME_SIZE},
      {"no encoder record", 640, 480, true, UMC_ERR_INVALID_FRAME_SIZE},
  };
  for (const auto& c : kCases) {
    // The sizes just over the limit are even, so the limit itself and not an odd size is what gets
    // them refused.
    H264EncoderParams p = Params(c.width, c.height);
    H264VideoEncoder encoder;
    BaseCodecParams base;
    testing::internal::CaptureStdout();
    EXPECT_EQ(encoder.Init(c.general ? &base : &p), c.status) << c.name;
    testing::internal::GetCapturedStdout();
    MediaData out(1000);
    VideoData in;
    // |in| has no picture, yet the answer is about the failed Init, so that state is checked
    // first.
    EXPECT_EQ(encoder.GetFrame(&in, &out), UMC_ERR_NOT_INITIALIZED) << c.name;
  }
}

// Three pictures get the same refusal: one of another declared size, one of the right size whose
// surface has only 307200 of 460800 bytes, and a null pointer.
TEST(H264VideoEncoder, PictureOfAnotherSizeIsRefused) {
  Rig rig(Params(640, 480));
  ASSERT_EQ(rig.init_status, UMC_OK);
  std::vector<uint8_t> small = codectest::MovingPattern(320, 240, 0);
  VideoData in;
  in.Init(320, 240, YUV420);
  in.SetSurface(small.data(), small.size());
  EXPECT_EQ(rig.encoder.GetFrame(&in, &rig.out), UMC_ERR_INVALID_PARAMS);
  std::vector<uint8_t> short_surface(640 * 480);
  in.Init(640, 480, YUV420);
  in.SetSurface(short_surface.data(), short_surface.size());
  EXPECT_EQ(rig.encoder.GetFrame(&in, &rig.out), UMC_ERR_INVALID_PARAMS);
  EXPECT_EQ(rig.encoder.GetFrame(nullptr, &rig.out), UMC_ERR_INVALID_PARAMS);
}

TEST(H264VideoEncoder, SmallOutputBufferIsRefused) {
  Rig rig(Params(640, 480));
  ASSERT_EQ(rig.init_status, UMC_OK);
  // Encode only empties |out|, so the small buffer stays in place until the next Alloc.
  rig.out.Alloc(100);
  EXPECT_EQ(rig.Encode(codectest::MovingPattern(640, 480, 0)), UMC_ERR_NOT_ENOUGH_BUFFER);
  rig.out.Alloc(100000);
  ASSERT_EQ(rig.Encode(codectest::MovingPattern(640, 480, 1)), UMC_OK);
  // The first picture never reached the caller, so the next one has to be a key frame for a
  // decoder to start from.
  EXPECT_EQ(rig.out.GetFrameType(), I_PICTURE);
}

TEST(H264VideoEncoder, SetParamsWithoutEncoderParametersAnswersNullPtr) {
  Rig rig(Params(640, 480));
  BaseCodecParams base;
  EXPECT_EQ(rig.encoder.SetParams(nullptr), UMC_ERR_NULL_PTR);
  EXPECT_EQ(rig.encoder.SetParams(&base), UMC_ERR_NULL_PTR);
}

}  // namespace
}  // namespace UMC

namespace UMC {
namespace {

// Codes |count| pictures with a new encoder and returns the bytes of all but picture 0, which is a
// key frame and would hide differences between the inter pictures. When |idr| is given, it
// receives the numbers of the key frames, picture 0 included.
size_t BytesOfPictures(H264EncoderParams p, int count, std::vector<int>* idr = nullptr) {
  Rig rig(p);
  EXPECT_EQ(rig.init_status, UMC_OK);
  size_t bytes = 0;
  for (int t = 0; t < count; ++t) {
    EXPECT_EQ(rig.Encode(codectest::MovingPattern(p.info.width, p.info.height, t)), UMC_OK);
    bytes += t > 0 ? rig.out.GetDataSize() : 0;
    if (idr && rig.out.GetFrameType() == I_PICTURE) idr->push_back(t);
  }
  return bytes;
}

TEST(H264VideoEncoder, IntraRefreshCodesMoreIntraThanNone) {
  H264EncoderParams p = Params(640, 480);
  p.rate_controls.method = 0;  // The same quantiser for both: intra costs show.
  p.intra_refresh_level = 0;
  size_t none = BytesOfPictures(p, 30);
  p.intra_refresh_level = 10;
  size_t strongest = BytesOfPictures(p, 30);
  std::printf("[ refresh ] 29 inter pictures: level 0 %zu bytes, level 10 %zu bytes\n", none,
              strongest);
  // The margin of 10 percent keeps a chance difference of a few bytes from passing as refresh.
  EXPECT_GT(strongest, none * 11 / 10);
}

TEST(H264VideoEncoder, KeyFramesKeepTheirIntervalWhileRefreshing) {
  H264EncoderParams p = Params(320, 240);
  p.intra_refresh_level = 1;
  p.key_frame_controls.interval = 40;
  std::vector<int> idr;
  BytesOfPictures(p, 100, &idr);
  // Intra refresh neither adds key frames nor moves them: with an interval of 40, 100 pictures
  // hold those at 0, 40 and 80, and the next would be 120.
  EXPECT_EQ(idr, (std::vector<int>{0, 40, 80}));

  Rig rig(p);
  ASSERT_EQ(rig.init_status, UMC_OK);
  for (int t = 0; t < 5; ++t) {
    // Called before picture 3 is coded, so that very picture becomes the key frame.
    if (t == 3) rig.encoder.SetIsKeyFrame();
    ASSERT_EQ(rig.Encode(codectest::MovingPattern(320, 240, t)), UMC_OK);
    auto slices = rig.Slices();
    bool key = t == 0 || t == 3;
    EXPECT_EQ(rig.out.GetFrameType(), key ? I_PICTURE : P_PICTURE) << "picture " << t;
    EXPECT_EQ(codectest::FirstNalType(slices[0].slice_address, slices[0].slice_size), key ? 7 : 1);
  }
}

// The refresh level is taken at Init. SetParams applies the new bitrate from the same record but
// keeps the level at 4, without reporting an error.
TEST(H264VideoEncoder, SetParamsLeavesTheRefreshLevel) {
  H264EncoderParams p = Params(320, 240);
  p.intra_refresh_level = 4;
  Rig rig(p);
  ASSERT_EQ(rig.init_status, UMC_OK);
  H264EncoderParams change;
  rig.encoder.GetInfo(&change);
  change.intra_refresh_level = 0;
  change.info.bitrate = 300000;
  EXPECT_EQ(rig.encoder.SetParams(&change), UMC_OK);
  H264EncoderParams running;
  rig.encoder.GetInfo(&running);
  EXPECT_EQ(running.intra_refresh_level, 4);
  EXPECT_EQ(running.info.bitrate, 300000u);
}

// With method 0 the quantiser is fixed and there is no rate control to adjust, so a new frame rate
// answers UMC_ERR_NOTHING_CHANGED.
TEST(H264VideoEncoder, ConstantQuantiserTakesNoNewRate) {
  H264EncoderParams p = Params(320, 240);
  p.rate_controls.method = 0;
  Rig rig(p);
  ASSERT_EQ(rig.init_status, UMC_OK);
  H264EncoderParams change;
  rig.encoder.GetInfo(&change);
  change.info.framerate = 30;
  EXPECT_EQ(rig.encoder.SetParams(&change), UMC_ERR_NOTHING_CHANGED);
  H264EncoderParams running;
  rig.encoder.GetInfo(&running);
  EXPECT_EQ(running.info.framerate, 30.0);  // Stored all the same.
}

}  // namespace
}  // namespace UMC
