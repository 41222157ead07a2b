#include "net/xmpp/saslmechanism.h"

#include "net/base/base64.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace jabber {

XmlElement* SaslMechanism::StartSaslAuth() { return new XmlElement(QN_SASL_AUTH, true); }

XmlElement* SaslMechanism::HandleSaslChallenge(const XmlElement* challenge) {
  return new XmlElement(QN_SASL_ABORT, true);
}

void SaslMechanism::HandleSaslSuccess(const XmlElement* success) {}

void SaslMechanism::HandleSaslFailure(const XmlElement* failure) {}

std::string SaslMechanism::Base64Encode(const std::string& plain) {
  return Base64EncodeFromArray(plain.data(), plain.size());
}

std::string SaslMechanism::Base64EncodeFromArray(const char* plain, size_t length) {
  // Standard alphabet with "=" fill, no line breaks.
  return netbase::Base64::Encode(plain, length);
}

std::string SaslMechanism::Base64Decode(const std::string& plain) {
  // Strict: whole groups of the standard alphabet with "=" fill, nothing
  // before, between or after them.
  std::string decoded;
  if (!netbase::Base64::Decode(plain, netbase::Base64::kStrict, &decoded, nullptr))
    return std::string();
  return decoded;
}

}  // namespace jabber
