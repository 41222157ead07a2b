// A TCP relay on 127.0.0.1 that forwards one connection at a time to a
// target and records every byte the client sent: the tests read it to check
// that nothing of a payload crossed the wire in clear.
#ifndef TESTS_NETPEERS_CAPTURERELAY_H_
#define TESTS_NETPEERS_CAPTURERELAY_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "net/base/tests/adaptertestutil.h"

namespace netpeers {

class CaptureRelay {
 public:
  explicit CaptureRelay(int target_port) : target_port_(target_port) {
    listen_fd_ = netbase::testing::ListenOnLoopback(4, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~CaptureRelay() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }

  int port() const { return port_; }
  // Everything the clients sent so far.
  std::string captured() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captured_;
  }

 private:
  void Run() {
    while (!stop_) {
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) return;
      int server = netbase::testing::ConnectToLoopback(target_port_);
      if (server >= 0) {
        Pipe(client, server);
        ::close(server);
      }
      ::close(client);
    }
  }
  void Pipe(int client, int server) {
    char buf[16384];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds, 2, 100) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
        if (n <= 0) return;
        if (i == 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          captured_.append(buf, n);
        }
        if (::send(fds[1 - i].fd, buf, n, MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string captured_;  // Guarded by mutex_.
  std::thread thread_;
};

}  // namespace netpeers

#endif  // TESTS_NETPEERS_CAPTURERELAY_H_
