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
#include <functional>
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

// A UDP socket on a free loopback port and the thread that serves it: each
// datagram of at least |min_size| bytes that arrives goes to the handler,
// on that thread, which may Forward it (or anything else) to the
// receiver's port. The relays below are this with their own handler; each
// declares it last, so that the thread stops before the rest of it goes.
class LoopbackUdpRelay {
 public:
  using Handler = std::function<void(uint8_t* data, size_t size)>;

  LoopbackUdpRelay(uint16_t receiver_port, size_t min_size)
      : min_size_(min_size), to_(LoopbackAddress(receiver_port)) {
    in_ = BindLoopbackUdp(&port_);
  }
  ~LoopbackUdpRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(in_);
  }
  LoopbackUdpRelay(const LoopbackUdpRelay&) = delete;
  LoopbackUdpRelay& operator=(const LoopbackUdpRelay&) = delete;

  // Once, when the handler's object is complete.
  void Start(const Handler& handler) {
    handler_ = handler;
    thread_ = std::thread([this] { Run(); });
  }
  uint16_t port() const { return port_; }
  // On the relay's thread.
  void Forward(const uint8_t* data, size_t size) {
    sendto(in_, data, size, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
  }

 private:
  void Run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p = {in_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(in_, buffer.data(), buffer.size(), 0);
      if (n < static_cast<ssize_t>(min_size_)) continue;
      handler_(buffer.data(), static_cast<size_t>(n));
    }
  }

  const size_t min_size_;
  int in_ = -1;
  uint16_t port_ = 0;
  const sockaddr_in to_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SeededUdpRelay {
 public:
  // Drops each packet with probability |loss| once |spared| packets have
  // passed (the receiver's first window starts clean).
  SeededUdpRelay(uint32_t seed, double loss, uint16_t receiverPort, int spared = 10)
      : random_(seed), loss_(loss), spared_(spared), relay_(receiverPort, 4) {
    relay_.Start([this](uint8_t* packet, size_t n) { OnPacket(packet, n); });
  }
  SeededUdpRelay(const SeededUdpRelay&) = delete;
  SeededUdpRelay& operator=(const SeededUdpRelay&) = delete;

  uint16_t port() const { return relay_.port(); }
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
  void OnPacket(uint8_t* packet, size_t n) {
    const bool silent = Now() < silent_until_;
    const bool lost = seen_++ >= spared_ && share_(random_) < loss_;
    if (silent || lost) {
      std::lock_guard<std::mutex> guard(lock_);
      dropped_.push_back(static_cast<uint16_t>((packet[2] << 8) | packet[3]));
      return;
    }
    relay_.Forward(packet, n);
    ++forwarded_;
  }

  std::mt19937 random_;
  std::uniform_real_distribution<double> share_{0.0, 1.0};
  const double loss_;
  const int spared_;
  int seen_ = 0;
  std::atomic<int64_t> silent_until_{0};
  std::atomic<int> forwarded_{0};
  std::mutex lock_;
  std::vector<uint16_t> dropped_;
  LoopbackUdpRelay relay_;  // Last: its thread stops first.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_UDPRELAY_H_
