/*
 * Holds one contact's roster fields and connected resources and turns changes into notifications.
 * Presence and feature updates change the state, then post a message whose payload keeps the
 * contact alive; OnMessage runs it on the notification thread and calls a snapshot of the
 * subscribers. Roster changes and vCard requests go the other way, posted to the XMPP thread.
 * Feature discovery is tied to the contact through a relay object with its own lifetime, so the
 * task can still be stopped after the contact is gone. Without a session nothing is posted.
 */
#include "libmoxxmpp/contactimpl.h"

#include <utility>

#include "libmoxxmpp/contactxmpptask.h"
#include "libmoxxmpp/featurediscoverytask.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/jidimpl.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/resourceimpl.h"
#include "libmoxxmpp/rosterimpl.h"
#include "libmoxxmpp/rosterupdatetask.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/thread.h"

namespace mox {

namespace {

// Anything outside TO to BOTH (1 to 3), such as -1 or 4, becomes NONE.
int MapSubscription(int subscription) {
  return subscription >= Subscription::TO && subscription <= Subscription::BOTH
             ? subscription
             : Subscription::NONE;
}

struct ResourceData : public netbase::MessageData {
  ResourceData(const std::shared_ptr<ContactImpl>& c, const ResourcePtr& r) : keep(c), resource(r) {}
  std::shared_ptr<ContactImpl> keep;  // The contact outlives its queued messages.
  ResourcePtr resource;
};

// One payload for several messages: first carries the name, the vCard or the avatar data, second
// the avatar type, list the groups. A vCard request uses keep alone.
struct TextsData : public netbase::MessageData {
  std::shared_ptr<ContactImpl> keep;
  std::string first;
  std::string second;
  std::vector<std::string> list;
};

}  // namespace

// The link between a contact and its FeatureDiscoveryTask (which the
// client's task tree owns). It is made, connected, used, stopped and
// destroyed on the XMPP thread, where the task signals, and holds the contact
// weakly: a contact released on any thread leaves no connection behind, and
// an answer for a contact that is gone is dropped.
class ContactImpl::FeatureRelay : public sigs::has_slots<>, public netbase::MessageHandler {
 public:
  FeatureRelay(const std::weak_ptr<ContactImpl>& contact, const std::string& jid,
               FeatureDiscoveryTask* task)
      : contact_(contact), jid_(jid), task_(task) {
    task_->SignalFeatures.connect(this, &FeatureRelay::OnFeaturesFound);
    task_->SignalTaskInvalid.connect(this, &FeatureRelay::OnTaskInvalid);
  }

  void Discover(const std::string& jid) {
    // Once Stop or OnTaskInvalid has cleared the pointer, a request is silently dropped.
    if (task_) task_->Discover(jid);
  }

  // Ends the task and cuts both connections; on the XMPP thread.
  void Stop() {
    // The pointer is cleared and the signals are cut before the task is told to stop, so nothing
    // it signals while ending comes back into the relay.
    FeatureDiscoveryTask* task = task_;
    task_ = nullptr;
    disconnect_all();
    if (!task) return;
    MOXLOG(1) << "Feature discovery of " << jid_ << " ended";
    task->StopDiscovery();
  }

  // MSG_STOP carries the last reference to the relay: it ends the task, and
  // the queue, not this handler, releases the relay.
  void OnMessage(netbase::Message* msg) override {
    std::unique_ptr<Holder> holder(static_cast<Holder*>(msg->pdata));
    msg->pdata = nullptr;
    Stop();
    // The reference moves to the heap for the queue to delete later. Releasing it here could
    // destroy the relay while its own OnMessage is still running.
    if (holder && holder->relay && netbase::Thread::Current())
      netbase::Thread::Current()->Dispose(
          new std::shared_ptr<FeatureRelay>(std::move(holder->relay)));
  }

  // While the stop message is queued, this reference keeps the relay alive, since the contact has
  // already given up its own.
  struct Holder : public netbase::MessageData {
    explicit Holder(std::shared_ptr<FeatureRelay> r) : relay(std::move(r)) {}
    std::shared_ptr<FeatureRelay> relay;
  };
  static constexpr uint32_t MSG_STOP = 0;

 private:
  void OnFeaturesFound(const jabber::Jid& jid, const std::vector<std::string>& features) {
    // The strong reference keeps the contact for the whole call. If it turns out to be the last
    // one, the contact is destroyed here, inside the task's signal, and its destructor ends the
    // discovery.
    if (std::shared_ptr<ContactImpl> contact = contact_.lock())
      contact->OnFeatures(jid.Str(), features);
  }
  // The client closed; the task tree deletes the task.
  void OnTaskInvalid(MoxXmppTask*) {
    task_ = nullptr;
    disconnect_all();
  }

  const std::weak_ptr<ContactImpl> contact_;
  const std::string jid_;       // The contact's, for the log.
  FeatureDiscoveryTask* task_;  // Not owned; null once it ends.
};

// session_ stays empty, so for such a contact SetName, RequestVCard and the notifications do
// nothing.
ContactImpl::ContactImpl(const std::string& jid)
    : jid_(std::make_shared<JidImpl>(jid)), kind_(ContactKind::FROM_JID) {}

ContactImpl::ContactImpl(const std::string& jid, int kind, const std::shared_ptr<Session>& session)
    : jid_(std::make_shared<JidImpl>(jid)), session_(session), kind_(kind) {}

ContactImpl::ContactImpl(const RosterData& item, const std::shared_ptr<Session>& session)
    : jid_(std::make_shared<JidImpl>(item.jid)),
      name_(item.name),
      groups_(item.groups),
      subscription_(MapSubscription(item.subscription)),
      session_(session),
      kind_(ContactKind::ROSTER) {}

ContactImpl::~ContactImpl() {
  // Queued messages hold the contact, so none can be left; the base clears
  // the queues all the same.
  EndFeatureDiscovery();
}

// Answers null once the session is gone. Callers keep the returned reference while they post, so
// the session cannot go between their test and their use of its threads.
std::shared_ptr<SessionImpl> ContactImpl::GetSession() {
  CritScope hold(&crit_);
  return std::dynamic_pointer_cast<SessionImpl>(session_.lock());
}

void ContactImpl::Subscribe(const std::shared_ptr<ContactUpdate>& subscriber) {
  subscribers_.Add(subscriber);
}

void ContactImpl::Unsubscribe(const std::shared_ptr<ContactUpdate>& subscriber) {
  subscribers_.Remove(subscriber);
}

JidPtr ContactImpl::jid() {
  CritScope hold(&crit_);
  return jid_;
}

std::string ContactImpl::name() {
  CritScope hold(&crit_);
  return name_.empty() ? vcard_nickname_ : name_;
}

std::vector<std::string> ContactImpl::groups() {
  CritScope hold(&crit_);
  return groups_;
}

int ContactImpl::subscription() {
  CritScope hold(&crit_);
  return subscription_;
}

// The caller gets a copy of the list and can walk it while resources come and go.
std::vector<ResourcePtr> ContactImpl::resources() {
  CritScope hold(&crit_);
  return resources_;
}

std::string ContactImpl::avatar_hash() {
  CritScope hold(&crit_);
  return avatar_hash_;
}

// Does not touch name_: the new name is only sent, and name_ changes through SetRosterName or
// UpdateFromRoster. The groups are read now, so the message carries the list held at the time of
// the call.
void ContactImpl::SetName(const std::string& name) {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session) return;
  TextsData* data = new TextsData;
  data->keep = shared_from_this();
  data->first = name;
  data->list = groups();
  session->GetXmppThread()->Post(this, MSG_SET_INFO, data);
}

// The session's state is tested when the message runs, not here, so a request made before the
// session opens is served if it is open by then.
void ContactImpl::RequestVCard() {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session) return;
  TextsData* data = new TextsData;
  data->keep = shared_from_this();
  session->GetXmppThread()->Post(this, MSG_REQUEST_VCARD, data);
}

void ContactImpl::SetRosterName(const std::string& name) {
  CritScope hold(&crit_);
  name_ = name;
}

void ContactImpl::SetVCardNickname(const std::string& nickname) {
  CritScope hold(&crit_);
  vcard_nickname_ = nickname;
}

void ContactImpl::SetGroupList(const std::vector<std::string>& groups) {
  CritScope hold(&crit_);
  groups_ = groups;
}

void ContactImpl::SetSubscription(int subscription) {
  CritScope hold(&crit_);
  subscription_ = MapSubscription(subscription);
}

// Takes over the roster item and answers whether at least one field differed.
bool ContactImpl::UpdateFromRoster(const RosterData& item) {
  CritScope hold(&crit_);
  bool changed = false;
  if (name_ != item.name) {
    name_ = item.name;
    changed = true;
  }
  if (groups_ != item.groups) {
    groups_ = item.groups;
    changed = true;
  }
  // Compared after mapping, so a change from one unknown value to another does not count as a
  // change.
  int subscription = MapSubscription(item.subscription);
  if (subscription_ != subscription) {
    subscription_ = subscription;
    changed = true;
  }
  if (pending_ != item.ask) changed = true;
  pending_ = item.ask;
  return changed;
}

// Answers null for a JID not in the list: UpdatePresence then treats the resource as new or
// unknown, and OnFeatures drops the answer.
ResourcePtr ContactImpl::FindResource(const std::string& jid) {
  CritScope hold(&crit_);
  for (const ResourcePtr& r : resources_)
    if (r->jid()->Equals(jid)) return r;
  return ResourcePtr();
}

void ContactImpl::StartFeatureDiscovery() {
  std::shared_ptr<SessionImpl> session = GetSession();
  // Only the XMPP thread gets past this test. That is why the lock may be released between the
  // check for a running relay and the store below without two starts overlapping.
  if (!session || !session->GetClient() || !session->GetXmppThread()->IsCurrent()) return;
  {
    CritScope hold(&crit_);
    if (m_featureTask) return;
  }
  FeatureDiscoveryTask* task = new FeatureDiscoveryTask(session.get());
  auto relay = std::make_shared<FeatureRelay>(weak_from_this(), jid()->Str(), task);
  {
    CritScope hold(&crit_);
    m_featureTask = relay;
  }
  // Started last: the relay is connected and stored by now, so a signal raised during the start
  // finds it in place.
  task->Start();
}

void ContactImpl::EndFeatureDiscovery() {
  std::shared_ptr<FeatureRelay> relay;
  {
    CritScope hold(&crit_);
    // The swap empties the member under the lock, so of two calls one gets the relay and posts the
    // stop, and the other finds nothing to do.
    relay.swap(m_featureTask);
  }
  if (!relay) return;
  // Always by message, also on the XMPP thread: the contact may be going
  // inside one of the task's own signals.
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session) return;  // Its client, and with it the task, went first.
  // Read before the move below: the arguments of Post may be evaluated in either order, and after
  // the move relay is empty.
  FeatureRelay* target = relay.get();
  session->GetXmppThread()->Post(target, FeatureRelay::MSG_STOP,
                                 new FeatureRelay::Holder(std::move(relay)));
}

void ContactImpl::AddResource(const ResourcePtr& resource) {
  std::shared_ptr<FeatureRelay> relay;
  {
    CritScope hold(&crit_);
    resources_.push_back(resource);
    // Copied under the lock and used after it, so Discover runs without crit_ and the relay stays
    // alive even if discovery is ended meanwhile.
    relay = m_featureTask;
  }
  // Presences arrive on the XMPP thread, where the relay lives.
  if (relay) relay->Discover(resource->jid()->Str());
  PostResource(MSG_NFY_RESOURCE_ADDED, resource);
}

// Matches by pointer, not by JID. The notification goes out even when the resource was not in the
// list, and its payload keeps the resource readable for subscribers after the removal.
void ContactImpl::RemoveResource(const ResourcePtr& resource) {
  {
    CritScope hold(&crit_);
    for (auto it = resources_.begin(); it != resources_.end(); ++it) {
      if (*it == resource) {
        resources_.erase(it);
        break;
      }
    }
  }
  PostResource(MSG_NFY_RESOURCE_REMOVED, resource);
}

// Four cases: an unknown resource going offline is only logged, a known one is removed, a known
// one still available is updated in place, and a new one is added unless the contact is full.
void ContactImpl::UpdatePresence(const jabber::Status& status) {
  const std::string jid = status.jid().Str();
  ResourcePtr resource = FindResource(jid);
  if (!resource && !status.available()) {
    // What the server says of every contact that is not online when the
    // account signs in: normal.
    MOXLOG(1) << "!res && !status.available() - i.e., received \"unavailable\" presence for a "
                 "resource I don't know about: "
              << jid;
  } else if (resource && !status.available()) {
    MOXLOG(1) << "Removing resource: " << jid;
    // Marked before the removal is posted, so a subscriber told of ResourceRemoved already reads
    // an unavailable presence.
    if (auto* p = dynamic_cast<PresenceImpl*>(resource->presence().get())) p->SetUnavailable();
    RemoveResource(resource);
  } else {
    if (resource) {
      MOXLOG(1) << "Updating resource: " << jid;
      if (auto* p = dynamic_cast<PresenceImpl*>(resource->presence().get()))
        p->Set(status.priority(), convert(status.show()), status.status());
      PostResource(MSG_NFY_PRESENCE_CHANGED, resource);
    } else {
      // The limit applies to new resources only; those already listed are still updated when it is
      // reached.
      if (resources().size() >= kMaxResources) {
        MOXLOG(3) << "Contact " << jid_->Str() << " already has " << kMaxResources
                  << " resources; refused " << jid;
        return;
      }
      MOXLOG(1) << "Adding resource: " << jid;
      // The resource gets its contact as a weak pointer. The contact owns its resources, so a
      // strong one back would form a cycle that keeps both alive.
      resource = std::make_shared<ResourceImpl>(status, weak_from_this());
      AddResource(resource);
    }
    // The list is built anew from each such presence: voice without share gives "legacy-client"
    // and "voice-v1". This comes after AddResource, so ResourceAdded is queued ahead of
    // CapsChanged.
    if (status.know_capabilities()) {
      std::vector<std::string> caps{"legacy-client"};
      if (status.share_capability()) caps.push_back("share-v1");
      if (status.voice_capability()) caps.push_back("voice-v1");
      // The cast is unchecked and relies on every listed resource being a ResourceImpl, as the
      // ones made above are.
      static_cast<ResourceImpl*>(resource.get())->SetCapabilities(caps);
      PostResource(MSG_NFY_CAPS_CHANGED, resource);
    }
  }
  CritScope hold(&crit_);
  avatar_hash_ = status.photo_hash();
}

void ContactImpl::OnFeatures(const std::string& jid, const std::vector<std::string>& features) {
  ResourcePtr resource = FindResource(jid);
  ResourceImpl* impl = dynamic_cast<ResourceImpl*>(resource.get());
  // The resource may have left while the query was under way; its answer is then dropped.
  if (!impl) return;
  impl->SetFeatures(features);
  PostResource(MSG_NFY_FEATURES_CHANGED, resource);
}

void ContactImpl::UpdateVCard(const std::string& vcard) {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session) return;
  netbase::Thread* notifier = session->GetNotifierThread();
  // Off the notification thread the call only posts the text. OnMessage then calls UpdateVCard
  // again on that thread, where this test fails and the subscribers are called.
  if (!notifier->IsCurrent()) {
    TextsData* data = new TextsData;
    data->keep = shared_from_this();
    data->first = vcard;
    notifier->Post(this, MSG_VCARD_UPDATE, data);
    return;
  }
  // Delivered with no lock held, so a receiver may call back into the contact.
  ContactPtr self = shared_from_this();
  for (const auto& subscriber : subscribers_.Snapshot())
    GuardedCall([&] { subscriber->VCardUpdate(self, vcard); });
}

// Unlike UpdateVCard this posts even when called on the notification thread, so subscribers are
// never called from inside it.
void ContactImpl::UpdateAvatar(const std::string& data, const std::string& type) {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session) return;
  TextsData* texts = new TextsData;
  texts->keep = shared_from_this();
  texts->first = data;
  texts->second = type;
  session->GetNotifierThread()->Post(this, MSG_NFY_AVATAR_UPDATE, texts);
}

// Drops the resources without sending ResourceRemoved. With the subscriber list cleared as well,
// notifications still in the queue find nobody to call unless someone subscribes again.
void ContactImpl::Reset() {
  std::vector<ResourcePtr> dropped;
  {
    CritScope hold(&crit_);
    // Swapped out so that the resources are released when the function returns, not under crit_.
    dropped.swap(resources_);
  }
  subscribers_.Clear();
  EndFeatureDiscovery();
}

void ContactImpl::PostResource(uint32_t id, const ResourcePtr& resource) {
  // Unlike shared_from_this, this gives null instead of throwing when no shared pointer owns the
  // contact any more, as during its destruction.
  std::shared_ptr<ContactImpl> self = weak_from_this().lock();
  if (!self) return;
  if (id == MSG_NFY_PRESENCE_CHANGED) {
    CritScope hold(&crit_);
    // Merges presence changes: if three arrive before the first is delivered, one message is
    // queued, and subscribers read the latest values from the resource itself.
    if (!presence_pending_.insert(resource.get()).second) return;
  }
  PostToNotifier(id, new ResourceData(self, resource));
}

// Takes ownership of the payload, and deletes it when there is no session to post to.
void ContactImpl::PostToNotifier(uint32_t id, netbase::MessageData* data) {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session) {
    delete data;
    return;
  }
  session->GetNotifierThread()->Post(this, id, data);
}

void ContactImpl::DeliverResource(uint32_t id, const ResourcePtr& resource) {
  // Indexed by message id, so these three ids must stay 0, 1 and 2 in this order. The test below
  // keeps higher ids out of the table.
  static const char* const kNames[] = {"MSG_NFY_RESOURCE_ADDED", "MSG_NFY_RESOURCE_REMOVED",
                                       "MSG_NFY_PRESENCE_CHANGED"};
  if (id <= MSG_NFY_PRESENCE_CHANGED) MOXLOG(1) << kNames[id];
  if (id == MSG_NFY_PRESENCE_CHANGED) {
    // A change from now on needs a message of its own.
    CritScope hold(&crit_);
    presence_pending_.erase(resource.get());
  }
  ContactPtr self = shared_from_this();
  for (const auto& s : subscribers_.Snapshot()) {
    auto call = [&] {
      switch (id) {
        case MSG_NFY_RESOURCE_ADDED: s->ResourceAdded(self, resource); break;
        case MSG_NFY_RESOURCE_REMOVED: s->ResourceRemoved(self, resource); break;
        case MSG_NFY_PRESENCE_CHANGED: s->PresenceChanged(self, resource); break;
        case MSG_NFY_CAPS_CHANGED: s->CapsChanged(self, resource); break;
        case MSG_NFY_FEATURES_CHANGED: s->FeaturesChanged(self, resource); break;
      }
    };
    // A receiver that throws from FeaturesChanged ends that delivery.
    if (id == MSG_NFY_FEATURES_CHANGED)
      call();
    else
      GuardedCall(call, "Subscriber threw unknown exception");
  }
}

// Serves two threads: the resource, avatar and vCard notifications run on the notification thread,
// MSG_REQUEST_VCARD and MSG_SET_INFO on the XMPP thread. The casts are unchecked, so each id must
// be posted with its own payload type: ResourceData for the five resource ids, TextsData for the
// rest.
void ContactImpl::OnMessage(netbase::Message* msg) {
  // The payload keeps the contact alive; it goes last, after every use.
  std::unique_ptr<netbase::MessageData> payload(msg->pdata);
  msg->pdata = nullptr;
  // DeliverResource calls FeaturesChanged unguarded, so an exception from it skips the remaining
  // subscribers and reaches this outer call.
  GuardedCall([&] {
    switch (msg->message_id) {
      case MSG_NFY_RESOURCE_ADDED:
      case MSG_NFY_RESOURCE_REMOVED:
      case MSG_NFY_PRESENCE_CHANGED:
      case MSG_NFY_CAPS_CHANGED:
      case MSG_NFY_FEATURES_CHANGED:
        DeliverResource(msg->message_id, static_cast<ResourceData*>(payload.get())->resource);
        break;
      case MSG_NFY_AVATAR_UPDATE: {
        MOXLOG(1) << "MSG_NFY_AVATAR_UPDATE";
        TextsData* d = static_cast<TextsData*>(payload.get());
        ContactPtr self = shared_from_this();
        for (const auto& s : subscribers_.Snapshot())
          GuardedCall([&] { s->AvatarUpdate(self, d->first, d->second); },
                      "Subscriber threw unknown exception");
        break;
      }
      case MSG_VCARD_UPDATE:
        UpdateVCard(static_cast<TextsData*>(payload.get())->first);
        break;
      case MSG_REQUEST_VCARD: {
        std::shared_ptr<SessionImpl> session = GetSession();
        // Tested on delivery because the session may have closed while the message waited; the
        // request is then dropped, not kept for later.
        if (!session || session->GetState() != SessionState::OPEN) break;
        if (auto roster = std::dynamic_pointer_cast<RosterImpl>(session->GetRoster()))
          roster->RequestVCard(shared_from_this());
        break;
      }
      case MSG_SET_INFO: {
        std::shared_ptr<SessionImpl> session = GetSession();
        // The client may have gone since SetName was called, in which case the new name is not
        // sent.
        if (!session || !session->GetClient()) break;
        TextsData* d = static_cast<TextsData*>(payload.get());
        (new ContactXmppTask(session.get(), jid()->Str(), d->first, d->list))->Start();
        break;
      }
      default:
        MOX_ASSERT(false);
    }
  });
}

}  // namespace mox
