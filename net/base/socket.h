// The operations every socket of the networking runtime offers. Physical
// sockets, adapters and the firewall sockets implement it; protocols above
// use only this interface. A socket lives on the thread of the socket server
// that made it and is touched only there.
#ifndef NET_BASE_SOCKET_H_
#define NET_BASE_SOCKET_H_

#include <sys/socket.h>  // SOCK_STREAM (1) and SOCK_DGRAM (2), the socket types.

#include <cstddef>
#include <cstdint>

#include "net/base/neterrors.h"
#include "net/base/socketaddress.h"

namespace netbase {

// The would-block errors are ordinary: the caller waits for the matching
// event. 11 is the standard library's EAGAIN, which some callers pass on.
inline bool IsBlockingError(int e) {
  return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == 11;
}

// Every int operation returns 0 (or a byte count) on success and -1 on
// failure with the socket-layer error number in GetError().
class Socket {
 public:
  enum ConnState { CS_CLOSED = 0, CS_CONNECTING = 1, CS_CONNECTED = 2 };

  enum Option {
    OPT_DONTFRAGMENT = 0,      // 0 or non-zero
    OPT_RCVBUF = 1,            // bytes
    OPT_SNDBUF = 2,            // bytes
    OPT_TOS = 3,               // the IPv4 type-of-service byte
    OPT_READ_BUFFER_SIZE = 4,  // a UDP packet socket's own read buffer; not a system option
    OPT_NODELAY = 5,           // TCP: 0 or non-zero; non-zero sends small writes at once
  };

  // Closes the socket if it is open (no event follows) and frees it; on the
  // socket server's thread, never inside one of its own event handlers.
  virtual ~Socket() {}

  // Every method runs on the thread of the socket's server; none may be
  // called from another (a socket is no thread-safe object). Errors are the
  // socket library's numbers (neterrors.h): would-block 10035, message too
  // long 10040, address not available 10049, not connected 10057, reset
  // 10054, refused 10061, host not found 11001.

  // The bound or connected address; the any-address with port 0 before that.
  virtual SocketAddress GetLocalAddress() const = 0;
  // The peer of a connected socket (a connected datagram socket's target);
  // the any-address when there is none.
  virtual SocketAddress GetRemoteAddress() const = 0;

  // Binds to |addr| (port 0: the system chooses). 0, or -1 (10048 in use,
  // 10049 not a local address).
  virtual int Bind(const SocketAddress& addr) = 0;
  // Starts a connection to |addr|, resolving a host name first (blocking in
  // the resolver). 0 when connected at once; -1 with would-block while it
  // runs (SignalConnectEvent or SignalCloseEvent follows); -1 with 11001 or
  // the resolver's error for a name that does not resolve, 10049 for the
  // any-address, another error when it failed at once.
  virtual int Connect(const SocketAddress& addr) = 0;
  // Sends up to |cb| bytes (one datagram on a datagram socket); the byte
  // count taken, perhaps fewer on a stream, or -1: would-block (the write
  // event follows), 10040 for a datagram too large, another error.
  virtual int Send(const void* pv, size_t cb) = 0;
  // Send as one datagram to |addr|; -1 with 10049 for the any-address.
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;
  // Up to |cb| bytes (one whole datagram); the count, or -1: would-block
  // when nothing is there (also once a stream's peer closed: the close comes
  // as SignalCloseEvent, never as a 0-byte read), 10040 for a datagram
  // larger than |cb| (it is gone), 10054 after an ICMP unreachable.
  virtual int Recv(void* pv, size_t cb) = 0;
  // |paddr| may be null. A datagram larger than |cb| fails with WSAEMSGSIZE
  // and is gone; |paddr| then still names its sender.
  virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) = 0;
  // Listens on a bound stream socket; SignalReadEvent announces connections.
  // 0 or -1.
  virtual int Listen(int backlog) = 0;
  // The caller owns the new socket; null on failure (would-block when none
  // waits). |paddr| may be null. Each call re-arms the read event.
  virtual Socket* Accept(SocketAddress* paddr) = 0;
  // Closes the socket: no further events, state CS_CLOSED; may be called
  // from one of its own event handlers (delete it only later). A second
  // Close does nothing. 0 or -1.
  virtual int Close() = 0;
  // The error of the last operation that failed (0 after one that worked).
  virtual int GetError() const = 0;
  // Replaces the error that GetError reports; adapters use it to pass on the
  // error of the socket they wrap or one of their own.
  virtual void SetError(int error) = 0;
  // CS_CLOSED before Connect and after a close, CS_CONNECTING while a
  // connect runs (and while listening), CS_CONNECTED once it is up (an
  // accepted socket from the start).
  virtual ConnState GetState() const = 0;
  // Writes the estimated largest unfragmented packet towards the peer.
  // 0, or -1 (10057 without a peer, 10040 when even the smallest probe is
  // refused, 10060 when the estimate runs out of time).
  virtual int EstimateMTU(uint16_t* mtu) = 0;
  // Sets |opt| from |value| (|length| bytes); 0, or -1 (an option the
  // socket does not have, a null |value|, or the system refused it).
  virtual int SetOption(Option opt, void* value, int length) = 0;
  // SetOption of a 4-byte integer |value|; the same results.
  virtual int SetOption(Option opt, int value) { return SetOption(opt, &value, 4); }

  // True when the last failure was a would-block (or in-progress) one, so the
  // caller waits for the matching event instead of giving up.
  bool IsBlocking() const { return IsBlockingError(GetError()); }

 protected:
  Socket() {}

 private:
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

}  // namespace netbase

#endif  // NET_BASE_SOCKET_H_
