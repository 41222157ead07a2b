/*
 * Keeps the user's contacts and meta-contact pairs under crit_ and moves work between two threads.
 * Requests from the policy are queued to the XMPP thread, where OnMessage hands them to the tasks;
 * what the tasks signal back changes the lists, and the news is queued to the notifier thread,
 * where OnMessage calls the subscribers. A full roster goes from StartTasks through OnNewRoster to
 * the meta-contact query, and NewRoster is announced only when that query has answered or failed.
 * LoggedOut empties the lists again.
 */
#include "libmoxxmpp/rosterimpl.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/vcardtasks.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"

namespace mox {

namespace {
// Used as the domain when a meta-contact tag does not give both a node and a domain.
const char kUnknownDomain[] = "Unknown Domain";
typedef std::vector<std::shared_ptr<ContactImpl>> ContactList;
}  // namespace

// Every message of the roster carries the roster itself, so a roster with
// queued messages is not destroyed before they are handled.
struct RosterImpl::Payload : public netbase::MessageData {
  std::shared_ptr<RosterImpl> roster;
  // Which of the fields below are filled depends on the message: |item| for add, remove, approve
  // and reject, |contacts| for contact notices, |pair| for meta-contact notices and |text| for a
  // buddy request's JID.
  RosterData item;
  ContactList contacts;
  MetaContactPair pair;
  std::string text;
};

RosterImpl::RosterImpl(const std::shared_ptr<Session>& session) : session_(session) {
  if (auto impl = std::dynamic_pointer_cast<SessionImpl>(session)) {
    xmpp_thread_ = impl->GetXmppThread();
    notifier_thread_ = impl->GetNotifierThread();
  }
}

RosterImpl::~RosterImpl() {
  // Queued messages hold the roster, so none is left; the base clears the
  // queues all the same.
}

std::shared_ptr<SessionImpl> RosterImpl::GetSession() const {
  // Null when the session is gone or is not a SessionImpl; callers must test it.
  return std::dynamic_pointer_cast<SessionImpl>(session_.lock());
}

void RosterImpl::Subscribe(const std::shared_ptr<RosterUpdate>& subscriber) {
  subscribers_.Add(subscriber);
}

void RosterImpl::Unsubscribe(const std::shared_ptr<RosterUpdate>& subscriber) {
  subscribers_.RemoveAll(subscriber);
}

std::vector<ContactPtr> RosterImpl::GetContacts() {
  CritScope hold(&crit_);
  // A copy: the caller can walk it with no lock while the roster changes.
  return std::vector<ContactPtr>(contacts_.begin(), contacts_.end());
}

std::vector<MetaContactPair> RosterImpl::GetMetaContacts() {
  CritScope hold(&crit_);
  return meta_contacts_;
}

void RosterImpl::Post(bool xmpp, uint32_t id, Payload* payload) {
  // Owned from the start, so the early return below frees the payload. A message without data
  // still gets one, since it has to carry the reference to the roster.
  std::unique_ptr<Payload> owned(payload ? payload : new Payload);
  std::shared_ptr<SessionImpl> session = GetSession();
  // Empty when no shared pointer owns the roster, as in its constructor and destructor; nothing is
  // queued then.
  std::shared_ptr<RosterImpl> self = weak_from_this().lock();
  netbase::Thread* thread = xmpp ? xmpp_thread_ : notifier_thread_;
  if (!session || !self || !thread) return;
  owned->roster = self;
  // Ownership passes to the message here; OnMessage takes it back.
  thread->Post(this, id, owned.release());
}

void RosterImpl::PostXmpp(uint32_t id, Payload* payload) { Post(true, id, payload); }
void RosterImpl::PostNotify(uint32_t id, Payload* payload) { Post(false, id, payload); }
void RosterImpl::PostNewRoster() { PostNotify(MSG_NFY_NEWROSTER); }

void RosterImpl::PostContacts(uint32_t id, const ContactList& contacts) {
  // One message carries the whole list and OnMessage splits it into one call per contact, so an
  // empty list would wake the thread for nothing.
  if (contacts.empty()) return;
  Payload* p = new Payload;
  p->contacts = contacts;
  PostNotify(id, p);
}

void RosterImpl::AddContact(const std::string& jid, const std::string& name,
                            std::vector<std::string> groups) {
  Payload* p = new Payload;
  p->item.jid = jid;
  p->item.name = name;
  p->item.groups = groups;
  PostXmpp(MSG_ADD, p);
}

void RosterImpl::AcceptBuddyRequest(const std::string& jid, const std::string& name,
                                    std::vector<std::string> groups) {
  Payload* p = new Payload;
  p->item.jid = jid;
  p->item.name = name;
  p->item.groups = groups;
  PostXmpp(MSG_APPROVE, p);
}

void RosterImpl::RejectBuddyRequest(const std::string& jid) {
  Payload* p = new Payload;
  p->item.jid = jid;
  PostXmpp(MSG_REJECT, p);
}

void RosterImpl::RemoveContact(ContactPtr contact) {
  if (!contact) return;
  Payload* p = new Payload;
  // Only the JID travels to the XMPP thread; the contact leaves contacts_ when OnRosterUpdate gets
  // the REMOVE item.
  p->item.jid = contact->jid()->Str();
  PostXmpp(MSG_REMOVE, p);
}

std::shared_ptr<ContactImpl> RosterImpl::FindContact(const std::string& jid) {
  CritScope hold(&crit_);
  if (own_contact_ && own_contact_->jid()->Equals(jid)) return own_contact_;
  // FindRosterContact takes crit_ again while it is held here, so the lock must allow its holder
  // to re-enter.
  if (std::shared_ptr<ContactImpl> c = FindRosterContact(jid)) return c;
  // A pair can hold a member that contacts_ does not, so the pairs are searched last.
  for (const MetaContactPair& pair : meta_contacts_)
    if (pair.member && pair.member->jid()->BareEquals(jid)) return pair.member;
  return nullptr;
}

std::shared_ptr<ContactImpl> RosterImpl::FindRosterContact(const std::string& jid) {
  ContactList copy;
  {
    // The JIDs are compared on a copy, outside this hold of the lock; a caller that already holds
    // crit_, such as FindContact, keeps it throughout.
    CritScope hold(&crit_);
    copy = contacts_;
  }
  for (const auto& c : copy)
    if (c->jid()->BareEquals(jid)) return c;
  return nullptr;
}

ContactPtr RosterImpl::GetContact(const std::string& jid) { return FindContact(jid); }

ResourcePtr RosterImpl::GetResource(const std::string& jid) {
  // Two steps: the bare part of |jid| finds the contact, then the whole JID picks one of its
  // resources.
  ContactPtr contact = GetContact(jid);
  if (!contact) return nullptr;
  for (const ResourcePtr& r : contact->resources())
    if (r->jid()->Equals(jid)) return r;
  return nullptr;
}

// May be called again at any time: StartTasks makes only the tasks that are absent, then asks for
// the roster in either case.
void RosterImpl::RequestRoster() { PostXmpp(MSG_START_TASKS); }

void RosterImpl::StartMoxService() {
  std::shared_ptr<Session> session = session_.lock();
  if (!session) return;
  // The session and its local resource are asked before crit_ is taken, so their locks are not
  // sought under ours.
  ResourcePtr local = session->GetLocalResource();
  std::shared_ptr<ContactImpl> own =
      local ? std::dynamic_pointer_cast<ContactImpl>(local->contact()) : nullptr;
  CritScope hold(&crit_);
  own_contact_ = own;
}

RosterUpdateTask* RosterImpl::roster_task() {
  CritScope hold(&crit_);
  // Null before StartTasks has made the task, after the task reports itself invalid and after
  // LoggedOut; a request handled then is dropped.
  return roster_task_;
}

void RosterImpl::StartTasks() {
  std::shared_ptr<SessionImpl> session = GetSession();
  // Without a client there is nothing to run the tasks on, so no roster is asked for and no
  // NewRoster is queued.
  if (!session || !session->GetClient()) return;
  VCardHandlerTask* vcard = nullptr;
  RosterUpdateTask* roster = nullptr;
  {
    CritScope hold(&crit_);
    vcard = vcard_task_;
    roster = roster_task_;
  }
  // Tasks are made with no lock held: making one reads the session.
  if (!vcard) {
    vcard = new VCardHandlerTask(session.get());
    // The signals are connected and the slot is filled before Start, so a task that turns invalid
    // while starting is already known to OnTaskInvalid and its pointer is cleared.
    vcard->SignalTaskInvalid.connect(this, &RosterImpl::OnTaskInvalid);
    vcard->SignalVCard.connect(this, &RosterImpl::OnVCardUpdate);
    {
      CritScope hold(&crit_);
      vcard_task_ = vcard;
    }
    vcard->Start();
    session->AddFeature(jabber::NS_VCARD);
  }
  if (!roster) {
    roster = new RosterUpdateTask(session.get());
    roster->SignalTaskInvalid.connect(this, &RosterImpl::OnTaskInvalid);
    roster->SignalNewRoster.connect(this, &RosterImpl::OnNewRoster);
    roster->SignalRosterUpdate.connect(this, &RosterImpl::OnRosterUpdate);
    roster->SignalRosterFailed.connect(this, &RosterImpl::OnRosterFailed);
    roster->SignalBuddyRequest.connect(this, &RosterImpl::OnBuddyRequest);
    roster->SignalPresenceUpdate.connect(this, &RosterImpl::OnPresenceUpdate);
    {
      CritScope hold(&crit_);
      roster_task_ = roster;
    }
    roster->Start();
  }
  // Outside the block above, so a task that was already running is asked again too.
  roster->RequestRoster();
}

void RosterImpl::OnTaskInvalid(MoxXmppTask* task) {
  CritScope hold(&crit_);
  // Cleared only if the slot still holds this very task: a late signal from an old task leaves its
  // successor in place.
  if (vcard_task_ == task) vcard_task_ = nullptr;
  if (roster_task_ == task) roster_task_ = nullptr;
}

void RosterImpl::RequestVCard(const std::shared_ptr<ContactImpl>& contact) {
  VCardHandlerTask* task;
  {
    CritScope hold(&crit_);
    // Copied under the lock and used after it, so the request is not made with crit_ held. With no
    // task the request is dropped.
    task = vcard_task_;
  }
  if (task && contact) task->RequestVCard(contact->jid()->Str());
}

void RosterImpl::GetMetaContactsFromServer() {
  std::shared_ptr<SessionImpl> session = GetSession();
  if (!session || !session->GetClient()) {
    // Counted as a failed query, so a roster that waits for the pairs does not wait for good.
    OnMetaContactsFailed();
    return;
  }
  MetaContactTask* task = new MetaContactTask(session.get(), session);
  // Either signal settles a waiting roster: the records through ApplyMetaContacts, a failure
  // through OnMetaContactsFailed.
  task->SignalMetaContacts.connect(this, &RosterImpl::OnMetaContacts);
  task->SignalFailed.connect(this, &RosterImpl::OnMetaContactsFailed);
  task->Start();
}

// Synchronisation -----------------------------------------------------------

void RosterImpl::OnNewRoster(const std::vector<RosterData>& items) {
  std::shared_ptr<SessionImpl> session = GetSession();
  // |fresh| becomes the whole new list, |updated| the known contacts that changed, |removed| those
  // the server no longer names.
  ContactList fresh, updated, removed;
  for (const RosterData& item : items) {
    // Left out of |fresh|, so a contact held under this JID ends up among the removed.
    if (item.subscription == RosterData::REMOVE) continue;
    std::shared_ptr<ContactImpl> contact = FindContact(item.jid);
    if (contact) {
      // A known contact keeps its identity; what the server now says of it
      // is applied and announced.
      if (contact->kind() == ContactKind::ROSTER && contact->UpdateFromRoster(item))
        updated.push_back(contact);
    } else {
      MOXLOG(1) << "Adding new contact: " << item.jid;
      contact = std::make_shared<ContactImpl>(item, session);
      contact->SetPending(item.ask);
      contact->StartFeatureDiscovery();
    }
    if (std::find(fresh.begin(), fresh.end(), contact) == fresh.end()) fresh.push_back(contact);
  }
  bool have_session = session != nullptr;
  {
    CritScope hold(&crit_);
    // Contacts are compared by identity. Held {A, B} and a server list naming B and C give fresh
    // {B, C} and removed {A}. C gets no ContactAdded; subscribers learn of it from NewRoster.
    for (const auto& old : contacts_)
      if (std::find(fresh.begin(), fresh.end(), old) == fresh.end()) removed.push_back(old);
    contacts_ = fresh;
    // Set together with the list and before the query is queued, because the query's answer reads
    // this flag to decide whether to announce NewRoster.
    if (have_session && !fresh.empty()) awaiting_meta_contacts_ = true;
  }
  // Reset with no lock held, and before subscribers are told of the removal.
  for (const auto& c : removed) c->Reset();
  PostContacts(MSG_NFY_REMOVE, removed);
  PostContacts(MSG_NFY_UPDATE, updated);
  if (have_session && !fresh.empty()) {
    // NewRoster is not queued here; it follows the answer, so subscribers do not see the roster
    // before its pairs are settled.
    PostXmpp(MSG_GET_METACONTACTS);
  } else {
    // An empty roster has nothing to pair, so no query is made: the pairs still held are dropped
    // and announced as removed, then NewRoster follows.
    ApplyMetaContacts({}, OwnBareJid());
    PostNewRoster();
  }
}

void RosterImpl::OnRosterFailed() {
  // No roster comes for this query; the session still sends its first
  // presence, on the roster it has.
  MOXLOG(3) << "No roster from the server; announcing the roster held";
  PostNewRoster();
}

void RosterImpl::OnRosterUpdate(const std::vector<RosterData>& items) {
  std::shared_ptr<SessionImpl> session = GetSession();
  ContactList copy;
  {
    CritScope hold(&crit_);
    // A push names only what changed, so the work starts from the held list, and contacts it does
    // not mention stay.
    copy = contacts_;
  }
  ContactList removed, added, updated;
  for (const RosterData& item : items) {
    std::shared_ptr<ContactImpl> contact = FindContact(item.jid);
    if (item.subscription != RosterData::REMOVE) {
      if (contact) {
        // Announced whether or not anything differed, unlike in OnNewRoster, which looks at the
        // result.
        contact->UpdateFromRoster(item);
        updated.push_back(contact);
      } else if (copy.size() >= kMaxRosterItems) {
        // The count includes contacts added earlier in this push, and a removal earlier in it
        // frees a place. Known contacts are handled above, so a full roster still takes their
        // updates.
        MOXLOG(3) << "The roster already holds " << kMaxRosterItems << " contacts; refused "
                  << item.jid;
      } else {
        MOXLOG(1) << "Adding new contact: " << item.jid;
        contact = std::make_shared<ContactImpl>(item, session);
        contact->SetPending(item.ask);
        contact->StartFeatureDiscovery();
        copy.push_back(contact);
        added.push_back(contact);
      }
    } else if (contact) {
      // FindContact may have given the own contact or a pair's member that is not in the list;
      // nothing is removed then.
      auto it = std::find(copy.begin(), copy.end(), contact);
      if (it != copy.end()) {
        removed.push_back(contact);
        contact->Reset();
        copy.erase(it);
      }
    }
  }
  {
    CritScope hold(&crit_);
    contacts_ = copy;
  }
  if (removed.empty() && added.empty() && updated.empty()) return;
  // Pairs are built from contacts, so a changed list can make or break some. The waiting flag is
  // not set here, so the answer brings pair notices without a NewRoster of its own.
  PostXmpp(MSG_GET_METACONTACTS);
  PostContacts(MSG_NFY_REMOVE, removed);
  PostContacts(MSG_NFY_ADD, added);
  PostContacts(MSG_NFY_UPDATE, updated);
}

void RosterImpl::OnBuddyRequest(const std::string& from, const std::string& subject,
                                const std::string& body) {
  std::shared_ptr<ContactImpl> contact = FindRosterContact(from);
  // Someone the user already has a subscription with, or has asked for one, is approved without
  // asking the policy. A roster contact with subscription NONE and nothing pending goes to the
  // subscribers, as a stranger does.
  if (contact && (contact->subscription() != Subscription::NONE || contact->isPending())) {
    if (RosterUpdateTask* task = roster_task()) task->ApproveSubscription(from);
    return;
  }
  Payload* p = new Payload;
  p->text = from;
  PostNotify(MSG_NFY_BUDDY_REQUEST, p);
}

void RosterImpl::OnPresenceUpdate(const jabber::Status& status) {
  // Only contacts_ is searched, so presence for the own contact or for a member known just from a
  // pair is logged and not applied.
  std::shared_ptr<ContactImpl> contact = FindRosterContact(status.jid().Str());
  if (!contact) {
    bool own;
    {
      CritScope hold(&crit_);
      own = own_contact_ && own_contact_->jid()->BareEquals(status.jid().Str());
    }
    // The server sends the account's own presence back to it on every
    // sign-in: that one is no news.
    MOXLOG(own ? 1 : 3) << "received presence for unknown contact";
    return;
  }
  contact->UpdatePresence(status);
}

void RosterImpl::OnVCardUpdate(const jabber::XmlElement* stanza) {
  const std::string& from = stanza->Attr(jabber::QN_FROM);
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  if (type == jabber::STR_GET) {
    MOXLOG(4) << "Somebody's asking the client directly for its vcard. Not supported!";
    return;
  }
  std::shared_ptr<ContactImpl> contact;
  // An empty sender stands for the user's own account.
  if (from.empty()) {
    CritScope hold(&crit_);
    contact = own_contact_;
  } else {
    contact = FindContact(from);
    // The server answers for the user's own account from the bare JID.
    if (!contact) {
      // FindContact wants the own contact's whole JID, so a bare sender is matched here.
      CritScope hold(&crit_);
      if (own_contact_ && own_contact_->jid()->BareEquals(from)) contact = own_contact_;
    }
  }
  if (!contact) return;
  // An error answer, or one without a vCard, leaves all of these empty and still goes on to the
  // updates below, so the contact ends with an empty vCard and its subscribers hear of it.
  std::string vcard_text, nickname, photo, photo_type;
  bool photo_refused = false;
  const jabber::XmlElement* vcard = stanza->FirstNamed(jabber::QN_VCARD_VCARD);
  if (type != jabber::STR_ERROR && vcard) {
    vcard_text = vcard->Str();
    const jabber::QName kNickname(true, jabber::NS_VCARD, "NICKNAME");
    const jabber::QName kType(true, jabber::NS_VCARD, "TYPE");
    if (const jabber::XmlElement* n = vcard->FirstNamed(kNickname)) nickname = n->BodyText();
    // The full name stands in for a missing nickname: no NICKNAME and an FN of "Ann Lee" give "Ann
    // Lee".
    if (nickname.empty())
      if (const jabber::XmlElement* fn = vcard->FirstNamed(jabber::QN_VCARD_FN))
        nickname = fn->BodyText();
    if (const jabber::XmlElement* p = vcard->FirstNamed(jabber::QN_VCARD_PHOTO)) {
      const jabber::XmlElement* bin = p->FirstNamed(jabber::QN_VCARD_BINVAL);
      const jabber::XmlElement* t = p->FirstNamed(kType);
      photo = bin ? bin->BodyText() : std::string();
      photo_type = t ? t->BodyText() : std::string();
      // The limit is held against the text of BINVAL as it arrived, which is not decoded here; a
      // text of exactly kMaxPhotoBytes passes.
      if (photo.size() > kMaxPhotoBytes) {
        MOXLOG(3) << "vCard photo of " << from << " is " << photo.size()
                  << " bytes, more than " << kMaxPhotoBytes << "; refused";
        photo_refused = true;
        // The rest of the vCard goes on without the photo.
        jabber::XmlElement without_photo(*vcard);
        // The stanza is const, so the photo is cut from a copy and the text taken anew; otherwise
        // the refused photo would stay inside vcard_text.
        without_photo.ClearNamedChildren(jabber::QN_VCARD_PHOTO);
        vcard_text = without_photo.Str();
      }
    }
  }
  contact->UpdateVCard(vcard_text);
  contact->SetVCardNickname(nickname);
  // A refused photo leaves the avatar the contact had: an empty one here
  // would take it away.
  if (!photo_refused) contact->UpdateAvatar(photo, photo_type);
  PostContacts(MSG_NFY_UPDATE, {contact});
}

// Meta-contacts --------------------------------------------------------------

std::string RosterImpl::OwnBareJid() {
  std::shared_ptr<Session> session = session_.lock();
  ResourcePtr local = session ? session->GetLocalResource() : nullptr;
  // Empty without a session or local resource; ApplyMetaContacts then skips its test for the
  // user's own JID.
  return local ? local->jid()->BareJid()->Str() : std::string();
}

void RosterImpl::OnMetaContacts(const std::vector<MetaContactTask::MetaContact>& records) {
  ApplyMetaContacts(records, OwnBareJid());
}

void RosterImpl::OnMetaContactsFailed() {
  // The pairs stay as they were; a waiting roster is announced all the same.
  bool waiting;
  {
    CritScope hold(&crit_);
    // Read and cleared under one hold, so a waiting roster is announced once, by whichever answer
    // comes first.
    waiting = awaiting_meta_contacts_;
    awaiting_meta_contacts_ = false;
  }
  if (waiting) PostNewRoster();
}

void RosterImpl::ApplyMetaContacts(const std::vector<MetaContactTask::MetaContact>& records,
                                   const std::string& own_bare) {
  std::vector<MetaContactPair> removed, added;
  bool waiting;
  {
    CritScope hold(&crit_);
    // Starts as the pairs held; each one the records name again is crossed off, and what is left
    // has been removed. Held {P1, P2} with records for P2 and P3 gives added {P3}, removed {P1}
    // and fresh {P2, P3}.
    std::vector<MetaContactPair> current = meta_contacts_;
    std::vector<MetaContactPair> fresh;
    for (const auto& record : records) {
      jabber::Jid tag(record.tag);
      std::string primary_text = tag.Str();
      // A tag such as "bob", with no "@", parses as a domain without a node; the whole tag is then
      // taken as the node.
      if (tag.node().empty() || tag.domain().empty()) {
        MOXLOG(4) << "Metacontact tag does not include domain for primary jid. Assuming "
                  << kUnknownDomain;
        primary_text = jabber::Jid(record.tag, kUnknownDomain, "").Str();
      }
      if (!own_bare.empty() && jabber::Jid(record.jid).BareJid().Str() == own_bare) {
        MOXLOG(3) << "Received myself in private storage. Ignoring.";
        continue;
      }
      std::shared_ptr<ContactImpl> primary = FindContact(primary_text);
      if (!primary) {
        MOXLOG(3) << "Received metacontact for contact that is not in the roster! tagJid="
                  << primary_text;
        continue;
      }
      std::shared_ptr<ContactImpl> member = FindContact(record.jid);
      if (!member) {
        // FindContact knows the pairs held before this pass; those built during it are searched
        // here.
        for (const auto& pair : fresh) {
          if (pair.primary->jid()->Equals(record.jid)) {
            member = pair.primary;
            break;
          }
          if (pair.member->jid()->Equals(record.jid)) {
            member = pair.member;
            break;
          }
        }
      }
      if (!member) {
        MOXLOG(2) << "Contact for " << record.jid
                  << " doesn't exist yet. Haven't received roster update?";
        // The record is skipped, not kept. A later roster push that changes something queries the
        // records again and gives it another chance.
        continue;
      }
      MetaContactPair pair{primary, member};
      auto it = std::find(current.begin(), current.end(), pair);
      if (it != current.end())
        current.erase(it);
      else
        added.push_back(pair);
      fresh.push_back(pair);
    }
    waiting = awaiting_meta_contacts_;
    awaiting_meta_contacts_ = false;
    removed = current;
    meta_contacts_ = fresh;
  }
  // Queued ahead of the pair notices, so subscribers have the roster before they hear of pairs in
  // it. All are queued after the lock is released.
  if (waiting) PostNewRoster();
  for (const auto& pair : removed) {
    MOXLOG(1) << "Removed metacontacts: primary=" << pair.primary->jid()->Str()
              << ", jid=" << pair.member->jid()->Str();
    Payload* p = new Payload;
    p->pair = pair;
    PostNotify(MSG_NFY_METACONTACT_REMOVE, p);
  }
  for (const auto& pair : added) {
    MOXLOG(1) << "Added metacontacts: primary=" << pair.primary->jid()->Str()
              << ", jid=" << pair.member->jid()->Str();
    Payload* p = new Payload;
    p->pair = pair;
    PostNotify(MSG_NFY_METACONTACT_ADD, p);
  }
}

// Log-out ---------------------------------------------------------------------

void RosterImpl::LoggedOut() {
  std::shared_ptr<SessionImpl> session = GetSession();
  bool on_xmpp_thread = xmpp_thread_ && xmpp_thread_->IsCurrent();
  if (session) {
    // Requests and notices still queued are dropped first; the notices queued further down come
    // after this and are kept.
    xmpp_thread_->Clear(this);
    notifier_thread_->Clear(this);
  }
  VCardHandlerTask* vcard;
  ContactList contacts;
  std::vector<MetaContactPair> pairs;
  std::shared_ptr<ContactImpl> own;
  {
    CritScope hold(&crit_);
    roster_task_ = nullptr;
    vcard = vcard_task_;
    vcard_task_ = nullptr;
    // Taken out in one step, so GetContacts is already empty while the contacts are being reset
    // without the lock.
    contacts.swap(contacts_);
    // Must be cleared before ApplyMetaContacts below, which would otherwise queue a NewRoster
    // besides the one at the end.
    awaiting_meta_contacts_ = false;
    own = own_contact_;
  }
  // The task is stopped only where it runs; elsewhere it ends with its client.
  if (vcard && on_xmpp_thread) vcard->StopHandling();
  for (const auto& c : contacts) {
    if (!c) {
      MOXLOG(3) << "ContactImpl is NULL???";
      continue;
    }
    c->Reset();
  }
  // No records means that each pair still held is announced as removed.
  ApplyMetaContacts({}, std::string());
  {
    CritScope hold(&crit_);
    pairs.swap(meta_contacts_);
  }
  for (const auto& pair : pairs)
    if (pair.member) pair.member->Reset();
  // Reset but not let go: own_contact_ stays set.
  if (own) own->Reset();
  // Announced with no lock held, so a subscriber may call back in.
  if (contacts.empty() || !session || session->GetState() == SessionState::CLOSED) {
    // Called directly on this thread: without a session Post would drop the message. Otherwise,
    // when contacts were held and the session is not yet CLOSED, the notice goes through the
    // notifier thread.
    Deliver("RosterImpl::doNotifyRosterUpdate",
            [](RosterUpdate* s, RosterPtr r) { s->NewRoster(r); });
  } else {
    PostNewRoster();
  }
}

// Delivery ----------------------------------------------------------------------

void RosterImpl::Deliver(const char* what,
                         const std::function<void(RosterUpdate*, RosterPtr)>& call) {
  RosterPtr self = weak_from_this().lock();
  if (!self) return;
  // The walk is over a snapshot, so a subscriber that subscribes or unsubscribes during its call
  // does not disturb the loop.
  for (const auto& subscriber : subscribers_.Snapshot())
    GuardedCall([&] { call(subscriber.get(), self); });
}

void RosterImpl::OnMessage(netbase::Message* msg) {
  // Takes over the payload and clears the message's pointer, so it has one owner and is freed when
  // this handler returns.
  std::unique_ptr<Payload> payload(static_cast<Payload*>(msg->pdata));
  msg->pdata = nullptr;
  // Indexed by message id, up to MSG_REMOVE; the test below keeps larger ids out of the table. A
  // change in the order of the ids needs the same change here.
  static const char* const kNames[] = {"",       "MSG_NFY_NEWROSTER", "MSG_NFY_UPDATE",
                                       "MSG_NFY_ADD", "MSG_NFY_REMOVE", "",
                                       "MSG_ADD", "MSG_REMOVE"};
  uint32_t id = msg->message_id;
  if (id <= MSG_REMOVE && id != MSG_START_TASKS && id != 0) MOXLOG(1) << kNames[id];
  auto each = [&](const std::function<void(RosterUpdate*, RosterPtr, ContactPtr)>& call) {
    // Contact by contact, then subscriber by subscriber: contacts {A, B} and subscribers {x, y}
    // give x(A), y(A), x(B), y(B).
    for (const auto& c : payload->contacts)
      Deliver("", [&](RosterUpdate* s, RosterPtr r) { call(s, r, c); });
  };
  GuardedCall([&] {
    switch (id) {
      case MSG_NFY_NEWROSTER:
        Deliver("", [](RosterUpdate* s, RosterPtr r) { s->NewRoster(r); });
        break;
      case MSG_NFY_UPDATE:
        each([](RosterUpdate* s, RosterPtr r, ContactPtr c) { s->ContactUpdated(r, c); });
        break;
      case MSG_NFY_ADD:
        each([](RosterUpdate* s, RosterPtr r, ContactPtr c) { s->ContactAdded(r, c); });
        break;
      case MSG_NFY_REMOVE:
        each([](RosterUpdate* s, RosterPtr r, ContactPtr c) { s->ContactRemoved(r, c); });
        break;
      case MSG_START_TASKS:
        StartTasks();
        break;
      case MSG_ADD:
        // The task is looked up when the message is handled, not when it was queued, as it may
        // have ended in between.
        if (RosterUpdateTask* task = roster_task())
          task->AddToRoster(payload->item.jid, payload->item.name, payload->item.groups);
        break;
      case MSG_REMOVE:
        if (RosterUpdateTask* task = roster_task()) task->RemoveFromRoster(payload->item.jid);
        break;
      case MSG_GET_METACONTACTS:
        GetMetaContactsFromServer();
        break;
      case MSG_NFY_METACONTACT_ADD:
        Deliver("", [&](RosterUpdate* s, RosterPtr r) {
          s->MetaContactAdded(r, payload->pair.primary, payload->pair.member);
        });
        break;
      case MSG_NFY_METACONTACT_REMOVE:
        Deliver("", [&](RosterUpdate* s, RosterPtr r) {
          s->MetaContactRemoved(r, payload->pair.primary, payload->pair.member);
        });
        break;
      case MSG_NFY_BUDDY_REQUEST:
        Deliver("", [&](RosterUpdate* s, RosterPtr r) { s->BuddyRequest(r, payload->text); });
        break;
      case MSG_APPROVE: {
        RosterUpdateTask* task = roster_task();
        if (!task) break;
        // Approval lets the other side see the user; adding to the roster is a separate request,
        // made only for someone not yet in it, so an existing item keeps its name and groups.
        task->ApproveSubscription(payload->item.jid);
        if (!FindRosterContact(payload->item.jid))
          task->AddToRoster(payload->item.jid, payload->item.name, payload->item.groups);
        break;
      }
      case MSG_REJECT:
        // Declining someone already in the roster keeps the roster item.
        if (RosterUpdateTask* task = roster_task())
          task->RejectSubscription(payload->item.jid, !FindRosterContact(payload->item.jid));
        break;
      default:
        MOXLOG(4) << "Unhandled message id " << id << ", thread=" << GetCurrentThreadName();
    }
  });
  // The queue drops the roster's reference, never this handler.
  if (payload && payload->roster && netbase::Thread::Current())
    netbase::Thread::Current()->Dispose(new std::shared_ptr<RosterImpl>(std::move(payload->roster)));
}

}  // namespace mox
