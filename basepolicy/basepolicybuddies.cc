// The buddy layer of the base policy: the UI's roster and presence
// requests, the roster and contact news turned into buddy notifications,
// the robot-account rules, the avatar queue and the callability of every
// contact resource.
#include <algorithm>

#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/jid.h"
#include "logger/logmessage.h"
#include "net/xmpp/moxconstants.h"

#include <strings.h>

#define POLICYLOG(level) MOX_LOG("BasePolicy", (level))

namespace mox {
namespace policy {

namespace {

const char kCategory[] = "BasePolicy";
const char kDevicePrefix[] = "mirla-";
const char kUnnamedDevice[] = "Unnamed Tovo";

// The UI's subscription value of the IM contact's.
int MapSubscription(int im) {
  // NotifyBuddyUpdate casts these numbers straight to the UI's Subscription enum, so they have to
  // stay in step with it. Zero stands for no subscription, and some callers also pass it for a
  // pending contact.
  switch (im) {
    case Subscription::TO: return 2;
    case Subscription::FROM: return 3;
    case Subscription::BOTH: return 1;
    default: return 0;
  }
}

// The presence numbering is shared; anything outside it is "none".
int MapPresence(int show) { return show >= 1 && show <= 6 ? show : 0; }

// A robot's group: "<...>", at least two characters.
bool IsDeviceGroup(const std::string& group) {
  // The length test comes first because front() and back() need a non-empty string, and because a
  // lone "<" or ">" is no group. "<>" is the shortest text that passes.
  return group.size() > 1 && group.front() == '<' && group.back() == '>';
}

// A null JID becomes empty text. The two helpers below build on this, so a null contact, a null
// resource or a missing JID all read as an empty string and callers need no check of their own.
std::string JidText(const JidPtr& jid) { return jid ? jid->Str() : std::string(); }

std::string ContactJid(const ContactPtr& contact) {
  return contact ? JidText(contact->jid()) : std::string();
}

std::string ResourceJid(const ResourcePtr& resource) {
  return resource ? JidText(resource->jid()) : std::string();
}

}  // namespace

// The single subscriber.

void BasePolicy::Subscribe(UiPolicyBuddyNotifications* subscriber) {
  m_buddyNotifications.Subscribe(POLICY_CALL_SITE(kCategory), subscriber);
}

void BasePolicy::Unsubscribe(UiPolicyBuddyNotifications* subscriber) {
  m_buddyNotifications.Unsubscribe(POLICY_CALL_SITE(kCategory), subscriber);
}

// UI requests.

void BasePolicy::RequestRoster() {
  if (RosterPtr roster = session_->GetRoster()) roster->RequestRoster();
}

// Accepts either a full bare JID or just a name, which is completed with the user's own domain.
// Completion needs an open session with a local resource; without them the request is logged and
// dropped.
void BasePolicy::AddBuddy(const std::string& bareJid, const std::string& nickname,
                          const Groups& groups) {
  const CallSite site = POLICY_CALL_SITE(kCategory);
  if (bareJid.empty()) LogAssertion(site, "!bareJid.empty()");
  JidPtr jid = ParseJid(bareJid);
  // A text without "@" parses as a domain alone: "anna" yields the domain "anna", equal to the
  // whole input, and so counts as a name without a domain. The comparison ignores case, so a
  // parser that changes the case of the domain makes no difference.
  const bool no_domain = !jid || jid->Str().empty() ||
                         strcasecmp(jid->domain().c_str(), bareJid.c_str()) == 0;
  if (no_domain) {
    if (session_->GetState() != SessionState::OPEN) {
      POLICYLOG(4) << "Can't add buddy when offline";
      return;
    }
    ResourcePtr mine = session_->GetLocalResource();
    JidPtr my_jid = mine ? mine->jid() : JidPtr();
    if (!my_jid) {
      POLICYLOG(4) << "Current resource is invalid";
      return;
    }
    // With "anna" typed and the user's own domain "chat.example", the new JID has the name "anna",
    // the domain "chat.example" and no resource.
    jid = CreateJid(bareJid, my_jid->domain(), std::string());
  }
  if (!jid || jid->domain().empty()) LogAssertion(site, "!testJid->Domain().empty()");
  if (jid && jid->domain() == jid->Str()) LogAssertion(site, "testJid->Domain()!=testJid->Str()");
  if (RosterPtr roster = session_->GetRoster()) roster->AddContact(JidText(jid), nickname, groups);
}

void BasePolicy::AcceptBuddy(const std::string& bareJid, const std::string& nickname,
                             const Groups& groups) {
  if (RosterPtr roster = session_->GetRoster())
    roster->AcceptBuddyRequest(bareJid, nickname, groups);
}

void BasePolicy::RejectBuddy(const std::string& bareJid) {
  if (RosterPtr roster = session_->GetRoster()) roster->RejectBuddyRequest(bareJid);
}

void BasePolicy::UpdateBuddy(const std::string& bareJid, const std::string& nickname,
                             const Groups& groups) {
  ContactPtr contact = FindRosterContact(bareJid);
  // Only contacts of the ROSTER kind may be renamed or regrouped; an unknown JID or another kind
  // of contact is ignored silently.
  if (!contact || contact->kind() != ContactKind::ROSTER) return;
  contact->SetName(nickname);
  contact->SetGroups(groups);
}

void BasePolicy::RemoveBuddy(const std::string& bareJid) {
  ContactPtr contact = FindRosterContact(bareJid);
  if (!contact) return;
  if (RosterPtr roster = session_->GetRoster()) roster->RemoveContact(contact);
}

void BasePolicy::SetPresence(PresenceType presence, int priority, std::string status) {
  {
    // The choice is stored even when a call holds it back, since the reset after the call reads it
    // from here. The lock ends with this block because doSetPresence takes the same non-recursive
    // mutex; holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(state_mutex_);
    chosen_presence_ = presence;
    chosen_priority_ = priority;
    chosen_status_ = status;
  }
  // During a call the choice waits for the reset that follows the call.
  if (!GetCurrentCall()) doSetPresence(presence, priority, status);
}

// Sends the user's stored choice again, as the reset after a call does to replace the in-call
// presence. The three values are copied under one lock, so they belong to the same choice, and the
// lock is released before the overload takes it.
void BasePolicy::doSetPresence() {
  int presence, priority;
  std::string status;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    presence = chosen_presence_;
    priority = chosen_priority_;
    status = chosen_status_;
  }
  doSetPresence(presence, priority, status);
}

// Sets the session's presence without touching the stored choice. The call layer relies on this:
// it sends its in-call presence through here and the user's own choice survives for the reset.
void BasePolicy::doSetPresence(int presence, int priority, const std::string& status) {
  if (session_->GetPriority() != priority) session_->SetPriority(priority);
  session_->SetPresence(MapPresence(presence), status);
  // Cleared once the new presence is there: Call never sees the old one
  // without the mark that lets it call.
  std::lock_guard<std::mutex> lock(state_mutex_);
  // CallClosed sets this mark. A new call's in-call presence clears it just as the reset does,
  // because from then on the "in a call" status belongs to a running call again.
  in_call_presence_of_ended_call_ = false;
}

ContactPtr BasePolicy::FindRosterContact(const std::string& bareJid) {
  RosterPtr roster = session_->GetRoster();
  return roster ? roster->GetContact(bareJid) : ContactPtr();
}

bool BasePolicy::IsDeviceAccount(const std::string& bareJid) {
  JidPtr jid = ParseJid(bareJid);
  JidPtr bare = jid ? jid->BareJid() : JidPtr();
  const std::string text = JidText(bare);
  // sizeof counts the closing zero, hence the minus one: six characters of "mirla-" are compared.
  // A shorter or empty text simply compares unequal. The match is case-sensitive.
  if (text.compare(0, sizeof(kDevicePrefix) - 1, kDevicePrefix) != 0) return false;
  ContactPtr contact = FindRosterContact(bareJid);
  if (!contact) return false;
  const std::vector<std::string> groups = contact->groups();
  // The prefix alone is not enough: one group in angle brackets must confirm the account. An
  // account named "mirla-7" in "<lab>" passes, while the same account with no groups left is
  // treated as leaving the roster.
  if (std::any_of(groups.begin(), groups.end(), IsDeviceGroup)) return true;
  POLICYLOG(2) << "Tovo device BuddyUpdate does not have valid groups. "
               << "Assuming device is being removed from roster";
  return false;
}

// An advertised capability settles the matter whatever the account is called. The name and group
// rules apply when the resource is unknown or does not advertise it.
bool BasePolicy::IsDeviceContact(const std::string& fullJid) {
  RosterPtr roster = session_->GetRoster();
  ResourcePtr resource = roster ? roster->GetResource(fullJid) : ResourcePtr();
  if (resource && resource->HasCapability(jabber::NS_MOX_MIRLA.str())) return true;
  return IsDeviceAccount(fullJid);
}

// Buddy notifications.

bool BasePolicy::IsMyOwnJid(const std::string& bareJid) {
  bool own = false;
  const CallSite site = POLICY_CALL_SITE(kCategory);
  if (!GuardedCall(site, [&] {
        ResourcePtr mine = session_->GetLocalResource();
        JidPtr jid = mine ? mine->jid() : JidPtr();
        own = jid && jid->BareEquals(bareJid);
      })) {
    POLICYLOG(4) << "Invalid condition detected while comparing " << bareJid
                 << " with the user's own JID";
    // A failed comparison counts as "not mine", whatever the lambda had stored before it failed.
    own = false;
  }
  return own;
}

void BasePolicy::NotifyBuddyUpdate(const std::vector<std::string>& groups,
                                   const std::string& primaryJid, const std::string& bareJid,
                                   const std::string& nickname, int subscription) {
  // Tested before the own-JID and robot lookups, which would be wasted work without a subscriber.
  if (!m_buddyNotifications.Get()) {
    POLICYLOG(3) << "Buddy notifications not enabled!";
    return;
  }
  std::string name = nickname;
  const CallSite site = POLICY_CALL_SITE(kCategory);
  const bool own = IsMyOwnJid(bareJid);
  bool device = false;
  // A failed lookup makes the contact an ordinary one, so the update still reaches the UI, just
  // without the substitute name.
  if (!GuardedCall(site, [&] { device = IsDeviceAccount(bareJid); })) device = false;
  // Only a nameless robot gets the substitute; the user's own account and ordinary contacts keep
  // their empty name for the UI to handle.
  if (!own && device && name.empty()) name = kUnnamedDevice;
  m_buddyNotifications.Notify(site, [&](UiPolicyBuddyNotifications* s) {
    s->BuddyUpdate(primaryJid, bareJid, name, groups,
                   static_cast<UiPolicyBuddyNotifications::Subscription>(subscription));
  });
}

std::shared_ptr<ContactUpdate> BasePolicy::SelfAsContactUpdate() {
  // The lock yields null when no shared pointer owns this object, for instance once its
  // destruction has begun. Callers then skip subscribing or unsubscribing.
  std::shared_ptr<BasePolicy> me = weak_from_this().lock();
  return me;
}

// mox::RosterUpdate

void BasePolicy::ContactAdded(RosterPtr, ContactPtr contact) {
  if (!contact) return;
  // This subscription brings in the ContactUpdate callbacks further down; the roster's
  // ContactRemoved undoes it.
  if (std::shared_ptr<ContactUpdate> me = SelfAsContactUpdate()) contact->Subscribe(me);
  const int subscription = contact->subscription();
  // Avatars are requested just for contacts whose presence the user is subscribed to, which is TO
  // or BOTH.
  if (subscription == Subscription::BOTH || subscription == Subscription::TO)
    EnqueueAvatarRequest(contact);
  // The same JID serves as primary and as member, since the contact stands for itself here; the
  // two differ for metacontacts.
  const std::string jid = ContactJid(contact);
  NotifyBuddyUpdate(contact->groups(), jid, jid, contact->name(), MapSubscription(subscription));
}

void BasePolicy::NewRoster(RosterPtr roster) {
  // The first reset after sign-in is timed from the roster's arrival, and ResourceAdded pushes it
  // back while resources keep coming. It is posted before the null check, so it runs even without
  // a roster.
  if (reset_callable_pending_)
    worker_thread_->PostDelayed(kResetCallableDelayMs, this, MSG_DEFERRED_RESETCALLABLE);
  if (!roster) return;
  std::shared_ptr<ContactUpdate> me = SelfAsContactUpdate();
  for (const ContactPtr& contact : roster->GetContacts()) {
    if (!contact) continue;
    if (me) contact->Subscribe(me);
    const int subscription = contact->subscription();
    if (subscription == Subscription::BOTH || subscription == Subscription::TO)
      EnqueueAvatarRequest(contact);
    const std::string jid = ContactJid(contact);
    // A pending contact is reported as 0 whatever its subscription: one with TO goes out as 0
    // here, and as 2 once it is no longer pending.
    NotifyBuddyUpdate(contact->groups(), jid, jid, contact->name(),
                      contact->isPending() ? 0 : MapSubscription(subscription));
  }
}

void BasePolicy::ContactUpdated(RosterPtr, ContactPtr contact) {
  if (!contact) return;
  ResourcePtr mine = session_->GetLocalResource();
  ContactPtr own = mine ? mine->contact() : ContactPtr();
  // The user's own contact is merely logged; its update goes on to the UI like the others.
  if (own && own == contact) {
    POLICYLOG(1) << "Received my own contact update";
  }
  const std::string jid = ContactJid(contact);
  NotifyBuddyUpdate(contact->groups(), jid, jid, contact->name(),
                    contact->isPending() ? 0 : MapSubscription(contact->subscription()));
}

void BasePolicy::ContactRemoved(RosterPtr, ContactPtr contact) {
  if (!contact) return;
  // If this contact's avatar request is the running one, dropping it starts the next at once
  // instead of leaving the queue to wait for the timeout.
  RemoveAvatarRequest(contact);
  if (std::shared_ptr<ContactUpdate> me = SelfAsContactUpdate()) contact->Unsubscribe(me);
  SendBuddyRemoved(ContactJid(contact), ContactJid(contact));
}

void BasePolicy::MetaContactAdded(RosterPtr, ContactPtr primary, ContactPtr member) {
  if (!primary || !member) return;
  ResourcePtr mine = session_->GetLocalResource();
  JidPtr my_jid = mine ? mine->jid() : JidPtr();
  JidPtr primary_jid = primary->jid();
  // Members gathered under the user's own JID are not reported as buddies.
  if (my_jid && primary_jid && my_jid->Equals(primary_jid)) {
    POLICYLOG(2) << "Ignoring my own metacontact " << ContactJid(member)
                 << "(it better be in my roster";
    return;
  }
  // Here the primary and the member JID differ, which tells the UI under which contact the member
  // belongs.
  NotifyBuddyUpdate(member->groups(), JidText(primary_jid), ContactJid(member), member->name(),
                    MapSubscription(member->subscription()));
}

void BasePolicy::MetaContactRemoved(RosterPtr, ContactPtr primary, ContactPtr member) {
  // Null contacts need no check, as ContactJid turns them into empty text.
  SendBuddyRemoved(ContactJid(primary), ContactJid(member));
}

void BasePolicy::SendBuddyRemoved(const std::string& primaryJid, const std::string& bareJid) {
  if (!m_buddyNotifications.Get()) {
    POLICYLOG(3) << "Buddy notifications not enabled!";
    return;
  }
  POLICYLOG(1) << "Sending BuddyRemoved(" << primaryJid << ", " << bareJid << ")";
  m_buddyNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyBuddyNotifications* s) {
    s->BuddyRemoved(primaryJid, bareJid);
  });
}

void BasePolicy::BuddyRequest(RosterPtr, const std::string& jid) {
  m_buddyNotifications.Notify(POLICY_CALL_SITE(kCategory),
                              [&](UiPolicyBuddyNotifications* s) { s->ReceivedBuddyRequest(jid); });
}

// mox::ContactUpdate

// The three changes of the roster entry read alike; the pending flag is
// the roster's to weigh, not consulted here.
void BasePolicy::ContactAdded(ContactPtr contact) { ContactUpdated(contact); }

// Despite its name this callback leads to BuddyUpdate. BuddyRemoved is sent from the roster's
// ContactRemoved and MetaContactRemoved.
void BasePolicy::ContactRemoved(ContactPtr contact) { ContactUpdated(contact); }

void BasePolicy::ContactUpdated(ContactPtr contact) {
  if (!contact) return;
  const std::string jid = ContactJid(contact);
  NotifyBuddyUpdate(contact->groups(), jid, jid, contact->name(),
                    MapSubscription(contact->subscription()));
}

void BasePolicy::VCardUpdate(ContactPtr contact, const std::string&) {
  // The vCard's arrival is what ends a running request: the slot is freed, the timeout cancelled
  // and the next contact asked. A null contact is ignored there.
  RemoveAvatarRequest(contact);
}

void BasePolicy::AvatarUpdate(ContactPtr contact, const std::string& data,
                              const std::string& type) {
  if (!contact) return;
  // The data goes on as the server sent it; the UI decodes it with limits.
  const std::string jid = ContactJid(contact);
  m_buddyNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyBuddyNotifications* s) {
    s->ReceivedAvatar(jid, type, data);
  });
}

void BasePolicy::ResourceAdded(ContactPtr contact, ResourcePtr resource) {
  if (reset_callable_pending_) {
    // Clearing before posting restarts the delay, so one reset follows the last arrival. If a
    // second resource comes half a delay after the first, the reset runs one full delay after the
    // second.
    worker_thread_->Clear(this, MSG_DEFERRED_RESETCALLABLE);
    worker_thread_->PostDelayed(kResetCallableDelayMs, this, MSG_DEFERRED_RESETCALLABLE);
  }
  PresenceChanged(contact, resource);
}

void BasePolicy::ResourceRemoved(ContactPtr contact, ResourcePtr resource) {
  if (CallPtr call = GetCurrentCall()) {
    // The far end of the current call stays visible in the UI even if its resource drops out of
    // the roster. Other resources are reported as usual.
    if (GetCallRemoteJid(call->GetId()) == ResourceJid(resource)) {
      POLICYLOG(2) << "Presence request matches current call... skip resource removal";
      return;
    }
    // Hanging up a call whose far end went away belongs to the call layer.
  }
  PresenceChanged(contact, resource);
}

void BasePolicy::CapsChanged(ContactPtr, ResourcePtr resource) {
  if (!resource) return;
  if (m_buddyNotifications.Get()) {
    UiPolicyBuddyNotifications::Capabilities caps = resource->capabilities();
    const std::vector<std::string> features = resource->features();
    // Capabilities and features reach the UI as one list, capabilities first; an entry present in
    // both appears twice. This is also why FeaturesChanged can simply forward here.
    caps.insert(caps.end(), features.begin(), features.end());
    const std::string jid = ResourceJid(resource);
    m_buddyNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyBuddyNotifications* s) {
      s->ReceivedCapabilities(jid, caps);
    });
  }
  // What the resource supports may have changed, so its call support is worked out again and sent
  // after the capabilities.
  UpdateResourceCallability(resource);
}

void BasePolicy::FeaturesChanged(ContactPtr contact, ResourcePtr resource) {
  CapsChanged(contact, resource);
}

void BasePolicy::PresenceChanged(ContactPtr, ResourcePtr resource) {
  if (!resource) return;
  PresencePtr presence = resource->presence();
  // A resource without presence is reported with show 0, priority 0 and an empty status.
  const int show = presence ? presence->show() : 0;
  const std::string jid = ResourceJid(resource);
  if (CallPtr call = GetCurrentCall()) {
    // Only OFFLINE is held back for the far end of a call; a change to away, for example, still
    // goes to the UI.
    if (show == PresenceShow::OFFLINE && GetCallRemoteJid(call->GetId()) == jid) {
      POLICYLOG(2) << "Resource is associated with a current call. Skipping request to update "
                      "presence to OFFLINE.";
      return;
    }
  }
  const int priority = presence ? presence->priority() : 0;
  const std::string status = presence ? presence->status() : std::string();
  m_buddyNotifications.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyBuddyNotifications* s) {
    s->ReceivedPresence(jid, priority, static_cast<PresenceType>(MapPresence(show)), status);
  });
}

// The avatar queue. The running request is remembered, so that a second
// one starts only when it has ended (or its contact went), whatever else
// leaves the queue meanwhile.

void BasePolicy::EnqueueAvatarRequest(const ContactPtr& contact) {
  if (!contact) return;
  // The mutex is recursive because RequestNextAvatar locks it again below.
  std::lock_guard<std::recursive_mutex> lock(policy_lock_);
  // Together with the search that follows, this keeps a contact from being queued twice, whether
  // it is waiting or already being asked.
  if (contact == avatar_running_) return;
  if (std::find(avatar_requests_.begin(), avatar_requests_.end(), contact) !=
      avatar_requests_.end())
    return;
  avatar_requests_.push_back(contact);
  // With the queue idle, the first contact is asked at once and leaves the deque. A second one
  // then waits until the first is answered, removed or timed out.
  if (!avatar_running_) RequestNextAvatar();
}

void BasePolicy::RemoveAvatarRequest(const ContactPtr& contact) {
  if (!contact) return;
  std::lock_guard<std::recursive_mutex> lock(policy_lock_);
  auto it = std::find(avatar_requests_.begin(), avatar_requests_.end(), contact);
  // A contact that was still waiting is just taken out; the running request and its timeout go on
  // undisturbed.
  if (it != avatar_requests_.end()) {
    avatar_requests_.erase(it);
    return;
  }
  if (contact != avatar_running_) return;
  avatar_running_.reset();
  // The old timeout must go before the next request starts. In the reverse order this would wipe
  // out the timeout just posted for the new request, and one unanswered request could then block
  // the queue.
  worker_thread_->Clear(this, MSG_AVATAR_TIMEOUT);
  RequestNextAvatar();
}

void BasePolicy::RequestNextAvatar() {
  std::lock_guard<std::recursive_mutex> lock(policy_lock_);
  if (avatar_running_ || avatar_requests_.empty()) return;
  avatar_running_ = avatar_requests_.front();
  avatar_requests_.pop_front();
  // A server that never answers must not hold the queue for ever.
  worker_thread_->PostDelayed(avatar_timeout_ms_, this, MSG_AVATAR_TIMEOUT);
  // Asked last, when the running contact is recorded and its timeout posted. Even an answer
  // delivered from within this call then finds its request and can end it.
  avatar_running_->RequestVCard();
}

void BasePolicy::ClearAvatarRequests() {
  std::lock_guard<std::recursive_mutex> lock(policy_lock_);
  // Emptying both the queue and the running slot means nothing new is started here. A vCard that
  // arrives afterwards matches neither and is ignored by RemoveAvatarRequest.
  avatar_requests_.clear();
  avatar_running_.reset();
  worker_thread_->Clear(this, MSG_AVATAR_TIMEOUT);
}

void BasePolicy::HandleAvatarTimeout() {
  std::lock_guard<std::recursive_mutex> lock(policy_lock_);
  // A timeout that was already on its way when the request ended finds nothing running and does
  // nothing, unless another request has started since.
  if (!avatar_running_) return;
  POLICYLOG(3) << "Avatar request of " << ContactJid(avatar_running_) << " got no answer in "
               << avatar_timeout_ms_ << " ms; starting the next one";
  // The contact is given up, not queued again. Should its vCard still come later, the queue
  // ignores it, and a late picture still reaches the UI through AvatarUpdate, which does not
  // consult the queue.
  avatar_running_.reset();
  RequestNextAvatar();
}

// Callability.

void BasePolicy::UpdateCallability() {
  if (!session_) {
    POLICYLOG(3) << "Session is NULL";
    return;
  }
  if (RosterPtr roster = session_->GetRoster()) {
    for (const ContactPtr& contact : roster->GetContacts()) {
      if (!contact) continue;
      for (const ResourcePtr& resource : contact->resources()) UpdateResourceCallability(resource);
    }
  }
  ResourcePtr mine = session_->GetLocalResource();
  if (!mine) {
    POLICYLOG(3) << "My own resource is no longer valid!";
    return;
  }
  ContactPtr own = mine->contact();
  if (!own) {
    POLICYLOG(3) << "My own contact is invalid!";
    return;
  }
  for (const ResourcePtr& resource : own->resources()) {
    // The user's other resources, such as a second signed-in device, can be called like a
    // contact's; the local one is left out because it is the caller itself.
    if (resource && resource != mine) UpdateResourceCallability(resource);
  }
}

void BasePolicy::UpdateResourceCallability(const ResourcePtr& resource) {
  if (!m_buddyNotifications.Get() || !resource) return;
  // Built by hand so that the call site names UpdateCallability, whichever method led here.
  const CallSite site{__FILE__, __LINE__, "mox::policy::BasePolicy::UpdateCallability", kCategory};
  const std::string jid = ResourceJid(resource);
  const UiPolicyBuddyNotifications::CallSupport support = GetCallSupport(jid);
  m_buddyNotifications.Notify(
      site, [&](UiPolicyBuddyNotifications* s) { s->CallSupportUpdated(jid, support); });
}

UiPolicyBuddyNotifications::CallSupport BasePolicy::GetCallSupport(const std::string& fullJid) {
  // While a call has a state, every resource is "not now", even an unknown one, as this comes
  // before the lookup. The state outlives the call until HandleResetCallable sets it to 0, which
  // must happen before UpdateCallability or all resources would be reported as busy again.
  if (m_currentCallState != 0) return UiPolicyBuddyNotifications::NotCallableNow;
  RosterPtr roster = session_->GetRoster();
  ResourcePtr resource = roster ? roster->GetResource(fullJid) : ResourcePtr();
  if (!resource) return UiPolicyBuddyNotifications::CannotCall;
  bool audio = false, video = false;
  // Both flags stay false without a call manager, so the resource then ends up as CannotCall.
  if (CallMgrPtr calls = session_->GetCallMgr()) calls->GetCallSupport(resource, &audio, &video);
  // Audio is the minimum for a call: a resource offering video alone is reported as CannotCall.
  if (!audio) return UiPolicyBuddyNotifications::CannotCall;
  PresencePtr presence = resource->presence();
  const int show = presence ? presence->show() : 0;
  // This separates "cannot" from "not now". With audio but no video, a resource that is AWAY gives
  // AudioOnly, while the same resource on do not disturb, or without any presence, gives
  // NotCallableNow.
  if (show != PresenceShow::XA && show != PresenceShow::AWAY && show != PresenceShow::ONLINE &&
      show != PresenceShow::CHAT)
    return UiPolicyBuddyNotifications::NotCallableNow;
  return video ? UiPolicyBuddyNotifications::AudioAndVideo : UiPolicyBuddyNotifications::AudioOnly;
}

}  // namespace policy
}  // namespace mox
