/*
 * Runs a dbus-daemon as a child process for a test: Start learns its address through a pipe and
 * Stop ends and reaps it. The screen saver service hands out numbered cookies and records their
 * return.
 */
#include "tests/support/private_dbus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovo_test {

bool PrivateBus::Start() {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char program[] = "dbus-daemon";
  char session[] = "--session";
  char nofork[] = "--nofork";
  char print[] = "--print-address=1";
  char* argv[] = {program, session, nofork, print, nullptr};
  int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end still open, a daemon that exits before its newline
  // would leave the read loop below waiting forever.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  // The daemon writes its address as one line once it listens.
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
  close(out[0]);
  return !address.empty();
}

void PrivateBus::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace tovo_test

uint FakeScreenSaver::Inhibit(const QString&, const QString&) {
  ++inhibits;
  // The first call returns 7, the next 8.
  held.insert(next_);
  return next_++;
}

void FakeScreenSaver::UnInhibit(uint cookie) {
  ++uninhibits;
  returned.push_back(cookie);
  held.erase(cookie);
}
