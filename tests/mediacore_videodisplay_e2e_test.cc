// The video display end to end: two video engines in one process, made by
// the exported factory. Engine A's test-pattern camera is encoded and sent
// over a real UDP socket; engine B's network thread (here the test's
// reader) hands each datagram to B's channel, whose jitter buffer and
// incoming processor queue the decoded pictures for B's window. The frame
// number the camera burns into each frame is read back from screenshots of
// B's window, and the scene's overlay is checked on screen over the video.
#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>

#include <functional>
#include <set>
#include <string>

#include "mediacore/incomingvideoprocessor.h"
#include "mediacore/tests/enginepair.h"
#include "mediacore/tests/videowindowtesting.h"

namespace {

using video_testing::WaitFor;

using engine_pair::Engine;
using engine_pair::UdpEndpoint;
using engine_pair::UdpTransport;

using video_testing::Screenshot;

// Distinct frame numbers to read off the screen: three seconds of A's
// frames at the outgoing processor's 15 a second, if every one is seen.
constexpr size_t kNumbersToRead = 45;

// The camera's frame number read from the luma of a screenshot (the left
// half of its code band; B's inset covers the right end); 0 when none is
// readable, as for a black frame.
uint32_t ReadNumber(const QImage& shot) {
  const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
  uint32_t number = 0;
  return ReadFrameNumber(grey.constBits(), grey.width(), grey.height(), 1, grey.bytesPerLine(),
                         &number)
             ? number
             : 0;
}

TEST(VideoDisplayTest, EngineAsPatternReachesEngineBsWindowOverUdp) {
  video_testing::EnsureApplication();
  QWidget window;
  window.setGeometry(0, 0, 640, 480);
  window.show();

  // A's window beside B's: on a real X server a window over B's would be
  // in B's screenshots.
  QWidget windowA;
  windowA.setGeometry(700, 0, 320, 240);
  windowA.show();
  Engine a("pattern-A");
  Engine b("pattern-B");
  ASSERT_TRUE(a.ok && b.ok);
  // Both ways, as in a call: B's requests for a key frame reach A.
  UdpEndpoint toA, toB;
  ASSERT_TRUE(toA.ok() && toB.ok());
  toA.Deliver(a.channel.get());
  toB.Deliver(b.channel.get());
  UdpTransport transportA(toB.address()), transportB(toA.address());
  a.channel->SetSendTransport(&transportA);
  b.channel->SetSendTransport(&transportB);
  a.engine->SetVideoWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(windowA.winId())));
  b.engine->SetVideoWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window.winId())));
  b.engine->SetLocalWindowPosition(0.79f, 0.01f, 0.2f, 0.2f);
  b.channel->SetPlayout(true);
  a.channel->SetSend(true);
  // However the test ends: nothing is sent or delivered any more before
  // the transports and the engines go.
  struct Quiet {
    std::function<void()> stop;
    ~Quiet() { stop(); }
  } quiet{[&] {
    a.channel->SetSend(false);
    b.channel->SetPlayout(false);
    toA.Stop();
    toB.Stop();
  }};

  CDirectShowFullDuplexProxy* graph = b.subsystem->GetVideoSourceAndSink()->proxy();
  ASSERT_NE(nullptr, graph);
  VideoMixer* mixer = graph->mixer();
  CIncomingVideoSampleProcessor* incoming =
      b.subsystem->GetVideoSourceAndSink()->GetIncomingProcessor();
  ASSERT_NE(nullptr, incoming);
  // The first picture of A's, then what the screen shows from there on.
  ASSERT_TRUE(WaitFor([&] { return ReadNumber(Screenshot(&window, nullptr)) > 0; }, 60))
      << "datagrams " << toB.received() << ", pictures drawn "
      << mixer->pictures(VideoMixer::kRemoteStream);
  const uint64_t decoded0 = incoming->frames_shown();
  const uint32_t shown0 = graph->feed()->pin()->frame_counter();
  std::set<uint32_t> numbers;
  const bool enough = WaitFor(
      [&] {
        if (const uint32_t n = ReadNumber(Screenshot(&window, nullptr))) numbers.insert(n);
        return numbers.size() >= kNumbersToRead;
      },
      60);
  const uint64_t decoded = incoming->frames_shown() - decoded0;
  const uint32_t shown = graph->feed()->pin()->frame_counter() - shown0;
  const std::string counts = "frame numbers read from the screen " +
                             std::to_string(numbers.size()) + ", pictures decoded " +
                             std::to_string(decoded) + ", shown " + std::to_string(shown);
  RecordProperty("counts", counts);
  ASSERT_TRUE(enough) << counts;
  EXPECT_GE(*numbers.rbegin(), *numbers.begin() + kNumbersToRead - 1) << "the frame number advances";
  // The presenter keeps up with the decoder: the feed shows the newest
  // picture each time, so a slow UI thread loses pictures here (the
  // screenshots of this loop take their share of it too).
  EXPECT_GE(shown * 10, decoded * 6) << counts;
  const QImage picture = mixer->picture(VideoMixer::kRemoteStream);
  EXPECT_EQ(picture.width() * 3, picture.height() * 4) << "4:3";

  const QImage shot = Screenshot(&window, "two-engines");
  ASSERT_EQ(QSize(640, 480), shot.size());
  // B's own camera in its inset at (0.79, 0.01), 0.2 of the window: the
  // test pattern's bars, which the far end's picture does not have there.
  const QImage inset = shot.copy(QRect(506, 5, 128, 96));
  int bars = 0;
  for (int x = 4; x < 128; x += 16) bars += video_testing::IsBar(inset.pixelColor(x, 60)) ? 1 : 0;
  EXPECT_GE(bars, 6) << "B's local picture in its inset";

  // The scene's remote overlay: white with a clear hole, blended at the
  // diffuse alpha 0x8F over the moving video. A screenshot and the picture
  // it was painted from are taken together (no picture came between).
  const QRect hole(200, 150, 120, 90);
  QImage overlay(640, 480, QImage::Format_ARGB32);
  overlay.fill(0xFFFFFFFFu);
  for (int y = hole.top(); y <= hole.bottom(); ++y)
    for (int x = hole.left(); x <= hole.right(); ++x) overlay.setPixel(x, y, 0);
  ASSERT_EQ(S_OK, graph->SetRemoteWindowOverlayBits(&overlay));
  QImage painted, overlaid;
  ASSERT_TRUE(WaitFor(
      [&] {
        const uint64_t before = mixer->pictures(VideoMixer::kRemoteStream);
        painted = mixer->picture(VideoMixer::kRemoteStream);
        graph->window_widget()->repaint();
        overlaid = Screenshot(&window, nullptr);
        return before == mixer->pictures(VideoMixer::kRemoteStream);
      },
      30));
  Screenshot(&window, "two-engines-overlay-hole");
  const double alpha = kOverlayDiffuseAlpha / 255.0;
  for (QPoint p : {QPoint(260, 195), QPoint(205, 155), QPoint(315, 235)})
    EXPECT_TRUE(video_testing::Near(overlaid.pixelColor(p), painted.pixelColor(p), 2))
        << "the hole leaves the video untouched at " << p.x() << "," << p.y();
  for (QPoint p : {QPoint(100, 300), QPoint(400, 400), QPoint(30, 470), QPoint(195, 195)}) {
    const QColor blended = video_testing::Mix(Qt::white, painted.pixelColor(p), alpha);
    EXPECT_TRUE(video_testing::Near(overlaid.pixelColor(p), blended, 3))
        << "blended by 0x8F at " << p.x() << "," << p.y() << ": "
        << overlaid.pixelColor(p).name().toStdString() << " not " << blended.name().toStdString();
  }

}

}  // namespace
