#include "Desktop/diag/stunprobe.h"

#include <sys/socket.h>

#include <cstring>

#include "Desktop/diag/probelimits.h"
#include "Desktop/diag/probesocket.h"
#include "net/base/helpers.h"

namespace {

constexpr size_t kRequestBytes = 20;
constexpr size_t kIdOffset = 4;
constexpr size_t kIdBytes = 16;

}  // namespace

StunProbe::StunProbe(uint16_t port) : ThreadedProbe(port, "StunProbe", "STUN") {}

StunProbe::~StunProbe() { Wait(); }

void StunProbe::Test() {
  int fd = probesocket::MakeSocket(SOCK_DGRAM);
  if (fd < 0) {
    SetResult(NetworkError);
    return;
  }
  ProbeResult result = Failure;
  sockaddr_in target;
  unsigned char request[kRequestBytes] = {0x00, 0x01, 0x00, 0x00};
  p2p::CreateRandomBytes(request + kIdOffset, kIdBytes);
  if (!probesocket::ResolveFirstIpv4(host(), port(), &target)) {
    result = HostNotFound;
  } else if (::sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&target),
                      sizeof(target)) != static_cast<ssize_t>(sizeof(request))) {
    result = NetworkError;
  } else {
    auto deadline = probesocket::Clock::now() + std::chrono::milliseconds(probelimits::kStunAnswerMs);
    for (;;) {
      if (probesocket::WaitReadable(fd, probesocket::MillisecondsUntil(deadline)) !=
          probesocket::Wait::kReady)
        break;
      unsigned char answer[probelimits::kStunAnswerBytes];
      sockaddr_in from;
      socklen_t from_len = sizeof(from);
      ssize_t n = ::recvfrom(fd, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from),
                             &from_len);
      if (n < 0) break;
      // Only the target's answer to this request counts; anything else (a
      // stray datagram, another transaction's answer) is passed over.
      if (from_len < sizeof(from) || from.sin_addr.s_addr != target.sin_addr.s_addr ||
          from.sin_port != target.sin_port || n < static_cast<ssize_t>(kRequestBytes) ||
          std::memcmp(answer + kIdOffset, request + kIdOffset, kIdBytes) != 0)
        continue;
      if (answer[0] == 0x01 && answer[1] == 0x01) result = Success;
      break;
    }
  }
  probesocket::CloseSocket(fd);
  SetResult(result);
}
