#include "net/xmpp/saslmechanism.h"

#include <openssl/evp.h>

#include <vector>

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
  std::vector<unsigned char> out(4 * ((length + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(plain),
                          static_cast<int>(length));
  std::string result(reinterpret_cast<const char*>(out.data()), n > 0 ? n : 0);
  OPENSSL_cleanse(out.data(), out.size());
  return result;
}

std::string SaslMechanism::Base64Decode(const std::string& plain) {
  // Strict: whole groups of the standard alphabet with "=" fill only.
  if (plain.size() % 4 != 0) return std::string();
  for (size_t i = 0; i < plain.size(); ++i) {
    char c = plain[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    bool fill = c == '=' && i + 2 >= plain.size() && (i + 1 == plain.size() || plain[i + 1] == '=');
    if (!alpha && !fill) return std::string();
  }
  std::vector<unsigned char> out(plain.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
  if (n < 0) return std::string();
  // EVP_DecodeBlock counts the fill characters as zero bytes.
  size_t fill = 0;
  if (!plain.empty() && plain.back() == '=') ++fill;
  if (plain.size() > 1 && plain[plain.size() - 2] == '=') ++fill;
  return std::string(reinterpret_cast<const char*>(out.data()), n - fill);
}

}  // namespace jabber
