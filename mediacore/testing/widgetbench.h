// Bench support for the widget benchmarks: a widget that paints what it is
// told to, the plain QPainter way to the screen that a picture's path is
// measured beside, and the programs' main on the offscreen platform.
#ifndef MEDIACORE_TESTING_WIDGETBENCH_H_
#define MEDIACORE_TESTING_WIDGETBENCH_H_

#include <benchmark/benchmark.h>

#include <functional>

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace tovo_test {

class PaintedWidget : public QWidget {
 public:
  std::function<void(QPainter*)> paint;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint(&painter);
  }
};

// The program's benchmarks under a QApplication, offscreen unless the
// environment names a platform; the program's exit status.
inline int RunWidgetBenchmarks(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tovo_test

#endif  // MEDIACORE_TESTING_WIDGETBENCH_H_
