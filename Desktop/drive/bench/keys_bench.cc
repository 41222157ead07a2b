// An XTest key press to the keyboard source's first drive, against the
// source's 50 ms poll measured in the same run: the source drives at its
// first poll after the key comes, so the path from the X server through
// Qt's xcb platform and the window's event filter must add little to one
// poll. The program starts its own Xvfb server (bench.sh starts none).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QWidget>

#include "Desktop/drive/keyboardmotioncontrol.h"
#include "tests/support/privatexvfb.h"

// Last: Xlib's macros (Bool, Status, None) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
bool runUntil(F done, int ms = 5000) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

void BM_KeyPressToFirstDrive(benchmark::State& state) {
  QWidget window;
  window.setFocusPolicy(Qt::StrongFocus);
  window.setGeometry(50, 50, 320, 240);
  window.show();
  window.activateWindow();
  window.setFocus();
  auto* keys = new KeyboardMotionControl(&window);  // Owned by the window.
  Display* display = XOpenDisplay(nullptr);
  if (!display || !runUntil([&] { return window.hasFocus(); })) {
    state.SkipWithError("no X display or no focus");
    if (display) XCloseDisplay(display);
    return;
  }
  // A held key stays one press: no repeat's release to misread under load.
  XAutoRepeatOff(display);
  const KeyCode up = XKeysymToKeycode(display, XK_Up);
  int drives = 0;
  Clock::time_point firstDrive, secondDrive;
  QObject::connect(keys, &KeyboardMotionControl::drive, [&](float, float, bool) {
    if (++drives == 1) firstDrive = Clock::now();
    if (drives == 2) secondDrive = Clock::now();
  });
  bool stopped = false;
  QObject::connect(keys, &KeyboardMotionControl::activated, [&](bool) { stopped = true; });
  double latency = 0, period = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    // A step from rest comes only 400 ms after the last one.
    QElapsedTimer rest;
    rest.start();
    runUntil([&] { return rest.elapsed() > 450; });
    drives = 0;
    stopped = false;
    const Clock::time_point pressed = Clock::now();
    XTestFakeKeyEvent(display, up, True, 0);
    XFlush(display);
    const bool driven = runUntil([&] { return drives >= 2; });
    XTestFakeKeyEvent(display, up, False, 0);
    XFlush(display);
    if (!driven || !runUntil([&] { return stopped; })) {
      state.SkipWithError("the key drove nothing");
      break;
    }
    latency += std::chrono::duration<double, std::nano>(firstDrive - pressed).count();
    period += std::chrono::duration<double, std::nano>(secondDrive - firstDrive).count();
    ++rounds;
  }
  if (rounds > 0) {
    state.counters["ours_ns"] = latency / rounds;
    state.counters["reference_ns"] = period / rounds;
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_KeyPressToFirstDrive)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tovo_test::RunBenchmarksOnPrivateXvfb(argc, argv); }
