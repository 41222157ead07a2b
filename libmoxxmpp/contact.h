// What the policy reads of people: a contact (a roster entry or another
// party), its connected resources and each resource's presence. The library
// makes them on its XMPP thread and hands out shared pointers; every
// implementation keeps its fields under its own lock and every accessor
// answers a copy, so they may be read from any thread.
#ifndef LIBMOXXMPP_CONTACT_H_
#define LIBMOXXMPP_CONTACT_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/jid.h"
#include "libmoxxmpp/publisher.h"

namespace mox {

class Contact;
class Resource;
typedef std::shared_ptr<Contact> ContactPtr;
typedef std::shared_ptr<Resource> ResourcePtr;

// Show values, the same numbering in jabber::Status and mox::Presence.
namespace PresenceShow {
enum Type {
  NONE = 0,        // Never set.
  OFFLINE = 1,     // Unavailable.
  XA = 2,          // Extended away: "xa".
  AWAY = 3,        // "away".
  DND = 4,         // Do not disturb: "dnd".
  ONLINE = 5,      // No show element.
  CHAT = 6,        // Free for chat: "chat".
};
}  // namespace PresenceShow

// The presence of one connected client.
class Presence {
 public:
  virtual ~Presence() {}
  virtual bool available() const = 0;
  virtual int show() const = 0;  // A PresenceShow value.
  virtual std::string status() const = 0;
  virtual int priority() const = 0;
};
typedef std::shared_ptr<Presence> PresencePtr;

// One connected client of a contact (or of the user).
class Resource {
 public:
  virtual ~Resource() {}
  virtual JidPtr jid() = 0;
  // The owning contact; empty once the contact is gone.
  virtual ContactPtr contact() = 0;
  virtual PresencePtr presence() = 0;
  virtual std::vector<std::string> capabilities() = 0;
  virtual std::vector<std::string> features() = 0;
  virtual bool HasCapability(const std::string& capability) = 0;
  virtual bool HasFeature(const std::string& feature) = 0;
  // Which of |features| the resource announces, in one test: bit i stands
  // for the i-th (at most 32). Asked anew at each call, like HasFeature; an
  // implementation answers them all under one hold of its lock.
  virtual uint32_t HasFeatures(std::initializer_list<const std::string*> features) {
    uint32_t found = 0;
    uint32_t bit = 1;
    for (const std::string* feature : features) {
      if (feature && HasFeature(*feature)) found |= bit;
      bit <<= 1;
    }
    return found;
  }
};

// The notifications of one contact; receivers are called on the session's
// notification thread, with no library lock held.
class ContactUpdate {
 public:
  virtual ~ContactUpdate() {}
  // Raised by the roster for changes of the roster entry.
  virtual void ContactAdded(ContactPtr contact) {}
  virtual void ContactRemoved(ContactPtr contact) {}
  virtual void ContactUpdated(ContactPtr contact) {}
  virtual void VCardUpdate(ContactPtr contact, const std::string& vcard) {}
  virtual void AvatarUpdate(ContactPtr contact, const std::string& data,
                            const std::string& type) {}
  virtual void ResourceAdded(ContactPtr contact, ResourcePtr resource) {}
  virtual void ResourceRemoved(ContactPtr contact, ResourcePtr resource) {}
  virtual void CapsChanged(ContactPtr contact, ResourcePtr resource) {}
  virtual void FeaturesChanged(ContactPtr contact, ResourcePtr resource) {}
  virtual void PresenceChanged(ContactPtr contact, ResourcePtr resource) {}
};

// Subscription values of a contact.
namespace Subscription {
enum Type {
  NONE = 0,  // No subscription (also "remove" and unknown texts).
  TO = 1,    // The user sees the contact's presence.
  FROM = 2,  // The contact sees the user's presence.
  BOTH = 3,  // Both ways.
};
}  // namespace Subscription

// Kinds of contact.
namespace ContactKind {
enum Type {
  FROM_JID = -1,  // Made from a JID alone (a party outside the roster).
  SELF = 0,       // The signed-in user's own contact.
  ROSTER = 1,     // A roster entry.
};
}  // namespace ContactKind

class Contact : public Publisher<ContactUpdate> {
 public:
  virtual JidPtr jid() = 0;
  // The roster name, or the vCard nickname when the roster gives none.
  virtual std::string name() = 0;
  // Sends the name to the server together with the groups held.
  virtual void SetName(const std::string& name) = 0;
  virtual std::vector<std::string> groups() = 0;
  virtual void SetGroups(const std::vector<std::string>& groups) = 0;
  virtual int subscription() = 0;  // A Subscription value.
  // A subscribe or unsubscribe request is pending.
  virtual bool isPending() = 0;
  // The resources, in order of arrival.
  virtual std::vector<ResourcePtr> resources() = 0;
  // Fetches the vCard; the result arrives as VCardUpdate and AvatarUpdate.
  virtual void RequestVCard() = 0;
  // Reserved; does nothing.
  virtual void Reserved() = 0;
  virtual int kind() = 0;  // A ContactKind value.
};

}  // namespace mox

#endif  // LIBMOXXMPP_CONTACT_H_
