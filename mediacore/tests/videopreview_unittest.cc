#include "mediacore/videopreview.h"

#include <gtest/gtest.h>

#include <QImage>

#include <vector>

namespace {

// YUY2 to RGB32 at BT.601 studio range, at every place in a row: the first
// sixteen pixels go eight at a time, the last six one pair at a time, and
// each colour falls on every place of both.
TEST(Yuy2ToRgb32Test, ColoursAtEveryPlaceOfARow) {
  struct Case {
    const char* name;
    uint8_t y, u, v;
    QRgb rgb;
  };
  const Case kCases[] = {
      {"black", 16, 128, 128, qRgb(0, 0, 0)},
      {"white", 235, 128, 128, qRgb(255, 255, 255)},
      {"grey", 126, 128, 128, qRgb(128, 128, 128)},
      {"red", 81, 90, 240, qRgb(255, 0, 0)},
      {"green", 145, 54, 34, qRgb(0, 255, 1)},
      {"blue", 41, 240, 110, qRgb(0, 0, 255)},
      {"all 255: red and blue clamped high", 255, 255, 255, qRgb(255, 125, 255)},
      {"all 0: red and blue clamped low", 0, 0, 0, qRgb(0, 135, 0)},
  };
  constexpr int kCount = sizeof(kCases) / sizeof(kCases[0]);
  constexpr int kWidth = 22, kHeight = 3;
  for (int shift = 0; shift < kCount; ++shift) {
    std::vector<uint8_t> yuy2(kWidth * kHeight * 2);
    for (int row = 0; row < kHeight; ++row)
      for (int pair = 0; pair < kWidth / 2; ++pair) {
        const Case& c = kCases[(pair + shift + row) % kCount];
        uint8_t* p = &yuy2[(row * kWidth + pair * 2) * 2];
        p[0] = c.y, p[1] = c.u, p[2] = c.y, p[3] = c.v;
      }
    QImage out;
    Yuy2ToRgb32(yuy2.data(), kWidth, kHeight, &out);
    ASSERT_EQ(QSize(kWidth, kHeight), out.size());
    ASSERT_EQ(QImage::Format_RGB32, out.format());
    for (int row = 0; row < kHeight; ++row)
      for (int x = 0; x < kWidth; ++x) {
        const Case& c = kCases[(x / 2 + shift + row) % kCount];
        EXPECT_EQ(c.rgb, out.pixel(x, row)) << c.name << " at " << x << "," << row;
      }
  }
}

// Each pixel of a pair keeps its own luma, sharing the pair's chroma.
TEST(Yuy2ToRgb32Test, APairSharesItsChromaNotItsLuma) {
  std::vector<uint8_t> yuy2;
  for (int pair = 0; pair < 8; ++pair) {
    const uint8_t row[] = {16, 128, 235, 128};
    yuy2.insert(yuy2.end(), row, row + 4);
  }
  QImage out;
  Yuy2ToRgb32(yuy2.data(), 16, 1, &out);
  for (int x = 0; x < 16; ++x)
    EXPECT_EQ(x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0), out.pixel(x, 0)) << x;
}

}  // namespace
