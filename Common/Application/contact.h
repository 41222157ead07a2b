// One roster entry as the user interface shows it: a bare JID with its
// nickname, picture, groups, subscription and type (person, robot shared
// with the user, the user's own robot), its connected resources kept best
// first, and the other entries that belong to the same person or device
// (meta contacts) or that it belongs to (shared contacts). It mirrors its
// best resource, the active one, for presence, status, calls and
// capabilities.
//
// Lives on the UI thread. BuddyManager creates, feeds and deletes it; the
// contact owns its resources and group strings, and only refers to its meta
// and shared contacts (BuddyManager unlinks them before deleting one). Every
// change is reported by its own signal, most of them followed by updated().
#ifndef COMMON_APPLICATION_CONTACT_H_
#define COMMON_APPLICATION_CONTACT_H_

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "Common/Application/avatar.h"
#include "Common/Application/jid.h"
#include "Common/Application/resource.h"
#include "basepolicy/uipolicybuddymanager.h"

class Contact : public QObject {
  Q_OBJECT

 public:
  enum ContactType {
    Unknown = 0,
    Person = 1,
    SharedRobot = 2,  // A robot another user shares with this one.
    OwnRobot = 3,     // One of the user's own robots ("<mydevices>").
  };
  Q_ENUM(ContactType)
  // 0, or the policy's subscription value 1 to 3, stored as relayed.
  typedef mox::UiPolicyBuddyNotifications::Subscription Subscription;

  // Parses |jidText| as the contact's bare JID; the contact is its own
  // first meta contact.
  explicit Contact(const QString& jidText);
  // Deletes the resources and the group strings.
  ~Contact() override;
  Contact(const Contact&) = delete;
  Contact& operator=(const Contact&) = delete;

  const Jid& jid() const { return jid_; }
  const QString& nickname() const { return nickname_; }
  Avatar* avatar() { return &avatar_; }
  int type() const { return type_; }
  int subscription() const { return subscription_; }
  // The contact's own strings: valid until the next setGroups.
  QList<QString*> groups() const { return groups_; }
  QList<Resource*> resources() const { return resources_; }
  QList<Contact*> metaContacts() const { return metaContacts_; }
  QList<Contact*> sharedContacts() const { return sharedContacts_; }
  // The first of resources(), or null when there is none.
  Resource* activeResource() const { return activeResource_; }

  // Each of these emits only on a change.
  void setNickname(const QString& name);
  void setSubscription(int sub);
  void setType(int type);
  // The picture takes the contact's bare JID as owner unless it has one;
  // avatarChanged is always emitted.
  void setAvatar(const QString& type, const QByteArray& data);
  // Copies each string (the caller keeps its own) and always emits
  // groupsChanged with the contact's list.
  void setGroups(const QList<QString*>& groups);

  // The resource with |fullJid| (case-insensitive), or null.
  Resource* findResource(const Jid& fullJid) const;
  // A new resource; nothing when one with |fullJid| exists.
  void addResource(const Jid& fullJid, const QString& status, int priority, int presence);
  // Changes the resource's values and touches it; the contact reports what
  // changed in its active resource, or the new active resource.
  void updateResource(const Jid& fullJid, const QString& status, int priority, int presence,
                      const QStringList& caps, int callSupport);
  // True when a resource was removed.
  bool removeResource(const Jid& fullJid);
  // Makes |resource| (one of resources(), or null) the active one and
  // reports its values (or those of no resource: -1, Offline, "", NoCalls,
  // no capabilities).
  void setActiveResource(Resource* resource);

  Contact* findMetaContact(const Jid& jid) const;
  Contact* findSharedContact(const Jid& jid) const;
  // Adds |contact| (not owned) unless one with its JID is listed.
  void addMetaContact(Contact* contact);
  // Removes the member with |contact|'s JID; true when there was one.
  bool removeMetaContact(Contact* contact);
  void addSharedContact(Contact* contact);
  bool removeSharedContact(Contact* contact);

  // The nickname unless it is blank, else the JID's node.
  QString displayName() const;
  // The program's picture of a contact (the same for every contact), as a
  // "qrc:///" URL for rich text when |withScheme|, else as a resource path.
  static QString iconUrl(const Contact* contact, bool withScheme);
  // The active resource's values, or those of no resource.
  int presence() const;
  QString statusMessage() const;
  int callSupport() const;
  QStringList capabilities() const;
  bool canCall() const;
  bool canVideo() const;

 Q_SIGNALS:
  void nicknameChanged(QString name);
  void avatarChanged(QString type, const QByteArray& avatarData);
  void subscriptionChanged(Contact::Subscription sub);
  void resourceAdded(Resource* res);
  void removingResource(Resource* res);
  void resourceRemoved(Jid fullJid);
  void resourceUpdated(Resource* res);
  void metaContactAdded(Contact* contact);
  void metaContactRemoved(Jid bareJid);
  void metaContactsUpdated();
  void sharedContactAdded(Contact* contact);
  void sharedContactRemoved(Jid bareJid);
  void sharedContactsUpdated();
  void groupsChanged(QList<QString*> newGroups);
  void typeChanged(Contact::ContactType type);
  void activeResourceChanging();
  void activeResourceChanged();
  void presenceChanged(Resource::Presence presence);
  void statusMessageChanged(QString msg);
  void priorityChanged(int pri);
  void callSupportChanged(Resource::CallSupport support);
  void capabilitiesChanged(QList<QString> caps);
  void updated();

 private Q_SLOTS:
  void handleUpdate();
  void handleMetaContactUpdated();
  void handleSharedContactUpdated();

 private:
  // Best first; equal resources keep their order.
  void sortResources();
  // The meta or shared list: adds or removes |contact| by JID, reports it
  // with |added| or |removed|, and relays its updates with |relay| while
  // listed.
  void addTo(QList<Contact*>* list, Contact* contact, void (Contact::*added)(Contact*),
             void (Contact::*relay)());
  bool removeFrom(QList<Contact*>* list, Contact* contact, void (Contact::*removed)(Jid),
                  void (Contact::*relay)());

  const Jid jid_;
  QString nickname_;
  Avatar avatar_;
  int type_ = Unknown;
  int subscription_ = 0;
  QList<QString*> groups_;       // Owned.
  QList<Resource*> resources_;   // Owned.
  QList<Contact*> metaContacts_;    // Not owned.
  QList<Contact*> sharedContacts_;  // Not owned.
  Resource* activeResource_ = nullptr;  // One of resources_.
};

#endif  // COMMON_APPLICATION_CONTACT_H_
