// What one MotionControl::move costs on its way to the robot's motion
// component: the UI's access gate, the motion-control proxy, and the
// desktop policy's forwarding (its presence check and fault guard), against
// the reference of calling the desktop policy's motion component directly.
// Both run in alternating blocks of one benchmark (tests/support/paired_bench.h).
#include <benchmark/benchmark.h>

#include "Common/Application/motioncontrol.h"
#include "Common/PolicyProxy/desktoppolicyproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/robotcontrol.h"
#include "tests/support/desktop_bench_main.h"
#include "tests/support/paired_bench.h"

namespace {

void BM_MotionControlMove(benchmark::State& state) {
  DesktopPolicyProxy root(tovo_test::DesktopBenchPolicy());
  MotionControl motion(root.motionControl(), QStringLiteral("call-1"));
  // The grant as the policy reports it, delivered on this thread.
  root.motionControl()->MotionControlGranted("call-1", true);
  if (!motion.hasAccess()) {
    state.SkipWithError("motion control was not granted");
    return;
  }
  mox::UiPolicyMotionControl* component = tovo_test::DesktopBenchPolicy()->GetMotionControl().get();
  float distance = 0;
  const auto next = [&distance] { return distance = distance > 1 ? 0 : distance + 0.01f; };
  if (!tovo_test::RunPaired(
          state, 1000,
          [&] {
            motion.move(next());
            return true;
          },
          [&] {
            component->Move("call-1", next());
            return true;
          })) {
    state.SkipWithError("a call failed");
  }
}
BENCHMARK(BM_MotionControlMove);

}  // namespace

int main(int argc, char** argv) { return tovo_test::RunDesktopPolicyBenchmarks(argc, argv); }
