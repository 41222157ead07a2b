// The driving input's own costs against the clocks they live by: the drive
// script's filter against the period of a 1 ms Qt timer (the event
// interval of a 1 kHz mouse, the fastest a drag can drive), and the
// latency from a trigger moved on a gamepad to the motion manager's drive
// (99th percentile) against the gamepad source's poll interval, measured
// in the same run.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/gamemotioncontrol.h"
#include "Desktop/drive/motionmanager.h"
#include "Desktop/drive/testing/virtualgamepad.h"
#include "tests/support/paired_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "desktopdrive_bench";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return QCoreApplication::instance();
  return new QCoreApplication(argc, argv);
}

// Runs events until |done| or 10 s; false on the time-out.
template <typename F>
bool runUntil(F done) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

void BM_FilterDriveAgainstMouseEvents(benchmark::State& state) {
  app();
  MotionManager manager;
  MotionManager::setDriveScript(MotionManager::defaultDriveScript());
  QTimer timer;
  timer.setInterval(1);
  int ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  int n = 0;
  const bool ok = tovo_test::RunAlternating(
      state,
      [&](Clock::duration* total) {
        float speed = (n % 21) / 20.0f, angle = ((n * 7) % 41) / 20.0f - 1.0f;
        ++n;
        const Clock::time_point t0 = Clock::now();
        const bool filtered = MotionManager::filterDrive(speed, angle);
        *total += Clock::now() - t0;
        benchmark::DoNotOptimize(speed);
        return filtered;
      },
      [&](Clock::duration* total) {
        // One whole period: from one tick to the next.
        const int start = ticks;
        if (!runUntil([&] { return ticks > start; })) return false;
        const int from = ticks;
        const Clock::time_point t0 = Clock::now();
        if (!runUntil([&] { return ticks > from; })) return false;
        *total += Clock::now() - t0;
        return true;
      });
  if (!ok) state.SkipWithError("the filter failed or the timer stopped");
}
BENCHMARK(BM_FilterDriveAgainstMouseEvents)->Iterations(2000);

void BM_GamepadTriggerToDrive(benchmark::State& state) {
  app();
  QTemporaryDir config;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  DriveSettings::userSettings()->setValue(QStringLiteral("drive/gameController"), true);
  DriveSettings::setAccelerationDuration(0);  // The input path, not the ramp.
  MotionManager::setDriveScript(QString());
  MotionManager manager;
  GameMotionControl source;
  manager.add(&source);
  source.setEnabled(true);
  tovo_test::VirtualGamePad pad;
  if (!pad.attached()) {
    state.SkipWithError("SDL's virtual joystick did not attach");
    return;
  }
  std::vector<Clock::time_point> polls;
  QObject::connect(&source, &GameMotionControl::controllerUpdated,
                   [&](int) { polls.push_back(Clock::now()); });
  float wanted = 0;
  Clock::time_point arrived;
  bool got = false;
  QObject::connect(&manager, &MotionManager::drive, [&](float speed, float, bool) {
    if (!got && std::abs(speed - wanted) < 0.01f) {
      got = true;
      arrived = Clock::now();
    }
  });
  if (!runUntil([&] { return polls.size() >= 2; })) {
    state.SkipWithError("the pad was never polled");
    return;
  }
  std::vector<double> latencies;
  int n = 0;
  for (auto _ : state) {
    // A trigger moved at a moment unrelated to the poll.
    const int offset = (n * 37) % 100;
    ++n;
    QElapsedTimer wait;
    wait.start();
    runUntil([&] { return wait.elapsed() >= offset; });
    wanted = 0.3f + (n % 2) * 0.4f;
    got = false;
    const Clock::time_point moved = Clock::now();
    pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, wanted);
    if (!runUntil([&] { return got; })) {
      state.SkipWithError("no drive came");
      return;
    }
    latencies.push_back(std::chrono::duration<double, std::nano>(arrived - moved).count());
  }
  std::sort(latencies.begin(), latencies.end());
  const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  double period = 0;
  for (size_t i = 1; i < polls.size(); ++i) {
    period += std::chrono::duration<double, std::nano>(polls[i] - polls[i - 1]).count();
  }
  state.counters["p99_ns"] = p99;
  state.counters["poll_ns"] = polls.size() > 1 ? period / (polls.size() - 1) : 0;
  source.setEnabled(false);
}
BENCHMARK(BM_GamepadTriggerToDrive)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
