// The video display against plain libswscale and Qt in the same run
// (tests/support/paired_bench.h), on Qt's offscreen platform: the newest
// decoded 320 x 240 picture from the incoming frame queue through the push
// source's feed and the presenter to the painted 640 x 480 widget, against
// one libswscale YUY2-to-RGB32 conversion with the same 2x bicubic scale
// and a bare QImage blit into a widget of the same size.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <vector>

#include "mediacore/directshowfullduplex.h"
#include "mediacore/samplequeue.h"
#include "mediacore/testing/widgetbench.h"
#include "mediacore/videomixer.h"
#include "mediacore/videopushsource.h"
#include "mediacore/vmr9presenter.h"
#include "tests/support/paired_bench.h"

namespace {

// Paints one 320 x 240 grey ramp in two ways, each ending in a 640 x 480 render into the same
// image. Our side moves an element from the free queue to the filled queue and asks the presenter
// to show it; the plain side converts a YUY2 copy with libswscale and draws the result. The queues
// belong to the benchmark, so they are attached before the first pass and detached after the last.
constexpr int kWidth = 320, kHeight = 240;

using tovo_test::PaintedWidget;

void BM_FrameRenderingPaired(benchmark::State& state) {
  QWidget window;
  window.resize(640, 480);
  window.show();
  CDirectShowFullDuplexProxy graph(nullptr, PreferredCaptureFormats());
  graph.Initialize("");
  graph.SetVideoWindow("", &window, false);
  graph.Run();
  graph.SetFrameSize(kWidth, kHeight);
  SampleQueue free_queue, filled_queue;
  // These five elements are the whole pool. Each pass takes one, so a sixth pass needs the display
  // side to have given one back.
  for (int i = 0; i < 5; ++i) SampleQueuePush(&free_queue, QueueElementCreate(kWidth * kHeight * 2, i));
  const VideoSampleQueues pair{&free_queue, &filled_queue, nullptr};
  graph.AttachIncomingQueues(&pair);
  CVMR9CustomAllocator* presenter = graph.presenter();
  QWidget* shown = graph.window_widget();
  if (!presenter || !shown) {
    state.SkipWithError("no presenter");
    return;
  }

  // 128 is neutral chroma, so the loop below need write only luma into the 4:2:0 picture.
  std::vector<uint8_t> i420(kWidth * kHeight * 3 / 2, 128), yuy2(kWidth * kHeight * 2);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The ramp is 16 at x = 0, 125 at x = 160 and 234 at x = 319.
      const uint8_t luma = static_cast<uint8_t>(16 + (x * 219 / kWidth));
      i420[y * kWidth + x] = luma;
      yuy2[(y * kWidth + x) * 2] = luma;
      yuy2[(y * kWidth + x) * 2 + 1] = 128;
    }

  QImage target(640, 480, QImage::Format_RGB32);
  QImage reference(640, 480, QImage::Format_RGB32);
  // BGRA byte order is how Format_RGB32 lies in memory on a little-endian machine, so the scaler
  // can write straight into the QImage.
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, 640, 480,
                                   AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  PaintedWidget blit;
  blit.resize(640, 480);
  blit.paint = [&](QPainter* painter) { painter->drawImage(blit.rect(), reference); };

  auto ours = [&] {
    QueueElement* e = nullptr;
    if (!SampleQueuePop(&free_queue, &e, true) || !e) return false;
    QueueElementFill(e, static_cast<uint32_t>(i420.size()), i420.data());
    SampleQueuePush(&filled_queue, e);
    // The count must rise by exactly one: a pass that shows nothing new, or presents twice, fails
    // the run.
    const uint64_t before = presenter->presentations();
    presenter->PresentImage();
    shown->render(&target);
    return presenter->presentations() == before + 1;
  };
  auto plain = [&] {
    const uint8_t* in[4] = {yuy2.data(), nullptr, nullptr, nullptr};
    const int inStride[4] = {kWidth * 2, 0, 0, 0};
    uint8_t* out[4] = {reference.bits(), nullptr, nullptr, nullptr};
    const int outStride[4] = {static_cast<int>(reference.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, in, inStride, 0, kHeight, out, outStride);
    blit.render(&target);
    return true;
  };
  if (!tovo_test::RunPaired(state, 10, ours, plain)) state.SkipWithError("a frame was not shown");
  // The graph was declared before the queues and so is destroyed after them; detaching here keeps
  // it from outliving queues it still points to.
  graph.AttachIncomingQueues(nullptr);
  sws_freeContext(sws);
}
BENCHMARK(BM_FrameRenderingPaired)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tovo_test::RunWidgetBenchmarks(argc, argv); }
