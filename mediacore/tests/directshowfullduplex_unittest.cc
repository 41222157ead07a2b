/*
 * Exercises the two-way video graph, in which pictures pushed into a pin form stream 0 (the far
 * end) and the camera's pictures form stream 1 (the local view). A mixer composes both, with
 * opacity and an overlay, into a widget placed inside the test's window. The tests compare
 * screenshots with colours read from the mixer, and follow picture counters to see that a stream
 * is alive. The camera's copies also pile up in the frame pool's queue, which the tests empty back
 * into the free pool. The pool and the main window belong to the fixture and so outlive the proxy
 * that each test creates.
 */
#include "mediacore/directshowfullduplex.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/tests/framepool.h"
#include "mediacore/directshowcapture.h"
#include "mediacore/samplequeue.h"
#include "mediacore/tests/videowindowtesting.h"
#include "mediacore/win32engines.h"

namespace {

using video_testing::IsBar;
using video_testing::Mix;
using video_testing::Near;
using video_testing::Pusher;
using video_testing::Screenshot;
using video_testing::SolidYuy2;
using video_testing::WaitFor;

// The test-pattern camera, answering EBUSY to its first |*busy| starts as
// a camera opened by another program does.
class BusyCamera : public video_testing::ForwardingCamera {
 public:
  BusyCamera(std::unique_ptr<VideoDeviceIo> camera, std::atomic<int>* busy)
      : ForwardingCamera(std::move(camera)), busy_(busy) {}
  // Each refusal uses up one count. With a count of 1 the first start returns EBUSY and the second
  // reaches the real camera; with 1000 every start in the test is refused.
  int StartStreaming() override {
    if (busy_->load() > 0) {
      --*busy_;
      return EBUSY;
    }
    return ForwardingCamera::StartStreaming();
  }

 private:
  // Not owned. The counter is shared by all cameras the opener creates, so a rebuilt graph goes on
  // counting where the failed one left off, and it must outlive them.
  std::atomic<int>* busy_;
};

// True when |c| is a bar of the pattern at opacity 0.5 over |under|.
bool IsHalfBarOver(QColor c, QColor under) {
  // At opacity 0.5 an off channel gives half the background and a full one gives the mean of 255
  // and the background. Over a background of 200 that is 100 or 227, so 86 to 114 and 213 to 241
  // pass. The two targets lie 127 or 128 apart, so the bands never overlap.
  const int got[3] = {c.red(), c.green(), c.blue()};
  const int base[3] = {under.red(), under.green(), under.blue()};
  for (int i = 0; i < 3; ++i) {
    const bool off = std::abs(got[i] - base[i] / 2) <= 14;
    const bool full = std::abs(got[i] - (255 + base[i]) / 2) <= 14;
    if (!off && !full) return false;
  }
  return true;
}

class DirectShowFullDuplexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { video_testing::EnsureApplication(); }
  void SetUp() override {
    window_.resize(640, 480);
    window_.show();
  }
  // Drains what the colour stage queued for encoding.
  void Drain() {
    // The loop ends when the pop fails or hands out no element. Each element goes back to the free
    // pool, from which new frames can be filled again.
    QueueElement* e = nullptr;
    while (SampleQueuePop(pool_.FrameQueue(), &e, true) && e) SampleQueuePush(pool_.FreePool(), e);
  }
  // Compares with a count the caller took earlier: with a mark of 12 and 3 more wanted, it holds
  // from picture 15 on. The mark itself is left as it is, so the check can be polled.
  static bool Arrived(const VideoMixer* mixer, int stream, uint64_t* mark, uint64_t more) {
    return mixer->pictures(stream) >= *mark + more;
  }

  // Members are destroyed after the test body's locals, so a proxy never outlives the pool or the
  // window it was given.
  OutgoingFramePool pool_{8};
  QWidget window_;
  // The far end: a mid blue 320 x 240 picture.
  const std::vector<uint8_t> remote_ = SolidYuy2(320, 240, 120, 170, 100);
};

TEST_F(DirectShowFullDuplexTest, ShowsBothEndsWithOpacityAndAKeyedOverlay) {
  CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
  ASSERT_EQ(S_OK, proxy.Initialize(kTestPatternCamera));
  ASSERT_TRUE(proxy.has_camera());
  ASSERT_EQ(S_OK, proxy.SetVideoWindow("", &window_, false));
  ASSERT_EQ(S_OK, proxy.Run());
  // Declared after the proxy and therefore destroyed before it, so the pushing ends while the pin
  // still exists.
  Pusher pusher(proxy.push_pin(), [this] { return remote_; });
  VideoMixer* mixer = proxy.mixer();
  ASSERT_TRUE(WaitFor([&] { return mixer->pictures(0) >= 46 && mixer->pictures(1) >= 5; }));
  // The expected colour is taken from the mixer's own copy and not worked out from the YUV values,
  // so rounding in the colour conversion cannot upset the comparisons.
  const QColor remote = mixer->picture(0).pixelColor(0, 0);
  EXPECT_GE(pool_.FrameQueue()->count, 1u) << "the camera's copies go to the encoder";

  // The far end fills the window; the local picture has its top-left quarter.
  ASSERT_TRUE(WaitFor([&] {
    const QImage shot = Screenshot(&window_, nullptr);
    return Near(shot.pixelColor(400, 300), remote) && IsBar(shot.pixelColor(80, 80));
  }));
  QImage shot = Screenshot(&window_, "fullduplex-both");
  // A quarter of 640 x 480 is 160 x 120, so (170, 130) lies just outside the local picture's
  // corner and (150, 110) just inside it.
  for (QPoint p : {QPoint(400, 300), QPoint(630, 10), QPoint(10, 470), QPoint(170, 130)}) {
    EXPECT_TRUE(Near(shot.pixelColor(p), remote)) << p.x() << "," << p.y();
  }
  // All three points lie at least halfway down the 120 rows of the local picture, clear of the
  // code band at its top.
  for (QPoint p : {QPoint(20, 60), QPoint(80, 80), QPoint(150, 110)}) {
    EXPECT_TRUE(IsBar(shot.pixelColor(p))) << p.x() << "," << p.y();
  }
  int rate = 0;
  ASSERT_EQ(S_OK, proxy.GetFrameRate(&rate));
  EXPECT_GE(rate, 29);
  EXPECT_LE(rate, 30);

  // Opacity 0.5: the local picture half over the far end.
  ASSERT_EQ(S_OK, proxy.SetLocalOpacity(0.5f));
  ASSERT_TRUE(WaitFor(
      [&] { return IsHalfBarOver(Screenshot(&window_, nullptr).pixelColor(80, 80), remote); }));
  shot = Screenshot(&window_, "fullduplex-local-half");
  for (QPoint p : {QPoint(20, 60), QPoint(80, 80), QPoint(150, 110)}) {
    EXPECT_TRUE(IsHalfBarOver(shot.pixelColor(p), remote)) << p.x() << "," << p.y();
  }
  EXPECT_TRUE(Near(shot.pixelColor(400, 300), remote));

  // A colour-key overlay over both: a green box across the quarter's edge.
  QImage* bitmap = new QImage(640, 480, QImage::Format_RGB32);
  // Magenta is the key colour passed below. 0x00FF00FF has equal red and blue bytes, so it names
  // the same colour whichever of the two comes first.
  bitmap->fill(QColor(255, 0, 255));
  // The box covers x 100 to 299 and y 80 to 199 and so straddles the local picture's edges at 160
  // and 120. The temporary painter ends with this statement, so the drawing is complete before the
  // bitmap is handed over.
  QPainter(bitmap).fillRect(100, 80, 200, 120, QColor(0, 255, 0));
  // The bitmap passes to the proxy with this call; the test does not delete it.
  ASSERT_EQ(S_OK, proxy.SetBitmapOverlay(nullptr, nullptr, bitmap, 0, 0, 0x00FF00FF, 0, 1.0f));
  ASSERT_TRUE(
      WaitFor([&] { return Near(Screenshot(&window_, nullptr).pixelColor(250, 150), Qt::green); }));
  shot = Screenshot(&window_, "fullduplex-overlay");
  EXPECT_TRUE(Near(shot.pixelColor(120, 100), Qt::green)) << "over the local picture";
  EXPECT_TRUE(Near(shot.pixelColor(250, 150), Qt::green)) << "over the far end";
  EXPECT_TRUE(IsHalfBarOver(shot.pixelColor(50, 50), remote)) << "the key leaves the local picture";
  EXPECT_TRUE(Near(shot.pixelColor(400, 300), remote)) << "the key leaves the far end";

  // The far end half transparent over black.
  ASSERT_EQ(S_OK, proxy.SetRemoteOpacity(0.5f));
  // Half of each channel is left, as black adds nothing. The point lies outside both the local
  // picture and the green box, so no other layer takes part.
  ASSERT_TRUE(WaitFor([&] {
    return Near(Screenshot(&window_, nullptr).pixelColor(400, 300), Mix(remote, Qt::black, 0.5));
  }));
  Screenshot(&window_, "fullduplex-remote-half");
  Drain();
}

TEST_F(DirectShowFullDuplexTest, AMissingCameraStillShowsTheFarEnd) {
  // Capturing starts before Initialize(), whose log lines are part of what is checked.
  mox::logger::testing::LogCapture log;
  CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
  // Losing the camera does not fail the call: the graph is built with the far end alone, and only
  // has_camera() and the log tell of it.
  ASSERT_EQ(S_OK, proxy.Initialize("No Such Camera"));
  EXPECT_FALSE(proxy.has_camera());
  EXPECT_TRUE(log.HasLine("VIDCAP: CreateAndAddCaptureDevice() failed.")) << log.All();
  EXPECT_TRUE(log.HasLine("VIDCAP: CDirectShowFullDuplexProxy::Initialize() SUCCEEDED!"));
  ASSERT_EQ(S_OK, proxy.SetVideoWindow("", &window_, false));
  EXPECT_TRUE(log.HasLine("CreateVMR9RenderWindow succeeded"));
  ASSERT_EQ(S_OK, proxy.Run());
  EXPECT_EQ(GraphState::kRunning, proxy.state());
  ASSERT_TRUE(proxy.push_pin()->Deliver(remote_.data(), remote_.size()));
  // Read straight after Deliver() with no wait, so the picture must already be in the mixer when
  // that call returns.
  const QColor remote = proxy.mixer()->picture(0).pixelColor(0, 0);
  ASSERT_TRUE(WaitFor([&] {
    const QImage shot = Screenshot(&window_, nullptr);
    // (40, 40) is where the local picture would be. Without a camera the far end has to show there
    // too, not an empty corner.
    return Near(shot.pixelColor(400, 300), remote) && Near(shot.pixelColor(40, 40), remote);
  }));
  Screenshot(&window_, "fullduplex-no-camera");
}

TEST_F(DirectShowFullDuplexTest, ACameraInUseFailsTheFirstRunAndIsBuiltOnceMore) {
  struct Case {
    const char* name;
    int busy_starts;      // Starts the camera refuses.
    bool held_elsewhere;  // Another graph has the camera open throughout.
    HRESULT result;
  };
  const Case kCases[] = {
      {"busy at its first start only", 1, false, S_OK},
      {"busy at every start", 1000, false, E_NO_SYSTEM_RESOURCES},
      {"held open by another graph", 0, true, E_NO_SYSTEM_RESOURCES},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared ahead of the proxy, because the cameras it opens keep a pointer to this counter.
    std::atomic<int> busy{c.busy_starts};
    CDirectShowCapture other(nullptr, PreferredCaptureFormats());
    // This graph is built but not run: having the camera open is enough to make the proxy's start
    // fail. The counter is 0 in this case, so the refusal does not come from BusyCamera.
    if (c.held_elsewhere) {
      ASSERT_EQ(S_OK, other.BuildGraph(kTestPatternCamera, false, true, false));
    }
    CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
    // Must be set before Initialize(), which opens the camera. The opener is called again for the
    // rebuild and wraps the new camera around the same counter.
    proxy.set_device_opener([&busy](const std::string& name) {
      return std::unique_ptr<VideoDeviceIo>(
          new BusyCamera(CreateTestPatternCamera(name, 30), &busy));
    });
    ASSERT_EQ(S_OK, proxy.Initialize(kTestPatternCamera));
    ASSERT_EQ(S_OK, proxy.SetVideoWindow("", &window_, false));
    // Created after the first Initialize(), so the one success line counted below belongs to the
    // rebuild inside Run().
    mox::logger::testing::LogCapture log;
    // With one refusal, the first start uses it up and the rebuilt graph starts, giving S_OK. In
    // the other two cases the start after the rebuild is refused as well, and that failure is what
    // the caller gets.
    EXPECT_EQ(c.result, proxy.Run());
    EXPECT_EQ(1, log.Count("CDirectShowFullDuplexProxy Run method failed - camera in use?", 2))
        << "one rebuild only";
    EXPECT_EQ(1, log.Count("VIDCAP: CDirectShowFullDuplexProxy::Initialize() SUCCEEDED!"));
    // SetVideoWindow() is not called again, so the rebuild itself has to remember the window and
    // put its new widget there, even when the second start fails.
    ASSERT_NE(nullptr, proxy.window_widget()) << "the rebuilt graph is in the window";
    EXPECT_EQ(&window_, proxy.window_widget()->parentWidget());
    if (c.result == S_OK) {
      EXPECT_EQ(GraphState::kRunning, proxy.state());
      EXPECT_TRUE(WaitFor([&] { return proxy.mixer()->pictures(1) >= 3; }))
          << "the camera runs after the rebuild";
    } else {
      EXPECT_NE(GraphState::kRunning, proxy.state());
    }
    proxy.Stop(true);
    // The three cases share one pool, so elements left in the queue would be missing from the next
    // case.
    Drain();
  }
}

TEST_F(DirectShowFullDuplexTest, ANewWindowKeepsTheGraphRunning) {
  CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
  // No Initialize() beforehand: given a camera name, this call builds the whole graph.
  ASSERT_EQ(S_OK, proxy.SetVideoWindow(kTestPatternCamera, &window_, false));
  ASSERT_TRUE(proxy.graph_built()) << "a window builds the graph";
  ASSERT_EQ(S_OK, proxy.Run());
  Pusher pusher(proxy.push_pin(), [this] { return remote_; });
  ASSERT_TRUE(
      WaitFor([&] { return proxy.mixer()->pictures(0) >= 3 && proxy.mixer()->pictures(1) >= 3; }));
  QWidget second;
  second.resize(320, 240);
  second.show();
  ASSERT_EQ(S_OK, proxy.SetVideoWindow("", &second, false));
  EXPECT_EQ(GraphState::kRunning, proxy.state());
  EXPECT_EQ(&second, proxy.window_widget()->parentWidget());
  EXPECT_EQ(QSize(320, 240), proxy.window_widget()->size());
  // Both marks are taken after the change of window, so three more pictures on each stream show
  // that neither stalled.
  uint64_t remote = proxy.mixer()->pictures(0), local = proxy.mixer()->pictures(1);
  EXPECT_TRUE(WaitFor([&] {
    return Arrived(proxy.mixer(), 0, &remote, 3) && Arrived(proxy.mixer(), 1, &local, 3);
  }));
  const QColor far = proxy.mixer()->picture(0).pixelColor(0, 0);
  // In a 320 x 240 window the local quarter shrinks to 80 x 60, so (40, 40) is still inside it and
  // (250, 200) shows the far end.
  EXPECT_TRUE(WaitFor([&] {
    const QImage shot = Screenshot(&second, nullptr);
    return Near(shot.pixelColor(250, 200), far) && IsBar(shot.pixelColor(40, 40));
  }));
  Screenshot(&second, "fullduplex-new-window");
  // Unlike the capture graph, which stops and drops its view on a null window, the proxy returns
  // S_OK and stays where it is.
  EXPECT_EQ(S_OK, proxy.SetVideoWindow("", nullptr, false)) << "no window: nothing happens";
  EXPECT_EQ(&second, proxy.window_widget()->parentWidget());
  // The second window was declared last and dies first. Tearing down here removes the proxy's
  // widget while its parent still exists.
  proxy.Stop(true);
  Drain();
}

TEST_F(DirectShowFullDuplexTest, ANewRemoteSizeDrawsTheNextPictureAtIt) {
  CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
  ASSERT_EQ(S_OK, proxy.Initialize(kTestPatternCamera));
  ASSERT_EQ(S_OK, proxy.SetVideoWindow("", &window_, false));
  ASSERT_EQ(S_OK, proxy.Run());
  ASSERT_TRUE(proxy.push_pin()->Deliver(remote_.data(), remote_.size()));
  EXPECT_EQ(QSize(320, 240), proxy.mixer()->picture(0).size());
  // As the codec controller does for a new size: stop without tearing
  // down, set the size, run.
  ASSERT_EQ(S_OK, proxy.Stop(false));
  EXPECT_TRUE(proxy.graph_built());
  ASSERT_EQ(S_OK, proxy.SetFrameSize(640, 480));
  EXPECT_EQ(E_NOTIMPL, proxy.SetFrameInterval(666666, 0));
  ASSERT_EQ(S_OK, proxy.Run());
  // Deliver() is given only a pointer and a byte count. At two bytes per pixel the old picture has
  // 153600 bytes and the new size needs 614400, so the buffer cannot be read as 640 x 480.
  EXPECT_FALSE(proxy.push_pin()->Deliver(remote_.data(), remote_.size()))
      << "the old size is dropped";
  const std::vector<uint8_t> big = SolidYuy2(640, 480, 145, 54, 34);
  ASSERT_TRUE(proxy.push_pin()->Deliver(big.data(), big.size()));
  EXPECT_EQ(QSize(640, 480), proxy.mixer()->picture(0).size());
  const QColor green = proxy.mixer()->picture(0).pixelColor(0, 0);
  ASSERT_TRUE(
      WaitFor([&] { return Near(Screenshot(&window_, nullptr).pixelColor(500, 400), green); }));
  Screenshot(&window_, "fullduplex-640x480");

  // The snapshot: the composed picture at the far end's size.
  ASSERT_EQ(S_OK, proxy.Stop(false));
  QTemporaryDir dir;
  const std::string path = dir.filePath("call.bmp").toStdString();
  ASSERT_EQ(S_OK, proxy.SaveImage(path, ""));
  // A BMP file header of 14 bytes, an info header of 40 and four bytes per pixel: 1228854 bytes in
  // all.
  EXPECT_EQ(14 + 40 + 640 * 480 * 4, QFile(QString::fromStdString(path)).size());
  EXPECT_EQ(proxy.mixer()->Compose(QSize(640, 480)),
            QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32));
  // The folder "none" does not exist, so the file cannot be created and the call has to report it.
  EXPECT_EQ(E_FAIL, proxy.SaveImage(dir.filePath("none/call.bmp").toStdString(), ""));
  Drain();
}

TEST_F(DirectShowFullDuplexTest, StopsWithAndWithoutTearingDown) {
  CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
  // Before a graph exists, running and stopping return E_POINTER while setting a size returns
  // E_FAIL.
  EXPECT_EQ(E_POINTER, proxy.Run());
  EXPECT_EQ(E_POINTER, proxy.Stop(false));
  EXPECT_EQ(E_FAIL, proxy.SetFrameSize(640, 480));
  ASSERT_EQ(S_OK, proxy.SetVideoWindow(kTestPatternCamera, &window_, false));
  ASSERT_EQ(S_OK, proxy.Run());
  ASSERT_TRUE(WaitFor([&] { return proxy.mixer()->pictures(1) >= 2; }));
  ASSERT_EQ(S_OK, proxy.Pause());
  EXPECT_EQ(GraphState::kPaused, proxy.state());
  // A paused graph refuses pictures, and the pusher learns of it from the return value.
  EXPECT_FALSE(proxy.push_pin()->Deliver(remote_.data(), remote_.size()));
  // Stop(false) keeps the graph and its widget, which is why the Run() below works without setting
  // the window again.
  ASSERT_EQ(S_OK, proxy.Stop(false));
  EXPECT_TRUE(proxy.graph_built());
  EXPECT_NE(nullptr, proxy.window_widget());
  ASSERT_EQ(S_OK, proxy.Run());
  EXPECT_TRUE(proxy.push_pin()->Deliver(remote_.data(), remote_.size()));

  mox::logger::testing::LogCapture log;
  ASSERT_EQ(S_OK, proxy.Stop(true));
  EXPECT_FALSE(proxy.graph_built());
  EXPECT_EQ(nullptr, proxy.window_widget());
  EXPECT_FALSE(proxy.has_camera());
  // A count of 0 means that this was the last reference to the push object, so nothing else keeps
  // it alive.
  EXPECT_TRUE(log.HasLine("m_pPushObject->Release() returned: 0")) << log.All();
  // The camera is free again.
  CDirectShowCapture other(nullptr, PreferredCaptureFormats());
  // A build on a camera that is still held would return E_CAMERA_IN_USE, so S_OK shows that the
  // teardown closed the device.
  EXPECT_EQ(S_OK, other.BuildGraph(kTestPatternCamera, false, true, false));
  Drain();
}

TEST_F(DirectShowFullDuplexTest, AppliesTheCaptureFormatsTheCameraOffers) {
  CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
  ASSERT_EQ(S_OK, proxy.SetVideoWindow(kTestPatternCamera, &window_, false));
  ASSERT_EQ(S_OK, proxy.Run());
  struct Case {
    const char* name;
    int width, height;
    HRESULT result;
  };
  const Case kCases[] = {
      {"640 x 480 YUYV, which it offers", 640, 480, S_OK},
      {"123 x 45, which it does not", 124, 45, E_FAIL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::logger::testing::LogCapture log;
    const VideoMediaType type =
        CVideoFormatDescriptor(kCompressionYuy2, kPixelYuyv, c.width, c.height, 16, 0).type();
    EXPECT_EQ(c.result, proxy.MediaTypeChangeRequest(type));
    // The line has to appear exactly when the request is refused; an accepted format must not log
    // it.
    EXPECT_EQ(
        c.result != S_OK,
        log.HasLine("VIDCAP: Camera Capture Filter does NOT support this requested media type"));
    // Holds in both cases: a refused request leaves the format in use untouched.
    EXPECT_EQ(640, proxy.camera()->format().format.bmiHeader.biWidth);
    uint64_t local = proxy.mixer()->pictures(1);
    EXPECT_TRUE(WaitFor([&] { return Arrived(proxy.mixer(), 1, &local, 3); }))
        << "the camera runs on";
  }
  proxy.Stop(true);
  Drain();
}

TEST_F(DirectShowFullDuplexTest, PlacesTheStreams) {
  CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
  EXPECT_EQ(E_FAIL, proxy.SetLocalOutputRect(0, 0, 1, 1));
  ASSERT_EQ(S_OK, proxy.Initialize(""));
  ASSERT_EQ(S_OK, proxy.SetVideoWindow("", &window_, false));
  EXPECT_EQ(QRectF(0, 0, 1, 1), proxy.mixer()->output_rect(0));
  EXPECT_EQ(QRectF(0, 0, 0.25, 0.25), proxy.mixer()->output_rect(1));
  // The far end takes left, top, right and bottom: 0.5 to 1.0 across gives a width of 0.5, and 0.0
  // to 0.5 down a height of 0.5.
  ASSERT_EQ(S_OK, proxy.SetRemoteOutputRect(0.5f, 0.0f, 1.0f, 0.5f));
  EXPECT_EQ(QRectF(0.5, 0, 0.5, 0.5), proxy.mixer()->output_rect(0));
  // Values beyond 1 are taken as window pixels and move the widget itself: 330 - 10 = 320 wide and
  // 260 - 20 = 240 high.
  ASSERT_EQ(S_OK, proxy.SetRemoteOutputRect(10, 20, 330, 260));
  EXPECT_EQ(QRect(10, 20, 320, 240), proxy.window_widget()->geometry())
      << "pixels: where it all goes";
  // The local picture takes left, top, width and height, unlike the far end. Read as corners,
  // these numbers would give a negative width.
  ASSERT_EQ(S_OK, proxy.SetLocalOutputRect(0.75f, 0.75f, 0.25f, 0.25f));
  EXPECT_EQ(QRectF(0.75, 0.75, 0.25, 0.25), proxy.mixer()->output_rect(1));
  EXPECT_EQ(S_OK, proxy.Repaint());
}

// How long a camera picture takes to reach the screen: each grab reads the
// frame code of the local picture back and compares its capture time with
// the tick at the grab. The figures go to the test's output.
TEST_F(DirectShowFullDuplexTest, LocalPreviewLatency) {
  window_.resize(1280, 720);  // The local quarter: 320 x 180, code cells 5 pixels wide.
  CDirectShowFullDuplexProxy proxy(&pool_, PreferredCaptureFormats());
  ASSERT_EQ(S_OK, proxy.SetVideoWindow(kTestPatternCamera, &window_, false));
  ASSERT_EQ(S_OK, proxy.Run());
  std::vector<int> latencies;
  std::set<uint32_t> seen;
  std::vector<uint8_t> luma(320 * 180);
  ASSERT_TRUE(WaitFor(
      [&] {
        // Runs on every poll, since the camera goes on queueing frames for encoding throughout the
        // measurement.
        Drain();
        const QImage shot = Screenshot(&window_, nullptr);
        // Taken after the screenshot, so the time the grab needs counts as part of the latency.
        const uint32_t now = MillisecondTick();
        if (shot.width() < 320 || shot.height() < 180) return false;
        for (int y = 0; y < 180; ++y) {
          for (int x = 0; x < 320; ++x)
            luma[y * 320 + x] = static_cast<uint8_t>(qGray(shot.pixel(x, y)));
        }
        FrameCode code;
        // A frame may stay on the screen over several grabs. Only its first sighting counts; later
        // ones would add ever larger ages for the same picture.
        if (ReadFrameCode(luma.data(), 320, 180, 1, 320, &code) &&
            seen.insert(code.number).second) {
          // The difference is cut to 32 bits, so a tick that wraps does no harm: a capture time of
          // 0xFFFFFFF0 and a grab at 5 give 21 ms.
          latencies.push_back(static_cast<int32_t>(now - code.time_ms));
        }
        return latencies.size() >= 60;
      },
      30));
  Screenshot(&window_, "fullduplex-latency");
  std::sort(latencies.begin(), latencies.end());
  // Each poll adds at most one entry and the wait ends at 60, so the median is the entry at index
  // 30 and the 95th percentile the one at index 57.
  const int median = latencies[latencies.size() / 2];
  const int p95 = latencies[latencies.size() * 95 / 100];
  printf("local preview latency over %zu pictures (%s): median %d ms, 95th percentile %d ms\n",
         latencies.size(), qPrintable(QGuiApplication::platformName()), median, p95);
  RecordProperty("latency_median_ms", median);
  RecordProperty("latency_p95_ms", p95);
  // After sorting, the front is the smallest value. A negative one would mean a frame seen before
  // its capture time.
  EXPECT_GE(latencies.front(), 0);
  proxy.Stop(true);
  Drain();
}

}  // namespace
