// What one Drive costs through the desktop policy (the presence check, the
// fault guard and the catch-all around the motion component) against the
// reference of calling the motion component directly.
#include <benchmark/benchmark.h>

#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/robotcontrol.h"
#include "tests/support/desktop_bench_main.h"

namespace {

void BM_DriveThroughThePolicy(benchmark::State& state) {
  mox::UiPolicyMotionControl* motion = tovo_test::DesktopBenchPolicy();
  float speed = 0;
  for (auto _ : state) {
    speed = speed > 1 ? 0 : speed + 0.01f;
    motion->Drive("call-1", speed, -speed, false, false);
  }
}
BENCHMARK(BM_DriveThroughThePolicy);

void BM_ReferenceDriveTheMotionComponent(benchmark::State& state) {
  mox::UiPolicyMotionControl* motion = tovo_test::DesktopBenchPolicy()->GetMotionControl().get();
  float speed = 0;
  for (auto _ : state) {
    speed = speed > 1 ? 0 : speed + 0.01f;
    motion->Drive("call-1", speed, -speed, false, false);
  }
}
BENCHMARK(BM_ReferenceDriveTheMotionComponent);

}  // namespace

int main(int argc, char** argv) { return tovo_test::RunDesktopPolicyBenchmarks(argc, argv); }
