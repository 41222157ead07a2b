// Test support: a DNS responder of the test's own on a loopback address,
// made the resolver of the whole process. Call UseOwnResolver first thing
// in main, before any thread starts: it moves the process into a mount
// namespace of its own whose /etc/resolv.conf names only the responder's
// address, so every name lookup of the process (glibc's getaddrinfo)
// reaches it and nothing else. The responder answers A queries for the
// names it was given, each after that name's delay (0: at once), without
// holding back the others; every other name gets NXDOMAIN. Needs root.
#ifndef TESTS_SUPPORT_SLOWDNS_H_
#define TESTS_SUPPORT_SLOWDNS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovo_test {

class SlowDnsResponder {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    uint32_t ip;   // Host order.
    int delay_ms;  // Before the answer.
  };

  // Binds UDP port 53 of |address| (a 127.x address of its own).
  explicit SlowDnsResponder(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~SlowDnsResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

  void Set(const std::string& name, uint32_t ip, int delay_ms) {
    std::lock_guard<std::mutex> hold(mu_);
    names_[name] = Entry{ip, delay_ms};
  }
  int answered() const { return answered_; }

  // Makes |address| the only resolver of this process (see above); false,
  // with a line on stderr, when it cannot.
  static bool UseOwnResolver(const std::string& address) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
      perror("a mount namespace of its own");
      return false;
    }
    char dir[] = "/tmp/tovo-dns-XXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string conf = std::string(dir) + "/resolv.conf";
    FILE* f = fopen(conf.c_str(), "w");
    if (!f) return false;
    fprintf(f, "nameserver %s\noptions timeout:30 attempts:1\n", address.c_str());
    fclose(f);
    // Mounted over the system's file in this namespace only; the folder
    // goes at once, the mount keeps the file.
    const bool mounted = mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    if (!mounted) perror("mount resolv.conf");
    unlink(conf.c_str());
    rmdir(dir);
    return mounted;
  }

 private:
  struct Pending {
    Clock::time_point due;
    std::vector<uint8_t> answer;
    sockaddr_in to;
  };

  // The answer to |query|, or empty for what is no query.
  std::vector<uint8_t> Answer(const uint8_t* q, size_t n, int* delay_ms) {
    *delay_ms = 0;
    if (n < 17) return {};
    std::string name;
    size_t at = 12;
    while (at < n && q[at] != 0) {
      const size_t len = q[at];
      if (len > 63 || at + 1 + len >= n) return {};
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(q + at + 1), len);
      at += 1 + len;
    }
    if (at + 5 > n) return {};
    const size_t question_end = at + 5;  // The zero label, type, class.
    const uint16_t type = static_cast<uint16_t>(q[at + 1] << 8 | q[at + 2]);
    Entry entry{0, -1};
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = names_.find(name);
      if (it != names_.end()) entry = it->second;
    }
    std::vector<uint8_t> out(q, q + question_end);
    out[2] = 0x84 | (q[2] & 0x01);  // A response, authoritative, RD kept.
    out[3] = 0x80;                  // RA.
    out[6] = out[7] = out[8] = out[9] = out[10] = out[11] = 0;
    if (entry.delay_ms < 0) {
      out[3] |= 3;  // NXDOMAIN.
      return out;
    }
    *delay_ms = entry.delay_ms;
    if (type != 1) return out;  // The name exists; no record of that type.
    out[7] = 1;
    const uint8_t record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4,
                              static_cast<uint8_t>(entry.ip >> 24),
                              static_cast<uint8_t>(entry.ip >> 16),
                              static_cast<uint8_t>(entry.ip >> 8),
                              static_cast<uint8_t>(entry.ip)};
    out.insert(out.end(), record, record + sizeof(record));
    return out;
  }

  void Run() {
    std::deque<Pending> pending;  // In due order: one delay per name.
    uint8_t buffer[1500];
    while (!stop_) {
      int wait_ms = 50;
      const Clock::time_point now = Clock::now();
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->due <= now) {
          sendto(fd_, it->answer.data(), it->answer.size(), 0,
                 reinterpret_cast<const sockaddr*>(&it->to), sizeof(it->to));
          ++answered_;
          it = pending.erase(it);
        } else {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now);
          wait_ms = std::min<int>(wait_ms, static_cast<int>(left.count()) + 1);
          ++it;
        }
      }
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) continue;
      sockaddr_in from = {};
      socklen_t from_length = sizeof(from);
      const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n <= 0) continue;
      int delay_ms = 0;
      std::vector<uint8_t> answer = Answer(buffer, static_cast<size_t>(n), &delay_ms);
      if (answer.empty()) continue;
      pending.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), answer, from});
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::mutex mu_;  // Guards names_.
  std::map<std::string, Entry> names_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SLOWDNS_H_
