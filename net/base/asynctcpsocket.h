// Packets framed on a TCP stream: each packet goes out as a 16-bit big-endian
// length followed by the packet; nothing else is ever sent. One outgoing frame
// is buffered: while it is only partly sent, further sends are refused as
// blocked (-1, would-block) and SignalReadyToSend says when to try again, so a
// packet is never reported as sent and then dropped.
#ifndef NET_BASE_ASYNCTCPSOCKET_H_
#define NET_BASE_ASYNCTCPSOCKET_H_

#include <cstddef>
#include <memory>

#include "net/base/asyncpacketsocket.h"

namespace netbase {

class AsyncTCPSocket : public AsyncPacketSocket {
 public:
  // The largest packet a frame can carry, and a whole frame with its prefix
  // plus one byte: any complete frame fits the buffers.
  static const size_t kMaxPacketSize = 65535;
  static const size_t kBufferSize = 65538;

  // Takes ownership of |socket|, which must not be null.
  explicit AsyncTCPSocket(AsyncSocket* socket);
  ~AsyncTCPSocket() override;

  // The length when the whole frame was accepted (sent, or its rest kept to
  // go out on the next write events); -1 with WSAEMSGSIZE for a packet over
  // 65535 bytes, -1 with a would-block error when the frame cannot go out now
  // (nothing of it is sent), -1 with the socket's error otherwise.
  int Send(const void* pv, size_t cb) override;
  // Send, when |addr| is the peer; -1 with WSAENOTCONN otherwise.
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;

  sigs::signal1<AsyncTCPSocket*> SignalConnect;
  sigs::signal2<AsyncTCPSocket*, int> SignalClose;

 protected:
  // Emits every complete frame at the front of |data| and moves what is left
  // (at most one partial frame) to the front; |len| becomes its length.
  virtual void ProcessInput(char* data, size_t& len);

  int SendRaw(const void* pv, size_t cb);
  int Flush();

 private:
  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int error);

  std::unique_ptr<char[]> inbuf_, outbuf_;
  size_t insize_, inpos_, outsize_, outpos_;
  bool send_refused_;  // A send was refused as blocked since the last ready signal.
};

}  // namespace netbase

#endif  // NET_BASE_ASYNCTCPSOCKET_H_
