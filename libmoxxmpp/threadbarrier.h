// Waits until another thread has left whatever handler it is in: a
// synchronous call of nothing, served after the message it is running. An
// object that other threads reach through posted messages clears its
// messages first and then waits here, so that no handler of it still runs
// when it goes. Returns at once on the thread itself or when the thread has
// stopped.
#ifndef LIBMOXXMPP_THREADBARRIER_H_
#define LIBMOXXMPP_THREADBARRIER_H_

#include "net/base/messagequeue.h"
#include "net/base/thread.h"

namespace mox {

inline void WaitForHandler(netbase::Thread* thread) {
  struct Nothing : public netbase::MessageHandler {
    void OnMessage(netbase::Message*) override {}
  } nothing;
  if (thread && !thread->IsCurrent()) thread->Send(&nothing);
}

}  // namespace mox

#endif  // LIBMOXXMPP_THREADBARRIER_H_
