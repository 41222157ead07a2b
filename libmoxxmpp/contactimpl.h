// A contact of the IM library: a roster entry, the user's own contact, or a
// party known from its JID alone, with its resources in order of arrival.
// Made on the XMPP thread and read by the policy from any thread: every field
// is kept under the contact's lock and every accessor answers a copy.
//
// The roster hands it presences, roster items, vCards and avatars on the
// XMPP thread; each change reaches the subscribed mox::ContactUpdate
// receivers on the session's notification thread, called with no lock held.
// A contact made from a JID alone has no session and never notifies.
#ifndef LIBMOXXMPP_CONTACTIMPL_H_
#define LIBMOXXMPP_CONTACTIMPL_H_

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/criticalsection.h"
#include "libmoxxmpp/session.h"
#include "libmoxxmpp/status.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/messagequeue.h"

namespace mox {

struct RosterData;
class SessionImpl;

class ContactImpl : public Contact,
                    public std::enable_shared_from_this<ContactImpl>,
                    public netbase::MessageHandler {
 public:
  // A peer may connect at most this many resources of one contact; a
  // further one is refused with a log line.
  static constexpr size_t kMaxResources = 32;

  // A party known from its JID alone (ContactKind::FROM_JID), without session.
  explicit ContactImpl(const std::string& jid);
  // |kind| is a ContactKind value; |session| may be empty.
  ContactImpl(const std::string& jid, int kind, const std::shared_ptr<Session>& session);
  // A roster entry.
  ContactImpl(const RosterData& item, const std::shared_ptr<Session>& session);
  ~ContactImpl() override;

  void Subscribe(const std::shared_ptr<ContactUpdate>& subscriber) override;
  void Unsubscribe(const std::shared_ptr<ContactUpdate>& subscriber) override;
  JidPtr jid() override;
  std::string name() override;
  // Sends |name| with the groups held; the name changes with the server's push.
  void SetName(const std::string& name) override;
  std::vector<std::string> groups() override;
  void SetGroups(const std::vector<std::string>& groups) override {}
  int subscription() override;
  bool isPending() override { return pending_; }
  std::vector<ResourcePtr> resources() override;
  void RequestVCard() override;
  void Reserved() override {}
  int kind() override { return kind_; }

  // The roster's side, on the XMPP thread.
  void UpdatePresence(const jabber::Status& status);
  // Answers true when the name, groups, subscription or pending flag changed.
  bool UpdateFromRoster(const RosterData& item);
  void UpdateVCard(const std::string& vcard);
  void UpdateAvatar(const std::string& data, const std::string& type);
  // Drops resources and subscribers; raises nothing.
  void Reset();
  // The features discovered for the resource |jid|.
  void OnFeatures(const std::string& jid, const std::vector<std::string>& features);
  // XMPP thread, after construction (a roster contact of a signed-in
  // session): makes the task that asks each new resource for its features.
  // It ends on the XMPP thread with Reset, the contact or the client.
  void StartFeatureDiscovery();
  std::string avatar_hash();

  // Direct setters of the entry's data (no notification).
  void SetRosterName(const std::string& name);
  void SetVCardNickname(const std::string& nickname);
  void SetGroupList(const std::vector<std::string>& groups);
  void SetSubscription(int subscription);
  void SetPending(bool pending) { pending_ = pending; }
  void AddResource(const ResourcePtr& resource);

  void OnMessage(netbase::Message* msg) override;

 protected:
  SubscriberList<ContactUpdate> subscribers_;

 private:
  class FeatureRelay;

  enum {
    MSG_NFY_RESOURCE_ADDED = 0,
    MSG_NFY_RESOURCE_REMOVED = 1,
    MSG_NFY_PRESENCE_CHANGED = 2,
    MSG_NFY_AVATAR_UPDATE = 3,
    MSG_VCARD_UPDATE = 4,
    MSG_START_FEATURE_TASK = 5,
    MSG_NFY_FEATURES_CHANGED = 6,
    MSG_NFY_CAPS_CHANGED = 7,
    MSG_REQUEST_VCARD = 8,
    MSG_SET_INFO = 9,
  };

  std::shared_ptr<SessionImpl> GetSession();
  ResourcePtr FindResource(const std::string& jid);
  void RemoveResource(const ResourcePtr& resource);
  // Posts |id| with |resource| to the notification thread (when the session lives).
  void PostResource(uint32_t id, const ResourcePtr& resource);
  void PostToNotifier(uint32_t id, netbase::MessageData* data);
  void DeliverResource(uint32_t id, const ResourcePtr& resource);
  // Hands the feature task's relay to the XMPP thread, which ends the task.
  void EndFeatureDiscovery();

  mutable CriticalSection crit_;  // Guards the fields below.
  JidPtr jid_;
  std::string name_;
  std::string vcard_nickname_;
  std::vector<std::string> groups_;
  int subscription_ = Subscription::NONE;
  std::vector<ResourcePtr> resources_;
  std::weak_ptr<Session> session_;
  std::string avatar_hash_;
  // Receives the feature task's answers; touched on the XMPP thread only,
  // so the task never calls into a contact being destroyed elsewhere.
  std::shared_ptr<FeatureRelay> m_featureTask;
  // The resources whose presence change waits on the notification thread:
  // a newer presence of one of them rides on that message (its receiver
  // reads the resource's presence as it is then), so a peer's presence
  // flood queues one message per resource, not one per stanza.
  std::set<const Resource*> presence_pending_;
  std::atomic<bool> pending_{false};
  const int kind_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_CONTACTIMPL_H_
