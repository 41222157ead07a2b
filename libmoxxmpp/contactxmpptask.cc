/*
 * Sends one roster set, then blocks in STATE_RESPONSE until HandleStanza sees the reply carrying
 * the same task id, sets done_ and wakes the task.
 */
#include "libmoxxmpp/contactxmpptask.h"

#include <memory>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/rosterupdatetask.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace mox {

ContactXmppTask::ContactXmppTask(MoxXmppTaskParent* parent, const std::string& jid,
                                 const std::string& name, const std::vector<std::string>& groups)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST),
      jid_(jid),
      name_(name),
      groups_(groups) {}

int ContactXmppTask::ProcessStart() {
  int next = STATE_ERROR;
  GuardedCall([&] {
    // The name goes out even when empty: an empty name clears it.
    std::unique_ptr<jabber::XmlElement> iq(
        rosterstanza::MakeItemSet(task_id(), jid_, &name_, groups_));
    // A pending send counts as sent; any other status ends in STATE_ERROR without waiting for a
    // reply.
    jabber::XmppReturnStatus sent = SendStanza(iq.get());
    next = sent == jabber::RETURN_OK || sent == RETURN_PENDING ? STATE_RESPONSE : STATE_ERROR;
  });
  return next;
}

// Other stanzas leave done_ untouched. It is set before Wake because ProcessResponse reads it to
// choose STATE_DONE over STATE_BLOCKED.
bool ContactXmppTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchResponseIq(stanza, jabber::JID_EMPTY, task_id())) return false;
  done_ = true;
  Wake();
  return true;
}

}  // namespace mox
