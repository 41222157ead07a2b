#include "mediacore/directsoundfullduplex.h"

#include <gtest/gtest.h>

#include "logger/testing/logcapture.h"
#include "mediacore/directsoundcapture.h"
#include "mediacore/directsoundplayback.h"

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
  EXPECT_EQ(S_OK, capture.AttachCaptureBuffer(proxy.capture_device(), proxy.echo_canceller()));
  EXPECT_EQ(S_OK, playback.AdoptPlaybackDevice(proxy.playback_device(), proxy.echo_canceller()));
  EXPECT_EQ(S_OK, capture.Start());
  EXPECT_EQ(S_OK, playback.Start());
  EXPECT_EQ(S_OK, playback.Stop());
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

}  // namespace
