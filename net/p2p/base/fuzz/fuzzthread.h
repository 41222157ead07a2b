// The signalling thread of the p2p fuzzers: the calling thread, wrapped once
// with a socket server, and a pump that runs what is due on it now.
#ifndef NET_P2P_BASE_FUZZ_FUZZTHREAD_H_
#define NET_P2P_BASE_FUZZ_FUZZTHREAD_H_

#include "net/base/messagequeue.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"

namespace p2p {
namespace fuzzing {

inline netbase::Thread* SignallingThread() {
  static netbase::PhysicalSocketServer* ss = new netbase::PhysicalSocketServer();
  static netbase::AutoThread* thread = new netbase::AutoThread(ss);
  (void)thread;
  return netbase::Thread::Current();
}

// Dispatches at most |limit| messages that are due, without waiting.
inline void Pump(netbase::Thread* thread, int limit = 1000) {
  netbase::Message msg;
  for (int i = 0; i < limit && thread->Get(&msg, 0); ++i) thread->Dispatch(&msg);
}

}  // namespace fuzzing
}  // namespace p2p

#endif  // NET_P2P_BASE_FUZZ_FUZZTHREAD_H_
