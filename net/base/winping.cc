#include "net/base/winping.h"

#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/socketaddress.h"

namespace netbase {

namespace {

const uint32_t kHeaderSizes = 28;  // IPv4 header and ICMP echo header.
const size_t kMinReplySize = 36;   // An echo reply record and 8 data bytes.

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

sockaddr_in ToSockAddr(uint32_t ip) {
  sockaddr_in sa;
  SocketAddress(ip, 0).ToSockAddr(&sa);
  return sa;
}

}  // namespace

WinPing::WinPing() : socket_(-1), sequence_(0), reply_(kMinReplySize), valid_(false) {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (socket_ < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM || err == EPROTONOSUPPORT) {
      // Not an error of ours: the system keeps echo sockets from this user.
      LOG(LS_INFO) << "ICMP echo sockets not allowed (" << TranslateErrno(err)
                   << "); estimating from the route's path MTU";
      valid_ = true;
    } else {
      LOG(LS_ERROR) << "IcmpCreateFile: " << TranslateErrno(err);
    }
    return;
  }
  valid_ = true;
}

WinPing::~WinPing() {
  if (socket_ >= 0 && close(socket_) != 0) {
    LOG(LS_WARNING) << "IcmpCloseHandle: " << TranslateErrno(errno);
  }
}

int WinPing::RoutePathMtu(uint32_t ip) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  int mtu = 0;
  int mode = IP_PMTUDISC_DO;
  setsockopt(s, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof(mode));
  sockaddr_in sa = ToSockAddr(ip);
  sa.sin_port = htons(9);  // Connecting a datagram socket sends nothing.
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
    socklen_t len = sizeof(mtu);
    if (getsockopt(s, IPPROTO_IP, IP_MTU, &mtu, &len) != 0) mtu = 0;
  }
  close(s);
  return mtu;
}

WinPing::PingResult WinPing::PingFromRoute(uint32_t ip, uint32_t data_size) {
  int mtu = RoutePathMtu(ip);
  if (mtu <= 0) {
    LOG(LS_ERROR) << "IcmpSendEcho(" << SocketAddress::IPToString(ip) << ", " << data_size
                  << "): " << WSAENETUNREACH;
    return PING_FAIL;
  }
  return data_size + kHeaderSizes > static_cast<uint32_t>(mtu) ? PING_TOO_LARGE : PING_SUCCESS;
}

WinPing::PingResult WinPing::Ping(uint32_t ip, uint32_t data_size, uint32_t timeout_ms, uint8_t ttl,
                                  bool allow_fragments) {
  if (!IsValid()) {
    ASSERT(IsValid());
    return PING_FAIL;
  }
  if (data_size > 65535 - kHeaderSizes) data_size = 65535 - kHeaderSizes;
  if (socket_ < 0) return PingFromRoute(ip, data_size);

  // The request: an ICMP echo header (the kernel fills in identifier and
  // checksum) and data_size bytes of 'z'. The buffers never shrink.
  const size_t request_size = sizeof(icmphdr) + data_size;
  if (data_.size() < request_size) data_.assign(request_size, 'z');
  size_t reply_size = kHeaderSizes + data_size;
  if (reply_size < kMinReplySize) reply_size = kMinReplySize;
  if (reply_.size() < reply_size) reply_.resize(reply_size);

  int ttl_value = ttl;
  int mode = allow_fragments ? IP_PMTUDISC_DONT : IP_PMTUDISC_DO;
  setsockopt(socket_, IPPROTO_IP, IP_TTL, &ttl_value, sizeof(ttl_value));
  setsockopt(socket_, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof(mode));

  icmphdr header;
  memset(&header, 0, sizeof(header));
  header.type = ICMP_ECHO;
  header.un.echo.sequence = htons(++sequence_);
  memcpy(data_.data(), &header, sizeof(header));

  sockaddr_in sa = ToSockAddr(ip);
  ssize_t sent;
  do {
    sent = sendto(socket_, data_.data(), request_size, 0, reinterpret_cast<sockaddr*>(&sa),
                  sizeof(sa));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    int err = errno;
    if (err == EMSGSIZE) return PING_TOO_LARGE;
    LOG(LS_ERROR) << "IcmpSendEcho(" << SocketAddress::IPToString(ip) << ", " << data_size
                  << "): " << TranslateErrno(err);
    return PING_FAIL;
  }

  // Wait for our echo reply; the kernel hands this socket only replies that
  // carry its identifier.
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return PING_TIMEOUT;
    pollfd pfd = {socket_, POLLIN, 0};
    int n = poll(&pfd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LOG(LS_ERROR) << "IcmpSendEcho(" << SocketAddress::IPToString(ip) << ", " << data_size
                    << "): " << TranslateErrno(errno);
      return PING_FAIL;
    }
    if (n == 0) return PING_TIMEOUT;
    ssize_t got = recv(socket_, reply_.data(), reply_.size(), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      // An ICMP error answered the echo: the packet left unfragmented.
      return errno == EMSGSIZE ? PING_TOO_LARGE : PING_SUCCESS;
    }
    if (static_cast<size_t>(got) < sizeof(icmphdr)) continue;
    icmphdr reply;
    memcpy(&reply, reply_.data(), sizeof(reply));
    if (reply.type == ICMP_ECHOREPLY && ntohs(reply.un.echo.sequence) == sequence_) {
      return PING_SUCCESS;
    }
  }
}

}  // namespace netbase
