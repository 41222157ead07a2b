// Packets as UDP datagrams: one datagram per Send or SendTo, one datagram per
// read event. A datagram larger than the read buffer is reported in the log
// and discarded, never delivered cut short or joined to the next one; the
// buffer then grows so that a later datagram of that size fits.
#ifndef NET_BASE_ASYNCUDPSOCKET_H_
#define NET_BASE_ASYNCUDPSOCKET_H_

#include <cstddef>
#include <memory>

#include "net/base/asyncpacketsocket.h"

namespace netbase {

class AsyncUDPSocket : public AsyncPacketSocket {
 public:
  static const size_t kDefaultBufferSize = 3072;
  // No UDP datagram over IPv4 is larger.
  static const size_t kMaxBufferSize = 65536;

  // Takes ownership of |socket|, which must not be null.
  explicit AsyncUDPSocket(AsyncSocket* socket);
  ~AsyncUDPSocket() override;

  // OPT_READ_BUFFER_SIZE sets the read buffer's size (the int at |value|,
  // 1 to 65536 bytes); every other option goes to the wrapped socket.
  int SetOption(Socket::Option opt, void* value, int length) override;

  size_t read_buffer_size() const { return size_; }
  // Datagrams discarded because they did not fit the read buffer.
  size_t discarded_datagrams() const { return discarded_; }

 private:
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int error) {}
  void Resize(size_t size);

  // One byte more than |size_|: a datagram that fills it did not fit, even
  // when the socket beneath would cut it silently.
  std::unique_ptr<char[]> buf_;
  size_t size_;
  size_t discarded_;
};

}  // namespace netbase

#endif  // NET_BASE_ASYNCUDPSOCKET_H_
