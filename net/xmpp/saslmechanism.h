// One SASL mechanism of a login: makes the first element to send and answers
// the server's challenges. Owned by the login task.
#ifndef NET_XMPP_SASLMECHANISM_H_
#define NET_XMPP_SASLMECHANISM_H_

#include <cstddef>
#include <string>

namespace jabber {

class XmlElement;

class SaslMechanism {
 public:
  virtual ~SaslMechanism() {}
  virtual std::string GetMechanismName() = 0;
  // A new element, owned by the caller; the default is an empty "auth".
  virtual XmlElement* StartSaslAuth();
  // A new response, owned by the caller, or null; the default is "abort".
  virtual XmlElement* HandleSaslChallenge(const XmlElement* challenge);
  virtual void HandleSaslSuccess(const XmlElement* success);
  virtual void HandleSaslFailure(const XmlElement* failure);

 protected:
  static std::string Base64Encode(const std::string& plain);
  static std::string Base64EncodeFromArray(const char* plain, size_t length);
  // Empty when |plain| is no Base64 text.
  static std::string Base64Decode(const std::string& plain);
};

}  // namespace jabber

#endif  // NET_XMPP_SASLMECHANISM_H_
