// Test support for the media peers of the rig: the receiver's UDP socket,
// and the sender's towards a receiver that has answered a probe.
#ifndef TESTS_SUPPORT_PROBEDUDP_H_
#define TESTS_SUPPORT_PROBEDUDP_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace tovo_test {

// A UDP socket and |*to| for |addr|:|port| once the receiver has answered
// "PING" (the receiver answers any 4 bytes with 4 bytes); -1 when it never
// did. The delayed path learns its neighbours first: without this the
// first frames wait in the kernel for address resolution and leave in a
// burst.
inline int OpenProbedUdp(const char* addr, int port, sockaddr_in* to) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  *to = sockaddr_in();
  to->sin_family = AF_INET;
  to->sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &to->sin_addr);
  timeval tv = {0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  bool answered = false;
  for (int probe = 0; probe < 50 && !answered; ++probe) {
    sendto(fd, "PING", 4, 0, reinterpret_cast<sockaddr*>(to), sizeof(*to));
    char reply[8];
    answered = recv(fd, reply, sizeof(reply), 0) == 4;
  }
  if (!answered) {
    std::fprintf(stderr, "no answer to the probes\n");
    close(fd);
    return -1;
  }
  return fd;
}

// A UDP socket bound to |port| on every address, its reads ending after
// 100 ms; prints "READY" for the test once bound. -1 when the bind failed.
inline int OpenReadyUdp(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = sockaddr_in();
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
    close(fd);
    return -1;
  }
  timeval tv = {0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::printf("READY\n");
  std::fflush(stdout);
  return fd;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PROBEDUDP_H_
