// The H.264 codec controller against the codec library in the same run
// (tests/support/paired_bench.h): h264_EncodeFrames per 640 x 480 YUY2
// picture of the test-pattern camera (coding, slicing into packets), against
// the library encoder's GetFrame alone on the same pictures, set up from the
// same parameter record.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "codec/h264encoderparams.h"
#include "codec/h264videoencoder.h"
#include "codec/mediadata.h"
#include "mediacore/bench/videobench.h"
#include "mediacore/h264ctl.h"
#include "mediacore/modulepath.h"
#include "tests/support/paired_bench.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr uint32_t kBitrate = 768000;
constexpr unsigned kMtu = 1200;

void BM_EncodeFramesPaired(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> pictures = CameraPictures("h264ctl bench", kWidth, kHeight, 30);
  if (pictures.size() != 30) return state.SkipWithError("the test-pattern camera gave no pictures");

  mox::Codec codec;
  codec.set_width(kWidth);
  codec.set_height(kHeight);
  h264Ctl ctl(nullptr, codec, mox::Codec());
  if (!ctl.encoder_ready()) return state.SkipWithError("no encoder");

  // The library alone, with the controller's record and running rates.
  UMC::H264EncoderParams params = ControllerEncoderParams(kWidth, kHeight);
  params.info.bitrate = kBitrate;
  UMC::H264VideoEncoder encoder;
  if (encoder.Init(&params) != UMC::UMC_OK) return state.SkipWithError("no library encoder");
  params.mtu_size = kMtu;
  encoder.SetParams(&params);
  UMC::VideoData input;
  input.Init(kWidth, kHeight, UMC::YUY2, 8);
  UMC::MediaData output(100000);

  size_t ours_next = 0, reference_next = 0;
  auto ours = [&] {
    const std::vector<uint8_t>& p = pictures[ours_next++ % pictures.size()];
    H264PacketList packets;
    bool key = false;
    return ctl.h264_EncodeFrames(kMtu, &packets, p.data(), p.size(), false, kBitrate, &key) == 0;
  };
  auto reference = [&] {
    const std::vector<uint8_t>& p = pictures[reference_next++ % pictures.size()];
    input.SetSurface(const_cast<uint8_t*>(p.data()), p.size());
    output.Reset();
    return encoder.GetFrame(&input, &output) == UMC::UMC_OK;
  };
  if (!tovo_test::RunPaired(state, 5, ours, reference)) state.SkipWithError("a picture failed");
}
BENCHMARK(BM_EncodeFramesPaired)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
