// Packet sockets: whole packets over a wrapped AsyncSocket, each received
// packet reported with its sender through one signal. Used on the thread of
// the wrapped socket's server; handlers run inside its Wait. Never delete one
// inside one of its own signals: close it there and delete it later.
#ifndef NET_BASE_ASYNCPACKETSOCKET_H_
#define NET_BASE_ASYNCPACKETSOCKET_H_

#include <cstddef>
#include <cstdint>

#include "net/base/asyncsocket.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"

namespace netbase {

class AsyncPacketSocket : public sigs::has_slots<> {
 public:
  // Takes ownership of |socket|.
  explicit AsyncPacketSocket(AsyncSocket* socket);
  ~AsyncPacketSocket() override;

  // Each forwards to the wrapped socket, so errors and the MTU estimate are
  // the wrapped socket's.
  virtual SocketAddress GetLocalAddress() const;
  virtual SocketAddress GetRemoteAddress() const;
  virtual int Bind(const SocketAddress& addr);
  virtual int Connect(const SocketAddress& addr);
  virtual int Send(const void* pv, size_t cb);
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr);
  virtual int Close();
  virtual int SetOption(Socket::Option opt, void* value, int length);
  virtual int EstimateMTU(uint16_t* mtu);
  virtual int GetError() const;
  virtual void SetError(int error);

  AsyncSocket* socket() const { return socket_; }

  // (data, length, sender, this): the data is valid only during the signal.
  sigs::signal4<const char*, size_t, const SocketAddress&, AsyncPacketSocket*> SignalReadPacket;
  // A send that was refused as blocked may be retried now.
  sigs::signal1<AsyncPacketSocket*> SignalReadyToSend;

 protected:
  AsyncSocket* socket_;  // Owned.

 private:
  AsyncPacketSocket(const AsyncPacketSocket&) = delete;
  AsyncPacketSocket& operator=(const AsyncPacketSocket&) = delete;
};

}  // namespace netbase

#endif  // NET_BASE_ASYNCPACKETSOCKET_H_
