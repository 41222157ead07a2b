// The outgoing video processor's encode step against libx264 called
// directly, in the same run (tests/support/paired_bench.h): one 320 x 240
// YUY2 picture of the test-pattern camera taken from the processor's queue
// until its last packet is handed to the video channel (the pass of the
// processor's own thread, timed on that thread; the channel is not sending,
// so its 3 ms pause between packets is left out), against
// x264_encoder_encode on the same pictures (made 4:2:0 beforehand) with the
// settings and slice limit the codec controller's encoder runs with.
#include <benchmark/benchmark.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "codec/h264encoderparams.h"
#include "codec/h264videoencoder.h"
#include "codec/x264settings.h"
#include "mediacore/bench/videobench.h"
#include "mediacore/modulepath.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/outgoingvideoprocessor.h"
#include "mediacore/windowsvideosubsystem.h"
#include "tests/support/paired_bench.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr int kPictures = 30;
constexpr uint32_t kBitrate = 192000;  // The channel's send bitrate.

using Clock = std::chrono::steady_clock;

// The processor's sleep: it holds the thread between passes, and times
// each pass from the sleep's end to the next sleep's start.
class PassTimer {
 public:
  bool Sleep(uint32_t) {
    boost::unique_lock<boost::mutex> hold(lock_);
    if (in_pass_) {
      pass_ = Clock::now() - start_;
      in_pass_ = false;
      done_ = true;
      changed_.notify_all();
    }
    try {
      changed_.wait(hold, [this] { return go_; });
    } catch (const boost::thread_interrupted&) {
      return false;
    }
    go_ = false;
    in_pass_ = true;
    start_ = Clock::now();
    return true;
  }
  // Runs one pass; adds its time to |*total|.
  bool Pass(Clock::duration* total) {
    boost::unique_lock<boost::mutex> hold(lock_);
    done_ = false;
    go_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(hold, boost::chrono::seconds(10), [this] { return done_; })) return false;
    *total += pass_;
    return true;
  }

 private:
  boost::mutex lock_;
  boost::condition_variable changed_;
  bool go_ = false, in_pass_ = false, done_ = false;
  Clock::time_point start_;
  Clock::duration pass_{};
};

std::vector<uint8_t> Yuy2ToI420(const std::vector<uint8_t>& yuy2) {
  std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
  uint8_t* y = out.data();
  uint8_t* u = y + kWidth * kHeight;
  uint8_t* v = u + kWidth * kHeight / 4;
  for (int j = 0; j < kHeight; ++j) {
    for (int i = 0; i < kWidth; i += 2) {
      const uint8_t* p = &yuy2[(j * kWidth + i) * 2];
      y[j * kWidth + i] = p[0];
      y[j * kWidth + i + 1] = p[2];
      if (j % 2 == 0) {
        u[(j / 2) * (kWidth / 2) + i / 2] = p[1];
        v[(j / 2) * (kWidth / 2) + i / 2] = p[3];
      }
    }
  }
  return out;
}

void BM_OutgoingEncodeStepPaired(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> pictures =
      CameraPictures("outgoing video bench", kWidth, kHeight, kPictures);
  if (pictures.size() != kPictures) return state.SkipWithError("the test-pattern camera gave no pictures");

  // Ours: the processor of a video subsystem whose device has a channel.
  mox::Codec codec;
  codec.id = 96;
  codec.name = "H264";
  codec.clockrate = 90000;
  codec.set_width(kWidth);
  codec.set_height(kHeight);
  CWindowsVideoSubsystem subsystem(nullptr, 0, codec, mox::Codec());
  CMoxVideoChannel channel(nullptr);
  subsystem.GetVideoSourceAndSink()->AttachChannel(&channel);
  PassTimer timer;
  COutgoingVideoSampleProcessor::Hooks hooks;
  hooks.sleep = [&timer](uint32_t ms) { return timer.Sleep(ms); };
  std::unique_ptr<COutgoingVideoSampleProcessor> processor(
      new COutgoingVideoSampleProcessor(&subsystem, hooks));
  processor->FillPool();
  processor->SetState(2);
  unsigned mtu = 0;
  processor->GetMTU(&mtu);

  // The reference: libx264 with the settings the controller's encoder runs
  // with at this MTU and bitrate.
  UMC::H264EncoderParams params = ControllerEncoderParams(kWidth, kHeight);
  UMC::H264VideoEncoder library;
  if (library.Init(&params) != UMC::UMC_OK) return state.SkipWithError("no library encoder");
  UMC::H264EncoderParams running;
  library.GetInfo(&running);
  running.mtu_size = static_cast<int32_t>(mtu);
  running.info.bitrate = kBitrate;
  x264_param_t x;
  if (!UMC::FillX264Params(running, UMC::SliceLimitBytes(running.mtu_size, 0), kBitrate / 1000, &x))
    return state.SkipWithError("no x264 settings");
  x264_t* direct = x264_encoder_open(&x);
  if (!direct) return state.SkipWithError("x264_encoder_open");
  x264_nal_t* nals = nullptr;
  int count = 0, parameterSets = 0;
  x264_encoder_headers(direct, &nals, &count);
  for (int i = 0; i < count; ++i) {
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) parameterSets += nals[i].i_payload;
  }
  x.i_slice_max_size = UMC::SliceLimitBytes(running.mtu_size, parameterSets);
  UMC::SetX264Rate(x.rc.i_bitrate, &x);
  x264_encoder_reconfig(direct, &x);
  std::vector<std::vector<uint8_t>> planar;
  for (const std::vector<uint8_t>& p : pictures) planar.push_back(Yuy2ToI420(p));

  size_t ours_next = 0, reference_next = 0;
  int64_t pts = 0;
  const uint64_t sent_before = processor->frames_sent();
  auto ours = [&](Clock::duration* total) {
    const std::vector<uint8_t>& p = pictures[ours_next++ % pictures.size()];
    return processor->Deliver(p.data(), static_cast<uint32_t>(p.size())) && timer.Pass(total);
  };
  auto reference = [&](Clock::duration* total) {
    uint8_t* base = planar[reference_next++ % planar.size()].data();
    x264_picture_t pic, out;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    pic.img.plane[0] = base;
    pic.img.plane[1] = base + kWidth * kHeight;
    pic.img.plane[2] = base + kWidth * kHeight * 5 / 4;
    pic.img.i_stride[0] = kWidth;
    pic.img.i_stride[1] = pic.img.i_stride[2] = kWidth / 2;
    pic.i_pts = pts++;
    const Clock::time_point t0 = Clock::now();
    const int bytes = x264_encoder_encode(direct, &nals, &count, &pic, &out);
    *total += Clock::now() - t0;
    return bytes > 0;
  };
  // The first pass of the thread holds no frame: it is let go first.
  Clock::duration unused{};
  timer.Pass(&unused);
  const bool ok = tovo_test::RunAlternating(state, ours, reference);
  const uint64_t sent = processor->frames_sent() - sent_before;
  processor.reset();
  x264_encoder_close(direct);
  if (!ok) return state.SkipWithError("a picture failed");
  if (sent == 0) return state.SkipWithError("the processor sent nothing");
}
BENCHMARK(BM_OutgoingEncodeStepPaired)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
