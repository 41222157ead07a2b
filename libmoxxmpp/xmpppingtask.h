// Sends one "urn:xmpp:ping" request and reports its outcome: the session's
// keep-alive when the server offers the ping feature. One task per ping; it
// ends after the answer or its time-out. Lives on the XMPP thread.
#ifndef LIBMOXXMPP_XMPPPINGTASK_H_
#define LIBMOXXMPP_XMPPPINGTASK_H_

#include <string>

#include "libmoxxmpp/moxxmpptask.h"

class XmppPingTask : public MoxXmppTask {
 public:
  // |target| empty pings the server; |timeout_seconds| bounds the wait.
  XmppPingTask(MoxXmppTaskParent* parent, int timeout_seconds, const std::string& target);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

  // Each carries the target text.
  sigs::signal1<const std::string&> SignalError;     // The answer was an error.
  sigs::signal1<const std::string&> SignalResponse;  // Any answer.
  sigs::signal1<const std::string&> SignalTimeout;   // No answer in time.

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
  int OnTimeout() override;

 private:
  const std::string target_;
};

// Answers every "urn:xmpp:ping" get addressed to this client with an empty
// result, so that a server or contact that pings us keeps the stream.
class XmppPingResponderTask : public MoxXmppTask {
 public:
  explicit XmppPingResponderTask(MoxXmppTaskParent* parent);
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
};

#endif  // LIBMOXXMPP_XMPPPINGTASK_H_
