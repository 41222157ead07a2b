// The port test's STUN check: one Binding Request to the relay host's STUN
// port; passes on a Binding Success Response from that address and port
// that repeats the request's transaction id, within 2 s. Other datagrams
// are ignored until then. Runs on a thread of its own.
#ifndef DESKTOP_DIAG_STUNPROBE_H_
#define DESKTOP_DIAG_STUNPROBE_H_

#include "Desktop/diag/threadedprobe.h"

class StunProbe : public ThreadedProbe {
 public:
  explicit StunProbe(uint16_t port);
  ~StunProbe() override;
  void Test() override;
};

#endif  // DESKTOP_DIAG_STUNPROBE_H_
