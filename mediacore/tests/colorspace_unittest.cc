#include "mediacore/colorspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "mediacore/tests/framepool.h"

namespace {

VideoMediaType Yuy2(int w, int h) {
  return CVideoFormatDescriptor(kCompressionYuy2, kPixelYuyv, w, -h, 16, 0).type();
}

TEST(MoxColorSpaceTest, GetMediaTypeTable) {
  struct Case {
    const char* name;
    int position;
    HRESULT result;
  };
  const Case kCases[] = {
      {"-1 is an invalid argument", -1, E_INVALIDARG},
      {"0 is 320x240 YUY2", 0, S_OK},
      {"1 is past the end", 1, VFW_S_NO_MORE_ITEMS},
  };
  CMoxColorSpace filter(nullptr);
  VideoMediaType input = CVideoFormatDescriptor(kCompressionRgb, kPixelBgr24, 640, 480, 24, 0).type();
  filter.SetMediaType(PinDirection::kInput, input);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VideoMediaType type;
    EXPECT_EQ(c.result, filter.GetMediaType(c.position, &type));
    if (c.result == S_OK) {
      EXPECT_EQ(kPixelYuyv, type.subtype);
      EXPECT_EQ(153600u, type.sample_size);
      EXPECT_EQ(320, type.format.bmiHeader.biWidth);
      EXPECT_EQ(240, type.format.bmiHeader.biHeight);
      EXPECT_EQ(333333, type.format.AvgTimePerFrame);
      EXPECT_EQ(24, type.format.bmiHeader.biBitCount);  // The input's.
      EXPECT_EQ(640u * 480 * 3, type.format.bmiHeader.biSizeImage);
    }
  }
}

TEST(MoxColorSpaceTest, DecideBufferSizeTable) {
  struct Case {
    const char* name;
    bool connected;
    int32_t requested, inputBuffer, granted;
    HRESULT result;
    int32_t buffer;
  };
  const Case kCases[] = {
      {"not connected", false, 0, 0, 0, E_UNEXPECTED, 0},
      {"takes the input's larger buffer", true, 1000, 153600, 153600, S_OK, 153600},
      {"keeps a larger request", true, 200000, 153600, 200000, S_OK, 200000},
      {"a smaller grant fails", true, 0, 153600, 1000, E_FAIL, 153600},
  };
  CMoxColorSpace filter(nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AllocatorProperties input;
    input.cbBuffer = c.inputBuffer;
    AllocatorProperties request;
    request.cbBuffer = c.requested;
    request.cBuffers = 4;
    AllocatorProperties granted;
    granted.cbBuffer = c.granted;
    EXPECT_EQ(c.result, filter.DecideBufferSize(c.connected ? &input : nullptr, &request, granted));
    if (c.connected) {
      EXPECT_EQ(1, request.cBuffers);
      EXPECT_EQ(1, request.cbAlign);
      EXPECT_EQ(c.buffer, request.cbBuffer);
    }
  }
}

TEST(MoxColorSpaceTest, CheckTransformTable) {
  VideoMediaType audio = Yuy2(320, 240);
  audio.majortype = kMajorTypeAudio;
  VideoMediaType noInfo = Yuy2(320, 240);
  noInfo.has_video_info = false;
  struct Case {
    const char* name;
    VideoMediaType input, output;
    HRESULT result;
  };
  const Case kCases[] = {
      {"video to video", Yuy2(640, 480), Yuy2(320, 240), S_OK},
      {"major types differ", audio, Yuy2(320, 240), VFW_E_TYPE_NOT_ACCEPTED},
      {"no video info in", noInfo, Yuy2(320, 240), VFW_E_TYPE_NOT_ACCEPTED},
      {"no video info out", Yuy2(640, 480), noInfo, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CMoxColorSpace filter(nullptr);
    VideoMediaType input = c.input;
    EXPECT_EQ(c.result, filter.CheckTransform(&input, c.output));
    if (c.result == S_OK) {
      EXPECT_EQ(666666, input.format.AvgTimePerFrame);
      EXPECT_EQ(640, filter.input_format().bmiHeader.biWidth);
      EXPECT_EQ(320, filter.output_format().bmiHeader.biWidth);
    } else {
      EXPECT_EQ(0, filter.input_format().bmiHeader.biWidth);
    }
  }
}

class LastFrame : public FramePreview {
 public:
  void ShowFrame(const uint8_t* yuy2) override {
    frame.assign(yuy2, yuy2 + kOutputFrameBytes);
    ++shown;
  }
  std::vector<uint8_t> frame;
  int shown = 0;
};

TEST(MoxColorSpaceTest, ShortFrameIsDroppedAndPreviewKeepsItsLast) {
  OutgoingFramePool pool(4);
  CMoxColorSpace filter(&pool);
  LastFrame preview;
  filter.SetPreview(&preview);
  const VideoMediaType format = Yuy2(640, 480);
  std::vector<uint8_t> frame(640 * 480 * 2, 0x80);
  filter.OnFrame(format, frame.data(), frame.size());
  ASSERT_EQ(1, preview.shown);
  EXPECT_EQ(E_FAIL, filter.Receive(nullptr, frame.data(), frame.size() - 2));
  EXPECT_EQ(E_FAIL, filter.Receive(nullptr, frame.data(), 153600));
  EXPECT_EQ(1, preview.shown);
  EXPECT_EQ(1u, filter.frames_queued());
  EXPECT_EQ(1u, pool.FrameQueue()->count);
}

TEST(MoxColorSpaceTest, UnknownCompressionIsNeitherConvertedNorQueued) {
  OutgoingFramePool pool(4);
  CMoxColorSpace filter(&pool);
  VideoMediaType mjpg = CVideoFormatDescriptor(MakeFourcc('M', 'J', 'P', 'G'), 0, 320, 240, 24, 0).type();
  filter.SetMediaType(PinDirection::kInput, mjpg);
  std::vector<uint8_t> frame(1000);
  EXPECT_EQ(S_OK, filter.Receive(nullptr, frame.data(), frame.size()));
  EXPECT_EQ(0u, pool.FrameQueue()->count);
}

// Drains one camera's outgoing queue as the encoder would, checking the
// frame numbers.
struct Drain {
  OutgoingFramePool pool{8};
  std::atomic<bool> stop{false};
  uint32_t frames = 0;
  uint32_t out_of_order = 0;
  uint32_t unreadable = 0;
  uint32_t wrong_size = 0;
  uint64_t latency_ms = 0;
  std::thread thread;
  void Start() {
    thread = std::thread([this] {
      uint32_t expected = 0;
      while (!stop.load() || pool.FrameQueue()->count > 0) {
        QueueElement* e = nullptr;
        if (!SampleQueuePop(pool.FrameQueue(), &e, true) || !e) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        FrameCode code;
        if (e->length != kOutputFrameBytes) ++wrong_size;
        if (!ReadFrameCodeYuy2(e->data, 320, 240, &code)) {
          ++unreadable;
        } else {
          if (code.number != expected) ++out_of_order;
          expected = code.number + 1;
          latency_ms += static_cast<uint32_t>(e->capture_time) - code.time_ms;
        }
        ++frames;
        SampleQueuePush(pool.FreePool(), e);
      }
    });
  }
};

// Nine test-pattern cameras at once, 30 s each (TOVO_CAMERA_SECONDS shortens
// the run by hand): every frame reaches the queue as 153600 bytes of YUY2,
// numbered in order, at 30 a second within 2 %. The capture-to-queue times
// are printed.
TEST(MoxColorSpaceTest, EveryFormatAndSizeReachesTheQueueAtTheCamerasRate) {
  struct Format {
    const char* name;
    uint32_t pixel, compression;
    uint16_t bits;
  };
  const Format kFormats[] = {{"YUYV", kPixelYuyv, kCompressionYuy2, 16},
                             {"RGB24", kPixelRgb24, kCompressionRgb, 24},
                             {"I420", kPixelI420, kCompressionI420, 12}};
  const int kSizes[][2] = {{320, 240}, {640, 480}, {1280, 720}};
  const char* env = getenv("TOVO_CAMERA_SECONDS");
  const int seconds = env ? atoi(env) : 30;
  struct Run {
    std::string name;
    std::unique_ptr<VideoCaptureDevice> device;
    std::unique_ptr<Drain> drain;
    std::unique_ptr<CMoxColorSpace> filter;
  };
  std::vector<Run> runs;
  for (const Format& f : kFormats) {
    for (const auto& s : kSizes) {
      Run run;
      run.name = std::string(f.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]);
      run.device.reset(new VideoCaptureDevice(CreateTestPatternCamera(run.name, 30)));
      run.drain.reset(new Drain);
      run.filter.reset(new CMoxColorSpace(&run.drain->pool));
      ASSERT_EQ(0, run.device->Open());
      ASSERT_EQ(0, run.device->SetFormat(
                       CVideoFormatDescriptor(f.compression, f.pixel, s[0], s[1], f.bits, 0).type()));
      runs.push_back(std::move(run));
    }
  }
  for (Run& run : runs) {
    run.drain->Start();
    ASSERT_EQ(0, run.device->Start(run.filter.get()));
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  for (Run& run : runs) run.device->Stop();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (Run& run : runs) {
    run.drain->stop = true;
    run.drain->thread.join();
    SCOPED_TRACE(run.name);
    const Drain& d = *run.drain;
    EXPECT_NEAR(30.0 * elapsed, d.frames, 30.0 * elapsed * 0.02);
    EXPECT_EQ(0u, d.out_of_order);
    EXPECT_EQ(0u, d.unreadable);
    EXPECT_EQ(0u, d.wrong_size);
    EXPECT_EQ(0u, run.device->frames_dropped());
    printf("%s: %u frames in %.2f s (%.2f/s), mean capture-to-queue %.2f ms\n", run.name.c_str(),
           d.frames, elapsed, d.frames / elapsed,
           d.frames ? static_cast<double>(d.latency_ms) / d.frames : 0.0);
  }
}

}  // namespace
