// The IM library's address type as the policy sees it. A mox::Jid is
// immutable once made and may be read from any thread; the library hands out
// shared pointers to it.
#ifndef LIBMOXXMPP_JID_H_
#define LIBMOXXMPP_JID_H_

#include <memory>
#include <string>

namespace mox {

class Jid;
typedef std::shared_ptr<Jid> JidPtr;

class Jid {
 public:
  virtual ~Jid() {}
  // The full text "node@domain/resource" (parts left out when empty).
  virtual std::string Str() const = 0;
  virtual std::string node() const = 0;
  virtual std::string domain() const = 0;
  virtual std::string resource() const = 0;
  // True when node, domain and resource are all equal to those of |jid|.
  virtual bool Equals(const std::string& jid) const = 0;
  virtual bool Equals(const JidPtr& jid) const = 0;
  // True when node and domain are equal; the resource is ignored.
  virtual bool BareEquals(const std::string& jid) const = 0;
  virtual bool BareEquals(const JidPtr& jid) const = 0;
  // A new JID with the same node and domain and no resource.
  virtual JidPtr BareJid() const = 0;
  // Reserved; answers false.
  virtual bool Reserved() const = 0;
};

// A new JID from its three parts; an empty |resource| gives the bare JID.
JidPtr CreateJid(const std::string& node, const std::string& domain,
                 const std::string& resource);
// A new JID parsed from |text|; a text that is no valid JID gives an invalid
// (empty) JID, never a failure. A text without "@" is a domain alone.
JidPtr ParseJid(const std::string& text);

}  // namespace mox

#endif  // LIBMOXXMPP_JID_H_
