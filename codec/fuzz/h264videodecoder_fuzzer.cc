// Decodes fuzzed bytes as one coded picture, then the same bytes again as
// the next picture, into a 640 x 480 surface. One decoder serves every
// input (making one costs more than decoding), reset between inputs.
#include <cstdint>
#include <vector>

#include "codec/h264videodecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> coded(data, data + size);
  UMC::MediaData in;
  in.SetBufferPointer(coded.data(), coded.size());
  in.SetDataSize(coded.size());
  static std::vector<uint8_t> surface(640 * 480 * 3 / 2);
  UMC::VideoData out;
  out.Init(640, 480, UMC::YUV420);
  out.SetSurface(surface.data(), surface.size());
  static UMC::H264VideoDecoder decoder;
  static bool made = decoder.Init(nullptr) == UMC::UMC_OK;
  if (!made) return 0;
  decoder.Reset();
  decoder.GetFrame(&in, &out);
  decoder.GetFrame(&in, &out);
  UMC::VideoDecoderParams info;
  decoder.GetInfo(&info);
  return 0;
}
