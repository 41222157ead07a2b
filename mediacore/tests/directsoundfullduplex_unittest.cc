#include "mediacore/directsoundfullduplex.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "logger/testing/logcapture.h"
#include "mediacore/audiojitter.h"
#include "mediacore/directsoundcapture.h"
#include "mediacore/directsoundplayback.h"
#include "mediacore/pacedfiledevice.h"
#include "mediacore/tests/echoscene.h"
#include "mediacore/tests/farendring.h"
#include "mediacore/tests/voicedevicesupport.h"

namespace {

TEST(DirectSoundFullDuplexTest, OpensBothDevicesWithTheCancellerAndHandsThemOver) {
  CDirectSoundFullDuplexProxy proxy;
  EXPECT_EQ(nullptr, proxy.capture_device());
  EXPECT_EQ(0u, proxy.buffer_length());
  ASSERT_EQ(S_OK, proxy.Create("tovo-null", "tovo-wav"));
  ASSERT_NE(nullptr, proxy.capture_device());
  ASSERT_NE(nullptr, proxy.playback_device());
  ASSERT_NE(nullptr, proxy.echo_canceller());
  EXPECT_EQ("tovo-wav", proxy.capture_device()->id());
  EXPECT_EQ(AudioDirection::kCapture, proxy.capture_device()->direction());
  EXPECT_EQ("tovo-null", proxy.playback_device()->id());
  EXPECT_EQ(AudioDirection::kPlayback, proxy.playback_device()->direction());
  EXPECT_EQ(32000u, proxy.buffer_length());

  // A second Create lets the first set go before opening the next.
  ASSERT_EQ(S_OK, proxy.Create("tovo-wav", "tovo-null"));
  EXPECT_EQ("tovo-null", proxy.capture_device()->id());

  AudioDeviceOwner owner;
  CDirectSoundCapture capture(&owner);
  CDirectSoundPlayback playback(&owner, "/nonexistent/settings.ini", "/nonexistent/folder");
  proxy.echo_canceller()->SetEnabled(false);
  EXPECT_EQ(S_OK, capture.AttachCaptureBuffer(proxy.capture_device(), proxy.echo_canceller()));
  EXPECT_EQ(S_OK, playback.AdoptPlaybackDevice(proxy.playback_device(), proxy.echo_canceller()));
  // Capture switches the canceller on while it runs, and off when it stops.
  EXPECT_TRUE(proxy.echo_canceller()->enabled());
  EXPECT_EQ(S_OK, capture.Start());
  EXPECT_EQ(S_OK, playback.Start());
  EXPECT_EQ(S_OK, playback.Stop());
  EXPECT_EQ(S_OK, capture.Stop());
  EXPECT_FALSE(proxy.echo_canceller()->enabled());
  EXPECT_EQ(S_OK, capture.Start());
  EXPECT_TRUE(proxy.echo_canceller()->enabled());
  EXPECT_EQ(S_OK, capture.Stop());
}

TEST(DirectSoundFullDuplexTest, AFailedCreateHoldsNothingAndIsLogged) {
  struct Case {
    const char* name;
    const char* render;
    const char* capture;
  };
  const Case kCases[] = {
      {"no such capture device", "tovo-null", "no-such-pcm"},
      {"no such playback device", "no-such-pcm", "tovo-null"},
  };
  for (const Case& c : kCases) {
    CDirectSoundFullDuplexProxy proxy;
    ASSERT_EQ(S_OK, proxy.Create("tovo-null", "tovo-null"));
    mox::logger::testing::LogCapture log;
    EXPECT_EQ(E_FAIL, proxy.Create(c.render, c.capture)) << c.name;
    EXPECT_EQ(nullptr, proxy.capture_device()) << c.name;
    EXPECT_EQ(nullptr, proxy.playback_device()) << c.name;
    EXPECT_EQ(nullptr, proxy.echo_canceller()) << c.name;
    ASSERT_FALSE(log.texts().empty()) << c.name;
    EXPECT_EQ(0u, log.texts().back().find("The full-duplex pair (capture \"")) << c.name;
  }
}

struct DuplexOwner : voicetest::FarEndRing {
  explicit DuplexOwner(const std::vector<int16_t>* far) : FarEndRing(far), outgoing(64) {}
  AudioProcessorQueues* GetOutgoingSampleProcessor() override { return &outgoing; }
  AudioProcessorQueues outgoing;
};

// The far end played through the pair while "tovo-wav" captures a file that
// holds its echo through a fixed path: the capture thread's blocks, cleaned
// by the pair's canceller, against SpeexDSP run directly on the capture file
// and the played file.
TEST(DirectSoundFullDuplexTest, CancelsTheEchoInTovoWavsCaptureFile) {
  constexpr size_t kLead = 3 * 320;  // The playback's 60 ms of silence ahead.
  const std::vector<int16_t> far = voicetest::FarEndSignal();
  // The capture and playback devices move tick for tick once both run: the
  // microphone hears what the speaker sounds at the same sample.
  std::vector<int16_t> sounded(far.size(), 0);
  std::copy(far.begin(), far.end() - kLead, sounded.begin() + kLead);
  const std::vector<int16_t> capture_file = voicetest::HeardCapture(sounded);
  voicetest::TempFolder folder;
  voicetest::WriteWav(folder.File("capture.wav"), capture_file);
  setenv("TOVO_WAV_CAPTURE", folder.File("capture.wav").c_str(), 1);
  setenv("TOVO_WAV_PLAYBACK", folder.File("played.wav").c_str(), 1);
  CDirectSoundFullDuplexProxy proxy;
  ASSERT_EQ(S_OK, proxy.Create("tovo-wav", "tovo-wav"));
  unsetenv("TOVO_WAV_CAPTURE");
  unsetenv("TOVO_WAV_PLAYBACK");
  PacedFileDevice* mic = dynamic_cast<PacedFileDevice*>(proxy.capture_device());
  PacedFileDevice* speaker = dynamic_cast<PacedFileDevice*>(proxy.playback_device());
  ASSERT_TRUE(mic && speaker);

  DuplexOwner owner(&far);
  CDirectSoundCapture capture(&owner);
  CDirectSoundPlayback playback(&owner, folder.File("none.ini"), folder.File("recordings"));
  ASSERT_EQ(S_OK, capture.AttachCaptureBuffer(mic, proxy.echo_canceller()));
  ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(speaker, proxy.echo_canceller()));
  mic->Freeze(true);
  speaker->Freeze(true);
  ASSERT_EQ(S_OK, capture.Start());
  ASSERT_EQ(S_OK, playback.Start());
  // The incoming processor's stand-in keeps the ring's FIFO topped up.
  owner.StartFeeding();
  speaker->Freeze(false);
  mic->Freeze(false);

  // The cleaned blocks, in order, for the length of the capture file.
  std::vector<int16_t> cleaned;
  pollfd wake = {owner.outgoing.data_event, POLLIN, 0};
  while (cleaned.size() < capture_file.size()) {
    ASSERT_EQ(1, poll(&wake, 1, 2000)) << cleaned.size();
    uint64_t count;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(count)), read(wake.fd, &count, sizeof(count)));
    QueueElement* element = nullptr;
    while (SampleQueuePop(&owner.outgoing.filled, &element, true) && element) {
      const int16_t* block = reinterpret_cast<const int16_t*>(element->data);
      cleaned.insert(cleaned.end(), block, block + element->length / 2);
      while (!SampleQueuePush(&owner.outgoing.free_pool, element)) {
      }
      element = nullptr;
    }
  }
  EXPECT_EQ(S_OK, playback.Stop());
  EXPECT_EQ(S_OK, capture.Stop());
  owner.Stop();
  EXPECT_EQ(0u, capture.blocks_dropped());
  EXPECT_EQ(0u, capture.overruns());
  EXPECT_EQ(0u, playback.overruns());
  cleaned.resize(capture_file.size());
  const uint32_t proxy_canceller_realignments = proxy.echo_canceller()->realignments();

  // What the speaker sounded: the lead, then the far end without a gap.
  proxy.Create("tovo-null", "tovo-null");  // Closes the played file.
  std::vector<int16_t> played = voicetest::ReadPlayedSamples(folder.File("played.wav"));
  // Playback may stop a period or two before the last block captured is
  // in; what it sounded until then is compared.
  ASSERT_GE(played.size() + 640, sounded.size());
  const size_t common = std::min(played.size(), sounded.size());
  ASSERT_EQ(std::vector<int16_t>(sounded.begin(), sounded.begin() + common),
            std::vector<int16_t>(played.begin(), played.begin() + common));
  played.resize(sounded.size());

  const std::vector<int16_t> reference = voicetest::RunSpeexDirectly(capture_file, played);
  const double erle = voicetest::Erle(capture_file, cleaned);
  const double reference_erle = voicetest::Erle(capture_file, reference);
  const double loss = voicetest::SpeechLoss(capture_file, cleaned);
  std::printf("through tovo-wav: ERLE %.1f dB (SpeexDSP directly on the recordings %.1f dB); near-end speech "
              "loses %.2f dB\n",
              erle, reference_erle, loss);
  // The devices' delays kept both streams where they were first filed.
  EXPECT_EQ(2u, proxy_canceller_realignments);
  EXPECT_GE(erle, reference_erle - 1.0);
  EXPECT_LE(loss, 3.0);
}

}  // namespace
