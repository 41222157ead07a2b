// The port test's XMPP check: opens a client stream on the service's XMPP
// port and passes when the server's first answer (at most 512 bytes, read
// once after a 3 s pause and within 10 s more) offers "starttls". Runs on a
// thread of its own.
#ifndef DESKTOP_DIAG_XMPPPROBE_H_
#define DESKTOP_DIAG_XMPPPROBE_H_

#include <string>

#include "Desktop/diag/threadedprobe.h"

class XmppProbe : public ThreadedProbe {
 public:
  // |domain| is the stream's "to": the sign-in domain.
  XmppProbe(uint16_t port, std::string domain);
  ~XmppProbe() override;
  void Test() override;

  // The stream opening sent to the server.
  static std::string StreamOpening(const std::string& domain);

 private:
  const std::string domain_;
};

#endif  // DESKTOP_DIAG_XMPPPROBE_H_
