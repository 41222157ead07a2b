// Glass-to-glass latency on an X server of the program's own (Xvfb): the
// capture time the test-pattern camera burns into each frame, read back
// from the screen, against the moment the frame is read there.
//
// Ours: engine A's camera, encoded and sent at the outgoing processor's
// 66 ms tick over UDP to engine B, whose jitter buffer, incoming processor,
// render feed and presenter put it in B's window. The reference: the same
// camera's frames encoded by the codec controller at the same tick, sent
// over a bare UDP socket, decoded by libavcodec and painted on arrival in
// a window of the same size. The two run in turn, a block of frames each,
// and the counters are the medians (ours_ns, reference_ns) and the 95th
// percentiles of each side's latencies.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/h264ctl.h"
#include "mediacore/samplequeue.h"
#include "mediacore/tests/enginepair.h"
#include "mediacore/videocapture.h"
#include "tests/support/privatexvfb.h"

namespace {

using engine_pair::Engine;
using engine_pair::UdpEndpoint;
using engine_pair::UdpTransport;

constexpr uint32_t kTickMs = 66;         // The outgoing video processor's tick.
constexpr int kWarmUpFrames = 8;         // Seen before a block counts (key frame, pools).
constexpr int kFramesPerBlock = 45;      // Three seconds at 15 frames a second.
constexpr int kBlockSeconds = 30;        // A block that sees too few frames fails.
constexpr int kPictureHeight = 480;      // Both windows: 640 x 480.
constexpr uint32_t kMaxFrameStep = 300;  // Ten seconds of the camera's frames.
constexpr int32_t kMaxAgeMs = 10000;

// The frame code as the X server shows it at the top of |window|: the
// green bytes of its top rows (the band is the top 1/30 of the picture).
bool ReadScreenCode(QWidget* window, FrameCode* code) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QImage top =
      screen->grabWindow(window->winId(), 0, 0, window->width(), kPictureHeight / 30)
          .toImage()
          .convertToFormat(QImage::Format_RGB32);
  if (top.height() < kPictureHeight / 30) return false;
  return ReadFrameCode(top.constBits() + 1, top.width(), kPictureHeight, 4,
                       static_cast<int>(top.bytesPerLine()), code);
}

// Watches |window| while the UI thread runs, until |frames| new frame codes
// were read after the warm-up; each one's age (now minus the burnt-in
// capture time) goes to |latencies|. False when the block takes too long.
bool Watch(QWidget* window, int frames, std::vector<double>* latencies) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBlockSeconds);
  uint32_t last = 0;
  int seen = 0;
  while (seen < kWarmUpFrames + frames) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents();
    FrameCode code;
    // A frame later than the last one read, captured in the past: a code
    // read across a repaint can be neither.
    if (ReadScreenCode(window, &code) && code.time_ms != 0 && code.number > last &&
        (last == 0 || code.number < last + kMaxFrameStep)) {
      const int32_t age = static_cast<int32_t>(MillisecondTick() - code.time_ms);
      if (age < 0 || age > kMaxAgeMs) continue;
      if (seen++ >= kWarmUpFrames) latencies->push_back(age);
      last = code.number;
    }
    // The screen is sampled about every millisecond on both sides.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[i];
}

// A window that paints the newest picture it was handed, as it comes.
class PictureWindow : public QWidget {
 public:
  void Show(QImage picture) {
    picture_ = std::move(picture);
    repaint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (picture_.isNull()) {
      painter.fillRect(rect(), Qt::black);
    } else {
      painter.drawImage(rect(), picture_);
    }
  }

 private:
  QImage picture_;
};

// The bare path: camera, the controller's encoder at the tick, a UDP
// socket, libavcodec, and the picture painted in |window| on arrival.
class BarePath {
 public:
  explicit BarePath(PictureWindow* window) : window_(window) {
    decoder_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    decoder_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    decoder_->thread_count = 1;
    ok_ = avcodec_open2(decoder_, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr) == 0 &&
          receiver_.ok();
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    receiver_.Deliver([this](const uint8_t* data, size_t n) { Received(data, n); });
  }
  ~BarePath() {
    Stop();
    receiver_.Stop();
    sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&decoder_);
  }

  bool ok() const { return ok_; }

  void Start() {
    running_ = true;
    sender_ = std::thread([this] { Send(); });
  }
  void Stop() {
    running_ = false;
    if (sender_.joinable()) sender_.join();
  }

 private:
  // The camera thread keeps the newest frame; the tick thread encodes it
  // every 66 ms, on a schedule of its own as the outgoing processor's.
  void Send() {
    std::unique_ptr<VideoDeviceIo> camera = CreateTestPatternCamera("glass-reference", 30);
    CaptureSize size;
    size.width = 320;
    size.height = 240;
    uint32_t bytes = 0;
    if (camera->Open() != 0 || camera->SetFormat(V4L2_PIX_FMT_YUYV, &size, &bytes) != 0 ||
        camera->StartStreaming() != 0)
      return;
    std::mutex lock;
    std::vector<uint8_t> newest;  // Guarded by lock.
    std::thread capture([&] {
      while (running_) {
        const uint8_t* data = nullptr;
        uint32_t used = 0, index = 0;
        if (camera->Dequeue(100, &data, &used, &index) != 0) continue;
        {
          std::lock_guard<std::mutex> hold(lock);
          newest.assign(data, data + used);
        }
        camera->Requeue(index);
      }
    });
    mox::Codec codec;
    codec.set_width(320);
    codec.set_height(240);
    h264Ctl encoder(nullptr, codec, mox::Codec());
    UdpTransport transport(receiver_.address());
    std::vector<uint8_t> picture;
    bool first = true;
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      next += std::chrono::milliseconds(kTickMs);
      std::this_thread::sleep_until(next);
      {
        std::lock_guard<std::mutex> hold(lock);
        picture = newest;
      }
      if (picture.empty()) continue;
      H264PacketList packets;
      bool key = false;
      if (encoder.h264_EncodeFrames(1200, &packets, picture.data(), picture.size(), first, 192000,
                                    &key) != 0)
        continue;
      first = false;
      for (const H264Packet& p : packets) transport.SendPacket(p.bytes.get(), p.length);
    }
    capture.join();
    camera->StopStreaming();
    camera->Close();
  }

  // The receiver's thread: slices gathered up to the last of a frame (the
  // FU header's end bit), decoded whole, scaled for the window and handed
  // to the UI thread to paint.
  void Received(const uint8_t* data, size_t n) {
    if (n <= 14) return;
    whole_.insert(whole_.end(), data + 14, data + n);
    if ((data[13] & 0x40) == 0) return;
    whole_.resize(whole_.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = whole_.data();
    packet_->size = static_cast<int>(whole_.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    const bool decoded = avcodec_send_packet(decoder_, packet_) == 0 &&
                         avcodec_receive_frame(decoder_, frame_) == 0;
    whole_.clear();
    if (!decoded) return;
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                   static_cast<AVPixelFormat>(frame_->format), 640, 480,
                                   AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_) return;
    QImage picture(640, 480, QImage::Format_RGB32);
    uint8_t* out[4] = {picture.bits(), nullptr, nullptr, nullptr};
    const int outStride[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, out, outStride);
    PictureWindow* window = window_;
    QMetaObject::invokeMethod(
        window, [window, picture] { window->Show(picture); }, Qt::QueuedConnection);
  }

  PictureWindow* window_;
  bool ok_ = false;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;  // The receiver thread's.
  std::vector<uint8_t> whole_;    // The receiver thread's.
  UdpEndpoint receiver_;
  std::atomic<bool> running_{false};
  std::thread sender_;
};

void BM_GlassToGlassPaired(benchmark::State& state) {
  if (QGuiApplication::platformName() != "xcb") {
    state.SkipWithError("no X server of its own");
    return;
  }
  // B's window, A's beside it, the reference's below: none covers another.
  QWidget window;
  window.setGeometry(0, 0, 640, kPictureHeight);
  window.show();
  QWidget windowA;
  windowA.setGeometry(700, 0, 320, 240);
  windowA.show();
  PictureWindow reference;
  reference.setGeometry(700, 300, 640, kPictureHeight);
  reference.show();

  Engine a("glass-A");
  Engine b("glass-B");
  UdpEndpoint toA, toB;
  BarePath bare(&reference);
  if (!a.ok || !b.ok || !toA.ok() || !toB.ok() || !bare.ok()) {
    state.SkipWithError("the engines, sockets or decoder did not start");
    return;
  }
  toA.Deliver(a.channel.get());
  toB.Deliver(b.channel.get());
  UdpTransport transportA(toB.address()), transportB(toA.address());
  a.channel->SetSendTransport(&transportA);
  b.channel->SetSendTransport(&transportB);
  a.engine->SetVideoWindow(engine_pair::Handle(windowA.winId()));
  b.engine->SetVideoWindow(engine_pair::Handle(window.winId()));
  // B's own picture low in its window, off the code band.
  b.engine->SetLocalWindowPosition(0.79f, 0.79f, 0.2f, 0.2f);
  b.channel->SetPlayout(true);

  std::vector<double> ours, theirs;
  bool ok = true, ours_first = false;
  auto run_ours = [&] {
    a.channel->SetSend(true);
    const bool seen = Watch(&window, kFramesPerBlock, &ours);
    a.channel->SetSend(false);
    return seen;
  };
  auto run_reference = [&] {
    bare.Start();
    const bool seen = Watch(&reference, kFramesPerBlock, &theirs);
    bare.Stop();
    return seen;
  };
  for (auto _ : state) {
    ok = ours_first ? run_ours() && run_reference() : run_reference() && run_ours();
    if (!ok) break;
    ours_first = !ours_first;
  }
  b.channel->SetPlayout(false);
  toA.Stop();
  toB.Stop();
  if (!ok) {
    state.SkipWithError("a block saw too few frames on screen");
    return;
  }
  state.counters["ours_ns"] = Percentile(ours, 0.5) * 1e6;
  state.counters["reference_ns"] = Percentile(theirs, 0.5) * 1e6;
  state.counters["ours_p95_ns"] = Percentile(ours, 0.95) * 1e6;
  state.counters["reference_p95_ns"] = Percentile(theirs, 0.95) * 1e6;
}
BENCHMARK(BM_GlassToGlassPaired)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tovo_test::RunBenchmarksOnPrivateXvfb(argc, argv, "1400x1000x24");
}
