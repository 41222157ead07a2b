// The camera path against its references in the same run
// (tests/support/paired_bench.h):
// - the colour stage's work per 640 x 480 YUYV, RGB24 and I420 frame (scale
//   to 320 x 240 YUY2, copy into the outgoing queue), against sws_scale
//   alone on the same frames;
// - the test-pattern camera's frames through the colour stage, as time per
//   frame, against its nominal 30 a second.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "mediacore/colorspace.h"
#include "mediacore/tests/framepool.h"
#include "mediacore/videocapture.h"
#include "tests/support/paired_bench.h"

namespace {

// Measures the colour stage in two ways. The paired benchmark sends one synthetic picture per
// format through CMoxColorSpace and takes the result off the frame queue, while the reference runs
// sws_scale over the same bytes. The paced benchmark places a timing sink between a 30-a-second
// camera and the stage and reports the spacing of the frames. In both, each popped element goes
// back to the free pool, so a small pool lasts for the whole run.
struct Input {
  uint32_t pixel, compression;
  uint16_t bits;
  AVPixelFormat sws;
};
// The benchmark's Arg values index this table, so its order and length must match them. |bits| is
// the average per pixel: I420 has 12, or 460800 bytes for 640 x 480.
const Input kInputs[] = {{kPixelYuyv, kCompressionYuy2, 16, AV_PIX_FMT_YUYV422},
                         {kPixelRgb24, kCompressionRgb, 24, AV_PIX_FMT_RGB24},
                         {kPixelI420, kCompressionI420, 12, AV_PIX_FMT_YUV420P}};

void BM_ColorStagePaired(benchmark::State& state) {
  const Input& in = kInputs[state.range(0)];
  const int w = 640, h = 480;
  std::vector<uint8_t> frame(FrameBytes(in.pixel, w, h));
  // The cast wraps at 256: byte 36 is 252 and byte 37 is 3.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  OutgoingFramePool pool(2);
  CMoxColorSpace filter(&pool);
  // In bitmap headers a negative height means top row first, the order in which sws_scale reads
  // the same buffer.
  filter.SetMediaType(PinDirection::kInput,
                      CVideoFormatDescriptor(in.compression, in.pixel, w, -h, in.bits, 0).type());
  auto ours = [&] {
    if (filter.Receive(nullptr, frame.data(), frame.size()) != S_OK) return false;
    QueueElement* e = nullptr;
    SampleQueuePop(pool.FrameQueue(), &e, true);
    return e && SampleQueuePush(pool.FreePool(), e);
  };
  SwsContext* sws = sws_getContext(w, h, in.sws, 320, 240, AV_PIX_FMT_YUYV422, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  std::vector<uint8_t> out(kOutputFrameBytes);
  const uint8_t* planes[4] = {frame.data(), nullptr, nullptr, nullptr};
  // Packed formats take all their bits in one plane, 1280 bytes a row for YUYV and 1920 for RGB24;
  // the I420 luma plane has one byte per pixel, 640.
  int strides[4] = {in.bits == 12 ? w : w * in.bits / 8, 0, 0, 0};
  if (in.bits == 12) {
    // The quarter-size chroma planes follow the luma: the first at byte 307200, the second at
    // 384000.
    planes[1] = frame.data() + w * h;
    planes[2] = planes[1] + w * h / 4;
    strides[1] = strides[2] = w / 2;
  }
  uint8_t* outPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
  int outStrides[4] = {640, 0, 0, 0};
  auto reference = [&] {
    // sws_scale returns the rows it wrote, so 240 means a whole picture.
    return sws_scale(sws, planes, strides, 0, h, outPlanes, outStrides) == 240;
  };
  if (!tovo_test::RunPaired(state, 20, ours, reference)) state.SkipWithError("a frame failed");
  sws_freeContext(sws);
}
BENCHMARK(BM_ColorStagePaired)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

// Times each frame's arrival past the colour stage.
class TimedStage : public CaptureFrameSink {
 public:
  explicit TimedStage(CMoxColorSpace* filter, SampleQueue* pool, SampleQueue* queue)
      : filter_(filter), pool_(pool), queue_(queue) {}
  // The time is taken after the stage returns, so it includes the conversion. The lock covers only
  // the statistics, which NsPerFrame reads from another thread.
  void OnFrame(const VideoMediaType& format, const uint8_t* data, size_t bytes) override {
    filter_->OnFrame(format, data, bytes);
    QueueElement* e = nullptr;
    if (SampleQueuePop(queue_, &e, true) && e) SampleQueuePush(pool_, e);
    std::lock_guard<std::mutex> lock(lock_);
    const auto now = std::chrono::steady_clock::now();
    if (frames_ == 0) first_ = now;
    last_ = now;
    ++frames_;
  }
  double NsPerFrame() {
    std::lock_guard<std::mutex> lock(lock_);
    if (frames_ < 2) return 0;
    // n frames span n - 1 gaps: 91 frames over 3 s give 33.3 ms. Below two frames there is no gap
    // to divide by.
    return std::chrono::duration<double, std::nano>(last_ - first_).count() / (frames_ - 1);
  }

 private:
  CMoxColorSpace* filter_;
  SampleQueue* pool_;
  SampleQueue* queue_;
  std::mutex lock_;
  int frames_ = 0;
  std::chrono::steady_clock::time_point first_, last_;
};

void BM_TestPatternThroughStage(benchmark::State& state) {
  for (auto _ : state) {
    OutgoingFramePool pool(4);
    CMoxColorSpace filter(&pool);
    TimedStage stage(&filter, pool.FreePool(), pool.FrameQueue());
    // Declared last, so on every way out the camera is destroyed before the stage, filter and pool
    // it feeds.
    VideoCaptureDevice camera(CreateTestPatternCamera("bench", 30));
    if (camera.Open() != 0 ||
        camera.SetFormat(CVideoFormatDescriptor(kCompressionYuy2, kPixelYuyv, 640, 480, 16, 0)
                             .type()) != 0 ||
        camera.Start(&stage) != 0) {
      state.SkipWithError("no test-pattern camera");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    camera.Stop();
    state.counters["ours_ns"] = stage.NsPerFrame();
    // A nominal value, not a measurement. Both counters are spacing, not cost: a stage that
    // steadily takes 5 ms still shows about 33.3 ms.
    state.counters["reference_ns"] = 1e9 / 30;
  }
}
BENCHMARK(BM_TestPatternThroughStage)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
