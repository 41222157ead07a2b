// The ad-hoc command protocol on a signed-in client: which commands exist
// (disco#items for a command node) and running one. What the commands are and
// do, and whom they are for, belongs to the command registry
// (libmoxxmpp/adhoccommands.h): a sender it does not trust, and a request
// without a sender, gets "forbidden". Lives on the XMPP thread.
#ifndef LIBMOXXMPP_ADHOCCOMMANDTASKS_H_
#define LIBMOXXMPP_ADHOCCOMMANDTASKS_H_

#include <memory>

#include "libmoxxmpp/moxxmpptask.h"

namespace mox {
class SessionImpl;
}

// Answers a disco#items get for a non-empty node with the registered commands.
class AdHocCommandHandlerTask : public MoxXmppTask {
 public:
  explicit AdHocCommandHandlerTask(const std::shared_ptr<mox::SessionImpl>& session);
  ~AdHocCommandHandlerTask() override;
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;

 private:
  mox::SessionImpl* const session_;  // Outlives the task: it owns the client.
};

// Runs each command set through the registry and sends the reply it fills
// in; a node nobody serves is answered "item-not-found".
class AdHocCommandExecutionHandlerTask : public MoxXmppTask {
 public:
  explicit AdHocCommandExecutionHandlerTask(const std::shared_ptr<mox::SessionImpl>& session);
  ~AdHocCommandExecutionHandlerTask() override;
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
};

#endif  // LIBMOXXMPP_ADHOCCOMMANDTASKS_H_
