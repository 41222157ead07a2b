/*
 * Mirrors the policy's roster as Contact objects. Control runs in a circle: addBuddy, updateBuddy,
 * removeBuddy, acceptBuddy and rejectBuddy only pass a request to the proxy, and the roster
 * changes when the proxy's signals reach the handlers. contacts_ lists the contacts, index_ finds
 * them by JID key and counts_ tallies them by type; the three must change together, which is why
 * types change through setContactType and contacts go through deleteContact. A contact enters by a
 * roster update; presence, capabilities, call support and pictures for one not listed are dropped.
 */
#include "Common/Application/buddymanager.h"

#include <vector>

#include "Common/Application/accountdetails.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "logger/logmessage.h"

namespace {

// Marker groups that BuddyUpdateHandler looks for to tell robots from persons. They arrive among
// the ordinary groups and are handed on to the contact with them.
const char kMyDevices[] = "<mydevices>";
const char kMetaContacts[] = "<metacontacts>";

// A JID as the policy reports it, without surrounding blanks, so that the
// key a contact is found by is the one it was made with.
Jid ParseJid(const std::string& text) { return Jid(QString::fromStdString(text).trimmed()); }

// A value without a case becomes Unknown, not Offline. The difference matters in
// ReceivedPresenceHandler, where Offline removes a resource and Unknown keeps or adds it.
Resource::Presence ToResourcePresence(mox::UiPolicyBuddyManager::PresenceType presence) {
  switch (presence) {
    case mox::UiPolicyBuddyManager::PresenceUnavailable:
      return Resource::Offline;
    case mox::UiPolicyBuddyManager::PresenceExtendedAway:
      return Resource::ExtendedAway;
    case mox::UiPolicyBuddyManager::PresenceAway:
      return Resource::Away;
    case mox::UiPolicyBuddyManager::PresenceBusy:
      return Resource::Busy;
    case mox::UiPolicyBuddyManager::PresenceAvailable:
      return Resource::Available;
    case mox::UiPolicyBuddyManager::PresenceFreeToChat:
      return Resource::Chatting;
    default:
      return Resource::Unknown;
  }
}

std::vector<std::string> ToStdList(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const QString& item : list) out.push_back(item.toStdString());
  return out;
}

}  // namespace

BuddyManager::BuddyManager(MoxSession* session, QObject* parent)
    : QObject(parent), session_(session) {
  // The session must have its policy proxy before it makes the buddy manager. With this object as
  // receiver, Qt ends the connections when it is destroyed.
  BuddyManagerProxy* proxy = session_->policyProxy()->buddyManager();
  connect(proxy, &BuddyManagerProxy::SignalBuddyUpdate, this, &BuddyManager::BuddyUpdateHandler);
  connect(proxy, &BuddyManagerProxy::SignalReceivedPresence, this,
          &BuddyManager::ReceivedPresenceHandler);
  connect(proxy, &BuddyManagerProxy::SignalBuddyRemoved, this,
          &BuddyManager::BuddyRemovedHandler);
  connect(proxy, &BuddyManagerProxy::SignalReceivedAvatar, this,
          &BuddyManager::ReceivedAvatarHandler);
  connect(proxy, &BuddyManagerProxy::SignalReceivedCapabilities, this,
          &BuddyManager::ReceivedCapabilitiesHandler);
  connect(proxy, &BuddyManagerProxy::SignalCallSupportUpdated, this,
          &BuddyManager::ReceivedCallSupportHandler);
  connect(proxy, &BuddyManagerProxy::SignalReceivedBuddyRequest, this,
          &BuddyManager::ReceivedBuddyRequestHandler);
}

BuddyManager::~BuddyManager() {
  // deleteContact takes the contact out of contacts_, so the loop fetches the first one anew each
  // time instead of iterating. Listeners still connected hear of each removal.
  while (!contacts_.isEmpty()) {
    Contact* contact = contacts_.first();
    deleteContact(contact, contact->jid().full());
  }
}

void BuddyManager::reset() {
  // The two reset signals enclose the removal signals of the single contacts, so that a listener
  // can treat them as one change.
  Q_EMIT resetStarted();
  while (!contacts_.isEmpty()) {
    Contact* contact = contacts_.first();
    deleteContact(contact, contact->jid().full());
  }
  counts_[Contact::Person] = 0;
  counts_[Contact::OwnRobot] = 0;
  counts_[Contact::SharedRobot] = 0;
  Q_EMIT resetFinished();
}

// Null for a JID not listed; callers must check.
Contact* BuddyManager::find(const Jid& jid) const { return index_.value(jid.key(), nullptr); }

// Unknown has no tally. A contact going from Person to SharedRobot lowers the first count and
// raises the second; one going from Unknown to Person only raises. Calling Contact::setType
// directly would leave the counts behind.
void BuddyManager::setContactType(Contact* contact, int type) {
  if (!contact || contact->type() == type) return;
  if (contact->type() != Contact::Unknown) --counts_[contact->type()];
  if (type != Contact::Unknown) ++counts_[type];
  contact->setType(type);
}

void BuddyManager::deleteContact(Contact* contact, const QString& jidText) {
  // Whoever still lists it stops doing so first: the links go both ways.
  for (Contact* primary : contact->sharedContacts()) primary->removeMetaContact(contact);
  for (Contact* member : contact->metaContacts()) {
    if (member != contact) member->removeSharedContact(contact);
  }
  // Listeners get the contact while it is still whole and listed. After the delete, buddyRemoved
  // can carry only the address.
  Q_EMIT removingBuddy(contact);
  if (contact->type() != Contact::Unknown) --counts_[contact->type()];
  contacts_.removeOne(contact);
  index_.remove(contact->jid().key());
  delete contact;
  Q_EMIT buddyRemoved(jidText);
}

void BuddyManager::addBuddy(const QString& jid, const QString& nickname,
                            const QStringList& groups) {
  session_->policyProxy()->buddyManager()->AddBuddy(jid.toStdString(), nickname.toStdString(),
                                                    ToStdList(groups));
}

void BuddyManager::updateBuddy(const QString& jid, const QString& nickname,
                               const QStringList& groups) {
  session_->policyProxy()->buddyManager()->UpdateBuddy(jid.toStdString(),
                                                       nickname.toStdString(), ToStdList(groups));
}

void BuddyManager::removeBuddy(const QString& jid) {
  session_->policyProxy()->buddyManager()->RemoveBuddy(jid.toStdString());
}

void BuddyManager::acceptBuddy(const QString& jid, const QString& nickname,
                               const QStringList& groups) {
  session_->policyProxy()->buddyManager()->AcceptBuddy(jid.toStdString(),
                                                       nickname.toStdString(), ToStdList(groups));
}

void BuddyManager::rejectBuddy(const QString& jid) {
  session_->policyProxy()->buddyManager()->RejectBuddy(jid.toStdString());
}

// |primaryJid| is the entry under which |bareJid| is listed. When both are the same the contact is
// an entry of its own and its groups decide the type; otherwise it is also linked to the primary
// entry's contact.
void BuddyManager::BuddyUpdateHandler(std::string primaryJid, std::string bareJid,
                                      std::string nickname,
                                      mox::UiPolicyBuddyManager::Groups groups,
                                      mox::UiPolicyBuddyNotifications::Subscription subscription) {
  const Jid primary = ParseJid(primaryJid);
  const Jid bare = ParseJid(bareJid);
  if (!bare.isValid()) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "Roster update without a contact address: \"" << bareJid << "\"";
    return;
  }
  AccountDetails* account = session_->accountDetails();
  // Returns before a contact is made, so the user does not appear in the own roster through this
  // entry.
  if (bare.full() == account->userName() && primary.bare() == account->userName()) {
    // The user's own entry names the user.
    account->setNickname(QString::fromStdString(nickname));
    return;
  }

  Contact* contact = find(bare);
  const bool isNew = !contact;
  if (isNew) contact = new Contact(bare.full());
  contact->setNickname(QString::fromStdString(nickname).trimmed());
  QStringList names;
  for (const std::string& group : groups) names.append(QString::fromStdString(group));
  // setGroups takes pointers to the strings. They are collected only once |names| is complete,
  // because a further append could move the strings, and |names| must outlive the call.
  QList<QString*> groupList;
  for (QString& name : names) groupList.append(&name);
  contact->setGroups(groupList);
  // 1 to 3 are kept and anything else becomes 0: 3 stays 3, 7 turns into 0.
  contact->setSubscription(subscription >= 1 && subscription <= 3 ? subscription : 0);
  Q_EMIT buddyUpdated(contact);
  if (isNew) {
    // Listed and indexed before buddyAdded, so that a listener can already find the contact by its
    // JID.
    contacts_.append(contact);
    index_.insert(contact->jid().key(), contact);
    Q_EMIT buddyAdded(contact);
  }

  const bool inDevices = names.contains(QLatin1String(kMyDevices));
  const bool inMeta = names.contains(QLatin1String(kMetaContacts));
  const bool isDevice = session_->policyProxy()->buddyManager()->IsDeviceAccount(bareJid);
  // <mydevices> is tested first, so an entry in both marker groups is an OwnRobot. A device
  // account in neither group is a SharedRobot, and only an entry with no such sign is a Person.
  if (primary == bare) {
    if (inDevices) {
      setContactType(contact, Contact::OwnRobot);
    } else if (inMeta || isDevice) {
      setContactType(contact, Contact::SharedRobot);
    } else {
      setContactType(contact, Contact::Person);
    }
    Q_EMIT buddyUpdated(contact);
    return;
  }
  // Listed under another entry: a robot that entry shares with the user.
  if (Contact* owner = find(primary)) {
    owner->addMetaContact(contact);
    contact->addSharedContact(owner);
  }
  // Being listed under another entry can change an earlier type. A Person in neither marker group
  // goes to Unknown here and to SharedRobot below, and the counts follow both steps. An OwnRobot
  // still in <mydevices> keeps its type.
  if ((contact->type() == Contact::OwnRobot && !inDevices) ||
      (contact->type() == Contact::Person && !inDevices && !inMeta)) {
    setContactType(contact, Contact::Unknown);
  }
  if (contact->type() == Contact::Unknown) setContactType(contact, Contact::SharedRobot);
  Q_EMIT buddyUpdated(contact);
}

void BuddyManager::BuddyRemovedHandler(std::string primaryJid, std::string bareJid) {
  Contact* removed = find(ParseJid(bareJid));
  if (!removed) return;
  if (primaryJid == bareJid) {
    // The entry itself goes: nobody lists it any more.
    const QList<Contact*> all = contacts_;
    for (Contact* other : all) {
      // The links are undone here although deleteContact would undo them too, because
      // deleteContact does so without buddyUpdated. The remove calls tell whether there was a
      // link, so contacts without one cause no signal.
      if (other == removed) continue;
      if (other->removeMetaContact(removed)) Q_EMIT buddyUpdated(other);
      if (other->removeSharedContact(removed)) Q_EMIT buddyUpdated(other);
    }
    deleteContact(removed, QString::fromStdString(bareJid));
    return;
  }
  // Only its listing under |primaryJid| goes; it stays listed under the
  // others, and a shared robot listed nowhere any more goes.
  if (Contact* owner = find(ParseJid(primaryJid))) {
    if (owner->removeMetaContact(removed)) Q_EMIT buddyUpdated(owner);
    if (removed->removeSharedContact(owner)) Q_EMIT buddyUpdated(removed);
  }
  // A robot shared by two entries survives the removal from the first, with one link left, and is
  // deleted with the second. Persons and own robots stay even without links.
  if (removed->type() == Contact::SharedRobot && removed->sharedContacts().isEmpty()) {
    deleteContact(removed, QString::fromStdString(bareJid));
  }
}

void BuddyManager::ReceivedPresenceHandler(std::string fullJid, int priority,
                                           mox::UiPolicyBuddyManager::PresenceType presence,
                                           std::string customStatus) {
  const Jid full(QString::fromStdString(fullJid));
  if (!full.isValid()) return;
  Contact* contact = find(full.bareJid());
  if (!contact) return;  // News of a contact not yet listed are not kept.
  const Resource::Presence converted = ToResourcePresence(presence);
  const QString status = QString::fromStdString(customStatus);
  // Four cases: an unknown resource is added unless it is offline, in which case nothing is
  // stored; a known one is removed when offline and updated otherwise.
  Resource* resource = contact->findResource(full);
  if (!resource) {
    if (converted != Resource::Offline) contact->addResource(full, status, priority, converted);
  } else if (converted == Resource::Offline) {
    contact->removeResource(full);
  } else {
    // updateResource takes the full set of values. Presence news carries no capabilities or call
    // support, so the stored ones are passed back in, or they would be lost.
    contact->updateResource(full, status, priority, converted, resource->capabilities(),
                            resource->callSupport());
  }
  Q_EMIT buddyUpdated(contact);
}

// Writes both pointers in each case, which lets callers leave them uninitialised. On false
// |contact| may still be set: the contact is listed, but not with this resource.
bool BuddyManager::findResource(const std::string& fullJid, Contact** contact,
                                Resource** resource) const {
  const Jid full(QString::fromStdString(fullJid));
  *contact = full.isValid() ? find(full.bareJid()) : nullptr;
  *resource = *contact ? (*contact)->findResource(full) : nullptr;
  return *resource != nullptr;
}

void BuddyManager::ReceivedCapabilitiesHandler(
    std::string fullJid, mox::UiPolicyBuddyNotifications::Capabilities caps) {
  Contact* contact;
  Resource* resource;
  if (!findResource(fullJid, &contact, &resource)) return;
  QStringList names;
  for (const std::string& cap : caps) names.append(QString::fromStdString(cap));
  // The new capabilities replace the old list as a whole; the other values are read back and
  // passed on unchanged. Capabilities that arrive before the resource's first presence are not
  // kept.
  contact->updateResource(resource->jid(), resource->storedStatusMessage(), resource->priority(),
                          resource->presence(), names, resource->callSupport());
  Q_EMIT buddyUpdated(contact);
}

void BuddyManager::ReceivedCallSupportHandler(
    std::string fullJid, mox::UiPolicyBuddyNotifications::CallSupport support) {
  Contact* contact;
  Resource* resource;
  if (!findResource(fullJid, &contact, &resource)) return;
  // As with the subscription, a support value outside 1 to 3 is stored as 0.
  contact->updateResource(resource->jid(), resource->storedStatusMessage(), resource->priority(),
                          resource->presence(), resource->capabilities(),
                          support >= 1 && support <= 3 ? support : 0);
  Q_EMIT buddyUpdated(contact);
}

void BuddyManager::ReceivedAvatarHandler(std::string bareJid, std::string mimeType,
                                         std::string base64Data) {
  // Looked up before decoding, so that a picture for an unlisted contact costs no Base64 work.
  // Text over the length limit ends the handler without a signal.
  Contact* contact = find(ParseJid(bareJid));
  if (!contact) return;
  QByteArray data;
  if (!Avatar::decodeBase64(base64Data, &data)) return;
  contact->setAvatar(QString::fromStdString(mimeType), data);
  Q_EMIT buddyUpdated(contact);
}

// Makes no contact: the request is only announced. The answer goes out through acceptBuddy or
// rejectBuddy, and the contact is listed once a roster update brings it.
void BuddyManager::ReceivedBuddyRequestHandler(std::string bareJid) {
  Q_EMIT buddyRequested(QString::fromStdString(bareJid));
}
