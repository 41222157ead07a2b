/*
 * Checks how H264EncoderParams gets its values, from a parameter file and by default. GoodLines
 * supplies a text that reads without error, table rows alter it, Join and WriteFile put the result
 * on disk, and ReadParamFile reads it into a fresh object. Each row then compares the status and
 * looks at fields, after a failed read too, because values read before the failing line stay in
 * the object.
 */
#include "codec/h264encoderparams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace UMC {
namespace {

std::vector<std::string> GoodLines() {
  return {"H.264 encoder parameters", "robot camera", "0", "1 100 0", "0 0", "1 1 0", "77 0",
          "640", "480", "1", "1 8 8", "0 8 0 0 0", "2 24 26 28 768000", "2 0 8 8", "0 0 0",
          "0 1", "0 2 2", "0 0 0", "0", "0", "0 0", "0", "0"};
}

std::string WriteFile(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + "/h264-" + name + ".txt";
  // Binary mode keeps the line ends as given, which the row with carriage returns depends on.
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// |end| follows the last line too; an empty list gives an empty text.
std::string Join(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

struct FileCase {
  const char* name;
  std::function<std::string()> text;
  Status status;
  // Runs whatever |status| is, so a failing row can show how far the reading got.
  std::function<void(const H264EncoderParams&)> check;
};

TEST(H264EncoderParams, ReadParamFileRows) {
  const FileCase kCases[] = {
      {"the file as written", [] { return Join(GoodLines()); }, UMC_OK,
       [](const H264EncoderParams& p) {
         EXPECT_EQ(p.info.width, 640);
         EXPECT_EQ(p.info.height, 480);
         EXPECT_EQ(p.info.framerate, 15.0);
         EXPECT_EQ(p.info.bitrate, 768000u);
         EXPECT_EQ(p.rate_controls.quantI, 24);
         EXPECT_EQ(p.rate_controls.quantB, 28);
         EXPECT_EQ(p.entropy_coding_mode, 0);
       }},
      {"trailing comments", [] {
         auto lines = GoodLines();
         // The digits in the comment would end up in fields if the reader took more integers than
         // the line is meant to give.
         for (size_t i = 2; i < lines.size(); ++i) lines[i] += "   # what this line sets 99 98";
         return Join(lines);
       }, UMC_OK,
       [](const H264EncoderParams& p) {
         H264EncoderParams plain;
         ASSERT_EQ(plain.ReadParamFile(WriteFile("plain", Join(GoodLines())).c_str()), UMC_OK);
         EXPECT_EQ(p.info.width, plain.info.width);
         EXPECT_EQ(p.info.bitrate, plain.info.bitrate);
         EXPECT_EQ(p.key_frame_controls.interval, plain.key_frame_controls.interval);
         EXPECT_EQ(p.m_QualitySpeed, plain.m_QualitySpeed);
       }},
      {"carriage returns", [] { return Join(GoodLines(), "\r\n"); }, UMC_OK,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.info.height, 480); }},
      {"no 23rd line", [] {
         auto lines = GoodLines();
         lines[21] = "1";  // Field pictures, to see line 22 was read.
         lines.pop_back();
         return Join(lines);
       }, UMC_ERR_INVALID_PARAMS,
       [](const H264EncoderParams& p) {
         EXPECT_EQ(p.coding_type, 1);
         EXPECT_EQ(p.info.bitrate, 768000u);
         EXPECT_EQ(p.m_QualitySpeed, 0);
       }},
      {"frame-rate code 4", [] { auto l = GoodLines(); l[9] = "4"; return Join(l); }, UMC_OK,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.info.framerate, 30.0); }},
      {"frame-rate code 5", [] { auto l = GoodLines(); l[9] = "5"; return Join(l); }, UMC_OK,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.info.framerate, 30.0); }},
      {"frame-rate code 7", [] { auto l = GoodLines(); l[9] = "7"; return Join(l); }, UMC_OK,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.info.framerate, 60.0); }},
      {"deblocking offsets 3 and -3", [] { auto l = GoodLines(); l[16] = "0 3 -3"; return Join(l); },
       UMC_OK,
       [](const H264EncoderParams& p) {
         // Odd offsets go down to the next even number, not towards zero: 3 becomes 2 and -3
         // becomes -4.
         EXPECT_EQ(p.deblocking_filter_alpha, 2);
         EXPECT_EQ(p.deblocking_filter_beta, -4);
       }},
      {"narrow fields keep their low bits",
       [] { auto l = GoodLines(); l[5] = "1 1 65537"; l[6] = "77 300"; return Join(l); }, UMC_OK,
       [](const H264EncoderParams& p) {
         // 65537 is 0x10001, so 16 bits keep 1.
         EXPECT_EQ(p.num_slices, 1);
         // 300 is 0x12C, so 8 bits keep 0x2C, which is 44.
         EXPECT_EQ(p.level_idc, 44);
       }},
      {"32-bit limits", [] { auto l = GoodLines(); l[2] = "-2147483648"; l[7] = "2147483647"; return Join(l); },
       UMC_OK,
       [](const H264EncoderParams& p) {
         // The reader checks only that a number fits 32 bits. A width no encoder takes still reads
         // as UMC_OK; H264VideoEncoder::Init is what refuses picture sizes.
         EXPECT_EQ(p.num_frames_to_encode, INT32_MIN);
         EXPECT_EQ(p.info.width, INT32_MAX);
       }},
      {"integer past 32 bits", [] { auto l = GoodLines(); l[7] = "2147483648"; return Join(l); },
       UMC_ERR_INVALID_PARAMS,
       [](const H264EncoderParams& p) {
         EXPECT_EQ(p.info.width, 0);  // Line 8 failed; line 7 was read.
         EXPECT_EQ(p.profile_idc, 77);
       }},
      {"too few integers", [] { auto l = GoodLines(); l[3] = "1 100"; return Join(l); },
       UMC_ERR_INVALID_PARAMS,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.num_frames_to_encode, 0); }},
      {"glued text", [] { auto l = GoodLines(); l[3] = "1x 100 0"; return Join(l); },
       UMC_ERR_INVALID_PARAMS, [](const H264EncoderParams&) {}},
      {"a line beyond 253 characters goes on as the next line",
       [] { auto l = GoodLines(); l[0] = std::string(253, 'x') + "more text"; return Join(l); },
       UMC_ERR_INVALID_PARAMS,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.num_frames_to_encode, 0); }},
      {"a line of 253 characters is one line",
       [] { auto l = GoodLines(); l[0] = std::string(253, 'x'); return Join(l); }, UMC_OK,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.info.width, 640); }},
      {"a long comment runs into the next line",
       [] { auto l = GoodLines(); l[7] = "640 " + std::string(260, 'c'); return Join(l); },
       UMC_ERR_INVALID_PARAMS,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.info.width, 640); }},
      {"empty file", [] { return std::string(); }, UMC_ERR_INVALID_PARAMS,
       [](const H264EncoderParams& p) { EXPECT_EQ(p.info.bitrate, 2222222u); }},
  };
  int n = 0;
  for (const auto& c : kCases) {
    // A new object for each row: the checks on failed reads compare with default values, which an
    // earlier row would have overwritten.
    H264EncoderParams p;
    EXPECT_EQ(p.ReadParamFile(WriteFile(std::to_string(n++), c.text()).c_str()), c.status)
        << c.name;
    SCOPED_TRACE(c.name);
    c.check(p);
  }
}

TEST(H264EncoderParams, MissingFileAnswersOpenFailed) {
  H264EncoderParams p;
  EXPECT_EQ(p.ReadParamFile((testing::TempDir() + "/no-such-h264.txt").c_str()),
            UMC_ERR_OPEN_FAILED);
  EXPECT_EQ(p.ReadParamFile(nullptr), UMC_ERR_OPEN_FAILED);
}

// These values also stand after a read that fails early, as the empty-file row shows with the
// bitrate.
TEST(H264EncoderParams, Defaults) {
  H264EncoderParams p;
  EXPECT_EQ(p.key_frame_controls.method, 1);
  EXPECT_EQ(p.key_frame_controls.interval, 100);
  EXPECT_EQ(p.num_slices, 1);
  EXPECT_EQ(p.profile_idc, 77);
  EXPECT_EQ(p.rate_controls.method, 2);
  EXPECT_EQ(p.info.bitrate, 2222222u);
  EXPECT_EQ(p.deblocking_filter_alpha, 2);
  EXPECT_EQ(p.entropy_coding_mode, 1);
  EXPECT_FALSE(p.use_access_unit_delimiters);
}

}  // namespace
}  // namespace UMC
