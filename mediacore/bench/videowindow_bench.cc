// The video windows against plain Qt in the same run
// (tests/support/paired_bench.h), on Qt's offscreen platform:
// - one composed frame (a 640 x 480 far end, the local picture in its
//   quarter, a colour-keyed overlay) painted into a widget, against two
//   QPainter::drawImage calls of the same pictures into the same widget;
// - SaveImage of a 640 x 480 call picture, against QImage::save of the same
//   picture as BMP into the same folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "mediacore/directshowrender.h"
#include "mediacore/testing/widgetbench.h"
#include "mediacore/videomixer.h"
#include "tests/support/paired_bench.h"

namespace {

std::vector<uint8_t> Yuy2Bars(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 2];
      p[0] = static_cast<uint8_t>(16 + (x * 219 / width));
      p[1] = static_cast<uint8_t>(x % 2 ? 128 + y % 100 : 128 - y % 100);
    }
  }
  return frame;
}

using tovo_test::PaintedWidget;

void BM_ComposedFramePaired(benchmark::State& state) {
  VideoMixer mixer(2);
  const std::vector<uint8_t> remote = Yuy2Bars(640, 480), local = Yuy2Bars(320, 240);
  mixer.PushYuy2(VideoMixer::kRemoteStream, remote.data(), 640, 480);
  mixer.local_input()->ShowFrame(local.data());
  std::unique_ptr<QImage> overlay(new QImage(640, 480, QImage::Format_RGB32));
  overlay->fill(QColor(255, 0, 255));
  QPainter(overlay.get()).fillRect(100, 80, 200, 120, Qt::green);
  mixer.SetOverlay(std::move(overlay), 0x00FF00FF, 1.0f);
  const QImage remoteImage = mixer.picture(VideoMixer::kRemoteStream);
  const QImage localImage = mixer.picture(VideoMixer::kLocalStream);

  // The widget paints into an image of its size, as into its backing store.
  PaintedWidget widget;
  widget.resize(640, 480);
  QImage target(640, 480, QImage::Format_RGB32);
  bool ours = true;
  widget.paint = [&](QPainter* painter) {
    if (ours) {
      mixer.Paint(painter, widget.rect());
    } else {
      painter->drawImage(widget.rect(), remoteImage);
      painter->drawImage(QRect(0, 0, 160, 120), localImage);
    }
  };
  auto run = [&](bool which) {
    ours = which;
    widget.render(&target);
    return true;
  };
  tovo_test::RunPaired(
      state, 20, [&] { return run(true); }, [&] { return run(false); });
}
BENCHMARK(BM_ComposedFramePaired)->UseRealTime();

class Sink : public VideoRenderConsumer {
 public:
  VideoSampleSource* GetIncomingVideoProcessor() override { return &source_; }
  VideoSampleSource source_;
};

void BM_SaveImagePaired(benchmark::State& state) {
  QTemporaryDir dir;
  Sink sink;
  QWidget window;
  window.resize(640, 480);
  window.show();
  CDirectShowRender render(0, 0, 0, 0, &sink);
  render.SetVideoWindow(&window, false);
  render.SetFrameSize(640, 480);
  render.Run();
  const std::vector<uint8_t> picture = Yuy2Bars(640, 480);
  if (!render.push_pin()->Deliver(picture.data(), picture.size())) {
    state.SkipWithError("the picture was not drawn");
    return;
  }
  const QImage same = render.mixer()->Compose(QSize(640, 480));
  const std::string ours = dir.filePath("ours.bmp").toStdString();
  const QString reference = dir.filePath("reference.bmp");
  if (!tovo_test::RunPaired(
          state, 5, [&] { return render.SaveImage(ours, "") == S_OK; },
          [&] { return same.save(reference, "BMP"); })) {
    state.SkipWithError("a picture was not saved");
  }
}
BENCHMARK(BM_SaveImagePaired)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tovo_test::RunWidgetBenchmarks(argc, argv); }
