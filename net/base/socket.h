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
  };

  virtual ~Socket() {}

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;

  virtual int Bind(const SocketAddress& addr) = 0;
  virtual int Connect(const SocketAddress& addr) = 0;
  virtual int Send(const void* pv, size_t cb) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;
  virtual int Recv(void* pv, size_t cb) = 0;
  // |paddr| may be null.
  virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) = 0;
  virtual int Listen(int backlog) = 0;
  // The caller owns the new socket; null on failure. |paddr| may be null.
  virtual Socket* Accept(SocketAddress* paddr) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual ConnState GetState() const = 0;
  // Writes the estimated largest unfragmented packet towards the peer.
  virtual int EstimateMTU(uint16_t* mtu) = 0;
  virtual int SetOption(Option opt, void* value, int length) = 0;
  virtual int SetOption(Option opt, int value) { return SetOption(opt, &value, 4); }

  bool IsBlocking() const { return IsBlockingError(GetError()); }

 protected:
  Socket() {}

 private:
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

}  // namespace netbase

#endif  // NET_BASE_SOCKET_H_
