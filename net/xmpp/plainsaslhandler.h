// The SASL handler of this client: offers "PLAIN", and only over an
// encrypted stream unless plain authentication was explicitly allowed.
#ifndef NET_XMPP_PLAINSASLHANDLER_H_
#define NET_XMPP_PLAINSASLHANDLER_H_

#include <string>
#include <vector>

#include "net/base/cryptstring.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/saslhandler.h"

namespace jabber {

class PlainSaslHandler : public SaslHandler {
 public:
  PlainSaslHandler(const Jid& jid, const netbase::CryptString& password, bool allow_plain);
  ~PlainSaslHandler() override;

  std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                      bool encrypted) override;
  SaslMechanism* CreateSaslMechanism(const std::string& mechanism) override;

 private:
  Jid jid_;
  netbase::CryptString password_;  // Kept for the logins of reconnections.
  bool allow_plain_;
};

}  // namespace jabber

#endif  // NET_XMPP_PLAINSASLHANDLER_H_
