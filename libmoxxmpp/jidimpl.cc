/*
 * Compares and builds addresses on top of jabber::Jid. The other side, text or pointer, is first
 * made into a jabber::Jid, so both forms go through the same comparison.
 */
#include "libmoxxmpp/jidimpl.h"

namespace mox {

namespace {
// The other JID rebuilt from its parts; an empty pointer is the empty JID.
jabber::Jid FromParts(const JidPtr& jid) {
  if (!jid) return jabber::Jid();
  // Only the virtual getters are used, so the other Jid need not be a JidImpl.
  return jabber::Jid(jid->node(), jid->domain(), jid->resource());
}
}  // namespace

bool JidImpl::Equals(const std::string& jid) const {
  return jid_.Compare(jabber::Jid(jid)) == 0;
}

bool JidImpl::Equals(const JidPtr& jid) const { return jid_.Compare(FromParts(jid)) == 0; }

bool JidImpl::BareEquals(const std::string& jid) const {
  return jid_.BareEquals(jabber::Jid(jid));
}

bool JidImpl::BareEquals(const JidPtr& jid) const { return jid_.BareEquals(FromParts(jid)); }

JidPtr JidImpl::BareJid() const {
  // The empty resource makes it bare; this object stays unchanged.
  return std::make_shared<JidImpl>(jid_.node(), jid_.domain(), std::string());
}

JidPtr CreateJid(const std::string& node, const std::string& domain,
                 const std::string& resource) {
  return std::make_shared<JidImpl>(node, domain, resource);
}

JidPtr ParseJid(const std::string& text) { return std::make_shared<JidImpl>(text); }

}  // namespace mox
