/*
 * Checks how the remote video picture is made and shown, from bare scene and mixer objects up to a
 * running full-duplex graph on a real widget. The scene and mixer tests call the code directly and
 * read pixels of the result. The graph tests attach frame queues, put I420 pictures in them and
 * poll the mixer's picture count, because pictures arrive in their own time. Each set of queues is
 * a local of its test body, so a body detaches them before it ends while the graph lives on.
 */
#include "mediacore/vmr9presenter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mediacore/directshowfullduplex.h"
#include "mediacore/tests/feedtesting.h"
#include "mediacore/tests/videowindowtesting.h"
#include "mediacore/videomixer.h"
#include "mediacore/windowsvideosubsystem.h"

namespace {

using feed_testing::FrameQueues;
using feed_testing::I420;
using feed_testing::QueuePusher;
using feed_testing::SolidI420;
using video_testing::Near;
using video_testing::SolidYuy2;
using video_testing::WaitFor;

// Qt widgets need an application object, so one is ensured once per suite, before the first test;
// FeedGraphTest inherits this.
class PresenterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { video_testing::EnsureApplication(); }
};

// A 640 x 480 ARGB overlay, opaque white with a clear hole.
QImage OverlayWithHole(const QRect& hole) {
  QImage overlay(kOverlayWidth, kOverlayHeight, QImage::Format_ARGB32);
  overlay.fill(0xFFFFFFFFu);
  QPainter p(&overlay);
  // Source mode replaces the pixels, alpha included; under the default mode a transparent fill
  // would leave the white as it was.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(hole, Qt::transparent);
  return overlay;
}

// The hole covers x 200 to 299 and y 150 to 229, so (250, 190) lies inside it and (190, 190) ten
// pixels to its left.
TEST_F(PresenterTest, TheOverlayBlendsByItsDiffuseAlphaAndLeavesItsHoleAlone) {
  VideoMixer mixer(1);
  const std::vector<uint8_t> grey = SolidYuy2(640, 480, 110, 128, 128);
  ASSERT_TRUE(mixer.PushYuy2(VideoMixer::kRemoteStream, grey.data(), 640, 480));
  // The video's colour is read from a composition without an overlay, so the comparisons below
  // don't depend on how YUY2 converts to RGB.
  const QColor video = mixer.Compose(QSize(640, 480)).pixelColor(10, 10);
  const QRect hole(200, 150, 100, 80);
  const QImage overlay = OverlayWithHole(hole);
  ASSERT_EQ(S_OK, mixer.SetRemoteWindowOverlayBits(&overlay));
  const QImage shot = mixer.Compose(QSize(640, 480));
  QDir().mkpath("screenshots");
  shot.save("screenshots/scene-overlay-hole.png");
  EXPECT_EQ(video, shot.pixelColor(250, 190)) << "the hole leaves the video untouched";
  // The overlay itself is opaque white here, so the constant diffuse alpha alone decides how much
  // of the video shows through.
  const QColor blended = video_testing::Mix(Qt::white, video, kOverlayDiffuseAlpha / 255.0);
  for (QPoint p : {QPoint(10, 10), QPoint(630, 470), QPoint(190, 190)})
    EXPECT_TRUE(Near(shot.pixelColor(p), blended, 3))
        << p.x() << "," << p.y() << ": " << shot.pixelColor(p).name().toStdString() << " not "
        << blended.name().toStdString();

  ASSERT_EQ(S_OK, mixer.SetRemoteWindowOverlayBits(nullptr));
  EXPECT_EQ(video, mixer.Compose(QSize(640, 480)).pixelColor(10, 10)) << "null clears it";
}

// Overlay images of other sizes and pitches are copied row by row at their
// own pitch, as much as both hold; the rest stays clear.
TEST_F(PresenterTest, OverlayBitsTakeTheSmallerImageAtItsOwnPitch) {
  struct Case {
    const char* name;
    // Pitch is the bytes from one row to the next. The padded case has 2624 where the pixels take
    // 2560, so a copy that assumed tight rows would slip 16 pixels further with each row.
    int width, height, pitch;
  };
  const Case kCases[] = {
      {"quarter picture", 320, 240, 320 * 4},
      {"padded rows", 640, 480, 640 * 4 + 64},
      {"larger than the texture", 800, 600, 800 * 4},
      {"one row", 640, 1, 640 * 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(static_cast<size_t>(c.pitch) * c.height, 0);
    // This QImage draws on the vector's memory without owning it, so the vector is declared first
    // and outlives it.
    QImage image(bytes.data(), c.width, c.height, c.pitch, QImage::Format_ARGB32);
    image.fill(0xFF00FF00u);
    CVMR9SceneGenerator scene;
    ASSERT_EQ(S_OK, scene.InitScene());
    ASSERT_EQ(S_OK, scene.SetRemoteOverlayBits(&image));
    const QImage& t = scene.remote_overlay();
    // The last pixel both images hold: (319, 239) for the quarter picture, (639, 479) for the 800
    // x 600 one.
    const int w = std::min(c.width, 640), h = std::min(c.height, 480);
    EXPECT_EQ(0xFF00FF00u, t.pixel(w - 1, h - 1)) << "the image's last pixel";
    // Only an image narrower or shorter than the texture leaves a clear part; otherwise the probe
    // would fall outside the 640 x 480 texture.
    if (w < 640) {
      EXPECT_EQ(0u, t.pixel(w, 0));
    }
    if (h < 480) {
      EXPECT_EQ(0u, t.pixel(0, h));
    }
    EXPECT_EQ(0xFF00FF00u, t.pixel(0, h - 1)) << "rows at the image's pitch";
  }
  // Before InitScene even a null overlay, which the mixer takes as a request to clear, is refused.
  CVMR9SceneGenerator uninitialised;
  EXPECT_EQ(E_FAIL, uninitialised.SetRemoteOverlayBits(nullptr));
}

TEST_F(PresenterTest, TheSceneClearsThenDrawsTheVideoQuad) {
  CVMR9SceneGenerator scene;
  ASSERT_EQ(S_OK, scene.InitScene());
  QImage target(640, 480, QImage::Format_ARGB32);
  // Red is neither the clear colour nor the video's, so a skipped clear would show at (10, 10).
  target.fill(Qt::red);
  QPainter painter(&target);
  EXPECT_EQ(E_POINTER, scene.DrawScene(&painter, target.rect(), QImage(), QRectF(0, 0, 1, 1)));
  QImage video(320, 240, QImage::Format_RGB32);
  video.fill(qRgb(10, 200, 30));
  // The last rectangle is in fractions of the target: halves of 640 x 480 put the video at x 320
  // to 639 and y 240 to 479, so (600, 400) is inside it and (10, 10) is not.
  ASSERT_EQ(S_OK, scene.DrawScene(&painter, target.rect(), video, QRectF(0.5, 0.5, 0.5, 0.5)));
  painter.end();
  EXPECT_EQ(kSceneClearColor, target.pixel(10, 10)) << "cleared to 0x7F000000";
  EXPECT_EQ(qRgb(10, 200, 30), target.pixel(600, 400)) << "the video quad";
}

// The full-duplex graph's widget shows what the feed pulls from the frame
// queue: 320 x 240 pictures whose brightness counts the frame, doubled.
class FeedGraphTest : public PresenterTest {
 protected:
  // A failed ASSERT here keeps gtest from running the test body, so the bodies use graph_ and
  // window_ without checking them.
  void SetUp() override {
    window_.reset(new QWidget);
    window_->resize(640, 480);
    window_->show();
    graph_.reset(new CDirectShowFullDuplexProxy(nullptr, PreferredCaptureFormats()));
    ASSERT_EQ(S_OK, graph_->Initialize(""));
    ASSERT_EQ(S_OK, graph_->SetVideoWindow("", window_.get(), false));
    ASSERT_EQ(S_OK, graph_->Run());
    ASSERT_EQ(S_OK, graph_->SetFrameSize(320, 240));
  }
  // The graph was given a bare pointer to the window, so it goes first.
  void TearDown() override {
    graph_.reset();
    window_.reset();
  }
  // Frame n: a bright left half whose level steps with n, a dark right.
  static std::vector<uint8_t> Frame(uint64_t n) {
    // Levels run 60, 80 and so on to 200, and frame 8 starts again at 60. Even the lowest stays
    // well above the dark half's 20.
    const uint8_t level = static_cast<uint8_t>(60 + (n % 8) * 20);
    return I420(320, 240, [level](int x, int) { return x < 160 ? level : 20; });
  }
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<CDirectShowFullDuplexProxy> graph_;
};

TEST_F(FeedGraphTest, QueuedPicturesReachTheWidgetDoubled) {
  CVMR9CustomAllocator* presenter = graph_->presenter();
  ASSERT_NE(nullptr, presenter);
  EXPECT_FALSE(presenter->presenting()) << "nothing pulls before queues come";
  FrameQueues q;
  graph_->AttachIncomingQueues(&q.pair);
  EXPECT_TRUE(presenter->presenting());
  // Declared after the queues, so it is destroyed before them.
  QueuePusher pusher(&q, &FeedGraphTest::Frame);
  VideoMixer* mixer = graph_->mixer();
  ASSERT_TRUE(WaitFor([&] { return mixer->pictures(VideoMixer::kRemoteStream) > 10; }));
  const QImage picture = mixer->picture(VideoMixer::kRemoteStream);
  EXPECT_EQ(QSize(640, 480), picture.size()) << "the connection's size";
  // Doubling moves the edge from x 160 to 320: x 300 shows source column 150, still bright, and x
  // 340 shows column 170, dark.
  EXPECT_GT(qGray(picture.pixel(300, 240)), qGray(picture.pixel(340, 240)) + 20)
      << "the bright half ends at the doubled middle";
  // Both points are in the dark half; the one near the edge may not be darker than the far one by
  // 5 or more.
  EXPECT_GT(qGray(picture.pixel(340, 240)), qGray(picture.pixel(600, 240)) - 5);
  // The shown levels step as frames come.
  std::set<int> levels;
  ASSERT_TRUE(WaitFor([&] {
    // Dividing by ten puts small differences in grey into one bucket. Polling can miss frames, so
    // four different buckets are enough and their order doesn't matter.
    levels.insert(qGray(mixer->picture(VideoMixer::kRemoteStream).pixel(100, 100)) / 10);
    return levels.size() >= 4;
  }));
  const QImage shot = video_testing::Screenshot(window_.get(), "feed-qvga-doubled");
  EXPECT_LT(qGray(shot.pixel(600, 240)), 60) << "the dark half on screen";
  EXPECT_LE(presenter->presentations(), mixer->pictures(VideoMixer::kRemoteStream))
      << "one presentation per picture drawn";
  // The graph lives until TearDown but the queues end with this body, so they are detached while
  // they still exist.
  graph_->AttachIncomingQueues(nullptr);
}

// A dry queue leaves the last picture on screen without converting and
// painting it once more per pull: the UI thread stays free for the next.
TEST_F(FeedGraphTest, ADryQueueKeepsThePictureWithoutPresentingItAgain) {
  CVMR9CustomAllocator* presenter = graph_->presenter();
  ASSERT_NE(nullptr, presenter);
  FrameQueues q;
  graph_->AttachIncomingQueues(&q.pair);
  ASSERT_TRUE(q.Queue(SolidI420(320, 240, 200)));
  VideoMixer* mixer = graph_->mixer();
  ASSERT_TRUE(WaitFor([&] { return mixer->pictures(VideoMixer::kRemoteStream) > 0; }));
  const uint64_t drawn = mixer->pictures(VideoMixer::kRemoteStream);
  // Both counts are taken once the only queued picture has been drawn; from here on neither may
  // move.
  const uint64_t presented = presenter->presentations();
  const uint64_t pulls = presenter->pulls();
  // Waiting for more pulls shows that the feed is still asking; without it, unchanged counts could
  // just mean that nothing had run yet.
  ASSERT_TRUE(WaitFor([&] { return presenter->pulls() > pulls + 5; }));
  EXPECT_EQ(drawn, mixer->pictures(VideoMixer::kRemoteStream)) << "no picture drawn again";
  EXPECT_EQ(presented, presenter->presentations());
  const QImage shot = video_testing::Screenshot(window_.get(), "feed-dry-queue");
  EXPECT_GT(qGray(shot.pixel(320, 240)), 180) << "the last picture stays on screen";
  graph_->AttachIncomingQueues(nullptr);
}

// A picture queued with the feed's ready event raised is pulled by the
// event's notifier, not by the presenter's next tick after a dry pull.
TEST_F(FeedGraphTest, AQueuedPictureIsPulledOnTheFeedsReadyEvent) {
  CVMR9CustomAllocator* presenter = graph_->presenter();
  ASSERT_NE(nullptr, presenter);
  FrameQueues q;
  // The event goes into the pair before the pair is attached, so the presenter finds it together
  // with the queues.
  q.pair.ready = std::make_shared<FeedReadyEvent>();
  ASSERT_GE(q.pair.ready->fd(), 0);
  graph_->AttachIncomingQueues(&q.pair);
  // Dry pulls: the presenter now watches the event.
  const uint64_t pulls = presenter->pulls();
  ASSERT_TRUE(WaitFor([&] { return presenter->pulls() > pulls + 2; }));
  // Dry pulls don't count as wakeups, so the count below starts from zero and can be compared with
  // n directly.
  EXPECT_EQ(0u, presenter->wakeups()) << "nothing was raised";
  VideoMixer* mixer = graph_->mixer();
  // Each picture is queued before its event is raised, so the pull that the event starts has
  // something to find. Waiting for the picture before the next turn keeps the raises apart, one
  // wakeup for each. The levels are 140, 180 and 220, which fit in a byte.
  for (uint64_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(q.Queue(SolidI420(320, 240, static_cast<uint8_t>(100 + 40 * n))));
    q.pair.ready->Raise();
    ASSERT_TRUE(WaitFor([&] { return mixer->pictures(VideoMixer::kRemoteStream) >= n; }));
    EXPECT_EQ(n, presenter->wakeups()) << "the picture's pull began on its event";
  }
  graph_->AttachIncomingQueues(nullptr);
}

TEST_F(FeedGraphTest, GrabRemoteVideoImageWritesTheShownPicture) {
  FrameQueues q;
  graph_->AttachIncomingQueues(&q.pair);
  ASSERT_TRUE(q.Queue(I420(320, 240, [](int x, int y) { return x < 160 && y < 120 ? 230 : 30; })));
  VideoMixer* mixer = graph_->mixer();
  ASSERT_TRUE(WaitFor([&] { return mixer->pictures(VideoMixer::kRemoteStream) > 0; }));
  QTemporaryDir dir;
  const std::string path = QDir(dir.path()).filePath("remote.bmp").toStdString();
  ASSERT_EQ(S_OK, graph_->SaveImage(path, ""));
  const QImage bmp(QString::fromStdString(path), "BMP");
  // The saved file has the size of the incoming picture, not the doubled 640 x 480 that the widget
  // shows.
  ASSERT_EQ(QSize(320, 240), bmp.size()) << "the far end's picture size";
  QDir().mkpath("screenshots");
  bmp.save("screenshots/feed-grab.png");
  // Only the top left quarter is bright, so these three points would also catch an image saved
  // upside down or mirrored; BMP files commonly store their bottom row first.
  EXPECT_GT(qGray(bmp.pixel(40, 40)), 200) << "the bright quarter";
  EXPECT_LT(qGray(bmp.pixel(280, 200)), 50);
  EXPECT_LT(qGray(bmp.pixel(200, 40)), 50);
  graph_->AttachIncomingQueues(nullptr);
}

// The device lets go of the queues before the window goes: the widget is
// deleted while frames keep coming, and nothing paints into it (ASan).
TEST_F(PresenterTest, DetachedFeedOutlivesItsDeletedWindow) {
  CWindowsVideoSubsystem subsystem(nullptr, 0, mox::Codec(), mox::Codec());
  CWindowsVideoSourceAndSink* device = subsystem.GetVideoSourceAndSink();
  ASSERT_EQ(S_OK, device->Initialize("", mox::Codec()));
  // A plain pointer, because the test deletes the window itself while the device and graph are
  // still alive.
  QWidget* window = new QWidget;
  window->resize(640, 480);
  window->show();
  // The device takes the window as a native handle, not as a QWidget; winId() creates the native
  // window if there is none yet.
  void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(window->winId()));
  ASSERT_EQ(S_OK, device->SetVideoWindow(handle));
  CDirectShowFullDuplexProxy* graph = device->proxy();
  ASSERT_EQ(S_OK, graph->SetFrameSize(320, 240));
  FrameQueues q;
  graph->AttachIncomingQueues(&q.pair);
  QueuePusher pusher(&q, [](uint64_t n) { return SolidI420(320, 240, 40 + n % 100); });
  ASSERT_TRUE(WaitFor([&] { return graph->mixer()->pictures(VideoMixer::kRemoteStream) > 3; }));

  EXPECT_EQ(S_OK, device->SetVideoWindow(nullptr));
  EXPECT_FALSE(graph->feed()->pin()->has_queues()) << "detached first";
  delete window;
  // The count is taken after the window is gone. Ten more ticks of the pusher then show that
  // frames were still being offered while the count stood still.
  const uint64_t drawn = graph->mixer()->pictures(VideoMixer::kRemoteStream);
  const uint64_t ticks = pusher.ticks();
  ASSERT_TRUE(WaitFor([&] { return pusher.ticks() > ticks + 10; }));
  EXPECT_EQ(drawn, graph->mixer()->pictures(VideoMixer::kRemoteStream)) << "nothing drawn after";
}

}  // namespace
