// The signed-in user's contact list. It owns one ContactImpl per roster
// item, the user's own contact and the meta-contact pairs; it drives the
// roster, vCard and meta-contact tasks on the session's XMPP thread and tells
// its subscribers (mox::RosterUpdate) on the session's notification thread.
//
// Locks: the session's lock may be held when the roster lock is taken, never
// the other way round, so the roster reads what it needs of the session
// before it takes its own lock. Tasks are used on the XMPP thread only, with
// no lock held; the roster lock guards just the pointers to them.
// Subscribers are called with no lock held. Every queued message holds the
// roster, and the handler hands that reference to the queue to drop, so the
// roster is never destroyed inside its own handler.
#ifndef LIBMOXXMPP_ROSTERIMPL_H_
#define LIBMOXXMPP_ROSTERIMPL_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/criticalsection.h"
#include "libmoxxmpp/privatedatatask.h"
#include "libmoxxmpp/roster.h"
#include "libmoxxmpp/rosterupdatetask.h"
#include "libmoxxmpp/service.h"
#include "libmoxxmpp/session.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

namespace jabber {
class XmlElement;
}

namespace netbase {
class Thread;
}

namespace mox {

class ContactImpl;
class SessionImpl;
class VCardHandlerTask;

struct MetaContactPair {
  std::shared_ptr<ContactImpl> primary;
  std::shared_ptr<ContactImpl> member;
  bool operator==(const MetaContactPair& o) const {
    return primary == o.primary && member == o.member;
  }
};

class RosterImpl : public Roster,
                   public Service,
                   public sigs::has_slots<>,
                   public std::enable_shared_from_this<RosterImpl>,
                   public netbase::MessageHandler {
 public:
  // A vCard photo larger than this (its base64 text) is refused with a log
  // line; the rest of the vCard still applies, and the avatar the contact
  // had stays.
  static constexpr size_t kMaxPhotoBytes = 512 * 1024;

  explicit RosterImpl(const std::shared_ptr<Session>& session);
  ~RosterImpl() override;

  void Subscribe(const std::shared_ptr<RosterUpdate>& subscriber) override;
  void Unsubscribe(const std::shared_ptr<RosterUpdate>& subscriber) override;
  std::vector<ContactPtr> GetContacts() override;
  void AddContact(const std::string& jid, const std::string& name,
                  std::vector<std::string> groups) override;
  void AcceptBuddyRequest(const std::string& jid, const std::string& name,
                          std::vector<std::string> groups) override;
  void RejectBuddyRequest(const std::string& jid) override;
  void RemoveContact(ContactPtr contact) override;
  ContactPtr GetContact(const std::string& jid) override;
  ResourcePtr GetResource(const std::string& jid) override;
  void RequestRoster() override;

  std::string GetFeatureNamespace() override { return std::string(); }
  void StartMoxService() override;
  void StopMoxService() override {}

  // The session has ended (its state is already CLOSED).
  void LoggedOut();
  // XMPP thread: fetches |contact|'s vCard.
  void RequestVCard(const std::shared_ptr<ContactImpl>& contact);

  std::shared_ptr<ContactImpl> FindContact(const std::string& jid);
  std::shared_ptr<ContactImpl> FindRosterContact(const std::string& jid);
  std::vector<MetaContactPair> GetMetaContacts();

  // Slots of the tasks, on the XMPP thread.
  void OnNewRoster(const std::vector<RosterData>& items);
  void OnRosterUpdate(const std::vector<RosterData>& items);
  void OnRosterFailed();
  void OnBuddyRequest(const std::string& from, const std::string& subject,
                      const std::string& body);
  void OnPresenceUpdate(const jabber::Status& status);
  void OnVCardUpdate(const jabber::XmlElement* stanza);
  void OnMetaContacts(const std::vector<MetaContactTask::MetaContact>& records);
  void OnMetaContactsFailed();
  void OnTaskInvalid(MoxXmppTask* task);

  void OnMessage(netbase::Message* msg) override;

 private:
  enum {
    MSG_NFY_NEWROSTER = 1,
    MSG_NFY_UPDATE = 2,
    MSG_NFY_ADD = 3,
    MSG_NFY_REMOVE = 4,
    MSG_START_TASKS = 5,
    MSG_ADD = 6,
    MSG_REMOVE = 7,
    MSG_GET_METACONTACTS = 8,
    MSG_NFY_METACONTACT_ADD = 9,
    MSG_NFY_METACONTACT_REMOVE = 10,
    MSG_NFY_BUDDY_REQUEST = 11,
    // Answers to a subscription request, run where the roster task lives.
    MSG_APPROVE = 12,
    MSG_REJECT = 13,
  };
  struct Payload;

  std::shared_ptr<SessionImpl> GetSession() const;
  // Posts |id| to the XMPP or the notification thread; nothing when the
  // session is gone. Takes |payload| (made when null).
  void PostXmpp(uint32_t id, Payload* payload = nullptr);
  void PostNotify(uint32_t id, Payload* payload = nullptr);
  void Post(bool xmpp, uint32_t id, Payload* payload);
  void PostNewRoster();
  void PostContacts(uint32_t id, const std::vector<std::shared_ptr<ContactImpl>>& contacts);
  void StartTasks();
  void GetMetaContactsFromServer();
  RosterUpdateTask* roster_task();
  // |own_bare| is the user's bare JID text (records naming it are skipped).
  void ApplyMetaContacts(const std::vector<MetaContactTask::MetaContact>& records,
                         const std::string& own_bare);
  std::string OwnBareJid();
  void Deliver(const char* what, const std::function<void(RosterUpdate*, RosterPtr)>& call);

  CriticalSection crit_;  // The roster lock: guards the fields below.
  std::vector<std::shared_ptr<ContactImpl>> contacts_;
  std::shared_ptr<ContactImpl> own_contact_;
  std::vector<MetaContactPair> meta_contacts_;
  RosterUpdateTask* roster_task_ = nullptr;  // Not owned; used on the XMPP thread.
  VCardHandlerTask* vcard_task_ = nullptr;   // Not owned; used on the XMPP thread.
  bool awaiting_meta_contacts_ = false;

  SubscriberList<RosterUpdate> subscribers_;
  const std::weak_ptr<Session> session_;
  // The session's threads; used only while the session is held.
  netbase::Thread* xmpp_thread_ = nullptr;
  netbase::Thread* notifier_thread_ = nullptr;
};

}  // namespace mox

#endif  // LIBMOXXMPP_ROSTERIMPL_H_
