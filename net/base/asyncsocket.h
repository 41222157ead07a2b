// A socket that reports its activity through signals, emitted on the thread
// of its socket server inside Wait. Never delete one inside the handler of
// one of its own events: close it there and delete it later.
#ifndef NET_BASE_ASYNCSOCKET_H_
#define NET_BASE_ASYNCSOCKET_H_

#include "net/base/sigslot.h"
#include "net/base/socket.h"

namespace netbase {

// The events are one-shot in the socket library's manner: a read event comes
// again only after a Recv (or Accept) has been made since the last one; a
// write event only after a Send that would block. A slot may call any
// method of the socket, Close included, but not delete it.
class AsyncSocket : public Socket, public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  // Closes the socket if it is still open, raising no event, and frees it.
  // On the socket server's thread, never inside one of its own handlers.
  ~AsyncSocket() override {}

  // Data can be read, or a connection can be accepted.
  sigs::signal1<AsyncSocket*, sigs::multi_threaded_local> SignalReadEvent;
  // A send that had blocked may be retried.
  sigs::signal1<AsyncSocket*, sigs::multi_threaded_local> SignalWriteEvent;
  // An outgoing connect completed.
  sigs::signal1<AsyncSocket*, sigs::multi_threaded_local> SignalConnectEvent;
  // The connection closed or a connect failed; the error, 0 for a graceful
  // close. It comes once, after the bytes that arrived before the close
  // have been read.
  sigs::signal2<AsyncSocket*, int, sigs::multi_threaded_local> SignalCloseEvent;
};

}  // namespace netbase

#endif  // NET_BASE_ASYNCSOCKET_H_
