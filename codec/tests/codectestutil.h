// Moving test pictures and small stream helpers for the codec tests.
#ifndef CODEC_TESTS_CODECTESTUTIL_H_
#define CODEC_TESTS_CODECTESTUTIL_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace codectest {

// Picture |t| of a pattern that pans and waves: smooth waves, a fine texture
// that moves with them, and a square crossing the picture. I420.
inline std::vector<uint8_t> MovingPattern(int width, int height, int t) {
  std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* y = yuv.data();
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      int x = i + 3 * t, yy = j + t;
      uint32_t h = static_cast<uint32_t>((x / 2) * 73856093u) ^ static_cast<uint32_t>((yy / 2) * 19349663u);
      h = (h ^ (h >> 13)) * 0x5bd1e995u;
      double v = 128 + 60 * std::sin(x / 23.0) * std::cos(yy / 17.0) + ((h >> 24) & 15) - 8;
      int sx = (t * 7) % width, sy = height / 3;
      if (i >= sx && i < sx + width / 8 && j >= sy && j < sy + height / 6) v = 230;
      y[static_cast<size_t>(j) * width + i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  for (int j = 0; j < height / 2; ++j) {
    for (int i = 0; i < width / 2; ++i) {
      u[static_cast<size_t>(j) * (width / 2) + i] = static_cast<uint8_t>(128 + 40 * std::sin((i + t) / 31.0));
      v[static_cast<size_t>(j) * (width / 2) + i] = static_cast<uint8_t>(128 + 40 * std::cos((j + t) / 29.0));
    }
  }
  return yuv;
}

// A picture of pseudo-random samples: it cannot be predicted or compressed.
inline std::vector<uint8_t> NoisePicture(int width, int height, uint32_t seed) {
  std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2);
  uint32_t s = seed * 2654435761u + 1;
  for (auto& b : yuv) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = static_cast<uint8_t>(s);
  }
  return yuv;
}

// The NAL unit type of the first NAL unit after a start code in |data|, -1
// when there is none.
inline int FirstNalType(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return data[i + 3] & 0x1f;
  }
  return -1;
}

// PSNR of the luma planes of two I420 pictures.
inline double LumaPsnr(const uint8_t* a, const uint8_t* b, int width, int height) {
  double sum = 0;
  size_t n = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < n; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * n / sum);
}

}  // namespace codectest

#endif  // CODEC_TESTS_CODECTESTUTIL_H_
