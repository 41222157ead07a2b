// Bench support: a private Xvfb server in memory for the program's life,
// made the program's display before its QApplication starts. Under
// bench.sh, which runs the program under xvfb-run and says so with
// TOVO_BENCH_DISPLAY, the display it was given is taken instead; any other
// DISPLAY (a developer's own desktop) is never used, since the benchmarks
// move the pointer.
#ifndef DESKTOP_DRIVE_TESTING_PRIVATEXVFB_H_
#define DESKTOP_DRIVE_TESTING_PRIVATEXVFB_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tovo_test {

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
  char number[16] = {};
  const ssize_t n = read(fds[0], number, sizeof(number) - 1);
  close(fds[0]);
  if (pid < 0 || n <= 0) return -1;
  const std::string display = ":" + std::string(number, number + n - (number[n - 1] == '\n'));
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return pid;
}

inline void StopPrivateXvfb(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace tovo_test

#endif  // DESKTOP_DRIVE_TESTING_PRIVATEXVFB_H_
