// A socket factory that can also block the calling thread until socket
// activity, a wake-up or a time limit. Each thread's message queue blocks in
// its server's Wait; posting a message calls WakeUp from any thread.
#ifndef NET_BASE_SOCKETSERVER_H_
#define NET_BASE_SOCKETSERVER_H_

#include "net/base/socketfactory.h"

namespace netbase {

// The wait argument that means no time limit.
const int kForever = -1;

class SocketServer : public SocketFactory {
 public:
  // Blocks for up to |cms| ms (kForever: no limit; 0: a poll) and delivers
  // the socket events that came, each socket once per cycle with all its
  // events, in the order the sockets were made; a WakeUp ends it. Runs on
  // the owning thread only; an event handler may call Wait again (a nested
  // wait, as a synchronous send makes). With |process_io| false only a
  // WakeUp ends the wait (or the time limit) and no socket events are
  // delivered. False only when the wait itself failed.
  virtual bool Wait(int cms, bool process_io) = 0;
  // Ends the current Wait, or the next one if none runs. Any thread.
  virtual void WakeUp() = 0;
};

}  // namespace netbase

#endif  // NET_BASE_SOCKETSERVER_H_
