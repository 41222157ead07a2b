// The connected clients of contacts (ResourceImpl) and of the user
// (LocalResource). Read by the policy from any thread: every field under the
// object's lock, every accessor a copy.
#ifndef LIBMOXXMPP_RESOURCEIMPL_H_
#define LIBMOXXMPP_RESOURCEIMPL_H_

#include <atomic>
#include <initializer_list>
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

// The service features the policy tests at every new media channel (motion,
// MTU probe, muxed RTCP), as bits that the owner of a feature list keeps up
// to date whenever the list changes, under the list's lock. A test of those
// features alone is then answered from the bits without the lock: the
// answer is the list's as it is now, as a test under the lock would give.
class KnownFeatures {
 public:
  // Takes the bits of |list|; called by the list's writer under its lock.
  void Update(const std::vector<std::string>& list);
  // True, with |*found| as HoldsEach(list, features) would give it, when
  // each of |features| is null or one of the known features' own strings
  // (jabber::NS_MOX_MOTION.str() and the others); false otherwise, for the
  // caller to test the list itself.
  bool Answer(std::initializer_list<const std::string*> features, uint32_t* found) const;

 private:
  std::atomic<uint32_t> bits_{0};  // Bit k: the list holds the k-th known feature.
};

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
  KnownFeatures known_features_;  // Of features_; written under crit_.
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
