/*
 * Tests the one-way render graph, which takes pictures pushed into its pin or pulled from incoming
 * queues and draws them in a widget inside a given window. Setting a window is what builds the
 * graph; until then calls fail with an error code. Pictures are accepted only while the graph
 * runs, and pausing, stopping, resizing or changing the window is checked by whether the next one
 * gets through. Colours expected on the screen are read from the mixer's stored picture, so they
 * include its conversion from YUV.
 */
#include "mediacore/directshowrender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/tests/feedtesting.h"
#include "mediacore/tests/videowindowtesting.h"

namespace {

using video_testing::Near;
using video_testing::Pusher;
using video_testing::Screenshot;
using video_testing::SolidYuy2;
using video_testing::WaitFor;

class Sink : public VideoRenderConsumer {
 public:
  VideoSampleSource* GetIncomingVideoProcessor() override { return processor_; }
  // Points at the member below unless a test sets it to null to play a consumer that has no video
  // processor.
  VideoSampleSource* processor_ = &source_;
  VideoSampleSource source_;
};

class DirectShowRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { video_testing::EnsureApplication(); }
  void SetUp() override {
    window_.resize(320, 240);
    window_.show();
  }
  // Pushes one picture and waits until the mixer has it.
  static bool PushOne(CDirectShowRender* render, const std::vector<uint8_t>& frame) {
    // The counter is read again as soon as Deliver() returns, so the picture must have reached the
    // mixer within that call, and exactly once. False means that the pin refused it or that the
    // count did not rise by one.
    const uint64_t before = render->mixer()->pictures(0);
    if (!render->push_pin()->Deliver(frame.data(), frame.size())) return false;
    return render->mixer()->pictures(0) == before + 1;
  }

  Sink sink_;
  QWidget window_;
  const std::vector<uint8_t> blue_ = SolidYuy2(320, 240, 41, 240, 110);
};

TEST_F(DirectShowRenderTest, AWindowIsNeeded) {
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  EXPECT_EQ(E_FAIL, render.SetVideoWindow(nullptr, false));
  EXPECT_FALSE(render.graph_built());
  EXPECT_EQ(E_POINTER, render.Run());
  EXPECT_EQ(E_POINTER, render.Stop());
  EXPECT_EQ(E_FAIL, render.SetFrameSize(640, 480));
  // Starts at a value other than 0, so the check below shows that a failing call still writes 0 to
  // the result.
  int rate = 7;
  EXPECT_EQ(E_FAIL, render.GetFrameRate(&rate));
  EXPECT_EQ(0, rate);
  EXPECT_EQ(E_NOTIMPL, render.Reserved());

  // Without a source to connect to no graph can be made, so even a valid window is refused
  // afterwards and nothing half built stays behind.
  sink_.processor_ = nullptr;
  EXPECT_EQ(E_FAIL, render.CreateGraph()) << "no incoming video processor";
  EXPECT_EQ(E_FAIL, render.SetVideoWindow(&window_, false));
  EXPECT_FALSE(render.graph_built());
}

TEST_F(DirectShowRenderTest, RunsDrawsAndStops) {
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, false, 0, 0));
  ASSERT_TRUE(render.graph_built());
  EXPECT_EQ(&sink_.source_, render.push_pin()->sample_source());
  EXPECT_EQ(320, render.push_pin()->width());
  // In units of 100 ns, so 333333 is about 30 pictures a second.
  EXPECT_EQ(333333, render.push_pin()->avg_time_per_frame());
  const QPoint origin = window_.mapToGlobal(QPoint(0, 0));
  // The rectangle is kept in screen coordinates at this point, so the window's global origin is
  // added. Its bottom edge is exclusive: the origin plus the full height of 240.
  EXPECT_EQ(origin.x(), render.rectangle().left);
  EXPECT_EQ(origin.y() + 240, render.rectangle().bottom);
  ASSERT_NE(nullptr, render.window_widget());
  EXPECT_EQ(&window_, render.window_widget()->parentWidget());
  EXPECT_EQ(QSize(320, 240), render.window_widget()->size());

  EXPECT_FALSE(PushOne(&render, blue_)) << "a stopped graph draws nothing";
  ASSERT_EQ(S_OK, render.Run());
  ASSERT_EQ(S_OK, render.Run()) << "a second Run does not reconnect and runs";
  EXPECT_EQ(GraphState::kRunning, render.state());
  ASSERT_TRUE(PushOne(&render, blue_));
  const QColor blue = render.mixer()->picture(0).pixelColor(0, 0);
  ASSERT_TRUE(
      WaitFor([&] { return Near(Screenshot(&window_, nullptr).pixelColor(160, 120), blue); }));
  Screenshot(&window_, "render-running");

  ASSERT_EQ(S_OK, render.Pause());
  EXPECT_FALSE(PushOne(&render, blue_));
  ASSERT_EQ(S_OK, render.Stop());
  EXPECT_EQ(GraphState::kStopped, render.state());
  EXPECT_FALSE(PushOne(&render, blue_));
  EXPECT_EQ(S_OK, render.SetVideoPosition(10, 20, 100, 50));
  EXPECT_EQ(QRect(10, 20, 100, 50), render.window_widget()->geometry());
  // Right and bottom are position plus size, 10 + 100 and 20 + 50. They are exclusive edges,
  // whereas QRect::right() would give 109.
  EXPECT_EQ(110, render.rectangle().right);
  EXPECT_EQ(70, render.rectangle().bottom);
}

// The presenter pulls the incoming queues through the push source's pin
// while the graph runs: pictures reach the window doubled to the
// connection's 640 x 480, pausing stops the pull, and the queues outlive a
// new window.
TEST_F(DirectShowRenderTest, TheFeedsPicturesReachTheWindowWhileItRuns) {
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, false));
  ASSERT_EQ(S_OK, render.SetFrameSize(320, 240));
  // The size set on the graph is passed on to the feed's pin, which needs it to make sense of the
  // queued pictures.
  EXPECT_EQ(320, render.feed()->pin()->source_width()) << "the decoded size for the feed";
  feed_testing::FrameQueues q;
  // Only a pointer to the queues is handed over. They were declared after the graph and go away
  // first, hence the detach at the end of the test.
  render.AttachIncomingQueues(&q.pair);
  ASSERT_NE(nullptr, render.presenter());
  EXPECT_FALSE(render.presenter()->presenting()) << "a stopped graph pulls nothing";
  ASSERT_EQ(S_OK, render.Run());
  EXPECT_TRUE(render.presenter()->presenting());
  // The left half is bright and the right half dark, which would also show up a mirrored picture
  // or one drawn at the wrong scale.
  ASSERT_TRUE(q.Queue(feed_testing::I420(320, 240, [](int x, int) { return x < 160 ? 220 : 30; })));
  ASSERT_TRUE(WaitFor([&] { return render.mixer()->pictures(VideoMixer::kRemoteStream) > 0; }));
  // 320 x 240 comes out as 640 x 480: the mixer holds the enlarged picture, not the decoded one.
  EXPECT_EQ(QSize(640, 480), render.mixer()->picture(VideoMixer::kRemoteStream).size());
  const QImage shot = Screenshot(&window_, "render-feed");
  // The window is 320 wide, so the step in brightness falls at x = 160. Both points lie 100 pixels
  // from it, where scaling cannot blur them.
  EXPECT_GT(qGray(shot.pixel(60, 120)), 180) << "the bright half";
  EXPECT_LT(qGray(shot.pixel(260, 120)), 60) << "the dark half";

  ASSERT_EQ(S_OK, render.Pause());
  EXPECT_FALSE(render.presenter()->presenting());
  QWidget other;
  other.resize(320, 240);
  other.show();
  // The graph is paused while the window changes and the queues are not attached again, so the
  // rebuilt graph has to go on pulling from the old ones.
  ASSERT_EQ(S_OK, render.SetVideoWindow(&other, false));
  ASSERT_EQ(S_OK, render.Run());
  EXPECT_TRUE(render.feed()->pin()->has_queues()) << "the queues stay with the pin";
  ASSERT_TRUE(q.Queue(feed_testing::SolidI420(320, 240, 200)));
  const uint64_t before = render.mixer()->pictures(VideoMixer::kRemoteStream);
  ASSERT_TRUE(
      WaitFor([&] { return render.mixer()->pictures(VideoMixer::kRemoteStream) > before; }));
  EXPECT_EQ(&other, render.window_widget()->parentWidget());
  render.DetachIncomingQueues();
  EXPECT_FALSE(render.feed()->pin()->has_queues());
}

TEST_F(DirectShowRenderTest, ANewWindowRebuildsARunningGraphThatKeepsRunning) {
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, false));
  ASSERT_EQ(S_OK, render.Run());
  Pusher pusher(render.push_pin(), [this] { return blue_; });
  ASSERT_TRUE(WaitFor([&] { return render.mixer()->pictures(0) >= 3; }));

  QWidget second;
  second.resize(200, 150);
  second.show();
  ASSERT_EQ(S_OK, render.SetVideoWindow(&second, false));
  EXPECT_EQ(GraphState::kRunning, render.state());
  ASSERT_NE(nullptr, render.window_widget());
  EXPECT_EQ(&second, render.window_widget()->parentWidget());
  EXPECT_EQ(QSize(200, 150), render.window_widget()->size());
  // Taken after the rebuild, so the three pictures waited for next have gone through the new
  // graph.
  const uint64_t after = render.mixer()->pictures(0);
  ASSERT_TRUE(WaitFor([&] { return render.mixer()->pictures(0) >= after + 3; }));
  const QColor blue = render.mixer()->picture(0).pixelColor(0, 0);
  EXPECT_TRUE(
      WaitFor([&] { return Near(Screenshot(&second, nullptr).pixelColor(100, 75), blue); }));
  Screenshot(&second, "render-new-window");

  // A stopped graph stays as it is on a new window.
  ASSERT_EQ(S_OK, render.Stop());
  // Also brings the widget back to the fixture's window, which outlives the graph, before the
  // second window is destroyed.
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, true));
  EXPECT_EQ(GraphState::kStopped, render.state());
  EXPECT_EQ(&window_, render.window_widget()->parentWidget());
}

TEST_F(DirectShowRenderTest, FrameRateIsTheRenderersQualityDividedBy100) {
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, false));
  ASSERT_EQ(S_OK, render.Run());
  int64_t now = 0;
  // Replaces the real clock, so the rate depends on the numbers below and not on how fast the
  // machine runs the loop.
  render.mixer()->SetFrameRateClock([&now] { return now; });
  // 2998 pictures over 100 s: the quality property says 2997.
  const std::vector<uint8_t> small = SolidYuy2(16, 16, 41, 240, 110);
  // The rate counts pictures whatever their size, so tiny ones keep the 2998 deliveries quick.
  ASSERT_EQ(S_OK, render.SetFrameSize(16, 16));
  for (int i = 0; i < 2998; ++i) {
    // In microseconds: the first picture is at 0 and the last, i = 2997, at 100000000. That makes
    // 2997 intervals in 100 s, or 29.97 a second, which the property gives in hundredths as 2997.
    now = 100000000LL * i / 2997;
    ASSERT_TRUE(render.push_pin()->Deliver(small.data(), small.size()));
  }
  EXPECT_EQ(2997, render.mixer()->AvgFrameRate());
  int rate = 0;
  ASSERT_EQ(S_OK, render.GetFrameRate(&rate));
  // 2997 / 100 in whole numbers is 29: the fraction is cut off, not rounded up to 30.
  EXPECT_EQ(29, rate);
}

TEST_F(DirectShowRenderTest, MeasuresAPushOf30ASecond) {
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, false));
  ASSERT_EQ(S_OK, render.Run());
  {
    // The inner block ends the pusher before the rate is read, so no picture arrives during the
    // query.
    Pusher pusher(render.push_pin(), [this] { return blue_; });
    ASSERT_TRUE(WaitFor([&] { return pusher.pushed() >= 46; }));
  }
  int rate = 0;
  ASSERT_EQ(S_OK, render.GetFrameRate(&rate));
  EXPECT_GE(rate, 29);
  EXPECT_LE(rate, 30);
}

TEST_F(DirectShowRenderTest, ANewFrameSizeDrawsTheNextPictureAtIt) {
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  window_.resize(640, 480);
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, false));
  ASSERT_EQ(S_OK, render.Run());
  ASSERT_TRUE(PushOne(&render, blue_));
  EXPECT_EQ(QSize(320, 240), render.mixer()->picture(0).size());
  ASSERT_EQ(S_OK, render.SetFrameSize(640, 480));
  // A refused size changes nothing: the 640 x 480 set just before still applies to the pictures
  // that follow.
  EXPECT_EQ(E_INVALIDARG, render.SetFrameSize(8192, 480));
  ASSERT_EQ(S_OK, render.SetFrameInterval(666666, 0));
  EXPECT_EQ(666666, render.push_pin()->avg_time_per_frame());
  // The old buffer holds 320 x 240 x 2 = 153600 bytes where 614400 are now expected.
  EXPECT_FALSE(PushOne(&render, blue_)) << "a picture of the old size is dropped";
  const std::vector<uint8_t> green = SolidYuy2(640, 480, 145, 54, 34);
  ASSERT_TRUE(PushOne(&render, green));
  EXPECT_EQ(QSize(640, 480), render.mixer()->picture(0).size());
  const QColor want = render.mixer()->picture(0).pixelColor(0, 0);
  ASSERT_TRUE(
      WaitFor([&] { return Near(Screenshot(&window_, nullptr).pixelColor(600, 450), want); }));
  Screenshot(&window_, "render-640x480");
}

TEST_F(DirectShowRenderTest, OverlaysAreKeyedAndTheirBitmapsFreedOnce) {
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  // No window: refused, and the bitmap handed over is freed all the same
  // (the leak checker of the sanitised build watches).
  EXPECT_EQ(E_FAIL,
            render.SetBitmapOverlay(nullptr, nullptr, new QImage(32, 32, QImage::Format_RGB32), 0,
                                    0, 0, 0, 1.0f));
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, false));
  ASSERT_EQ(S_OK, render.Run());
  ASSERT_TRUE(PushOne(&render, blue_));
  QImage* bitmap = new QImage(320, 240, QImage::Format_RGB32);
  // The fill is the key colour and vanishes when drawn; only the white square painted next stays
  // visible.
  bitmap->fill(QColor(255, 0, 255));
  QPainter(bitmap).fillRect(0, 0, 100, 100, Qt::white);
  ASSERT_EQ(S_OK, render.SetBitmapOverlay(nullptr, nullptr, bitmap, 0, 0, 0x00FF00FF, 0, 1.0f));
  const QColor blue = render.mixer()->picture(0).pixelColor(0, 0);
  ASSERT_TRUE(WaitFor([&] {
    const QImage shot = Screenshot(&window_, nullptr);
    // Both points are checked in the same screenshot: the square has to cover the picture and the
    // keyed part has to let it through.
    return Near(shot.pixelColor(50, 50), Qt::white) && Near(shot.pixelColor(200, 150), blue);
  }));
  Screenshot(&window_, "render-overlay");
  // Too wide a bitmap is refused with another code than a missing window. The caller gives the
  // bitmap away here too and keeps no pointer to delete.
  EXPECT_EQ(E_INVALIDARG,
            render.SetBitmapOverlay(nullptr, nullptr, new QImage(5000, 8, QImage::Format_RGB32), 0,
                                    0, 0, 0, 1.0f));
  // A null bitmap is the way to remove the overlay, and the picture beneath has to come back with
  // no new one pushed.
  ASSERT_EQ(S_OK, render.SetBitmapOverlay(nullptr, nullptr, nullptr, 0, 0, 0, 0, 1.0f));
  EXPECT_FALSE(render.mixer()->has_overlay());
  EXPECT_TRUE(
      WaitFor([&] { return Near(Screenshot(&window_, nullptr).pixelColor(50, 50), blue); }));
}

TEST_F(DirectShowRenderTest, SavesTheCurrentPicture) {
  QTemporaryDir dir;
  CDirectShowRender render(0, 0, 0, 0, &sink_);
  const std::string path = dir.filePath("snap.bmp").toStdString();
  EXPECT_EQ(E_FAIL, render.SaveImage(path, "")) << "no window yet";
  ASSERT_EQ(S_OK, render.SetVideoWindow(&window_, false));
  ASSERT_EQ(S_OK, render.Run());
  ASSERT_TRUE(PushOne(&render, blue_));
  ASSERT_EQ(S_OK, render.SaveImage(path, "unused"));
  QFile file(QString::fromStdString(path));
  // The two BMP headers take 14 and 40 bytes, and 320 x 240 pixels of four bytes make 307200.
  EXPECT_EQ(14 + 40 + 307200, file.size());
  const QImage read(QString::fromStdString(path));
  // An exact match is possible because BMP is lossless here and no picture arrives between saving
  // and composing. The conversion gives both images the same pixel format.
  EXPECT_EQ(render.mixer()->Compose(QSize(320, 240)), read.convertToFormat(QImage::Format_RGB32));

  mox::logger::testing::LogCapture log;
  const std::string nowhere = dir.filePath("no/such/folder/snap.bmp").toStdString();
  EXPECT_EQ(E_FAIL, render.SaveImage(nowhere, "")) << "a path that cannot be written is reported";
  EXPECT_TRUE(log.Has("Cannot write the snapshot \"" + nowhere + "\"", 4)) << log.All();
}

}  // namespace
