// The user interface's roster: one Contact per roster entry, built and kept
// up to date from the buddy news the buddy-manager proxy re-emits (roster
// updates and removals, presence, capabilities, call support, pictures),
// each classified as a person, a robot shared with the user ("<metacontacts>"
// or a device account listed under another entry) or one of the user's own
// robots ("<mydevices>"), with a count per class. The user's roster
// requests go to the policy through the proxy; their outcome comes back as
// news.
//
// Lives on the UI thread, a child of MoxSession, which resets it when the
// session closes. It owns its contacts. The proxy emits on the policy's
// threads; the default connections queue the news to this thread.
#ifndef COMMON_APPLICATION_BUDDYMANAGER_H_
#define COMMON_APPLICATION_BUDDYMANAGER_H_

#include <string>

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "basepolicy/uipolicybuddymanager.h"

class MoxSession;

class BuddyManager : public QObject {
  Q_OBJECT

 public:
  // |session| (not owned) gives the policy proxy and the account details.
  BuddyManager(MoxSession* session, QObject* parent = nullptr);
  // Removes every contact, reporting each.
  ~BuddyManager() override;
  BuddyManager(const BuddyManager&) = delete;
  BuddyManager& operator=(const BuddyManager&) = delete;

  // Removes every contact and zeroes the counts, between resetStarted and
  // resetFinished.
  virtual void reset();
  // The contact whose JID equals |jid| (case-insensitive), or null.
  virtual Contact* find(const Jid& jid) const;
  // In the order they were made.
  virtual QList<Contact*> buddies() const { return contacts_; }
  // The number of contacts of Contact::ContactType |type|; 0 for a type
  // never seen.
  virtual int count(int type) const { return counts_.value(type, 0); }

  // Requests to the policy; the outcome arrives as news.
  virtual void addBuddy(const QString& jid, const QString& nickname, const QStringList& groups);
  virtual void updateBuddy(const QString& jid, const QString& nickname,
                           const QStringList& groups);
  virtual void removeBuddy(const QString& jid);
  virtual void acceptBuddy(const QString& jid, const QString& nickname,
                           const QStringList& groups);
  virtual void rejectBuddy(const QString& jid);

  // Gives |contact| (may be null) |type| and keeps the counts.
  void setContactType(Contact* contact, int type);

 public Q_SLOTS:
  virtual void ReceivedAvatarHandler(std::string bareJid, std::string mimeType,
                                     std::string base64Data);
  virtual void ReceivedPresenceHandler(std::string fullJid, int priority,
                                       mox::UiPolicyBuddyManager::PresenceType presence,
                                       std::string customStatus);
  virtual void ReceivedCapabilitiesHandler(std::string fullJid,
                                           mox::UiPolicyBuddyNotifications::Capabilities caps);
  virtual void ReceivedCallSupportHandler(std::string fullJid,
                                          mox::UiPolicyBuddyNotifications::CallSupport support);
  virtual void ReceivedBuddyRequestHandler(std::string bareJid);
  virtual void BuddyUpdateHandler(std::string primaryJid, std::string bareJid,
                                  std::string nickname, mox::UiPolicyBuddyManager::Groups groups,
                                  mox::UiPolicyBuddyNotifications::Subscription subscription);
  virtual void BuddyRemovedHandler(std::string primaryJid, std::string bareJid);

 Q_SIGNALS:
  void buddyAdded(Contact* contact);
  void removingBuddy(Contact* contact);
  void buddyRemoved(QString jid);
  void buddyUpdated(Contact* contact);
  void buddyRequested(QString jid);
  void resetStarted();
  void resetFinished();

 private:
  // Reports, uncounts, unlists and deletes |contact|.
  void deleteContact(Contact* contact, const QString& jidText);
  // The contact and its resource for a full JID, or false.
  bool findResource(const std::string& fullJid, Contact** contact, Resource** resource) const;

  MoxSession* const session_;  // Not owned; outlives this.
  QList<Contact*> contacts_;   // Owned; in the order they were made.
  // The same contacts by Jid::key(), so that news for one of thousands of
  // contacts finds it at once.
  QHash<QString, Contact*> index_;
  QMap<int, int> counts_;  // Contacts per Contact::ContactType.
};

#endif  // COMMON_APPLICATION_BUDDYMANAGER_H_
