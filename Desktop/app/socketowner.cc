/*
 * Turns a connected socket into the uid at its far end. It reads both addresses and refuses all
 * but IPv4 loopback, sends one lookup with the two ends swapped, then walks the reply until a
 * record carries both ports. Each false return fills *why and leaves *owner untouched. The netlink
 * socket lives for one call and is closed on every path once opened.
 */
#include "Desktop/app/socketowner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>

namespace {

bool IsLoopback(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }

std::string Errno(const char* what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

bool LoopbackPeerOwner(int fd, uid_t* owner, std::string* why) {
  sockaddr_in local{}, peer{};
  socklen_t length = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET) {
    *why = "not an IPv4 socket";
    return false;
  }
  length = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    *why = "no peer";
    return false;
  }
  // With both ends on loopback the far end is a local socket too, so this kernel can name its
  // owner.
  if (!IsLoopback(local) || !IsLoopback(peer)) {
    *why = "not a loopback connection";
    return false;
  }

  const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) {
    *why = Errno("sock_diag socket");
    return false;
  }
  // The answer is immediate; a kernel that does not answer must not hold
  // the server's thread.
  timeval timeout{1, 0};
  setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // One socket, not a dump.
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The far end's socket: its source is our peer, its destination us.
  message.request.id.idiag_sport = peer.sin_port;
  // If our port is 8000 and the client's is 50000, the lookup asks for source 50000, destination
  // 8000. Asking unswapped would find our own socket and our own uid. The values are already in
  // network byte order and are copied as they are.
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_if = 0;
  // No cookie is known for the far end, so the lookup goes by addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diag, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) != static_cast<ssize_t>(sizeof(message))) {
    *why = Errno("sock_diag request");
    // The reason is built before close, which may change errno.
    close(diag);
    return false;
  }
  // Aligned because the bytes are read in place as nlmsghdr records.
  alignas(nlmsghdr) char answer[8192];
  const ssize_t got = recv(diag, answer, sizeof(answer), 0);
  close(diag);
  if (got < 0) {
    *why = Errno("sock_diag answer");
    return false;
  }
  int remaining = static_cast<int>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, remaining);
       h = NLMSG_NEXT(h, remaining)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      // Netlink carries the errno negated, hence the minus sign: -ENOENT reads as "No such file or
      // directory".
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      *why = std::string("the far end is not in the socket table (") +
             strerror(-error->error) + ")";
      return false;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The kernel matched on the ports and addresses; look again, so that
    // an answer about some other socket is never taken.
    if (found->id.idiag_sport != peer.sin_port || found->id.idiag_dport != local.sin_port) {
      continue;
    }
    *owner = found->idiag_uid;
    return true;
  }
  *why = "no answer about the far end";
  return false;
}
