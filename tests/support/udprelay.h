// Test support: a UDP relay on loopback between a sender and a receiver,
// standing in for a lossy network path. What the sender sends to the
// relay's port goes on to the receiver, except what a generator seeded by
// the test drops (each dropped packet's RTP sequence number is logged) and
// everything that arrives while the test holds the path silent (logged the
// same way). Same seed, same drops: a failing run can be run again.
#ifndef TESTS_SUPPORT_UDPRELAY_H_
#define TESTS_SUPPORT_UDPRELAY_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace tovo_test {

inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A UDP socket bound to a free loopback port, which goes to |*port|.
inline int BindLoopbackUdp(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at));
  socklen_t length = sizeof(at);
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  *port = ntohs(at.sin_port);
  return fd;
}

class SeededUdpRelay {
 public:
  // Drops each packet with probability |loss| once |spared| packets have
  // passed (the receiver's first window starts clean).
  SeededUdpRelay(uint32_t seed, double loss, uint16_t receiverPort, int spared = 10)
      : random_(seed), loss_(loss), spared_(spared) {
    in_ = BindLoopbackUdp(&port_);
    to_ = LoopbackAddress(receiverPort);
    thread_ = std::thread([this] { Run(); });
  }
  ~SeededUdpRelay() {
    stop_ = true;
    thread_.join();
    close(in_);
  }
  SeededUdpRelay(const SeededUdpRelay&) = delete;
  SeededUdpRelay& operator=(const SeededUdpRelay&) = delete;

  uint16_t port() const { return port_; }
  // Everything that arrives in the next |ms| is dropped (and logged).
  void Silence(int ms) {
    silent_until_ = Now() + ms;
  }
  // The sequence numbers dropped so far, in order.
  std::vector<uint16_t> Dropped() {
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
  }
  int forwarded() const { return forwarded_; }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Run() {
    std::uniform_real_distribution<double> share(0.0, 1.0);
    uint8_t packet[4096];
    while (!stop_) {
      pollfd p = {in_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(in_, packet, sizeof(packet), 0);
      if (n < 4) continue;
      const bool silent = Now() < silent_until_;
      const bool lost = seen_++ >= spared_ && share(random_) < loss_;
      if (silent || lost) {
        std::lock_guard<std::mutex> guard(lock_);
        dropped_.push_back(static_cast<uint16_t>((packet[2] << 8) | packet[3]));
        continue;
      }
      sendto(in_, packet, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
      ++forwarded_;
    }
  }

  std::mt19937 random_;
  const double loss_;
  const int spared_;
  int seen_ = 0;
  int in_ = -1;
  uint16_t port_ = 0;
  sockaddr_in to_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> silent_until_{0};
  std::atomic<int> forwarded_{0};
  std::mutex lock_;
  std::vector<uint16_t> dropped_;
  std::thread thread_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_UDPRELAY_H_
