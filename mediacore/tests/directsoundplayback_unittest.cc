#include "mediacore/directsoundplayback.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/audiojitter.h"
#include "mediacore/pacedfiledevice.h"
#include "mediacore/tests/scriptedpcmdevice.h"
#include "mediacore/tests/voicedevicesupport.h"

namespace {

using voicetest::WaitFor;

TEST(DirectSoundPlaybackTest, TheOverrunCheckComparesPositionsModuloTheRing) {
  struct Case {
    const char* name;
    uint32_t cursor, write_position;
    bool passed;
  };
  const Case kCases[] = {
      {"cursor 1000 bytes past", 6000, 5000, true},
      {"cursor three blocks past", 6920, 5000, true},
      {"cursor a byte more than three blocks past", 6921, 5000, false},
      {"cursor 2500 bytes past: too far to be an overrun", 7500, 5000, false},
      {"cursor on the position", 5000, 5000, false},
      {"cursor behind the position", 4000, 5000, false},
      {"cursor wrapped past the ring's end, 700 bytes past", 200, 31500, true},
      {"position wrapped, cursor behind it", 31900, 100, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.passed, CDirectSoundPlayback::CursorPassed(c.cursor, c.write_position, 32000)) << c.name;
  }
}

// Decodes a payload of one 16-bit number into that numbered frame.
class NumberDecoder : public CAudioJitter::Decoder {
 public:
  void Decode(const uint8_t* payload, int length, int16_t* frame) override {
    voicetest::NumberedFrame(length >= 2 ? (payload[0] << 8 | payload[1]) : 0, frame);
  }
};

// The audio sink as the playback thread sees it: the incoming processor
// with its jitter ring, and a paced playback device into a played file.
class PlaybackRig : public AudioDeviceOwner {
 public:
  PlaybackRig() : incoming(4, &ring) {
    ring.Initialize();
    setenv("TOVO_WAV_PLAYBACK", folder.File("played.wav").c_str(), 1);
    std::string error;
    device = PacedFileDevice::Open("tovo-wav", AudioDirection::kPlayback, CDirectSoundPlayback::DeviceConfig(),
                                   &error);
    unsetenv("TOVO_WAV_PLAYBACK");
    EXPECT_NE(nullptr, device) << error;
  }
  AudioProcessorQueues* GetIncomingSampleProcessor() override { return &incoming; }

  // |count| packets numbered from |first| arrive and are decoded into the
  // ring's FIFO, as the incoming processor's ticks would.
  void Receive(int first, int count) {
    NumberDecoder decoder;
    for (int n = first; n < first + count; ++n) {
      const uint16_t seq = static_cast<uint16_t>(1000 + n);
      uint8_t packet[14] = {0x80, 99, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0,
                            0, 0, 0, 1, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      ring.AddPacket(packet, 2, now - 100);
      ring.GetJBAudioForTheSampleFifo(decoder);
    }
  }

  // The played file as frame numbers: -1 silence, -2 anything else.
  std::vector<int> Played() {
    device.reset();  // Closes the file.
    std::vector<int16_t> samples = voicetest::ReadPlayedSamples(folder.File("played.wav"));
    std::vector<int> frames;
    for (size_t at = 0; at + 320 <= samples.size(); at += 320) frames.push_back(voicetest::FrameNumber(&samples[at]));
    return frames;
  }

  voicetest::TempFolder folder;
  uint32_t now = 500000;
  CAudioJitter ring{[this] { return now; }};
  AudioProcessorQueues incoming;
  std::unique_ptr<PacedFileDevice> device;
};

// Runs of a frame sequence: "s3" three silent frames, "0-19" frames 0 to 19.
std::string Runs(const std::vector<int>& frames) {
  std::string out;
  for (size_t i = 0; i < frames.size();) {
    size_t j = i + 1;
    if (frames[i] == -1) {
      while (j < frames.size() && frames[j] == -1) ++j;
      out += "s" + std::to_string(j - i) + " ";
    } else if (frames[i] == -2) {
      out += "? ";
    } else {
      while (j < frames.size() && frames[j] == frames[j - 1] + 1) ++j;
      out += std::to_string(frames[i]) + "-" + std::to_string(frames[j - 1]) + " ";
    }
    i = j;
  }
  return out;
}

TEST(DirectSoundPlaybackTest, ReceivedFramesReachThePlayedFile60msAhead) {
  PlaybackRig rig;
  CDirectSoundPlayback playback(&rig, rig.folder.File("none.ini"), rig.folder.File("recordings"));
  ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(rig.device.get(), nullptr));
  rig.device->Freeze(true);  // Nothing moves until the frames are in the ring.
  ASSERT_EQ(S_OK, playback.Start());
  rig.Receive(0, 20);
  rig.device->Freeze(false);
  ASSERT_TRUE(WaitFor([&] { return playback.frames_played() == 20 && playback.silent_blocks() >= 5; }));
  EXPECT_EQ(S_OK, playback.Stop());
  const std::string runs = Runs(rig.Played());
  // Three silent blocks lead; the frames follow in order; then silence.
  EXPECT_EQ(0u, runs.find("s3 0-19 s")) << runs;
  EXPECT_EQ(0u, playback.overruns());
}

TEST(DirectSoundPlaybackTest, AnEmptyRingPlaysSilence) {
  PlaybackRig rig;
  CDirectSoundPlayback playback(&rig, rig.folder.File("none.ini"), rig.folder.File("recordings"));
  ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(rig.device.get(), nullptr));
  ASSERT_EQ(S_OK, playback.Start());
  // The thread's name, cut to the kernel's 15 bytes.
  std::string name;
  EXPECT_TRUE(WaitFor([&] {
    std::ifstream comm("/proc/self/task/" + std::to_string(playback.thread_id()) + "/comm");
    std::getline(comm, name);
    return name == "Playback Proces";
  })) << name;
  ASSERT_TRUE(WaitFor([&] { return rig.device->periods() >= 10; }));
  EXPECT_EQ(S_OK, playback.Stop());
  EXPECT_EQ(0u, playback.frames_played());
  EXPECT_GE(playback.silent_blocks(), 7u);
  const std::vector<int> played = rig.Played();
  EXPECT_GE(played.size(), 10u);
  for (int frame : played) EXPECT_EQ(-1, frame);
}

TEST(DirectSoundPlaybackTest, A100msStallRecoversWithTheOverrunLineAnd60msOfSilence) {
  PlaybackRig rig;
  CDirectSoundPlayback playback(&rig, rig.folder.File("none.ini"), rig.folder.File("recordings"));
  ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(rig.device.get(), nullptr));
  mox::logger::testing::LogCapture log;
  rig.device->Freeze(true);
  ASSERT_EQ(S_OK, playback.Start());
  rig.Receive(0, 20);
  rig.device->Freeze(false);
  ASSERT_TRUE(WaitFor([&] { return playback.frames_played() >= 5; }));
  rig.device->StallNextCall(100);
  ASSERT_TRUE(WaitFor([&] { return playback.frames_played() == 20 && playback.silent_blocks() >= 5; }));
  EXPECT_EQ(S_OK, playback.Stop());
  EXPECT_EQ(1u, playback.overruns());
  int lines = 0;
  for (const std::string& text : log.texts()) lines += text.rfind("~~~~~~~~~~~~~~~~~~~~~ OVRN! [WRITE Csr: ", 0) == 0;
  EXPECT_EQ(1, lines);
  // Every frame is played once and in order; where the device ran dry the
  // speaker is silent until the thread has prepared it again, then for the
  // 60 ms written ahead.
  const std::string runs = Runs(rig.Played());
  int first_end = -1, gap = -1, second_start = -1;
  ASSERT_EQ(3, std::sscanf(runs.c_str(), "s3 0-%d s%d %d-19 s", &first_end, &gap, &second_start)) << runs;
  EXPECT_EQ(first_end + 1, second_start) << runs;
  EXPECT_GE(gap, 3) << runs;
  EXPECT_LE(gap, 3 + 5) << runs;  // At most the stall's periods more.
}

TEST(DirectSoundPlaybackTest, AStuckDeviceIsRestartedAfter5sWithTheRingFlushed) {
  PlaybackRig rig;
  CDirectSoundPlayback playback(&rig, rig.folder.File("none.ini"), rig.folder.File("recordings"));
  ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(rig.device.get(), nullptr));
  mox::logger::testing::LogCapture log;
  ASSERT_EQ(S_OK, playback.Start());
  rig.Receive(0, 20);
  ASSERT_TRUE(WaitFor([&] { return playback.frames_played() >= 2; }));
  rig.device->Freeze(true);
  ASSERT_TRUE(WaitFor([&] { return playback.restarts() == 1; }, 8000));
  EXPECT_FALSE(rig.ring.IsPrimed());
  EXPECT_EQ(0u, rig.ring.FifoContents());
  EXPECT_EQ(S_OK, playback.Stop());
  int lines = 0;
  for (const std::string& text : log.texts()) {
    lines += text == "The playback device \"tovo-wav\" took nothing for 5000 ms; it is restarted";
  }
  EXPECT_EQ(1, lines);
}

TEST(DirectSoundPlaybackTest, RecordsWhatItPlaysWhileTheSwitchIsOn) {
  PlaybackRig rig;
  const std::string settings = rig.folder.File("Tovo App.ini");
  const std::string folder = rig.folder.File("state/Tovo App");
  auto write_settings = [&](int on) {
    std::ofstream f(settings + ".new");
    f << "[General]\nRecordAudio=1\n\n[" << kMoxDesktopSection << "]\nRecordAudio=" << on << "\n";
    f.close();
    std::rename((settings + ".new").c_str(), settings.c_str());
  };
  write_settings(1);
  CDirectSoundPlayback playback(&rig, settings, folder);
  ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(rig.device.get(), nullptr));
  mox::logger::testing::LogCapture log;
  rig.device->Freeze(true);
  ASSERT_EQ(S_OK, playback.Start());
  ASSERT_TRUE(WaitFor([&] { return playback.recording(); }));
  rig.Receive(0, 10);
  rig.device->Freeze(false);
  ASSERT_TRUE(WaitFor([&] { return playback.frames_played() == 10 && playback.silent_blocks() >= 2; }));
  write_settings(0);
  ASSERT_TRUE(WaitFor([&] { return !playback.recording(); }));
  const uint64_t played = playback.frames_played(), silent = playback.silent_blocks();
  EXPECT_EQ(S_OK, playback.Stop());
  struct stat st;
  ASSERT_EQ(0, stat((folder + "/AudioIn.raw").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // The frames as played, a block of 0xFF bytes for each silent one; the
  // lead written at the start comes before the file opens.
  const std::vector<uint8_t> bytes = voicetest::ReadBytes(folder + "/AudioIn.raw");
  ASSERT_EQ(0u, bytes.size() % 640);
  EXPECT_LE(bytes.size() / 640, played + silent);
  int frames = 0;
  for (size_t at = 0; at < bytes.size(); at += 640) {
    const int16_t* s = reinterpret_cast<const int16_t*>(&bytes[at]);
    const int number = voicetest::FrameNumber(s);
    if (number >= 0) {
      EXPECT_EQ(frames, number);
      ++frames;
    } else {
      EXPECT_EQ(std::vector<uint8_t>(640, 0xFF), std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 640));
    }
  }
  EXPECT_EQ(10, frames);
  const std::vector<std::string> texts = log.texts();
  for (const char* line : {"Attempting to Open AudioIn.bin file", "Closing AudioIn.bin file"}) {
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), line)) << line;
  }
  const std::string opened = "Opened file (" + folder + "/AudioIn.raw) for writing.  Result = 0";
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), opened));
}

TEST(DirectSoundPlaybackTest, AFailedStartLeavesNothingRunningAndIsReported) {
  PlaybackRig rig;
  CDirectSoundPlayback playback(&rig, rig.folder.File("none.ini"), rig.folder.File("recordings"));
  EXPECT_EQ(E_FAIL, playback.Start());
  EXPECT_EQ(E_FAIL, playback.NotifyDataAvailable());
  EXPECT_EQ(E_FAIL, playback.AdoptPlaybackDevice(nullptr, nullptr));
  EXPECT_EQ(E_FAIL, playback.CreatePlaybackDevice("no-such-pcm"));
  // A capture device refuses to be written: the start fails.
  std::string error;
  std::unique_ptr<PacedFileDevice> wrong =
      PacedFileDevice::Open("tovo-null", AudioDirection::kCapture, PcmConfig(), &error);
  ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(wrong.get(), nullptr));
  EXPECT_EQ(E_FAIL, playback.AdoptPlaybackDevice(rig.device.get(), nullptr));
  mox::logger::testing::LogCapture log;
  EXPECT_EQ(E_FAIL, playback.Start());
  EXPECT_FALSE(playback.playing());
  EXPECT_EQ(0u, playback.wakeups());
  EXPECT_EQ(E_FAIL, playback.NotifyDataAvailable());
  bool reported = false;
  for (const std::string& text : log.texts()) {
    reported = reported || text.rfind("The playback device \"tovo-null\" did not start: error ", 0) == 0;
  }
  EXPECT_TRUE(reported);
}

TEST(DirectSoundPlaybackTest, ASuspendedDeviceIsResumedInAtMostTenTries) {
  struct Case {
    const char* name;
    bool suspended;
    int resume_after;  // The Resume that succeeds; -1 none.
    HRESULT restored;
    int resumes;
    HRESULT started;
  };
  const Case kCases[] = {
      {"not suspended", false, 0, S_FALSE, 0, S_OK},
      {"back at the third try", true, 3, S_OK, 3, S_OK},
      {"back at the tenth try", true, 10, S_OK, 10, S_OK},
      {"never back: ten tries, then the start fails", true, -1, E_FAIL, 10, E_FAIL},
  };
  for (const Case& c : kCases) {
    ScriptedPcmDevice device(AudioDirection::kPlayback);
    if (c.suspended) device.Suspend(c.resume_after);
    AudioDeviceOwner owner;
    CDirectSoundPlayback playback(&owner, "/nonexistent/settings.ini", "/nonexistent/folder");
    ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(&device, nullptr));
    EXPECT_EQ(c.restored, playback.RestoreLostBuffer()) << c.name;
    EXPECT_EQ(c.resumes, device.resumes()) << c.name;
    if (c.suspended) device.Suspend(c.resume_after);
    EXPECT_EQ(c.started, playback.Start()) << c.name;
    EXPECT_EQ(c.started == S_OK, playback.playing()) << c.name;
    EXPECT_EQ(S_OK, playback.Stop()) << c.name;
  }
}

}  // namespace
