/*
 * Runs a video subsystem against a generated camera, real H264 coding and a real window, and
 * checks it through return codes, processor states, log lines and pixels read back from mixers,
 * saved files and screenshots. The full-duplex tests that need a graph install a camera opener,
 * call Initialize and then pass a window; the half-duplex ones create a source or sink and run it.
 * Work done on other threads is awaited with WaitFor or a condition variable before its result is
 * checked. A channel local to a test dies before TearDown, so a test that attaches one detaches
 * it, replaces the device or resets the subsystem first.
 */
#include "mediacore/windowsvideosubsystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/tests/h264testing.h"
#include "mediacore/tests/videowindowtesting.h"
#include "mediacore/videopreview.h"
#include "mediacore/win32engines.h"

namespace {

using mox::logger::testing::LogCapture;
using video_testing::IsBar;
using video_testing::Near;
using video_testing::SolidYuy2;
using video_testing::WaitFor;

// Only the size varies between callers. The bitrate is the same 192000 that the tests pass to
// their encode calls.
mox::Codec VideoCodec(int width, int height) {
  mox::Codec codec;
  codec.id = 96;
  codec.name = "H264";
  codec.clockrate = 90000;
  codec.bitrate = 192000;
  codec.set_width(width);
  codec.set_height(height);
  return codec;
}

// Members are destroyed in reverse order, so window_ outlives subsystem_ even if TearDown is not
// reached.
class WindowsVideoSubsystemTest : public ::testing::Test {
 protected:
  // A QWidget needs an existing QApplication, and window_ is built with the fixture object, so
  // SetUp would be too late to create the application.
  static void SetUpTestSuite() { video_testing::EnsureApplication(); }
  // The 640 x 480 size matters: the screenshot test picks its pixel positions by it. The null
  // engine means that no channel listener can be reached from this subsystem; the turn-taking test
  // builds its own for that reason.
  void SetUp() override {
    window_.resize(640, 480);
    window_.show();
    subsystem_.reset(new CWindowsVideoSubsystem(nullptr, 0, VideoCodec(320, 240), mox::Codec()));
  }
  // The subsystem goes first, while the window whose handle its graph may hold still exists.
  void TearDown() override { subsystem_.reset(); }
  CWindowsVideoSourceAndSink* device() { return subsystem_->GetVideoSourceAndSink(); }
  // winId() is an integer; passing it through uintptr_t gives it pointer width before it becomes
  // the opaque handle.
  void* handle() { return reinterpret_cast<void*>(static_cast<uintptr_t>(window_.winId())); }

  QWidget window_;
  std::unique_ptr<CWindowsVideoSubsystem> subsystem_;
};

TEST_F(WindowsVideoSubsystemTest, TheChannelMakesTheProcessorOnceAndTakesItAway) {
  CMoxVideoChannel channel(nullptr);
  CWindowsVideoSourceAndSink* d = device();
  EXPECT_EQ(S_OK, d->StartSending()) << "before any channel: nothing to start";
  EXPECT_EQ(nullptr, d->GetOutgoingProcessor());
  EXPECT_FALSE(d->SetMTU(1000));
  EXPECT_EQ(S_OK, d->DetachChannel()) << "without a channel it only clears";
  EXPECT_EQ(nullptr, d->GetAttachedChannel());

  ASSERT_EQ(S_OK, d->AttachChannel(&channel));
  COutgoingVideoSampleProcessor* first = d->GetOutgoingProcessor();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(&channel, d->GetAttachedChannel());
  ASSERT_EQ(S_OK, d->AttachChannel(&channel));
  EXPECT_EQ(first, d->GetOutgoingProcessor()) << "a second attach makes no second processor";
  EXPECT_EQ(d, first->GetDevice());

  EXPECT_EQ(S_OK, d->StartSending());
  // GetState reads 2 while sending and 0 once stopped; the source and sink tests below rely on the
  // same two values.
  EXPECT_EQ(2, first->GetState());
  // A request for 500 succeeds but reads back as 700, so the return value does not tell a caller
  // that a small MTU was raised.
  EXPECT_TRUE(d->SetMTU(500));
  unsigned mtu = 0;
  ASSERT_TRUE(d->GetMTU(&mtu));
  EXPECT_EQ(700u, mtu);
  EXPECT_EQ(S_OK, d->StopSending());
  EXPECT_EQ(0, first->GetState());

  // Capturing starts only now, so the matching line must come from the detach and not from an
  // earlier step.
  LogCapture log;
  EXPECT_EQ(S_OK, d->DetachChannel());
  EXPECT_EQ(nullptr, d->GetOutgoingProcessor());
  EXPECT_EQ(nullptr, d->GetAttachedChannel());
  EXPECT_TRUE(log.Has("OUTGOINGVIDEOSAMPLEPROCESSOR thread[", 1)) << "its thread has ended";
}

// One table of calls runs twice, before and after Initialize, so that the same arguments must fail
// without a graph and succeed with one.
TEST_F(WindowsVideoSubsystemTest, WindowOperationsSucceedWhenTheyTookEffect) {
  CWindowsVideoSourceAndSink* d = device();
  struct Case {
    const char* name;
    // The lambdas capture the device pointer and the bitmap by reference, so kCases may not
    // outlive the locals of this test.
    std::function<HRESULT()> call;
  };
  // As large as the window, so that the bitmap's last pixel is at (639, 479), the point read back
  // below.
  QImage bitmap(640, 480, QImage::Format_RGB32);
  bitmap.fill(Qt::green);
  const Case kCases[] = {
      {"SetVideoWindow", [&] { return d->SetVideoWindow(handle()); }},
      {"SetLocalWindowPosition", [&] { return d->SetLocalWindowPosition(0.5f, 0.5f, 0.25f, 0.25f); }},
      {"SetRemoteWindowPosition", [&] { return d->SetRemoteWindowPosition(0.0f, 0.25f, 1.0f, 0.5f); }},
      {"SetRemoteWindowBitmapOverlay",
       [&] { return d->SetRemoteWindowBitmapOverlay(&bitmap, nullptr, 0, 0, 0x00FF00FF, 0, 1.0f); }},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(E_FAIL, c.call()) << c.name << " without a graph";
  }
  // The opener has to be in place before Initialize, which then gets a generated 30 fps camera
  // instead of needing hardware.
  d->set_device_opener([](const std::string& name) { return CreateTestPatternCamera(name, 30); });
  ASSERT_EQ(S_OK, d->Initialize(kTestPatternCamera, VideoCodec(320, 240)));
  for (const Case& c : kCases) {
    EXPECT_EQ(S_OK, c.call()) << c.name << " with a graph";
  }
  VideoMixer* mixer = d->proxy()->mixer();
  // The rectangles read back as x, y, width and height in the order of the arguments. For a 640 x
  // 480 window the remote one means full width and rows 120 to 359.
  EXPECT_EQ(QRectF(0.5, 0.5, 0.25, 0.25), mixer->output_rect(VideoMixer::kLocalStream));
  EXPECT_EQ(QRectF(0.0, 0.25, 1.0, 0.5), mixer->output_rect(VideoMixer::kRemoteStream));
  EXPECT_TRUE(mixer->has_overlay());
  EXPECT_EQ(GraphState::kRunning, d->proxy()->state()) << "a window runs the graph";
  // With the rectangles taken as fractions of 640 x 480, the local picture covers x 320 to 479 and
  // y 240 to 359, and the remote one ends at row 359. Pixel (600, 400) is outside both, which
  // makes it a place where a drawn overlay would show.
  const QRgb shown = mixer->Compose(QSize(640, 480)).pixel(600, 400);
  EXPECT_EQ(E_FAIL, d->SetLocalWindowBitmapOverlay(&bitmap, nullptr, 0, 0, 0, 0, 1.0f))
      << "the local picture has no overlay of its own";
  // The failing call still had an effect: the far corner is green, so the bitmap was stored over
  // its full size. E_FAIL must not be read as "nothing changed" here.
  EXPECT_EQ(qRgb(0, 255, 0), mixer->local_overlay().pixel(639, 479)) << "the scene's local overlay";
  EXPECT_EQ(shown, mixer->Compose(QSize(640, 480)).pixel(600, 400)) << "filled, not drawn";
  EXPECT_EQ(E_FAIL, d->SetLocalWindowBitmapOverlay(nullptr, nullptr, 0, 0, 0, 0, 1.0f));
  // Zero is a fully transparent pixel; opaque black would be 0xFF000000.
  EXPECT_EQ(0u, mixer->local_overlay().pixel(639, 479)) << "null clears it";
  EXPECT_EQ(S_OK, d->SetRemoteWindowBitmapOverlay(nullptr, nullptr, 0, 0, 0, 0, 1.0f));
  EXPECT_FALSE(mixer->has_overlay()) << "a null bitmap clears";

  EXPECT_EQ(S_OK, d->SetVideoWindow(nullptr));
  EXPECT_EQ(GraphState::kStopped, d->proxy()->state()) << "no window stops the graph";
}

// The local picture has moving bars and the remote one a flat colour, so a grab that saved the
// wrong stream would be noticed.
TEST_F(WindowsVideoSubsystemTest, GrabsSaveTheLocalAndTheRemotePicture) {
  CWindowsVideoSourceAndSink* d = device();
  d->set_device_opener([](const std::string& name) { return CreateTestPatternCamera(name, 30); });
  ASSERT_EQ(S_OK, d->Initialize(kTestPatternCamera, VideoCodec(320, 240)));
  ASSERT_EQ(S_OK, d->SetVideoWindow(handle()));
  QTemporaryDir dir;
  const std::string local = QDir(dir.path()).filePath("local.bmp").toStdString();
  const std::string remote = QDir(dir.path()).filePath("remote.bmp").toStdString();
  EXPECT_EQ(E_FAIL, d->GrabRemoteVideoImage(remote, "")) << "no picture of the far end yet";

  // One flat colour lets a single sample stand for the whole remote picture in the comparisons
  // below.
  const std::vector<uint8_t> blue = SolidYuy2(320, 240, 120, 170, 100);
  VideoMixer* mixer = d->proxy()->mixer();
  // The condition delivers the remote picture again on each poll, so the wait does not hang on one
  // delivery getting through. The local stream must reach three pictures.
  ASSERT_TRUE(WaitFor([&] {
    d->proxy()->push_pin()->Deliver(blue.data(), blue.size());
    return mixer->pictures(VideoMixer::kLocalStream) > 2 &&
           mixer->pictures(VideoMixer::kRemoteStream) > 0;
  }));
  // Taken from the mixer instead of being computed from the YUV values, so the comparison tests
  // the grab and not the colour conversion.
  const QColor remoteColour = mixer->picture(VideoMixer::kRemoteStream).pixelColor(10, 10);
  ASSERT_EQ(S_OK, d->GrabLocalVideoImage(local, ""));
  ASSERT_EQ(S_OK, d->GrabRemoteVideoImage(remote, ""));
  const QImage localShot(QString::fromStdString(local));
  const QImage remoteShot(QString::fromStdString(remote));
  ASSERT_EQ(QSize(320, 240), localShot.size());
  ASSERT_EQ(QSize(320, 240), remoteShot.size());
  // Copies for a person to look at. The folder is made first because QImage::save does not create
  // it, and the originals vanish with the temporary directory.
  QDir().mkpath("screenshots");
  localShot.save("screenshots/grab-local.png");
  remoteShot.save("screenshots/grab-remote.png");
  int bars = 0;
  // Samples x = 5, 45, up to 285. They are 40 pixels apart, the width of one bar at 320, so they
  // fall in eight different bars however far the pattern has moved. Row 150 is well below the code
  // band, which takes the top 240 / 30 = 8 rows.
  for (int x = 5; x < 320; x += 40) bars += IsBar(localShot.pixelColor(x, 150)) ? 1 : 0;
  EXPECT_EQ(8, bars) << "the camera's bars";
  // The point in row 5 lies where the camera draws its code band, so a local picture saved by
  // mistake would differ there too.
  for (QPoint p : {QPoint(5, 150), QPoint(300, 200), QPoint(160, 5)}) {
    EXPECT_TRUE(Near(remoteShot.pixelColor(p), remoteColour)) << "the far end's picture";
  }
  EXPECT_FALSE(Near(localShot.pixelColor(5, 150), remoteColour));
  // A file that cannot be written has to be reported as a failure to the caller.
  EXPECT_EQ(E_FAIL, d->GrabLocalVideoImage("/nonexistent/folder/local.bmp", ""));
}

TEST_F(WindowsVideoSubsystemTest, StopVideoSinkStartsTheDecoderOver) {
  int width = 0, height = 0;
  // Before any picture arrives the decoder reports 640 x 480, although the subsystem was built
  // with a 320 x 240 codec.
  ASSERT_TRUE(subsystem_->GetDecoderSize(&width, &height));
  EXPECT_EQ(640, width);
  // The first picture of the far end sets the decoder's size.
  h264Ctl sender(nullptr, VideoCodec(320, 240), mox::Codec());
  const std::vector<uint8_t> picture = h264testing::Yuy2Picture(320, 240, 0);
  H264PacketList packets;
  bool key = false;
  // A separate codec plays the far end. It cuts one coded picture into packets, and Reassemble
  // joins them into the single buffer that DecodeFrame takes.
  ASSERT_EQ(0, sender.h264_EncodeFrames(1400, &packets, picture.data(), picture.size(), false,
                                        192000, &key));
  const std::vector<uint8_t> coded = h264testing::Reassemble(packets);
  std::vector<uint8_t> out(320 * 240 * 3 / 2);
  // The first picture answers kH264SizeChanged instead of 0, and the new size is already in force,
  // so callers must not treat this code as a lost stream.
  EXPECT_EQ(kH264SizeChanged,
            subsystem_->DecodeFrame(out.data(), coded.data(), coded.size(), out.size(), &key));
  ASSERT_TRUE(subsystem_->GetDecoderSize(&width, &height));
  EXPECT_EQ(320, width);
  EXPECT_EQ(S_OK, subsystem_->StopVideoSink()) << "0 with a codec, though there is no sink";
  ASSERT_TRUE(subsystem_->GetDecoderSize(&width, &height));
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
}

TEST_F(WindowsVideoSubsystemTest, HalfDuplexDevicesAreMadeAndReplaced) {
  // Before a device exists its absence shows in three ways: a special code from the run calls, a
  // null network subsystem and E_FAIL from the repaint.
  EXPECT_EQ(kNoVideoGraph, subsystem_->SourceRun());
  EXPECT_EQ(kNoVideoGraph, subsystem_->SinkRun());
  EXPECT_EQ(nullptr, subsystem_->GetSourceNetworkSubsystem());
  EXPECT_EQ(E_FAIL, subsystem_->RepaintLocalVideo());

  ASSERT_EQ(S_OK, subsystem_->CreateVideoSource(0, kTestPatternCamera));
  CWindowsVideoSource* source = subsystem_->GetVideoSource();
  ASSERT_NE(nullptr, source);
  ASSERT_EQ(S_OK, source->SetPreviewWindow(&window_));
  EXPECT_EQ(S_OK, subsystem_->SourceRun());
  EXPECT_EQ(S_OK, subsystem_->RepaintLocalVideo());
  // More than two frames shown proves that the graph keeps running after the first picture.
  ASSERT_TRUE(WaitFor([&] { return source->graph()->preview()->frames_shown() > 2; }));

  // The source's processor takes the camera's copies while it streams.
  CMoxVideoChannel channel(nullptr);
  INetworkSubsystem* network = subsystem_->GetSourceNetworkSubsystem();
  // The source itself is the network subsystem, so attaching through this interface acts on the
  // same object that is queried below.
  ASSERT_EQ(source, network);
  EXPECT_EQ(S_OK, network->AttachChannel(&channel));
  ASSERT_NE(nullptr, source->GetOutgoingProcessor());
  EXPECT_EQ(S_OK, network->StartStreaming());
  EXPECT_EQ(2, source->GetOutgoingProcessor()->GetState());

  // A second source replaces the first once it has stopped.
  ASSERT_EQ(S_OK, subsystem_->CreateVideoSource(0, kTestPatternCamera));
  EXPECT_NE(nullptr, subsystem_->GetVideoSource());
  // The channel attached to the first source is not carried over; the new source starts without a
  // processor.
  EXPECT_EQ(nullptr, subsystem_->GetVideoSource()->GetOutgoingProcessor());

  ASSERT_EQ(S_OK, subsystem_->CreateVideoSink(0, "far end"));
  CWindowsVideoSink* sink = subsystem_->GetVideoSink();
  ASSERT_NE(nullptr, sink);
  EXPECT_EQ(subsystem_.get(), sink->GetSubsystem());
  EXPECT_EQ(S_OK, subsystem_->SinkRun());
  EXPECT_EQ(S_OK, subsystem_->StopVideoSink());
  // Stopping ends the sink's graph but keeps the sink, whose pointer is still used here.
  EXPECT_EQ(GraphState::kStopped, sink->graph()->state());
}

// The sink's channel brings its incoming processor, whose queues feed the
// render graph's push source: a decoded picture queued there reaches the
// sink's window, and detaching lets the push source go of them first.
TEST_F(WindowsVideoSubsystemTest, TheSinksProcessorFeedsItsRenderGraph) {
  ASSERT_EQ(S_OK, subsystem_->CreateVideoSink(0, "far end"));
  CWindowsVideoSink* sink = subsystem_->GetVideoSink();
  ASSERT_NE(nullptr, sink);
  CDirectShowRender* graph = sink->graph();
  ASSERT_EQ(S_OK, graph->SetVideoWindow(&window_, false));
  ASSERT_EQ(S_OK, subsystem_->SinkRun());
  INetworkSubsystem* network = subsystem_->GetSinkNetworkSubsystem();
  ASSERT_EQ(sink, network);
  CMoxVideoChannel channel(nullptr);
  ASSERT_EQ(S_OK, network->AttachChannel(&channel));
  CIncomingVideoSampleProcessor* incoming = sink->GetIncomingProcessor();
  ASSERT_NE(nullptr, incoming);
  EXPECT_EQ(incoming, sink->GetIncomingVideoProcessor());
  EXPECT_TRUE(graph->feed()->pin()->has_queues());
  // Both StartStreaming and StopStreaming answer E_FAIL on a sink, yet the processor's state goes
  // to 2 and later back to 0. The state, not the result, shows whether the call worked.
  EXPECT_EQ(E_FAIL, network->StartStreaming());
  EXPECT_EQ(2, incoming->GetState());
  // A queued element is filled with a byte count and bytes only, so the push source has to learn
  // the picture's width and height separately, before the first picture is queued.
  ASSERT_EQ(S_OK, sink->SetFrameSize(320, 240));
  EXPECT_EQ(320, graph->feed()->pin()->source_width());

  // A decoded 320 x 240 picture as the processor's thread queues it: a
  // bright left half.
  QueueElement* e = nullptr;
  // Elements circulate: one is taken from the free pool, filled, and pushed to the filled queue.
  // After the push it belongs to the reading side and this test leaves it alone.
  ASSERT_TRUE(SampleQueuePop(incoming->FreePool(), &e, true) && e);
  // The 76800 luma bytes come first and are overwritten below; the 38400 chroma bytes stay at 128,
  // which is neutral, so the picture is grey and can be judged by qGray.
  std::vector<uint8_t> picture(320 * 240 * 3 / 2, 128);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) picture[y * 320 + x] = x < 160 ? 220 : 30;
  ASSERT_EQ(0, QueueElementFill(e, static_cast<uint32_t>(picture.size()), picture.data()));
  ASSERT_TRUE(SampleQueuePush(incoming->FilledQueue(), e));
  ASSERT_TRUE(WaitFor([&] { return graph->mixer()->pictures(VideoMixer::kRemoteStream) > 0; }));
  const QImage shot = video_testing::Screenshot(&window_, "sink-feed");
  // The edge at source column 160 lands at 320 in a 640 wide window, so x = 100 and x = 540 are
  // far from it. The limits 180 and 60 leave room around lumas 220 and 30 for conversion and
  // scaling.
  EXPECT_GT(qGray(shot.pixel(100, 240)), 180) << "the bright half";
  EXPECT_LT(qGray(shot.pixel(540, 240)), 60) << "the dark half";

  EXPECT_EQ(E_FAIL, network->StopStreaming());
  EXPECT_EQ(0, incoming->GetState());
  EXPECT_EQ(S_OK, network->DetachChannel());
  EXPECT_FALSE(graph->feed()->pin()->has_queues()) << "let go of before the processor went";
  EXPECT_EQ(nullptr, sink->GetIncomingProcessor());
}

// A device torn down while its camera feeds a sending processor: the
// camera stops, then the processor's thread ends, then the graph goes.
TEST_F(WindowsVideoSubsystemTest, ASendingDeviceGoesWithItsSubsystem) {
  // Must outlive the reset below, because the device is still attached to it when it is torn down.
  CMoxVideoChannel channel(nullptr);
  CWindowsVideoSourceAndSink* d = device();
  d->set_device_opener([](const std::string& name) { return CreateTestPatternCamera(name, 30); });
  ASSERT_EQ(S_OK, d->Initialize(kTestPatternCamera, VideoCodec(320, 240)));
  ASSERT_EQ(S_OK, d->SetVideoWindow(handle()));
  ASSERT_EQ(S_OK, d->AttachChannel(&channel));
  ASSERT_EQ(S_OK, d->StartSending());
  ASSERT_NE(nullptr, d->GetOutgoingProcessor());
  // Waiting for more than five frames makes sure that the teardown meets a running stream. The
  // camera pointer is tested first, as it may still be null.
  ASSERT_TRUE(WaitFor([&] {
    return d->proxy()->camera() && d->proxy()->camera()->frames_delivered() > 5;
  }));
  LogCapture log;
  subsystem_.reset();
  EXPECT_TRUE(log.Has("OUTGOINGVIDEOSAMPLEPROCESSOR thread[", 1));
  EXPECT_FALSE(log.Has("timed out!"));
}

// Encoding and decoding on one subsystem from two threads take turns: an
// encode started while a decode holds the codec finishes only after it.
TEST_F(WindowsVideoSubsystemTest, EncodingAndDecodingTakeTurnsOnTheCodec) {
  // The decode of the far end's first picture tells the channel's listener
  // of its size, inside the decoder's call.
  class HoldingListener : public mox::VideoChannelNotifications {
   public:
    void RenderingIFrame(int) override {}
    void CapturedIFrame() override {}
    void CaptureFPS(int) override {}
    void RenderFPS(int, int) override {}
    void GenerateFastUpdateRequest() override {}
    // Runs on the decoding thread inside DecodeFrame. It reports that it is inside, then waits
    // with the lock released, so the main thread can set the encoded flag. If encoding and
    // decoding exclude each other the flag cannot come in time, and the wait runs its full 500 ms.
    void CodecChanged(int) override {
      std::unique_lock<std::mutex> hold(lock);
      inside = true;
      changed.notify_all();
      // Half a second for the encode on the other thread to get through.
      encoded_meanwhile = changed.wait_for(hold, std::chrono::milliseconds(500), [this] {
        return encoded;
      });
    }
    std::mutex lock;  // Guards the flags.
    std::condition_variable changed;
    // The callback sets inside, the main thread sets encoded, and encoded_meanwhile keeps the
    // verdict that is read after the join.
    bool inside = false, encoded = false, encoded_meanwhile = false;
  };
  // The size change reaches the listener through an engine's channel, so this test needs its own
  // engine and subsystem in place of the fixture's, which has no engine.
  CMoxVideoEngine engine(nullptr);
  std::unique_ptr<mox::MediaChannel> channel(engine.CreateChannel());
  HoldingListener listener;
  static_cast<CMoxVideoChannel*>(channel.get())->RegisterForVideoChannelNotifications(&listener);
  CWindowsVideoSubsystem subsystem(&engine, 0, VideoCodec(320, 240), mox::Codec());

  h264Ctl sender(nullptr, VideoCodec(320, 240), mox::Codec());
  const std::vector<uint8_t> picture = h264testing::Yuy2Picture(320, 240, 0);
  H264PacketList sent;
  bool key = false;
  ASSERT_EQ(0, sender.h264_EncodeFrames(1400, &sent, picture.data(), picture.size(), false, 192000,
                                        &key));
  const std::vector<uint8_t> coded = h264testing::Reassemble(sent);
  std::vector<uint8_t> out(320 * 240 * 3 / 2);
  int decoded = 0;
  // Writes decoded, out and key, which the main thread must leave alone until the join.
  std::thread decoder([&] {
    decoded = subsystem.DecodeFrame(out.data(), coded.data(), coded.size(), out.size(), &key);
  });
  {
    std::unique_lock<std::mutex> hold(listener.lock);
    // The encode may start only once the decode is inside its callback; started earlier, it could
    // finish first and the test would prove nothing.
    ASSERT_TRUE(listener.changed.wait_for(hold, std::chrono::seconds(10),
                                          [&] { return listener.inside; }));
  }
  H264PacketList packets;
  bool encodedKey = false;
  // Expected to block here until the callback's wait runs out and DecodeFrame returns.
  const int encoded = subsystem.EncodeFrame(&packets, picture.data(), picture.size(), 1400, false,
                                            192000, &encodedKey);
  {
    std::lock_guard<std::mutex> hold(listener.lock);
    // Reached within the callback's half second only if the encode did not have to wait.
    listener.encoded = true;
    listener.changed.notify_all();
  }
  decoder.join();
  EXPECT_EQ(0, encoded);
  EXPECT_FALSE(packets.empty());
  EXPECT_EQ(kH264SizeChanged, decoded);
  EXPECT_FALSE(listener.encoded_meanwhile) << "the encode waited for the decode";
  // The listener was declared after the channel and is destroyed before it, so the channel must
  // forget it first.
  static_cast<CMoxVideoChannel*>(channel.get())->UnregisterFromVideoChannelNotifications();
}

// Both threads at once, many times: each call's result is whole (run under
// ThreadSanitizer by scripts/tsan.sh).
TEST_F(WindowsVideoSubsystemTest, EncodeAndDecodeFromTwoThreads) {
  h264Ctl sender(nullptr, VideoCodec(320, 240), mox::Codec());
  std::vector<std::vector<uint8_t>> coded;
  // Coded in advance by one sender and kept in order, since a later H264 picture may be predicted
  // from earlier ones.
  for (int t = 0; t < 20; ++t) {
    const std::vector<uint8_t> picture = h264testing::Yuy2Picture(320, 240, t);
    H264PacketList packets;
    bool key = false;
    ASSERT_EQ(0, sender.h264_EncodeFrames(1400, &packets, picture.data(), picture.size(), false,
                                          192000, &key));
    coded.push_back(h264testing::Reassemble(packets));
  }
  // Worker threads only count failures; the expectations run on the main thread after both joins.
  std::atomic<int> encodeFailures{0}, decodeFailures{0};
  std::thread encoder([&] {
    for (int t = 0; t < 20; ++t) {
      // Pictures 40 to 59, while the decoder works on 0 to 19, so the two directions carry
      // different content.
      const std::vector<uint8_t> picture = h264testing::Yuy2Picture(320, 240, 40 + t);
      H264PacketList packets;
      bool key = false;
      if (subsystem_->EncodeFrame(&packets, picture.data(), picture.size(), 1000, t == 0, 192000,
                                  &key) != 0 ||
          packets.empty()) {
        ++encodeFailures;
      }
    }
  });
  std::thread decoder([&] {
    std::vector<uint8_t> out(320 * 240 * 3 / 2);
    for (size_t i = 0; i < coded.size(); ++i) {
      bool key = false;
      const int r = subsystem_->DecodeFrame(out.data(), coded[i].data(), coded[i].size(), out.size(),
                                            &key);
      // Only the first picture may report the change from 640 x 480 to 320 x 240; the same code on
      // a later one counts as a failure.
      if (r != 0 && !(i == 0 && r == kH264SizeChanged)) ++decodeFailures;
    }
  });
  encoder.join();
  decoder.join();
  EXPECT_EQ(0, encodeFailures.load());
  EXPECT_EQ(0, decodeFailures.load());
}

}  // namespace
