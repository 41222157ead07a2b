/*
 * Drives VideoCaptureDevice through a scripted VideoDeviceIo, so that listing, format choice,
 * start and frame delivery run without hardware; the later tests use the built-in test pattern
 * and, where one exists, a real camera. A test fills an Answers, hands the replay to the device,
 * then goes through Open, SetFormat, Start and Stop in that order. Frames come back through a sink
 * whose OnFrame may run on another thread than the test, so the sinks guard their lists with a
 * mutex and wake the waiting test through a condition variable.
 */
#include "mediacore/videocapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "mediacore/samplequeue.h"
#include "mediacore/win32engines.h"

namespace {

// A camera's recorded answers, replayed: its format and size lists, what it
// answers to a format, whether it is busy, and the frames it delivers.
class ReplayedDevice : public VideoDeviceIo {
 public:
  // Left at zero, the answers describe a camera that agrees: Open and SetFormat succeed and the
  // asked size is kept. A non-zero open or set_format is the errno value handed back.
  struct Answers {
    int open = 0;
    std::map<uint32_t, std::vector<CaptureSize>> formats;
    int set_format = 0;
    CaptureSize answered_size;  // 0: the size asked.
    uint32_t size_image = 0;    // 0: the format's own.
    std::vector<uint32_t> frame_lengths;  // bytesused of each frame.
  };
  explicit ReplayedDevice(Answers answers) : a_(std::move(answers)) {}
  int Open() override { return a_.open; }
  void Close() override {}
  int EnumFormat(uint32_t index, uint32_t* pixel) override {
    // EINVAL past the last index ends the list, as in V4L2. The index walks the map in ascending
    // key order, so the order in which a test fills formats has no effect.
    if (index >= a_.formats.size()) return EINVAL;
    auto it = a_.formats.begin();
    std::advance(it, index);
    *pixel = it->first;
    return 0;
  }
  int EnumFrameSize(uint32_t pixel, uint32_t index, CaptureSize* size) override {
    const auto& sizes = a_.formats[pixel];
    if (index >= sizes.size()) return EINVAL;
    *size = sizes[index];
    return 0;
  }
  int SetFormat(uint32_t pixel, CaptureSize* size, uint32_t* sizeImage) override {
    // A refusal returns before the size, the sizeimage or buffer_ is touched.
    if (a_.set_format) return a_.set_format;
    if (a_.answered_size.width) *size = a_.answered_size;
    *sizeImage = a_.size_image ? a_.size_image
                               : static_cast<uint32_t>(FrameBytes(pixel, size->width, size->height));
    // Sized by the answered sizeimage, not by frame_lengths: a frame may claim more bytes than lie
    // here, as 153601 does against 153600, so its length has to be checked before its data is
    // read.
    buffer_.assign(*sizeImage, 0x80);
    return 0;
  }
  int StartStreaming() override { return 0; }
  int Dequeue(int, const uint8_t** data, uint32_t* used, uint32_t* index) override {
    // Once the script is used up the camera has nothing ready. The short sleep keeps a caller that
    // retries on EAGAIN from spinning.
    if (next_ >= a_.frame_lengths.size()) {
      PlatformThreadManager::Sleep(5);
      return EAGAIN;
    }
    *used = a_.frame_lengths[next_++];
    *data = buffer_.data();
    *index = 0;
    return 0;
  }
  int Requeue(uint32_t) override { return 0; }
  void StopStreaming() override {}

 private:
  Answers a_;
  std::vector<uint8_t> buffer_;
  size_t next_ = 0;
};

class CountingSink : public CaptureFrameSink {
 public:
  void OnFrame(const VideoMediaType&, const uint8_t*, size_t bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lengths_.push_back(bytes);
    changed_.notify_all();
  }
  // False after 10 s without |count| frames, so a stalled capture fails the test instead of
  // hanging it. The predicate is tested before waiting, so frames that came before the call count
  // too.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return lengths_.size() >= count; });
  }
  std::vector<size_t> lengths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lengths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> lengths_;
};

ReplayedDevice::Answers TypicalCamera() {
  ReplayedDevice::Answers a;
  a.formats[kPixelYuyv] = {{640, 480}, {320, 240}};
  a.formats[kPixelI420] = {{1280, 720}};
  return a;
}

TEST(VideoCaptureTest, EnumeratesTheReplayedLists) {
  VideoCaptureDevice device(std::unique_ptr<VideoDeviceIo>(new ReplayedDevice(TypicalCamera())));
  ASSERT_EQ(0, device.Open());
  ASSERT_EQ(3, device.GetNumberOfCapabilities());
  VideoMediaType type;
  // A fourcc keeps its last character in the top byte, so '2' (0x32) sorts below 'V' (0x56).
  ASSERT_EQ(S_OK, device.GetStreamCaps(0, &type));  // YU12 sorts before YUYV.
  EXPECT_EQ(kPixelI420, type.subtype);
  EXPECT_EQ(kCompressionI420, type.format.bmiHeader.biCompression);
  EXPECT_EQ(1280u * 720 * 3 / 2, type.sample_size);
  EXPECT_EQ(E_INVALIDARG, device.GetStreamCaps(3, &type));
  VideoMediaType chosen;
  // The choice goes by preference, not by list order: YUYV 320x240 wins although the I420 entry
  // comes first.
  EXPECT_EQ(S_OK, SelectCaptureFormat(&device, &chosen, PreferredCaptureFormats()));
  EXPECT_EQ(320, chosen.format.bmiHeader.biWidth);
  EXPECT_EQ(kPixelYuyv, chosen.subtype);
}

TEST(VideoCaptureTest, ReplayedAnswersTable) {
  struct Case {
    const char* name;
    ReplayedDevice::Answers answers;
    int open, set;
  };
  ReplayedDevice::Answers busy = TypicalCamera();
  busy.open = EBUSY;
  ReplayedDevice::Answers lacking = TypicalCamera();
  lacking.set_format = EINVAL;
  ReplayedDevice::Answers otherSize = TypicalCamera();
  otherSize.size_image = 1000;  // The driver's sizeimage is not the format's.
  // A device that failed to open must refuse SetFormat as well. In the third case the camera
  // accepts the format, but its 1000 bytes differ from the 320 x 240 x 2 = 153600 of YUY2, so the
  // refusal comes from the device's own check.
  const Case kCases[] = {
      {"a camera in use answers EBUSY", busy, EBUSY, EINVAL},
      {"a format the camera lacks", lacking, 0, EINVAL},
      {"a sizeimage that is not the format's", otherSize, 0, EINVAL},
      {"a good camera", TypicalCamera(), 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VideoCaptureDevice device(std::unique_ptr<VideoDeviceIo>(new ReplayedDevice(c.answers)));
    EXPECT_EQ(c.open, device.Open());
    EXPECT_EQ(c.set, device.SetFormat(CVideoFormatDescriptor(kCompressionYuy2, kPixelYuyv, 320,
                                                             240, 16, 0).type()));
  }
}

TEST(VideoCaptureTest, ShortAndLongBuffersAreDropped) {
  ReplayedDevice::Answers a = TypicalCamera();
  // Three exact frames among one short, one empty and one a byte too long. A good frame stands
  // last, so when the third one arrives the three bad ones have already been passed over and the
  // drop count is final.
  a.frame_lengths = {153600, 1000, 0, 153600, 153601, 153600};
  VideoCaptureDevice device(std::unique_ptr<VideoDeviceIo>(new ReplayedDevice(a)));
  ASSERT_EQ(0, device.Open());
  ASSERT_EQ(0, device.SetFormat(CVideoFormatDescriptor(kCompressionYuy2, kPixelYuyv, 320, 240, 16,
                                                       0).type()));
  CountingSink sink;
  ASSERT_EQ(0, device.Start(&sink));
  ASSERT_TRUE(sink.WaitFor(3));
  device.Stop();
  EXPECT_EQ(std::vector<size_t>({153600, 153600, 153600}), sink.lengths());
  EXPECT_EQ(3u, device.frames_dropped());
}

TEST(VideoCaptureTest, TestPatternIsListedAndBusyOnSecondOpen) {
  const std::vector<VideoDeviceName> names = ListVideoDevices();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(kTestPatternCameraName, names[0].display_name);
  EXPECT_EQ(kTestPatternCameraPath, names[0].path);
  VideoCaptureDevice first(OpenVideoDeviceIo(kTestPatternCamera));
  // Both objects live at once: the first has to hold the camera open while the second tries.
  VideoCaptureDevice second(OpenVideoDeviceIo(kTestPatternCamera));
  ASSERT_EQ(0, first.Open());
  EXPECT_EQ(EBUSY, second.Open());
  EXPECT_EQ(9, first.GetNumberOfCapabilities());
}

TEST(VideoCaptureTest, PatternFramesCarryNumberAndTime) {
  for (uint32_t pixel : {kPixelYuyv}) {
    VideoCaptureDevice device(CreateTestPatternCamera("code", 30));
    ASSERT_EQ(0, device.Open());
    ASSERT_EQ(0, device.SetFormat(CVideoFormatDescriptor(kCompressionYuy2, pixel, 320, 240, 16,
                                                         0).type()));
    struct Reader : CaptureFrameSink {
      std::mutex m;
      std::condition_variable cv;
      std::vector<FrameCode> codes;
      void OnFrame(const VideoMediaType&, const uint8_t* data, size_t) override {
        FrameCode code;
        std::lock_guard<std::mutex> lock(m);
        if (ReadFrameCodeYuy2(data, 320, 240, &code)) codes.push_back(code);
        cv.notify_all();
      }
    } reader;
    const uint32_t before = MillisecondTick();
    ASSERT_EQ(0, device.Start(&reader));
    {
      std::unique_lock<std::mutex> lock(reader.m);
      ASSERT_TRUE(reader.cv.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return reader.codes.size() >= 5; }));
    }
    // Stopped first, because the loop below reads the codes without the mutex.
    device.Stop();
    for (size_t i = 0; i < reader.codes.size(); ++i) {
      // Numbers start at 0 and run without a gap, so a lost or unreadable frame shifts the rest
      // and fails here.
      EXPECT_EQ(i, reader.codes[i].number);
      EXPECT_GE(reader.codes[i].time_ms - before, 0u);
      // This bound also catches a stamp taken before the start: the unsigned difference would wrap
      // to a huge number.
      EXPECT_LT(reader.codes[i].time_ms - before, 10000u);
    }
  }
}

TEST(VideoCaptureTest, RealCameraWhereOneExists) {
  const std::vector<VideoDeviceName> names = ListVideoDevices();
  // Entry 0 is the test pattern, so a real camera needs a second entry.
  if (names.size() < 2) GTEST_SKIP() << "no V4L2 capture node on this machine";
  VideoCaptureDevice device(CreateV4l2DeviceIo(names[1].path));
  const int r = device.Open();
  if (r == EBUSY) GTEST_SKIP() << names[1].path << " is in use";
  ASSERT_EQ(0, r);
  VideoMediaType chosen;
  // SUCCEEDED lets S_FALSE through as well, for a camera that has just larger sizes than the one
  // wanted.
  ASSERT_TRUE(SUCCEEDED(SelectCaptureFormat(&device, &chosen, PreferredCaptureFormats())));
  ASSERT_EQ(0, device.SetFormat(chosen));
  CountingSink sink;
  ASSERT_EQ(0, device.Start(&sink));
  EXPECT_TRUE(sink.WaitFor(5));
  device.Stop();
}

}  // namespace
