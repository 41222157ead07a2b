// The signed-in user's contact list as the policy sees it. Its notifications
// arrive on the session's notification thread.
#ifndef LIBMOXXMPP_ROSTER_H_
#define LIBMOXXMPP_ROSTER_H_

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/publisher.h"

namespace mox {

class Roster;
typedef std::shared_ptr<Roster> RosterPtr;

class RosterUpdate {
 public:
  virtual ~RosterUpdate() {}
  virtual void ContactAdded(RosterPtr roster, ContactPtr contact) {}
  virtual void ContactRemoved(RosterPtr roster, ContactPtr contact) {}
  virtual void ContactUpdated(RosterPtr roster, ContactPtr contact) {}
  // The server's roster has arrived (the first presence waits for it).
  virtual void NewRoster(RosterPtr roster) {}
  virtual void MetaContactAdded(RosterPtr roster, ContactPtr primary, ContactPtr member) {}
  virtual void MetaContactRemoved(RosterPtr roster, ContactPtr primary, ContactPtr member) {}
  // |jid| asks to see the user's presence.
  virtual void BuddyRequest(RosterPtr roster, const std::string& jid) {}
};

class Roster : public Publisher<RosterUpdate> {
 public:
  virtual std::vector<ContactPtr> GetContacts() = 0;
  // Asks the server to add |jid|; the list changes when the server's push
  // arrives.
  virtual void AddContact(const std::string& jid, const std::string& name,
                          std::vector<std::string> groups) = 0;
  virtual void AcceptBuddyRequest(const std::string& jid, const std::string& name,
                                  std::vector<std::string> groups) = 0;
  virtual void RejectBuddyRequest(const std::string& jid) = 0;
  virtual void RemoveContact(ContactPtr contact) = 0;
  // Empty when the roster holds no contact for |jid|.
  virtual ContactPtr GetContact(const std::string& jid) = 0;
  // The resource with the full JID |jid|, or empty.
  virtual ResourcePtr GetResource(const std::string& jid) = 0;
  // Requests the roster from the server; NewRoster follows.
  virtual void RequestRoster() = 0;
};

}  // namespace mox

#endif  // LIBMOXXMPP_ROSTER_H_
