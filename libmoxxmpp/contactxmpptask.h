// Writes one contact's roster item (name and groups) to the server and ends
// with the server's answer, whatever it is. The contact changes only when
// the server's roster push comes back.
#ifndef LIBMOXXMPP_CONTACTXMPPTASK_H_
#define LIBMOXXMPP_CONTACTXMPPTASK_H_

#include <string>
#include <vector>

#include "libmoxxmpp/moxxmpptask.h"

namespace mox {

class ContactXmppTask : public MoxXmppTask {
 public:
  ContactXmppTask(MoxXmppTaskParent* parent, const std::string& jid, const std::string& name,
                  const std::vector<std::string>& groups);
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override { return done_ ? STATE_DONE : STATE_BLOCKED; }

 private:
  std::string jid_;
  std::string name_;
  std::vector<std::string> groups_;
  bool done_ = false;
};

}  // namespace mox

#endif  // LIBMOXXMPP_CONTACTXMPPTASK_H_
