// Test support of the peer programs a test drives over a pipe: the loop that
// serves a runtime thread and, between its messages, reads the test's lines
// from standard input (made non-blocking), one command word and its line at
// a time.
#ifndef TESTS_SUPPORT_PEERLOOP_H_
#define TESTS_SUPPORT_PEERLOOP_H_

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include "net/base/thread.h"
#include "net/base/timeutils.h"

namespace tovo_test {

// |on_line| gets the command word and the rest of its line; it returns -1
// to go on, or the program's exit code. The loop returns 0 at the end of the
// input, 3 once |limit_ms| have passed.
inline int RunPeerLoop(netbase::Thread* thread, int wait_ms, int limit_ms,
                       const std::function<int(const std::string&, std::istringstream&)>& on_line) {
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string input;
  const uint32_t start = netbase::Time();
  for (;;) {
    netbase::Message msg;
    if (thread->Get(&msg, wait_ms)) thread->Dispatch(&msg);
    if (netbase::TimeDiff(netbase::Time(), start) > limit_ms) return 3;
    char buf[4096];
    ssize_t n = read(0, buf, sizeof(buf));
    if (n == 0) return 0;
    if (n > 0) input.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = input.find('\n')) != std::string::npos) {
      std::istringstream line(input.substr(0, eol));
      input.erase(0, eol + 1);
      std::string command;
      line >> command;
      int code = on_line(command, line);
      if (code >= 0) return code;
    }
  }
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PEERLOOP_H_
