#include "net/xmpp/plainsaslhandler.h"

#include <algorithm>

#include "net/xmpp/saslplainmechanism.h"

namespace jabber {

PlainSaslHandler::PlainSaslHandler(const Jid& jid, const netbase::CryptString& password,
                                   bool allow_plain)
    : jid_(jid), password_(password), allow_plain_(allow_plain) {}

PlainSaslHandler::~PlainSaslHandler() { password_.Clear(); }

std::string PlainSaslHandler::ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                      bool encrypted) {
  if (!encrypted && !allow_plain_) return "";
  if (std::find(mechanisms.begin(), mechanisms.end(), "PLAIN") != mechanisms.end())
    return "PLAIN";
  return "";
}

SaslMechanism* PlainSaslHandler::CreateSaslMechanism(const std::string& mechanism) {
  if (mechanism == "PLAIN") return new SaslPlainMechanism(jid_, password_);
  return nullptr;
}

}  // namespace jabber
