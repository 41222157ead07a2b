#include "Desktop/diag/probesocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace probesocket {

bool StartSocketLibrary() { return true; }

void StopSocketLibrary() {}

int MakeSocket(int type) { return ::socket(AF_INET, type | SOCK_CLOEXEC, 0); }

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

bool ResolveFirstIpv4(const std::string& host, uint16_t port, sockaddr_in* address) {
  if (host.empty()) return false;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
  bool found = false;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(address, ai->ai_addr, sizeof(sockaddr_in));
      address->sin_port = htons(port);
      found = true;
      break;
    }
  }
  ::freeaddrinfo(list);
  return found;
}

namespace {

Wait PollFor(int fd, short events, int timeout_ms) {
  pollfd p;
  p.fd = fd;
  p.events = events;
  p.revents = 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int n = ::poll(&p, 1, MillisecondsUntil(deadline));
    if (n > 0) return Wait::kReady;
    if (n == 0) return Wait::kTimeout;
    if (errno != EINTR) return Wait::kError;
  }
}

}  // namespace

bool ConnectWithin(int fd, const sockaddr_in& address, int timeout_ms) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool connected = false;
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (r == 0) {
    connected = true;
  } else if (errno == EINPROGRESS && PollFor(fd, POLLOUT, timeout_ms) == Wait::kReady) {
    int error = 0;
    socklen_t len = sizeof(error);
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return false;
  return connected;
}

Wait WaitReadable(int fd, int timeout_ms) { return PollFor(fd, POLLIN, timeout_ms); }

Wait WaitWritable(int fd, int timeout_ms) { return PollFor(fd, POLLOUT, timeout_ms); }

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace probesocket
