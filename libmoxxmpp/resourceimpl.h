// The connected clients of contacts (ResourceImpl) and of the user
// (LocalResource). Read by the policy from any thread: every field under the
// object's lock, every accessor a copy.
#ifndef LIBMOXXMPP_RESOURCEIMPL_H_
#define LIBMOXXMPP_RESOURCEIMPL_H_

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/criticalsection.h"
#include "libmoxxmpp/presenceimpl.h"
#include "libmoxxmpp/status.h"

namespace mox {

class ContactImpl;
class SessionImpl;

// The presence show value of a jabber::Status show value; an unknown value
// logs an assertion and gives PresenceShow::NONE.
int convert(int show);

// Which of |texts| |list| holds: bit i for the i-th (at most 32).
uint32_t HoldsEach(const std::vector<std::string>& list,
                   std::initializer_list<const std::string*> texts);

class ResourceImpl : public Resource {
 public:
  // Always available, with the status's text, priority and show.
  ResourceImpl(const jabber::Status& status, const std::weak_ptr<Contact>& contact);

  JidPtr jid() override;
  ContactPtr contact() override;
  PresencePtr presence() override;
  std::vector<std::string> capabilities() override;
  std::vector<std::string> features() override;
  bool HasCapability(const std::string& capability) override;
  bool HasFeature(const std::string& feature) override;
  uint32_t HasFeatures(std::initializer_list<const std::string*> features) override;

  void SetFeatures(const std::vector<std::string>& features);
  void SetCapabilities(const std::vector<std::string>& capabilities);

 private:
  mutable CriticalSection crit_;  // Guards the fields below.
  JidPtr jid_;
  std::weak_ptr<Contact> contact_;
  std::shared_ptr<PresenceImpl> presence_;
  std::vector<std::string> features_;
  std::vector<std::string> capabilities_;
};

// The user's own client. It owns the user's own contact and refers to the
// session weakly: the policy may keep it after the session is gone.
class LocalResource : public Resource {
 public:
  LocalResource(const jabber::Jid& jid, const std::string& resource,
                const std::shared_ptr<SessionImpl>& session);

  // The JID the server bound while signed in; otherwise the one made.
  JidPtr jid() override;
  ContactPtr contact() override;
  PresencePtr presence() override;
  std::vector<std::string> capabilities() override { return {}; }
  // The session's own features.
  std::vector<std::string> features() override;
  bool HasCapability(const std::string& capability) override { return false; }
  bool HasFeature(const std::string& feature) override;
  uint32_t HasFeatures(std::initializer_list<const std::string*> features) override;

 private:
  mutable CriticalSection crit_;  // Guards the fields below.
  JidPtr jid_;
  std::shared_ptr<ContactImpl> contact_;
  std::shared_ptr<PresenceImpl> presence_;
  std::weak_ptr<SessionImpl> session_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_RESOURCEIMPL_H_
