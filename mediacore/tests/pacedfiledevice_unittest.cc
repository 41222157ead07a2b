/*
 * Runs the paced capture and playback device against real time: its timer, the WAV files behind
 * it, and what it does when the buffer overflows or runs dry. ScopedEnv names the files through
 * environment variables, which have to be set before the device is opened. The streaming tests
 * call Prepare and Start and then WaitPeriod for each wake-up, which polls the device's descriptor
 * and calls Service. After an overrun the calls answer -EPIPE until Prepare is called again.
 */
#include "mediacore/pacedfiledevice.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>

#include "mediacore/tests/voicedevicesupport.h"

namespace {

using voicetest::TempFolder;

// Sets or clears an environment variable for a test's lifetime.
class ScopedEnv {
 public:
  // An empty value removes the variable, so a case without a file does not depend on the
  // environment the tests run in. The name is kept as a pointer and has to outlive the object.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// Waits on the device's descriptor and services it: one period's wake-up.
void WaitPeriod(PcmDevice* device) {
  // There must be exactly one descriptor, and it must become ready within a second. A failed
  // ASSERT leaves only this function; the calling test goes on.
  pollfd fds[4];
  const int n = device->PollDescriptors(fds, 4);
  ASSERT_EQ(1, n);
  ASSERT_EQ(1, poll(fds, n, 1000));
  ASSERT_EQ(0, device->Service(fds, n));
}

TEST(PacedFileDeviceTest, OpensItsTwoIdentifiersAndRefusesABadCaptureFile) {
  TempFolder folder;
  // Twelve bytes: a RIFF header whose size of 4 covers the word WAVE alone, so the file holds no
  // fmt chunk.
  voicetest::WriteBytes(folder.File("stereo.wav"), {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
  struct Case {
    const char* name;
    const char* id;
    AudioDirection direction;
    std::string capture_file;
    std::string playback_file;
    bool opens;
    std::string error;
  };
  const Case kCases[] = {
      {"null capture", "tovo-null", AudioDirection::kCapture, folder.File("stereo.wav"), "", true, ""},
      {"wav without a file acts as null", "tovo-wav", AudioDirection::kCapture, "", "", true, ""},
      {"wav with a refused file", "tovo-wav", AudioDirection::kCapture, folder.File("stereo.wav"), "", false,
       "TOVO_WAV_CAPTURE \"" + folder.File("stereo.wav") + "\": no fmt chunk"},
      {"wav with a missing file", "tovo-wav", AudioDirection::kCapture, folder.File("none.wav"), "", false,
       "TOVO_WAV_CAPTURE \"" + folder.File("none.wav") + "\": cannot be opened: No such file or directory"},
      {"wav playback into a folder that is not there", "tovo-wav", AudioDirection::kPlayback, "",
       folder.File("no/such/played.wav"), false,
       "TOVO_WAV_PLAYBACK \"" + folder.File("no/such/played.wav") +
           "\": cannot be created: No such file or directory"},
      {"another identifier", "tovo-other", AudioDirection::kPlayback, "", "", false,
       "\"tovo-other\" is no paced device"},
  };
  for (const Case& c : kCases) {
    ScopedEnv capture("TOVO_WAV_CAPTURE", c.capture_file);
    ScopedEnv playback("TOVO_WAV_PLAYBACK", c.playback_file);
    std::string error;
    std::unique_ptr<PcmDevice> device = PacedFileDevice::Open(c.id, c.direction, PcmConfig(), &error);
    EXPECT_EQ(c.opens, device != nullptr) << c.name;
    EXPECT_EQ(c.error, error) << c.name;
  }
}

TEST(PacedFileDeviceTest, CapturesTheFileAPeriodAtATimeAndOverrunsWhenNotRead) {
  TempFolder folder;
  std::vector<int16_t> file(20 * 320);
  // The ramp from 0 to 6399 has no value twice, so a lost, repeated or shifted period shows in the
  // comparison.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<int16_t>(i);
  voicetest::WriteWav(folder.File("capture.wav"), file);
  ScopedEnv capture("TOVO_WAV_CAPTURE", folder.File("capture.wav"));
  std::string error;
  std::unique_ptr<PcmDevice> device = OpenPcmDevice("tovo-wav", AudioDirection::kCapture, PcmConfig(), &error);
  ASSERT_NE(nullptr, device) << error;
  ASSERT_EQ(0, device->Prepare());
  EXPECT_EQ(0, device->Avail());
  ASSERT_EQ(0, device->Start());
  std::vector<int16_t> got;
  int16_t period[320];
  const auto start = std::chrono::steady_clock::now();
  while (got.size() < 10 * 320u) {
    WaitPeriod(device.get());
    // Each wake-up brings one period; it is read at once.
    ASSERT_EQ(320, device->Avail());
    // A period, and what the device heard of the next since.
    ASSERT_GE(device->Delay(), 320);
    ASSERT_LT(device->Delay(), 640);
    ASSERT_EQ(320, device->Read(period, 320));
    got.insert(got.end(), period, period + 320);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The clock is read just after Start, so ten periods can measure slightly under 200 ms; 5 ms are
  // allowed for that.
  EXPECT_GE(ms, 195.0);  // Ten periods of 20 ms, on the monotonic clock.
  EXPECT_EQ(std::vector<int16_t>(file.begin(), file.begin() + 10 * 320), got);
  // Left unread, the eight-period buffer fills and the device overruns.
  long avail = 0;
  while (avail >= 0) {
    WaitPeriod(device.get());
    avail = device->Avail();
    // The count may reach 8 x 320 = 2560 frames; a period that finds no more room turns Avail into
    // -EPIPE.
    ASSERT_LE(avail, 8 * 320);
  }
  EXPECT_EQ(-EPIPE, avail);
  EXPECT_EQ(-EPIPE, device->Read(period, 320));
  EXPECT_EQ(-EPIPE, device->Delay());
  EXPECT_EQ(1u, device->xruns());  // One xrun, however many calls see it.
  // Prepare clears the error and empties the buffer but keeps the count of xruns, so the second
  // overrun makes it 2.
  ASSERT_EQ(0, device->Prepare());
  EXPECT_EQ(0, device->Avail());
  ASSERT_EQ(0, device->Start());
  while (device->Avail() >= 0) WaitPeriod(device.get());
  EXPECT_EQ(2u, device->xruns());
}

TEST(PacedFileDeviceTest, PlaysIntoTheFileReportsItsDelayAndUnderrunsWhenDry) {
  TempFolder folder;
  ScopedEnv playback("TOVO_WAV_PLAYBACK", folder.File("played.wav"));
  std::string error;
  PcmConfig config;
  config.buffer_frames = 4 * 320;
  std::unique_ptr<PcmDevice> device = OpenPcmDevice("tovo-wav", AudioDirection::kPlayback, config, &error);
  ASSERT_NE(nullptr, device) << error;
  ASSERT_EQ(0, device->Prepare());
  std::vector<int16_t> sent(3 * 320);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<int16_t>(1000 + i);
  EXPECT_EQ(4 * 320, device->Avail());
  // Of 4 x 320 = 1280 frames, 960 are taken and 320 stay free. The second write of 960 is
  // therefore cut to 320, and its result says so.
  ASSERT_EQ(3 * 320, device->Write(sent.data(), 3 * 320));
  EXPECT_EQ(3 * 320, device->Delay());
  EXPECT_EQ(320, device->Avail());
  // A full buffer takes no more.
  EXPECT_EQ(320, device->Write(sent.data(), 3 * 320));
  // Drop throws away the 1280 frames queued before Start, so they must not appear in the file,
  // which is expected to begin with the next write.
  ASSERT_EQ(0, device->Drop());
  ASSERT_EQ(0, device->Prepare());
  ASSERT_EQ(3 * 320, device->Write(sent.data(), 3 * 320));
  ASSERT_EQ(0, device->Start());
  WaitPeriod(device.get());
  // Two periods, less what has sounded of the first since.
  EXPECT_LE(device->Delay(), 2 * 320);
  EXPECT_GT(device->Delay(), 320);
  while (device->Avail() >= 0) WaitPeriod(device.get());
  EXPECT_EQ(1u, device->xruns());
  device.reset();  // Closes the played file.
  // What was written, then the silence of the periods that found it dry.
  std::vector<int16_t> played = voicetest::ReadPlayedSamples(folder.File("played.wav"));
  ASSERT_GE(played.size(), sent.size() + 320);
  EXPECT_EQ(0u, played.size() % 320);
  EXPECT_EQ(sent, std::vector<int16_t>(played.begin(), played.begin() + sent.size()));
  EXPECT_EQ(std::vector<int16_t>(played.size() - sent.size(), 0),
            std::vector<int16_t>(played.begin() + sent.size(), played.end()));
}

TEST(PacedFileDeviceTest, AFrozenDeviceStopsMovingWhileItsTimerRunsOn) {
  std::string error;
  std::unique_ptr<PacedFileDevice> device =
      PacedFileDevice::Open("tovo-null", AudioDirection::kCapture, PcmConfig(), &error);
  ASSERT_NE(nullptr, device) << error;
  ASSERT_EQ(0, device->Prepare());
  ASSERT_EQ(0, device->Start());
  WaitPeriod(device.get());
  EXPECT_EQ(1u, device->periods());
  device->Freeze(true);
  for (int i = 0; i < 3; ++i) WaitPeriod(device.get());
  EXPECT_EQ(1u, device->periods());
  EXPECT_EQ(320, device->Avail());
  device->Freeze(false);
  WaitPeriod(device.get());
  // The three wake-ups spent frozen are not made up for: the count goes from 1 to 2, not to 5.
  EXPECT_EQ(2u, device->periods());
  // The first sample starts as 1, so the silence found below must come from Read and not from the
  // array's own zeros.
  int16_t period[320] = {1};
  ASSERT_EQ(320, device->Read(period, 320));
  EXPECT_EQ(-1, voicetest::FrameNumber(period));  // "tovo-null" captures silence.
}

}  // namespace
