// A drag step over the drive overlay, as the video window will run it at
// every mouse movement: the items' states, the layer's repaint and the
// group's composite. The step alternates between the drive area and a
// button, so that a button changes state and the layer and the group
// render afresh at every step. Against the least any composite costs:
// filling an image of the window's size and drawing it once into another,
// measured in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/overlaygroup.h"
#include "tests/support/paired_bench.h"

namespace {

QApplication* app() {
  static int argc = 1;
  static char name[] = "desktopoverlay_bench";
  static char* argv[] = {name, nullptr};
  if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return a;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return new QApplication(argc, argv);
}

void BM_DragStep(benchmark::State& state) {
  app();
  QTemporaryDir config;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  QWidget window;
  window.resize(w, h);
  OverlayGroup group(&window);
  DriveOverlay drive(&window);
  group.addOverlay(QStringLiteral("Drive"), &drive);
  int composites = 0;
  QObject::connect(&group, &OverlayGroup::overlayChanged, [&] { ++composites; });
  drive.repaint(true);
  // Reference coordinates (640 x 480): a drag from the area onto the left button and back.
  drive.mousePressed(QPoint(320, 300), true);
  const QPoint kSteps[] = {QPoint(113, 458), QPoint(320, 250)};
  int n = 0;

  QImage source(w, h, QImage::Format_ARGB32_Premultiplied);
  QImage target(w, h, QImage::Format_ARGB32_Premultiplied);
  int shade = 0;
  const bool ok = tovo_test::RunPaired(
      state, 20,
      [&] {
        const int before = composites;
        drive.mouseMoved(kSteps[n++ % 2], true, true);
        return composites == before + 1;
      },
      [&] {
        source.fill(qRgba(shade, 0, 0, 255));
        shade = (shade + 1) % 256;
        target.fill(0);
        QPainter painter(&target);
        painter.drawImage(0, 0, source);
        return true;
      });
  if (!ok) state.SkipWithError("a drag step did not recomposite once");
  drive.mouseReleased(QPoint(320, 250), true);
}
BENCHMARK(BM_DragStep)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
