// The registry of ad-hoc commands that the IM library's command tasks serve.
// The policy's command registry implements it and registers itself; until
// then no command is registered and no sender is trusted, so every request
// is answered "forbidden". The registry alone decides whom it trusts; the
// tasks only send the refusals.
#ifndef LIBMOXXMPP_ADHOCCOMMANDS_H_
#define LIBMOXXMPP_ADHOCCOMMANDS_H_

#include <memory>
#include <string>

namespace jabber {
class XmlElement;
}

namespace mox {

class AdHocCommandRegistry {
 public:
  virtual ~AdHocCommandRegistry() {}
  // True when the commands may be listed to and run for |from| (the
  // request's sender as it came, possibly empty or malformed); the tasks
  // answer everyone else "forbidden" and call nothing else. Called on the
  // XMPP thread.
  virtual bool IsTrustedSender(const std::string& from) = 0;
  // Appends one "item" (jid = |jid|, node, name) per command to |query|, in
  // node order. A null |query| does nothing.
  virtual void ListCommands(jabber::XmlElement* query, const std::string& jid) = 0;
  // True when the request's node is registered; its handler then answers into
  // |result|. Called on the XMPP thread.
  virtual bool HandleCommand(const jabber::XmlElement* request, jabber::XmlElement* result) = 0;
};

// Registers |registry| for the whole process (null restores the empty one).
void SetAdHocCommandRegistry(std::shared_ptr<AdHocCommandRegistry> registry);
// The registered registry; never null.
std::shared_ptr<AdHocCommandRegistry> GetAdHocCommandRegistry();

}  // namespace mox

#endif  // LIBMOXXMPP_ADHOCCOMMANDS_H_
