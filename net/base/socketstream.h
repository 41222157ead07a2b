// A stream over an asynchronous socket, which it owns. The socket's events
// become the stream's SignalEvent. Lives on the thread of the socket's server.
#ifndef NET_BASE_SOCKETSTREAM_H_
#define NET_BASE_SOCKETSTREAM_H_

#include "net/base/asyncsocket.h"
#include "net/base/stream.h"

namespace netbase {

class SocketStream : public StreamInterface, public sigs::has_slots<> {
 public:
  // Takes ownership of |socket| (may be null).
  explicit SocketStream(AsyncSocket* socket);
  ~SocketStream() override;

  // Takes ownership of |socket|; a socket held before is deleted.
  void Attach(AsyncSocket* socket);
  // The caller owns the result; the stream holds no socket afterwards.
  AsyncSocket* Detach();
  // The held socket, still owned by the stream.
  AsyncSocket* GetSocket() { return socket_; }

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override { return false; }
  bool ReserveSize(size_t size) override { return true; }
  bool Rewind() override { return false; }

 private:
  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int err);

  AsyncSocket* socket_;  // Owned.
};

}  // namespace netbase

#endif  // NET_BASE_SOCKETSTREAM_H_
