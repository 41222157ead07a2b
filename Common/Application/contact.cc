/*
 * Keeps a contact's resources sorted best first and mirrors the front one, the active resource, as
 * the contact's own presence, status, priority, call support and capabilities. Adding, updating or
 * removing a resource ends in a sort; when the front changes, setActiveResource announces the full
 * set of values, otherwise an update reports just the values that differ. Most change signals also
 * lead to updated(), through connections made in the constructor. Meta and shared contacts are
 * matched by JID through common helpers, which pass a member's updated() on as a separate signal
 * of the list holder.
 */
#include "Common/Application/contact.h"

#include <algorithm>

#include <QMetaMethod>
#include <QVector>

// The contact enters its own meta list directly, not through addTo, so its own updated() is not
// relayed back to it as metaContactsUpdated().
Contact::Contact(const QString& jidText) : jid_(jidText) {
  metaContacts_.prepend(this);
  // Each of these changes is followed by updated(), which list views
  // coalesce. By index: a contact makes these 18 connections, thousands of
  // contacts a roster, and a pointer-to-member connection allocates a slot
  // object besides each one.
  static const QVector<int> changes = [] {
    // Built once, on the first contact, and shared by the later ones. metaContactsUpdated and
    // sharedContactsUpdated are left out on purpose to be noticed: two contacts that list each
    // other would otherwise send updated() back and forth without end.
    QVector<int> indices;
    for (const QMetaMethod& change :
         {QMetaMethod::fromSignal(&Contact::avatarChanged),
          QMetaMethod::fromSignal(&Contact::nicknameChanged),
          QMetaMethod::fromSignal(&Contact::subscriptionChanged),
          QMetaMethod::fromSignal(&Contact::resourceAdded),
          QMetaMethod::fromSignal(&Contact::resourceRemoved),
          QMetaMethod::fromSignal(&Contact::resourceUpdated),
          QMetaMethod::fromSignal(&Contact::metaContactAdded),
          QMetaMethod::fromSignal(&Contact::metaContactRemoved),
          QMetaMethod::fromSignal(&Contact::sharedContactAdded),
          QMetaMethod::fromSignal(&Contact::sharedContactRemoved),
          QMetaMethod::fromSignal(&Contact::groupsChanged),
          QMetaMethod::fromSignal(&Contact::typeChanged),
          QMetaMethod::fromSignal(&Contact::activeResourceChanged),
          QMetaMethod::fromSignal(&Contact::presenceChanged),
          QMetaMethod::fromSignal(&Contact::statusMessageChanged),
          QMetaMethod::fromSignal(&Contact::priorityChanged),
          QMetaMethod::fromSignal(&Contact::callSupportChanged),
          QMetaMethod::fromSignal(&Contact::capabilitiesChanged)}) {
      indices.append(change.methodIndex());
    }
    return indices;
  }();
  // Looked up by text, so the compiler does not check it: if the slot is renamed or gets a
  // parameter, indexOfSlot returns -1 and updated() no longer follows the changes.
  static const int handler = staticMetaObject.indexOfSlot("handleUpdate()");
  // The direct connection runs handleUpdate inside the emit, so updated() has gone out before the
  // setter returns. The slot takes no arguments, which lets it serve signals of any signature.
  for (int change : changes) QMetaObject::connect(this, change, this, handler, Qt::DirectConnection);
}

// Frees only what the contact owns. The meta list must not be deleted the same way, since it
// normally holds this contact itself.
Contact::~Contact() {
  qDeleteAll(resources_);
  qDeleteAll(groups_);
}

void Contact::setNickname(const QString& name) {
  if (name == nickname_) return;
  nickname_ = name;
  Q_EMIT nicknameChanged(name);
}

void Contact::setSubscription(int sub) {
  if (sub == subscription_) return;
  subscription_ = sub;
  Q_EMIT subscriptionChanged(static_cast<Subscription>(sub));
}

void Contact::setType(int type) {
  if (type == type_) return;
  type_ = type;
  Q_EMIT typeChanged(static_cast<ContactType>(type));
}

// The first picture also fixes the owner JID; later ones replace only type and data. The data is
// not compared with the old, so setting the same picture again still causes updated().
void Contact::setAvatar(const QString& type, const QByteArray& data) {
  if (avatar_.jid().isEmpty()) {
    avatar_.set(jid_.bare(), type, data);
  } else {
    avatar_.set(type, data);
  }
  Q_EMIT avatarChanged(type, data);
}

// The old strings are freed before the new ones are copied, so the argument must not hold the
// contact's own strings as returned by groups().
void Contact::setGroups(const QList<QString*>& groups) {
  qDeleteAll(groups_);
  groups_.clear();
  for (const QString* group : groups) groups_.append(new QString(*group));
  Q_EMIT groupsChanged(groups_);
}

Resource* Contact::findResource(const Jid& fullJid) const {
  for (Resource* resource : resources_) {
    if (resource->jid() == fullJid) return resource;
  }
  return nullptr;
}

void Contact::sortResources() {
  // Best first: x comes before y when y ranks below x.
  std::stable_sort(resources_.begin(), resources_.end(), [](const Resource* x, const Resource* y) {
    return Resource::ranksBelow(*y, *x);
  });
}

// Listeners of resourceAdded run before the sort, while the newcomer is still last and the old
// active resource is in place. A newcomer that ranks equal to the front one stays behind it, so
// the active resource does not change; the first resource of all becomes active at once.
void Contact::addResource(const Jid& fullJid, const QString& status, int priority,
                          int presence) {
  if (findResource(fullJid)) return;
  Resource* resource = new Resource(fullJid, status, priority, presence);
  resources_.append(resource);
  Q_EMIT resourceAdded(resource);
  sortResources();
  if (resources_.first() != activeResource_) setActiveResource(resources_.first());
}

void Contact::updateResource(const Jid& fullJid, const QString& status, int priority,
                             int presence, const QStringList& caps, int callSupport) {
  Resource* resource = findResource(fullJid);
  if (!resource) return;
  bool priorityChange = false, presenceChange = false, statusChange = false,
       callSupportChange = false, capabilitiesChange = false;
  if (resource->priority() != priority) {
    resource->setPriority(priority);
    priorityChange = true;
  }
  // Compared before the presence is stored with it, so that a new presence
  // with a new text reports both.
  statusChange = resource->storedStatusMessage() != status;
  if (resource->presence() != presence) {
    resource->setPresence(presence, status);
    presenceChange = true;
  }
  // Reached with a difference when only the text is new. Presence and text are stored by one call,
  // so the unchanged presence is passed along.
  if (resource->storedStatusMessage() != status) resource->setPresence(presence, status);
  if (resource->callSupport() != callSupport) {
    resource->setCallSupport(callSupport);
    callSupportChange = true;
  }
  // Order and repetitions do not count.
  const QStringList& stored = resource->capabilities();
  bool capsDiffer = stored.size() != caps.size();
  for (int i = 0; !capsDiffer && i < caps.size(); ++i) capsDiffer = !stored.contains(caps[i]);
  if (capsDiffer) {
    resource->setCapabilities(caps);
    capabilitiesChange = true;
  }
  resource->touch();
  Q_EMIT resourceUpdated(resource);
  sortResources();

  // The update can move another resource to the front. setActiveResource then reports all five
  // values of the new one, so the flags gathered above would only repeat them.
  if (resources_.first() != activeResource_) {
    setActiveResource(resources_.first());
    return;
  }
  // Also when another resource than the active one changed: listeners read
  // the active one's current values.
  Resource* active = activeResource_;
  if (priorityChange) Q_EMIT priorityChanged(active->priority());
  if (presenceChange) Q_EMIT presenceChanged(static_cast<Resource::Presence>(active->presence()));
  if (statusChange) Q_EMIT statusMessageChanged(active->statusMessage());
  if (callSupportChange) {
    Q_EMIT callSupportChanged(static_cast<Resource::CallSupport>(active->callSupport()));
  }
  if (capabilitiesChange) Q_EMIT capabilitiesChanged(active->capabilities());
}

// The resource leaves the list first but is deleted last: listeners of removingResource and of the
// active resource's change can still read it, while resources() no longer returns it.
bool Contact::removeResource(const Jid& fullJid) {
  Resource* resource = findResource(fullJid);
  if (!resource) return false;
  const int index = resources_.indexOf(resource);
  resources_.removeAt(index);
  Q_EMIT removingResource(resource);
  sortResources();
  // Index 0 was the active resource, so its successor takes over. Removing a lower one leaves the
  // active resource alone.
  if (!resources_.isEmpty() && index == 0) {
    setActiveResource(resources_.first());
  } else if (resources_.isEmpty()) {
    setActiveResource(nullptr);
  }
  // Copied because the resource is already deleted when resourceRemoved is emitted.
  const Jid removed = resource->jid();
  delete resource;
  Q_EMIT resourceRemoved(removed);
  return true;
}

// The first signal goes out while activeResource() still returns the old resource, the second when
// it returns the new one. One switch causes updated() six times: for activeResourceChanged and for
// each of the five values, which are sent even if equal to the old ones.
void Contact::setActiveResource(Resource* resource) {
  if (resource == activeResource_) return;
  Q_EMIT activeResourceChanging();
  activeResource_ = resource;
  Q_EMIT activeResourceChanged();
  if (resource) {
    Q_EMIT priorityChanged(resource->priority());
    Q_EMIT presenceChanged(static_cast<Resource::Presence>(resource->presence()));
    Q_EMIT statusMessageChanged(resource->statusMessage());
    Q_EMIT callSupportChanged(static_cast<Resource::CallSupport>(resource->callSupport()));
    Q_EMIT capabilitiesChanged(resource->capabilities());
  } else {
    Q_EMIT priorityChanged(-1);
    Q_EMIT presenceChanged(Resource::Offline);
    Q_EMIT statusMessageChanged(QString());
    Q_EMIT callSupportChanged(Resource::NoCalls);
    Q_EMIT capabilitiesChanged(QList<QString>());
  }
}

namespace {

// Compares JIDs, not pointers, so a different Contact object with the same JID counts as the same
// member.
Contact* FindIn(const QList<Contact*>& list, const Jid& jid) {
  for (Contact* contact : list) {
    if (contact->jid() == jid) return contact;
  }
  return nullptr;
}

}  // namespace

Contact* Contact::findMetaContact(const Jid& jid) const { return FindIn(metaContacts_, jid); }

Contact* Contact::findSharedContact(const Jid& jid) const { return FindIn(sharedContacts_, jid); }

// The relay is connected after the added signal, so updates that listeners trigger while handling
// it are not relayed. Refusing a JID already listed also keeps the relay from being connected
// twice.
void Contact::addTo(QList<Contact*>* list, Contact* contact, void (Contact::*added)(Contact*),
                    void (Contact::*relay)()) {
  if (!contact || FindIn(*list, contact->jid())) return;
  list->append(contact);
  Q_EMIT(this->*added)(contact);
  connect(contact, &Contact::updated, this, relay);
}

bool Contact::removeFrom(QList<Contact*>* list, Contact* contact,
                         void (Contact::*removed)(Jid), void (Contact::*relay)()) {
  // The object in the list may be another one than the argument, so the signal and the disconnect
  // use the listed member.
  Contact* member = contact ? FindIn(*list, contact->jid()) : nullptr;
  if (!member) return false;
  list->removeAll(member);
  Q_EMIT(this->*removed)(member->jid());
  disconnect(member, &Contact::updated, this, relay);
  return true;
}

void Contact::addMetaContact(Contact* contact) {
  addTo(&metaContacts_, contact, &Contact::metaContactAdded, &Contact::handleMetaContactUpdated);
}

bool Contact::removeMetaContact(Contact* contact) {
  return removeFrom(&metaContacts_, contact, &Contact::metaContactRemoved,
                    &Contact::handleMetaContactUpdated);
}

void Contact::addSharedContact(Contact* contact) {
  addTo(&sharedContacts_, contact, &Contact::sharedContactAdded,
        &Contact::handleSharedContactUpdated);
}

bool Contact::removeSharedContact(Contact* contact) {
  return removeFrom(&sharedContacts_, contact, &Contact::sharedContactRemoved,
                    &Contact::handleSharedContactUpdated);
}

// A nickname of spaces only falls back to the node; any other is returned as stored, with its
// outer spaces.
QString Contact::displayName() const {
  if (!nickname_.trimmed().isEmpty()) return nickname_;
  return jid_.node();
}

int Contact::presence() const {
  return activeResource_ ? activeResource_->presence() : Resource::Offline;
}

QString Contact::statusMessage() const {
  return activeResource_ ? activeResource_->statusMessage() : QString();
}

int Contact::callSupport() const {
  return activeResource_ ? activeResource_->callSupport() : Resource::NoCalls;
}

QStringList Contact::capabilities() const {
  return activeResource_ ? activeResource_->capabilities() : QStringList();
}

bool Contact::canCall() const { return activeResource_ && activeResource_->canCall(); }

bool Contact::canVideo() const { return activeResource_ && activeResource_->canVideo(); }

void Contact::handleUpdate() { Q_EMIT updated(); }

void Contact::handleMetaContactUpdated() { Q_EMIT metaContactsUpdated(); }

void Contact::handleSharedContactUpdated() { Q_EMIT sharedContactsUpdated(); }

QString Contact::iconUrl(const Contact*, bool withScheme) {
  return QStringLiteral("%1MoxDesktop/Resources/TovoIcon.png")
      .arg(withScheme ? QStringLiteral("qrc:///") : QStringLiteral(":/"));
}
