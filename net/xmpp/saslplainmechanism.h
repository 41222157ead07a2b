// SASL "PLAIN": the authentication identity is the node of the user's JID;
// no authorization identity is sent. The password is assembled in a
// self-wiping buffer and leaves only as Base64 inside the "auth" element.
#ifndef NET_XMPP_SASLPLAINMECHANISM_H_
#define NET_XMPP_SASLPLAINMECHANISM_H_

#include <string>

#include "net/base/cryptstring.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/saslmechanism.h"

namespace jabber {

class SaslPlainMechanism : public SaslMechanism {
 public:
  SaslPlainMechanism(const Jid& user_jid, const netbase::CryptString& password);
  ~SaslPlainMechanism() override;

  std::string GetMechanismName() override;
  XmlElement* StartSaslAuth() override;

 private:
  Jid user_jid_;
  netbase::CryptString password_;
};

}  // namespace jabber

#endif  // NET_XMPP_SASLPLAINMECHANISM_H_
