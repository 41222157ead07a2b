// Asks the server for the user's roster once and hands the items over.
// A task of the login example; lives on the client's thread.
#ifndef NET_EXAMPLES_LOGIN_ROSTERTASK_H_
#define NET_EXAMPLES_LOGIN_ROSTERTASK_H_

#include <string>
#include <vector>

#include "net/base/sigslot.h"
#include "net/xmpp/xmpptask.h"

struct RosterItem {
  std::string jid;
  std::string name;
  std::string subscription;
};

class RosterTask : public jabber::XmppTask {
 public:
  explicit RosterTask(netbase::Task* parent);

  // The items, or |ok| false when the server answered with an error.
  sigs::signal2<bool, const std::vector<RosterItem>&> SignalRoster;

  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
};

#endif  // NET_EXAMPLES_LOGIN_ROSTERTASK_H_
