// Test support: tcpdump on one of the two-host rig's links
// (tests/testbed/p2prig.sh), run in R's namespace, and the UDP datagrams
// its file holds.
#ifndef TESTS_SUPPORT_RIGCAPTURE_H_
#define TESTS_SUPPORT_RIGCAPTURE_H_

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/hostpeer.h"

namespace tovo_test {

// One UDP datagram of a capture: its sender, payload length and the first
// bytes of its payload.
struct Datagram {
  std::string from;
  double time = 0;  // Seconds, the capture's clock.
  size_t length = 0;
  std::string head;

  // A pseudo-TCP segment: conversation 0 and a whole header (STUN and TURN
  // messages start with a non-zero type).
  bool segment() const {
    return length >= 24 && head.size() >= 24 && head.compare(0, 4, std::string(4, '\0')) == 0;
  }
  uint32_t Word(size_t at) const {
    return static_cast<uint32_t>(static_cast<uint8_t>(head[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(head[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(head[at + 2])) << 8 |
           static_cast<uint8_t>(head[at + 3]);
  }
  uint32_t seq() const { return Word(4); }
  uint32_t ack() const { return Word(8); }
  uint8_t flags() const { return static_cast<uint8_t>(head[13]); }
  uint32_t wnd() const { return Word(12) & 0xffff; }
};

// tcpdump on one of R's links, its file in the build tree. Immediate mode:
// a short capture must not lose the packets still in the kernel's block
// when it stops.
class Capture {
 public:
  // |snap|: the bytes kept of each frame.
  Capture(const std::string& ns, const std::string& link, const std::string& file,
          int snap = 96)
      : file_(file) {
    peer_.reset(new HostPeer({"/bin/sh", "-c",
                              "exec ip netns exec " + ns + " tcpdump -n -U --immediate-mode -s " + std::to_string(snap) +
                                  " -i " + link +
                                  " -w " + file + " udp 2>&1"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listening_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p = {peer_->fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (peer_->Read([&](const std::string& l) {
            listening_ |= l.find("listening on") != std::string::npos;
          }) <= 0)
        break;
    }
  }
  bool listening() const { return listening_; }
  // Stops tcpdump and reads its file.
  std::vector<Datagram> Stop() {
    peer_->Signal(SIGINT);
    peer_->Finish();
    std::vector<Datagram> out;
    std::ifstream in(file_, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 24;  // The file header; records of Ethernet frames follow.
    while (at + 16 <= all.size()) {
      uint32_t caplen = 0, sec = 0, usec = 0;
      memcpy(&sec, all.data() + at, 4);
      memcpy(&usec, all.data() + at + 4, 4);
      memcpy(&caplen, all.data() + at + 8, 4);
      const std::string frame = all.substr(at + 16, caplen);
      at += 16 + caplen;
      if (frame.size() < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00) continue;
      const size_t ihl = (static_cast<uint8_t>(frame[14]) & 15) * 4;
      if (frame[14 + 9] != 17 || frame.size() < 14 + ihl + 8) continue;
      Datagram d;
      d.time = sec + usec / 1e6;
      char from[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, frame.data() + 14 + 12, from, sizeof(from));
      d.from = from;
      const size_t udp = 14 + ihl;
      d.length = (static_cast<uint8_t>(frame[udp + 4]) << 8 | static_cast<uint8_t>(frame[udp + 5])) - 8;
      d.head = frame.substr(udp + 8);
      out.push_back(d);
    }
    return out;
  }

 private:
  std::string file_;
  std::unique_ptr<HostPeer> peer_;
  bool listening_ = false;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_RIGCAPTURE_H_
