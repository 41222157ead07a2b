// Bench support: a private Xvfb server in memory for the program's life,
// made the program's display before its QApplication starts, and the main
// of a benchmark program on one. Under bench.sh, which runs the program
// under xvfb-run and says so with TOVO_BENCH_DISPLAY, the display it was
// given is taken instead; any other DISPLAY (a developer's own desktop) is
// never used, since the benchmarks move the pointer.
#ifndef TESTS_SUPPORT_PRIVATEXVFB_H_
#define TESTS_SUPPORT_PRIVATEXVFB_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>

namespace tovo_test {

inline void StopPrivateXvfb(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The server's pid, 0 for bench.sh's server, or -1 when it did not start;
// |screen| as Xvfb takes it.
inline pid_t StartPrivateXvfb(const char* screen = "640x480x24") {
  const char* given = getenv("DISPLAY");
  if (getenv("TOVO_BENCH_DISPLAY") && given && *given) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return 0;
  }
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  // Xvfb writes its display number once it takes connections.
  char number[16] = {};
  const ssize_t n = read(fds[0], number, sizeof(number) - 1);
  close(fds[0]);
  if (n <= 0) {
    // A server that said nothing is not left behind.
    StopPrivateXvfb(pid);
    return -1;
  }
  const std::string display = ":" + std::string(number, number + n - (number[n - 1] == '\n'));
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return pid;
}

// The program's benchmarks with a QApplication on a private server of
// |screen|; the program's exit status.
inline int RunBenchmarksOnPrivateXvfb(int argc, char** argv, const char* screen = "640x480x24") {
  const pid_t xvfb = StartPrivateXvfb(screen);
  if (xvfb < 0) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  int result = 0;
  {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      result = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  }
  StopPrivateXvfb(xvfb);
  return result;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PRIVATEXVFB_H_
