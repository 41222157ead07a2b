// Test support: a peer program the test runs (in a host of the rig, through
// the rig script), lines in through a pipe, lines out through another.
#ifndef TESTS_SUPPORT_HOSTPEER_H_
#define TESTS_SUPPORT_HOSTPEER_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tovo_test {

class HostPeer {
 public:
  HostPeer(const std::vector<std::string>& argv) {
    int to[2], from[2];
    // Close-on-exec, so that a peer started later does not hold this one's
    // pipes open (dup2 clears the flag on the peer's own 0 and 1).
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      close(to[1]);
      close(from[0]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~HostPeer() {
    if (to_ >= 0) {
      Say("QUIT");
      close(to_);
    }
    if (pid_ > 0) {
      // It ends by itself on QUIT; a stuck one is killed after 5 s.
      for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      if (kill(pid_, 0) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (from_ >= 0) close(from_);
  }
  int fd() const { return from_; }
  // Says QUIT, lets the peer end and returns its exit status (-1 when it
  // had to be killed after |ms| or did not start).
  int Finish(int ms = 10000) {
    if (to_ >= 0) {
      Say("QUIT");
      close(to_);
      to_ = -1;
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < ms / 10 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
      usleep(10000);
    if (done != pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Sends |sig| to the peer.
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  void Say(const std::string& line) {
    std::string l = line + "\n";
    if (write(to_, l.data(), l.size()) < 0) perror("write");
  }
  // Reads what is there; complete lines go to |on_line|. What read gave:
  // 0 at the end of the peer's output.
  ssize_t Read(const std::function<void(const std::string&)>& on_line) {
    char buf[8192];
    ssize_t n = read(from_, buf, sizeof(buf));
    if (n <= 0) return n;
    partial_.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = partial_.find('\n')) != std::string::npos) {
      std::string line = partial_.substr(0, eol);
      partial_.erase(0, eol + 1);
      on_line(line);
    }
    return n;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string partial_;
};

// Serves |a| and |b| until |done| holds or |ms| have passed; each complete
// line goes to |on_line| with whether it came from |a|.
inline bool ServeUntil(HostPeer* a, HostPeer* b,
                       const std::function<void(bool, const std::string&)>& on_line,
                       const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p[2] = {{a->fd(), POLLIN, 0}, {b->fd(), POLLIN, 0}};
    if (poll(p, 2, 20) <= 0) continue;
    if (p[0].revents) a->Read([&](const std::string& l) { on_line(true, l); });
    if (p[1].revents) b->Read([&](const std::string& l) { on_line(false, l); });
  }
  return true;
}

// Serves each of |peers| until |done| holds or |ms| have passed; each
// complete line goes to the handler beside its peer.
inline bool ServeEachUntil(
    const std::vector<std::pair<HostPeer*, std::function<void(const std::string&)>>>& peers,
    const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<pollfd> p(peers.size());
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (size_t i = 0; i < peers.size(); ++i) p[i] = {peers[i].first->fd(), POLLIN, 0};
    if (poll(p.data(), p.size(), 20) <= 0) continue;
    for (size_t i = 0; i < peers.size(); ++i) {
      if (p[i].revents) peers[i].first->Read(peers[i].second);
    }
  }
  return true;
}

// Runs the rig script (tests/testbed/p2prig.sh, named by the environment
// with the rig's folder) with a command and its arguments, as in "block udp"
// or "add-network a"; true when it succeeded.
inline bool RigCommand(const std::string& args) {
  std::istringstream in(args);
  std::string command, rest;
  in >> command;
  std::getline(in, rest);
  const char* script = getenv("TOVO_RIG_SCRIPT");
  const char* dir = getenv("TOVO_RIG_DIR");
  if (!script || !dir) return false;
  const std::string cmd = std::string(script) + " " + command + " " + dir + rest;
  return system(cmd.c_str()) == 0;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_HOSTPEER_H_
