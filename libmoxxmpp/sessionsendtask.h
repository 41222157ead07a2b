// The two tasks that join the Jingle session manager to the session's
// client: SessionManagerTask hands every incoming Jingle stanza to the
// manager and turns each stanza the manager sends into a SessionSendTask,
// which sends it, waits for the answer (15 s) and reports the outcome. Both
// live in the client's task tree, on the XMPP thread.
#ifndef LIBMOXXMPP_SESSIONSENDTASK_H_
#define LIBMOXXMPP_SESSIONSENDTASK_H_

#include <memory>

#include "net/p2p/base/sessionmanager.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/xmpptask.h"

namespace p2p {

class SessionSendTask : public jabber::XmppTask {
 public:
  // |manager| (not owned) lives while the client's stream is open; the task
  // reports to it only then. |timeout_seconds| bounds the wait for the
  // answer to a "set".
  SessionSendTask(netbase::Task* parent, SessionManager* manager,
                  int timeout_seconds = 15);
  ~SessionSendTask() override;

  // Keeps a copy of |stanza| (an iq "set" without id, or a "result" or
  // "error" with one); once, before Start.
  void Send(const jabber::XmlElement* stanza);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

  sigs::signal1<SessionSendTask*> SignalDone;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
  int OnTimeout() override;

 private:
  SessionManager* const manager_;
  std::unique_ptr<jabber::XmlElement> stanza_;
};

class SessionManagerTask : public jabber::XmppTask {
 public:
  SessionManagerTask(netbase::Task* parent, SessionManager* manager,
                     int send_timeout_seconds = 15);

  // The slot of the manager's SignalOutgoingMessage.
  void OnOutgoingMessage(const jabber::XmlElement* stanza);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;

 private:
  SessionManager* const manager_;
  const int send_timeout_seconds_;
};

}  // namespace p2p

#endif  // LIBMOXXMPP_SESSIONSENDTASK_H_
