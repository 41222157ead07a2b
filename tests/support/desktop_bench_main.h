// Test support: the main of a benchmark program over the one desktop
// policy, started with the loopback engines and without logind or a screen
// saver (no system or session bus is reached). The benchmarks read the
// policy through DesktopBenchPolicy().
#ifndef TESTS_SUPPORT_DESKTOP_BENCH_MAIN_H_
#define TESTS_SUPPORT_DESKTOP_BENCH_MAIN_H_

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>

#include "Desktop/policy/desktoppolicy.h"

namespace tovo_test {

inline DesktopPolicy*& DesktopBenchPolicy() {
  static DesktopPolicy* policy = nullptr;
  return policy;
}

inline int RunDesktopPolicyBenchmarks(int argc, char** argv) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-system-bus", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovo-no-session-bus", 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  PolicyStartParams params;
  params.useLoopbackEngine = true;
  DesktopBenchPolicy() = CreateDesktopPolicy(params);
  benchmark::RunSpecifiedBenchmarks();
  ReleaseDesktopPolicy(DesktopBenchPolicy());
  DesktopBenchPolicy() = nullptr;
  return 0;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_DESKTOP_BENCH_MAIN_H_
