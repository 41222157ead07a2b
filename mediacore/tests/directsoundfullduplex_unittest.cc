#include "mediacore/directsoundfullduplex.h"

#include <gtest/gtest.h>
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
#include "mediacore/tests/tovowavecho.h"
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
  voicetest::TovoWavEchoRun run;
  const voicetest::TempFolder& folder = run.folder();
  CDirectSoundFullDuplexProxy proxy;
  HRESULT created = E_FAIL;
  run.OpenDevices([&] { created = proxy.Create("tovo-wav", "tovo-wav"); });
  ASSERT_EQ(S_OK, created);
  PacedFileDevice* mic = dynamic_cast<PacedFileDevice*>(proxy.capture_device());
  PacedFileDevice* speaker = dynamic_cast<PacedFileDevice*>(proxy.playback_device());
  ASSERT_TRUE(mic && speaker);

  DuplexOwner owner(&run.far());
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
  std::string why;
  ASSERT_TRUE(run.TakeCleaned(&owner.outgoing, &why)) << why;
  EXPECT_EQ(S_OK, playback.Stop());
  EXPECT_EQ(S_OK, capture.Stop());
  owner.Stop();
  EXPECT_EQ(0u, capture.blocks_dropped());
  EXPECT_EQ(0u, capture.overruns());
  EXPECT_EQ(0u, playback.overruns());
  const uint32_t proxy_canceller_realignments = proxy.echo_canceller()->realignments();

  // What the speaker sounded: the lead, then the far end without a gap.
  proxy.Create("tovo-null", "tovo-null");  // Closes the played file.
  size_t first_diff = 0, common = 0;
  ASSERT_TRUE(run.ReadPlayed(&first_diff, &common)) << "the played file is short";
  ASSERT_EQ(common, first_diff) << "the played file departs from the far end at sample " << first_diff;

  const voicetest::TovoWavEchoRun::Figures figures = run.Measure();
  const double erle = figures.erle, reference_erle = figures.reference_erle, loss = figures.loss;
  std::printf("through tovo-wav: ERLE %.1f dB (SpeexDSP directly on the recordings %.1f dB); near-end speech "
              "loses %.2f dB\n",
              erle, reference_erle, loss);
  // The devices' delays kept both streams where they were first filed.
  EXPECT_EQ(2u, proxy_canceller_realignments);
  EXPECT_GE(erle, reference_erle - 1.0);
  EXPECT_LE(loss, 3.0);
}

}  // namespace
