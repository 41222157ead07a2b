// Sends one presence stanza of the signed-in user and ends: a broadcast
// presence built from a status, a directed presence, a probe, or a bare
// available or unavailable presence. The session makes one per presence as a
// child of the client, fills it, and starts it. Lives on the XMPP thread.
#ifndef LIBMOXXMPP_PRESENCEOUTTASK_H_
#define LIBMOXXMPP_PRESENCEOUTTASK_H_

#include <memory>

#include "libmoxxmpp/status.h"
#include "net/base/sigslot.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/xmpptask.h"

namespace jabber {

class PresenceOutTask : public XmppTask {
 public:
  explicit PresenceOutTask(netbase::Task* parent);

  // Each fills the pending stanza (replacing one given before) and answers
  // RETURN_OK; once the task has started they answer RETURN_BAD_STATE and
  // change nothing.
  XmppReturnStatus Send(const Status& status);
  XmppReturnStatus SendDirected(const Jid& to, const Status& status);
  XmppReturnStatus SendProbe(const Jid& to);
  // A bare presence; with |available| false one of type "unavailable".
  XmppReturnStatus SendInitialPresence(bool available);

  // A new presence element (owned by the caller) saying |status|.
  static XmlElement* TranslateStatus(const Status& status);

  // Raised once, on the first step, with the result of the send.
  sigs::signal1<XmppReturnStatus> SignalSendResult;

 protected:
  // Without a pending stanza the task waits, blocked, to be woken.
  int ProcessStart() override;

 private:
  XmppReturnStatus SetPending(XmlElement* stanza);

  std::unique_ptr<XmlElement> stanza_;  // The pending presence, owned.
};

}  // namespace jabber

#endif  // LIBMOXXMPP_PRESENCEOUTTASK_H_
