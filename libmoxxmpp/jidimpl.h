// mox::Jid over the XMPP core's jabber::Jid. Immutable after construction,
// so it needs no lock and may be read from any thread.
#ifndef LIBMOXXMPP_JIDIMPL_H_
#define LIBMOXXMPP_JIDIMPL_H_

#include <string>

#include "libmoxxmpp/jid.h"
#include "net/xmpp/jid.h"

namespace mox {

class JidImpl : public Jid {
 public:
  JidImpl() {}
  JidImpl(const std::string& node, const std::string& domain, const std::string& resource)
      : jid_(node, domain, resource) {}
  explicit JidImpl(const std::string& text) : jid_(text) {}

  std::string Str() const override { return jid_.Str(); }
  std::string node() const override { return jid_.node(); }
  std::string domain() const override { return jid_.domain(); }
  std::string resource() const override { return jid_.resource(); }
  bool Equals(const std::string& jid) const override;
  bool Equals(const JidPtr& jid) const override;
  bool BareEquals(const std::string& jid) const override;
  bool BareEquals(const JidPtr& jid) const override;
  JidPtr BareJid() const override;
  bool Reserved() const override { return false; }

 private:
  const jabber::Jid jid_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_JIDIMPL_H_
