/*
 * Drives the mixer end to end: solid YUY2 pictures go into its streams, Compose turns them and an
 * optional overlay into one image, and single pixels of that image are compared with expected
 * colours. The same mixer is then fed through the size-checking push pin, under a clock the test
 * sets, and from a second thread while the test's own thread composes or runs Qt events. Refusal
 * tests check both the returned result and that the earlier state is left as it was. Threads
 * capture locals by reference, so each one is joined before its test returns.
 */
#include "mediacore/videomixer.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/tests/videowindowtesting.h"

namespace {

using video_testing::Mix;
using video_testing::Near;
using video_testing::SolidYuy2;

constexpr int kW = 640, kH = 480;
// Red and blue are equal here, so the key 0x00FF00FF given to SetOverlay means this colour
// whichever of the two channels comes first.
const QColor kKey(255, 0, 255);
const QColor kGreen(0, 255, 0);

class VideoMixerTest : public ::testing::Test {
 protected:
  // Runs once before the tests of the suite, since Qt widgets need an application object before
  // the first is made.
  static void SetUpTestSuite() { video_testing::EnsureApplication(); }

  // A far end in a mid blue, a local picture in a dark red: every channel
  // of a blend of the two differs from both.
  void PushBoth(VideoMixer* mixer) {
    const std::vector<uint8_t> remote = SolidYuy2(320, 240, 120, 170, 100);
    const std::vector<uint8_t> local = SolidYuy2(320, 240, 60, 110, 200);
    ASSERT_TRUE(mixer->PushYuy2(VideoMixer::kRemoteStream, remote.data(), 320, 240));
    mixer->local_input()->ShowFrame(local.data());
    // The expected colours are read back from the mixer after its own YUY2 conversion, so the
    // probes test placement and blending and not the conversion formula.
    remote_ = mixer->picture(VideoMixer::kRemoteStream).pixelColor(0, 0);
    local_ = mixer->picture(VideoMixer::kLocalStream).pixelColor(0, 0);
  }

  // An overlay of the output's size: the key colour with a green box from
  // (100, 80) to (300, 200), across the local quarter and the far end.
  static std::unique_ptr<QImage> BoxOverlay(QImage::Format format = QImage::Format_RGB32) {
    std::unique_ptr<QImage> bitmap(new QImage(kW, kH, format));
    bitmap->fill(kKey);
    // The painter is a temporary that ends with this statement, so nothing is still painting on
    // the bitmap when it is handed over. The box covers x 100 to 299 and y 80 to 199.
    QPainter(bitmap.get()).fillRect(100, 80, 200, 120, kGreen);
    return bitmap;
  }

  QColor remote_, local_;
};

// Every case starts from a fresh mixer with both pictures pushed and changes one thing before
// composing. In the 640 x 480 output the local quarter is 160 x 120, so probes at 158,118 and
// 162,5 sit two pixels either side of its edge and leave room for scaling at the border.
TEST_F(VideoMixerTest, ComposesTheStreamsAndTheOverlay) {
  struct Probe {
    int x, y;
    enum { kRemote, kLocal, kGreen, kLocalOverRemote, kRemoteOverBlack, kGreenOverLocal } what;
  };
  struct Case {
    const char* name;
    // Runs after both pictures are pushed, so a setting has to take effect on pictures the mixer
    // already holds.
    std::function<void(VideoMixer*)> setup;
    std::vector<Probe> probes;
  };
  const Case kCases[] = {
      {"the far end fills the output, the local picture its top-left quarter",
       [](VideoMixer*) {},
       {{5, 5, Probe::kLocal},
        {158, 118, Probe::kLocal},
        {162, 5, Probe::kRemote},
        {5, 122, Probe::kRemote},
        {600, 450, Probe::kRemote}}},
      {"the local picture at opacity 0.5 blends with the far end",
       [](VideoMixer* m) { m->SetAlpha(VideoMixer::kLocalStream, 0.5f); },
       {{80, 60, Probe::kLocalOverRemote}, {400, 300, Probe::kRemote}}},
      {"the far end at opacity 0.5 blends with black",
       [](VideoMixer* m) { m->SetAlpha(VideoMixer::kRemoteStream, 0.5f); },
       {{400, 300, Probe::kRemoteOverBlack}, {80, 60, Probe::kLocal}}},
      {"the local picture moved to the bottom-right quarter",
       [](VideoMixer* m) {
         // The rectangle is in fractions of the output: 0.75 of 640 x 480 starts it at 480,360.
         // The old place at 80,60 must then show the far end again.
         m->SetOutputRect(VideoMixer::kLocalStream, QRectF(0.75, 0.75, 0.25, 0.25));
       },
       {{600, 450, Probe::kLocal}, {80, 60, Probe::kRemote}}},
      {"a colour-keyed overlay over both streams",
       [](VideoMixer* m) { ASSERT_EQ(S_OK, m->SetOverlay(BoxOverlay(), 0x00FF00FF, 1.0f)); },
       {{120, 100, Probe::kGreen},
        {250, 150, Probe::kGreen},
        {50, 50, Probe::kLocal},
        {400, 300, Probe::kRemote}}},
      {"an overlay with alpha -0.5 draws at 0.5",
       [](VideoMixer* m) {
         // The probe at 120,100 lies in the green box over the local picture and must be an even
         // mix. The one at 400,300 lies on the key colour and must be the far end unmixed, so
         // keying still applies with a negative alpha.
         ASSERT_EQ(S_OK, m->SetOverlay(BoxOverlay(QImage::Format_RGB888), 0x00FF00FF, -0.5f));
       },
       {{120, 100, Probe::kGreenOverLocal}, {400, 300, Probe::kRemote}}},
      {"an overlay switched off again",
       [](VideoMixer* m) {
         ASSERT_EQ(S_OK, m->SetOverlay(BoxOverlay(), 0x00FF00FF, 1.0f));
         // A null bitmap takes the overlay away and counts as success, not as a bitmap to refuse.
         ASSERT_EQ(S_OK, m->SetOverlay(nullptr, 0, 0));
       },
       {{250, 150, Probe::kRemote}}},
  };
  // The saved images are for looking at only; no check depends on the directory or the files.
  QDir().mkpath("screenshots");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VideoMixer mixer(2);
    PushBoth(&mixer);
    c.setup(&mixer);
    const QImage out = mixer.Compose(QSize(kW, kH));
    // The index comes from the address of the case, which works only while c is a reference into
    // kCases and not a copy.
    out.save(QString("screenshots/mixer-%1.png").arg(&c - kCases));
    for (const Probe& p : c.probes) {
      QColor want;
      switch (p.what) {
        case Probe::kRemote:
          want = remote_;
          break;
        case Probe::kLocal:
          want = local_;
          break;
        case Probe::kGreen:
          want = kGreen;
          break;
        case Probe::kLocalOverRemote:
          want = Mix(local_, remote_, 0.5);
          break;
        case Probe::kRemoteOverBlack:
          want = Mix(remote_, Qt::black, 0.5);
          break;
        case Probe::kGreenOverLocal:
          want = Mix(kGreen, local_, 0.5);
          break;
      }
      const QColor got = out.pixelColor(p.x, p.y);
      // A tolerance of 3 allows for rounding in the blends.
      EXPECT_TRUE(Near(want, got, 3))
          << "at " << p.x << "," << p.y << " want " << want.name().toStdString() << " got "
          << got.name().toStdString();
    }
  }
}

TEST_F(VideoMixerTest, NoPictureIsBlack) {
  VideoMixer mixer(2);
  const QImage out = mixer.Compose(QSize(64, 48));
  EXPECT_EQ(QColor(Qt::black), out.pixelColor(32, 24));
  // In a 64 x 48 output the local quarter is 16 x 12, so this point lies in the local stream's
  // area and the one before it in the far end's alone.
  EXPECT_EQ(QColor(Qt::black), out.pixelColor(2, 2));
}

TEST_F(VideoMixerTest, RefusesOverlaysItCannotCheck) {
  struct Case {
    const char* name;
    int width, height;
    QImage::Format format;
  };
  const Case kCases[] = {
      {"wider than 4096", 4097, 4, QImage::Format_RGB32},
      {"taller than 4096", 4, 4097, QImage::Format_ARGB32},
      {"a palette bitmap", 16, 16, QImage::Format_Indexed8},
      {"a one-bit bitmap", 16, 16, QImage::Format_Mono},
      {"an empty bitmap", 0, 0, QImage::Format_RGB32},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VideoMixer mixer(2);
    // A good overlay goes in first, so that the refusal can be seen to leave it in place. The log
    // capture starts after it and holds only what the refused call writes.
    ASSERT_EQ(S_OK, mixer.SetOverlay(BoxOverlay(), 0x00FF00FF, 1.0f));
    mox::logger::testing::LogCapture log;
    std::unique_ptr<QImage> bitmap(c.width ? new QImage(c.width, c.height, c.format)
                                           : new QImage());
    EXPECT_EQ(E_INVALIDARG, mixer.SetOverlay(std::move(bitmap), 0, 1.0f));
    EXPECT_TRUE(log.Has("Refusing an overlay bitmap")) << log.All();
    EXPECT_TRUE(mixer.has_overlay()) << "the overlay shown stays";
  }
  // Exactly 4096 on both sides is still accepted, which fixes the limit as inclusive.
  VideoMixer mixer(1);
  EXPECT_EQ(S_OK,
            mixer.SetOverlay(std::unique_ptr<QImage>(new QImage(4096, 4096, QImage::Format_RGB32)),
                             0, 1.0f));
}

TEST_F(VideoMixerTest, RefusesPicturesOfSizesNotTaken) {
  struct Case {
    const char* name;
    int stream, width, height;
  };
  const Case kCases[] = {
      {"an odd width", 0, 321, 240},
      {"no width", 0, 0, 240},
      {"one line", 0, 320, 1},
      {"wider than 4096", 0, 4098, 2},
      {"a stream it has not", 1, 320, 240},
  };
  // Large enough for the widest and the tallest case together, so no size in the table describes
  // more bytes than the buffer has. The width 4098 is even, which leaves the limit as the reason
  // to refuse it.
  std::vector<uint8_t> frame(4098 * 240 * 2, 0x80);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VideoMixer mixer(1);
    EXPECT_FALSE(mixer.PushYuy2(c.stream, frame.data(), c.width, c.height));
    EXPECT_EQ(0u, mixer.pictures(0));
  }
}

TEST_F(VideoMixerTest, PushPinDrawsOnlyWholePicturesOfItsSize) {
  auto mixer = std::make_shared<VideoMixer>(1);
  VideoPushPin pin(mixer);
  // Holds 614400 bytes, more than any case delivers, so the byte count passed is what decides and
  // the data behind it is always there.
  const std::vector<uint8_t> frame = SolidYuy2(640, 480, 120, 170, 100);
  struct Case {
    const char* name;
    size_t bytes;
    bool drawn;
  };
  // YUY2 takes two bytes a pixel, so a whole picture is 153600 bytes; this is the size the pin
  // takes until SetFrameSize changes it.
  const size_t whole = 320 * 240 * 2;
  const Case kCases[] = {
      {"a whole 320 x 240 picture", whole, true},    {"one byte short", whole - 1, false},
      {"one byte over", whole + 1, false},           {"nothing", 0, false},
      {"a 640 x 480 picture", 640 * 480 * 2, false}, {"a whole picture again", whole, true},
  };
  EXPECT_FALSE(pin.Deliver(frame.data(), whole)) << "not delivering before the graph runs";
  pin.SetDelivering(true);
  mox::logger::testing::LogCapture log;
  uint64_t drawn = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.drawn, pin.Deliver(frame.data(), c.bytes));
    if (c.drawn) ++drawn;
    EXPECT_EQ(drawn, mixer->pictures(0));
  }
  // The four refused cases of the table. The delivery tried before SetDelivering is not counted as
  // a drop.
  EXPECT_EQ(4u, pin.dropped());
  // The four drops come in one run: the first, at 153600 - 1 bytes, is logged at level 2 with the
  // sizes, and the other three at level 1.
  EXPECT_EQ(1, log.Count("Dropping a pushed picture of 153599 bytes; the pin takes 320x240", 2));
  EXPECT_EQ(3, log.Count("Dropping a pushed picture", 1)) << "the rest of a run verbose";

  EXPECT_EQ(E_INVALIDARG, pin.SetFrameSize(4100, 480));
  EXPECT_EQ(E_INVALIDARG, pin.SetFrameSize(639, 480));
  ASSERT_EQ(S_OK, pin.SetFrameSize(640, 480));
  // After the change the old size is refused and the new one drawn, with no second call to
  // SetDelivering.
  EXPECT_FALSE(pin.Deliver(frame.data(), whole));
  EXPECT_TRUE(pin.Deliver(frame.data(), frame.size()));
  EXPECT_EQ(QSize(640, 480), mixer->picture(0).size());
}

// The rate counts the gaps between pictures, not the pictures: 2998 of them over 100 seconds make
// 2997 gaps, 29.97 a second, reported as 2997. A single picture has no gap and gives 0.
TEST_F(VideoMixerTest, FrameRateIsTheAverageSinceTheReset) {
  struct Case {
    const char* name;
    int pictures;
    int64_t span_us;  // From the first picture to the last.
    int rate;         // Frames a second x 100.
  };
  const Case kCases[] = {
      {"29.97 a second", 2998, 100000000, 2997},
      {"30 a second", 301, 10000000, 3000},
      {"one picture", 1, 0, 0},
      {"two pictures a second apart", 2, 1000000, 100},
  };
  const std::vector<uint8_t> frame = SolidYuy2(16, 16, 16, 128, 128);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VideoMixer mixer(1);
    int64_t now = 5000000;
    // The clock reads now by reference, so moving the variable moves the mixer's time. The reset
    // follows so that the average starts on this clock.
    mixer.SetFrameRateClock([&now] { return now; });
    mixer.ResetFrameRate();
    for (int i = 0; i < c.pictures; ++i) {
      // Spreads the pictures evenly, with the last landing exactly on the span; one picture alone
      // would divide by zero. The product reaches about 3 x 10^11, so span_us has to be 64 bits
      // wide.
      now = 5000000 + (c.pictures > 1 ? c.span_us * i / (c.pictures - 1) : 0);
      mixer.PushYuy2(0, frame.data(), 16, 16);
    }
    EXPECT_EQ(c.rate, mixer.AvgFrameRate());
    mixer.ResetFrameRate();
    EXPECT_EQ(0, mixer.AvgFrameRate());
  }
}

// Pictures pushed on another thread while the UI thread composes: every
// composition shows one whole picture, never half of one and half of the
// next.
TEST_F(VideoMixerTest, ThePainterOnlySeesWholePictures) {
  VideoMixer mixer(1);
  const std::vector<uint8_t> dark = SolidYuy2(640, 480, 40, 128, 128);
  const std::vector<uint8_t> light = SolidYuy2(640, 480, 200, 128, 128);
  // Pushed before the thread starts, so even the first composition has a picture to show.
  ASSERT_TRUE(mixer.PushYuy2(0, dark.data(), 640, 480));
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    for (int i = 0; !stop; ++i) mixer.PushYuy2(0, (i % 2 ? dark : light).data(), 640, 480);
  });
  int torn = 0, compositions = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  // Goes on until both the half second is over and 20 compositions are made, so a slow machine
  // still does enough of them.
  while (std::chrono::steady_clock::now() < end || compositions < 20) {
    const QImage out = mixer.Compose(QSize(640, 480));
    // Both pictures are one solid colour and the output has their size, so any pixel that differs
    // from the first means two pictures were mixed. The corners and every seventh row of one
    // column are sampled.
    const QRgb first = out.pixel(0, 0), last = out.pixel(639, 479);
    for (int y = 0; y < 480; y += 7) {
      if (out.pixel(319, y) != first) ++torn;
    }
    if (first != last) ++torn;
    ++compositions;
  }
  stop = true;
  pusher.join();
  EXPECT_EQ(0, torn) << "over " << compositions << " compositions";
  // One picture came from the test itself, so more than two shows that the other thread really was
  // pushing.
  EXPECT_GT(mixer.pictures(0), 2u);
}

TEST_F(VideoMixerTest, AWidgetGoneDetachesFromTheMixer) {
  auto mixer = std::make_shared<VideoMixer>(1);
  std::atomic<bool> stop{false};
  const std::vector<uint8_t> frame = SolidYuy2(320, 240, 90, 128, 128);
  std::thread pusher([&] {
    while (!stop) mixer->PushYuy2(0, frame.data(), 320, 240);
  });
  CompositorWindow slot(mixer);
  // Even rounds let the window destroy the widget while pictures still arrive; odd rounds detach
  // first. The slot has to be ready for a new Attach after either.
  for (int i = 0; i < 20; ++i) {
    QWidget window;
    window.resize(160, 120);
    slot.Attach(&window, QRect(0, 0, 160, 120));
    window.show();
    QApplication::processEvents();
    // Otherwise the window takes the widget along as it goes.
    if (i % 2) slot.Detach();
  }
  EXPECT_EQ(nullptr, slot.widget());
  stop = true;
  pusher.join();
  // Runs whatever is still queued after the last widget has gone, so that a late repaint would
  // show up inside this test.
  QApplication::processEvents();
}

// A UI thread that is busy while pictures come finds one repaint request
// waiting, not one per picture.
TEST_F(VideoMixerTest, RepaintRequestsDoNotPileUp) {
  auto mixer = std::make_shared<VideoMixer>(1);
  QWidget window;
  window.resize(64, 48);
  CompositorWindow slot(mixer);
  VideoCompositorWidget* widget = slot.Attach(&window, QRect(0, 0, 64, 48));
  const std::vector<uint8_t> frame = SolidYuy2(16, 16, 90, 128, 128);
  std::thread pusher([&] {
    for (int i = 0; i < 500; ++i) mixer->PushYuy2(0, frame.data(), 16, 16);
  });
  pusher.join();
  EXPECT_EQ(500u, mixer->pictures(0));
  // No events are processed during the 500 pushes, so the first request is still waiting and the
  // others add none. The counter is a running total, which is why it reads 2 after events have run
  // and one more picture has come.
  EXPECT_EQ(1u, widget->repaint_requests());
  QApplication::processEvents();
  mixer->PushYuy2(0, frame.data(), 16, 16);
  EXPECT_EQ(2u, widget->repaint_requests()) << "a new request once the last was taken";
}

TEST_F(VideoMixerTest, AWindowHandleNamesItsWidgetOrNone) {
  QWidget window;
  window.resize(64, 48);
  // Asking for winId makes Qt create the native window, so there is a real handle to look up
  // although the window is not shown.
  const WId handle = window.winId();
  EXPECT_EQ(&window, VideoWindowFromHandle(handle));
  EXPECT_EQ(nullptr, VideoWindowFromHandle(0));
  EXPECT_EQ(nullptr, VideoWindowFromHandle(handle + 0x5A5A5A));
}

TEST_F(VideoMixerTest, TheWindowsAreTouchedOnTheUiThreadOnly) {
  EXPECT_TRUE(CheckUiThread("here"));
  mox::logger::testing::LogCapture log;
  // Starts as true, so the false checked below can only come from the call on the other thread;
  // the join makes it safe to read.
  bool off = true;
  std::thread([&] { off = CheckUiThread("CompositorWindow::Attach"); }).join();
  EXPECT_FALSE(off);
  EXPECT_TRUE(log.HasLine("ASSERTION FAILED!: (CheckUiThread()) in CompositorWindow::Attach"))
      << log.All();
}

}  // namespace
