/*
 * Builds the PLAIN login element: one buffer gathers a zero byte, the node, a second zero byte and
 * the password, and the Base64 of those bytes becomes the element's text.
 */
#include "net/xmpp/saslplainmechanism.h"

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/credentialbuffer.h"

namespace jabber {

SaslPlainMechanism::SaslPlainMechanism(const Jid& user_jid, const netbase::CryptString& password)
    : user_jid_(user_jid), password_(password) {}

SaslPlainMechanism::~SaslPlainMechanism() {}

std::string SaslPlainMechanism::GetMechanismName() { return "PLAIN"; }

XmlElement* SaslPlainMechanism::StartSaslAuth() {
  // authzid NUL authcid NUL password, with an empty authorization identity.
  XmlElement* el = new XmlElement(QN_SASL_AUTH, true);
  el->AddAttr(QN_MECHANISM, "PLAIN");
  CredentialBuffer credential;
  credential.AppendByte(0);
  credential.Append(user_jid_.node().data(), user_jid_.node().size());
  credential.AppendByte(0);
  credential.Append(password_);
  std::string encoded = Base64EncodeFromArray(credential.data(), credential.length());
  el->AddText(encoded);
  // This local still holds the password in readable Base64, so it is wiped before its memory is
  // released. Wiping empties it, so AddText has to come first.
  CredentialBuffer::WipeString(&encoded);
  return el;
}

}  // namespace jabber
