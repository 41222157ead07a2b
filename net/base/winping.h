// ICMP echo with a time-to-live and the don't-fragment flag, for the MTU
// estimate of physical sockets. A short-lived local object of the thread
// that estimates; Ping blocks that thread for up to its time-out.
//
// Echo requests go out on an unprivileged ICMP echo socket. Where the system
// allows none (net.ipv4.ping_group_range leaves our group out), Ping answers
// from the path MTU the kernel knows for the route (IP_MTU of a connected UDP
// socket): a packet larger than that is too large, any other gets through.
#ifndef NET_BASE_WINPING_H_
#define NET_BASE_WINPING_H_

#include <cstdint>
#include <vector>

namespace netbase {

class WinPing {
 public:
  enum PingResult { PING_FAIL = 0, PING_TOO_LARGE = 1, PING_TIMEOUT = 2, PING_SUCCESS = 3 };

  WinPing();
  ~WinPing();
  WinPing(const WinPing&) = delete;
  WinPing& operator=(const WinPing&) = delete;

  bool IsValid() const { return valid_; }
  // True when echo requests really go out (not answered from the route).
  bool UsesEchoSocket() const { return socket_ >= 0; }

  // |ip| in host order; |data_size| bytes of echo data after the 28 bytes of
  // IP and ICMP headers.
  PingResult Ping(uint32_t ip, uint32_t data_size, uint32_t timeout_ms, uint8_t ttl,
                  bool allow_fragments);

  // The path MTU the kernel knows towards |ip| (host order), 0 when there is
  // no route to it.
  static int RoutePathMtu(uint32_t ip);

 private:
  PingResult PingFromRoute(uint32_t ip, uint32_t data_size);

  int socket_;  // Owned ICMP echo socket, -1 when the system allows none.
  uint16_t sequence_;
  std::vector<char> data_;   // Echo request: ICMP header and data.
  std::vector<char> reply_;  // At least 36 bytes.
  bool valid_;
};

}  // namespace netbase

#endif  // NET_BASE_WINPING_H_
