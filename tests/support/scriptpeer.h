// Test support: a scripted peer of the test bed (a Python program such as
// tests/testbed/robot_peer.py) run as a child process. Its first line of
// output says whether it is ready; closing its input asks it to end.
#ifndef TESTS_SUPPORT_SCRIPTPEER_H_
#define TESTS_SUPPORT_SCRIPTPEER_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace tovo_test {

// A child process running /usr/bin/python3 with the given arguments; ends
// it when it goes.
class ScriptPeer {
 public:
  // Runs the script with |args| (or, with |program|, that program of the
  // test code); returns its first line of output ("READY <jid>", "STORED
  // <jid>" or "FAILED <why>").
  std::string Start(const std::vector<std::string>& args, const std::string& program = std::string()) {
    int out[2], in[2];
    // Close-on-exec: a second peer must not hold this one's input open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return "FAILED pipe";
    // Everything the child needs is made before the fork: the parent has
    // threads, and the child may only call exec.
    static char python[] = "/usr/bin/python3";
    std::vector<std::string> copy = args;
    static char no_bytecode[] = "-B";  // No __pycache__ in the source tree.
    std::string binary = program;
    std::vector<char*> argv{python, no_bytecode};
    if (!binary.empty()) argv = {&binary[0]};
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(in[0], 0);
      close(out[0]);
      close(in[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
    // Unbuffered: a line read is all that was taken from the pipe, so
    // ReadLine's poll sees what follows.
    setvbuf(stdout_, nullptr, _IONBF, 0);
    char line[512] = {0};
    if (!fgets(line, sizeof(line), stdout_)) return "FAILED no output";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // The next line of its output without the newline, waiting at most
  // |timeout_ms| for it to begin; empty when none began by then. A line
  // longer than 64 KiB comes in parts of that size.
  std::string ReadLine(int timeout_ms) {
    if (!stdout_) return std::string();
    struct pollfd p = {fileno(stdout_), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::string();
    std::string text;
    char chunk[512];
    while (text.size() < 64 * 1024 && fgets(chunk, sizeof(chunk), stdout_)) {
      text += chunk;
      if (text.back() == '\n') break;
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Reads its lines until one holds |part|, for at most |timeout_ms| in
  // all; each line read is added to |seen| (with a newline, may be null)
  // and the last kept in |last| (may be null). False when none came.
  bool ReadUntil(const std::string& part, int timeout_ms, std::string* seen = nullptr,
                 std::string* last = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::string line = ReadLine(static_cast<int>(left.count()));
      if (line.empty()) return false;
      if (seen) *seen += line.substr(0, 300) + "\n";
      if (last) *last = line;
      if (line.find(part) != std::string::npos) return true;
    }
  }
  // Writes |line| and a newline to its input; false when it is closed or
  // the peer has gone (the test gets the failure, not SIGPIPE).
  bool WriteLine(const std::string& line) {
    if (stdin_ < 0) return false;
    static const bool kNoSigpipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)kNoSigpipe;
    const std::string text = line + "\n";
    return write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Closes its input (it signs out) and waits, at most 20 s, for it to
  // end; its exit status (-1 when it had to be killed).
  int Stop() {
    if (pid_ <= 0) return -1;
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    // Its output closes when it ends.
    char buffer[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {fileno(stdout_), POLLIN, 0};
      if (poll(&p, 1, 1000) > 0 && read(fileno(stdout_), buffer, sizeof(buffer)) <= 0) ended = true;
    }
    if (!ended) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~ScriptPeer() {
    Stop();
    if (stdout_) fclose(stdout_);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SCRIPTPEER_H_
