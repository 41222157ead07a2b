// Picks a SASL mechanism from the server's list and creates it. Owned by the
// engine.
#ifndef NET_XMPP_SASLHANDLER_H_
#define NET_XMPP_SASLHANDLER_H_

#include <string>
#include <vector>

namespace jabber {

class SaslMechanism;

class SaslHandler {
 public:
  virtual ~SaslHandler() {}
  // The chosen name from |mechanisms| (the server's order), or "".
  virtual std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                              bool encrypted) = 0;
  // A new mechanism, owned by the caller, or null.
  virtual SaslMechanism* CreateSaslMechanism(const std::string& mechanism) = 0;
};

}  // namespace jabber

#endif  // NET_XMPP_SASLHANDLER_H_
