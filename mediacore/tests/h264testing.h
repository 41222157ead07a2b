// What the video tests share about coded pictures: the moving test picture
// in the colour stage's 4:2:2 packing, and the receiving end's reassembly
// of one picture's packets (the slice bytes after each packet's 14-byte
// header, in order; start codes stay in).
#ifndef MEDIACORE_TESTS_H264TESTING_H_
#define MEDIACORE_TESTS_H264TESTING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/tests/codectestutil.h"
#include "mediacore/h264ctl.h"

namespace h264testing {

// Picture |t| of the moving test pattern, packed 4:2:2 as the camera's
// colour stage hands it over.
inline std::vector<uint8_t> Yuy2Picture(int width, int height, int t) {
  const std::vector<uint8_t> i420 = codectest::MovingPattern(width, height, t);
  const uint8_t* y = i420.data();
  const uint8_t* u = y + width * height;
  const uint8_t* v = u + (width / 2) * (height / 2);
  std::vector<uint8_t> yuy2(static_cast<size_t>(width) * height * 2);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; i += 2) {
      uint8_t* out = &yuy2[(static_cast<size_t>(j) * width + i) * 2];
      const size_t c = static_cast<size_t>(j / 2) * (width / 2) + i / 2;
      out[0] = y[j * width + i];
      out[1] = u[c];
      out[2] = y[j * width + i + 1];
      out[3] = v[c];
    }
  }
  return yuy2;
}

// One picture's slices from its packets as they came off the wire (the
// RTP header in the first 12 bytes).
inline std::vector<uint8_t> Reassemble(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> coded;
  for (const std::vector<uint8_t>& p : packets) {
    if (p.size() > static_cast<size_t>(kH264PacketHeaderBytes))
      coded.insert(coded.end(), p.begin() + kH264PacketHeaderBytes, p.end());
  }
  return coded;
}

// The same of the codec controller's packet list.
inline std::vector<uint8_t> Reassemble(const H264PacketList& packets) {
  std::vector<uint8_t> coded;
  for (const H264Packet& p : packets)
    coded.insert(coded.end(), p.bytes.get() + kH264PacketHeaderBytes, p.bytes.get() + p.length);
  return coded;
}

}  // namespace h264testing

#endif  // MEDIACORE_TESTS_H264TESTING_H_
