// Makes sockets. |type| is SOCK_STREAM or SOCK_DGRAM; the caller owns what
// is returned; null on failure.
#ifndef NET_BASE_SOCKETFACTORY_H_
#define NET_BASE_SOCKETFACTORY_H_

#include "net/base/asyncsocket.h"
#include "net/base/socket.h"

namespace netbase {

class SocketFactory {
 public:
  virtual ~SocketFactory() {}
  // A blocking socket that raises no events.
  virtual Socket* CreateSocket(int type) = 0;
  // A non-blocking socket whose events are delivered inside Wait.
  virtual AsyncSocket* CreateAsyncSocket(int type) = 0;
};

}  // namespace netbase

#endif  // NET_BASE_SOCKETFACTORY_H_
