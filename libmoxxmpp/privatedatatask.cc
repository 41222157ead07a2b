/*
 * Reads and writes elements in the user's private storage through iq requests that carry the
 * task's own id. HandleStanza matches that id and queues the answer for the task's next step.
 * MetaContactTask moves through states: ProcessStart sends the get and arms the timeout, then
 * ProcessResponse turns the queued answer into a list, or OnTimeout gives up. Its outcomes are
 * raised as signals inside GuardedCall. UpdateSettings stands apart from those states and raises
 * no signal.
 */
#include "libmoxxmpp/privatedatatask.h"

#include <algorithm>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"

namespace mox {

namespace {
const char kNsPrivate[] = "jabber:iq:private";
}  // namespace

PrivateDataTask::PrivateDataTask(MoxXmppTaskParent* parent,
                                 const std::shared_ptr<Session>& session)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), session_(session) {}

bool PrivateDataTask::HandleStanza(const jabber::XmlElement* stanza) {
  // Only an answer with this task's id is claimed; false leaves the stanza to other handlers.
  if (!MatchResponseIq(stanza, jabber::JID_EMPTY, task_id())) return false;
  QueueStanza(stanza);
  return true;
}

bool PrivateDataTask::doesServerSupportPrivate() {
  std::shared_ptr<Session> session = session_.lock();
  std::vector<std::string> features = session ? session->GetServerFeatures()
                                              : std::vector<std::string>();
  if (std::find(features.begin(), features.end(), kNsPrivate) == features.end())
    MOXLOG(3) << "Private storage (xmlns=\"" << kNsPrivate
              << "\") is not supported by this server!";
  return true;
}

void PrivateDataTask::UpdateSettings(const jabber::QName& storage,
                                     const std::map<std::string, std::string>& settings) {
  doesServerSupportPrivate();
  // Owns the whole tree: each AddElement hands the child to its parent, so query, store and the
  // setting elements are freed together with iq.
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(jabber::STR_SET, jabber::JID_EMPTY, task_id()));
  jabber::XmlElement* query = new jabber::XmlElement(jabber::QN_PRIVATE_QUERY, true);
  jabber::XmlElement* store = new jabber::XmlElement(storage, true);
  for (const auto& setting : settings) {
    // A setting with key "color" and value "red" becomes a child element named color whose body is
    // red.
    jabber::XmlElement* e = new jabber::XmlElement(jabber::QName(true, std::string(), setting.first), true);
    e->SetBodyText(setting.second);
    store->AddElement(e);
  }
  query->AddElement(store);
  iq->AddElement(query);
  SendStanza(iq.get());
}

jabber::XmppReturnStatus PrivateDataTask::SendGet(const jabber::QName& storage) {
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(jabber::STR_GET, jabber::JID_EMPTY, task_id()));
  jabber::XmlElement* query = new jabber::XmlElement(jabber::QN_PRIVATE_QUERY, true);
  query->AddElement(new jabber::XmlElement(storage, true));
  iq->AddElement(query);
  return SendStanza(iq.get());
}

MetaContactTask::MetaContactTask(MoxXmppTaskParent* parent,
                                 const std::shared_ptr<Session>& session)
    : PrivateDataTask(parent, session) {}

int MetaContactTask::ProcessStart() {
  if (SendGet(jabber::QN_METACONTACTS_STORAGE) != jabber::RETURN_OK) {
    GuardedCall([&] { SignalFailed(); });
    return STATE_ERROR;
  }
  set_timeout_seconds(answer_timeout_seconds_);
  return STATE_RESPONSE;
}

int MetaContactTask::OnTimeout() {
  MOXLOG(3) << "The server did not answer the meta-contact query";
  GuardedCall([&] { SignalFailed(); });
  return STATE_ERROR;
}

int MetaContactTask::ProcessResponse() {
  const jabber::XmlElement* stanza = NextStanza();
  // Woken with nothing queued: stay in this state and wait on.
  if (!stanza) return STATE_BLOCKED;
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  if (type == jabber::STR_ERROR) {
    MOXLOG(3) << "Server does not support storage for " << jabber::NS_STORAGE_METACONTACTS.str();
    std::vector<MetaContact> none;
    GuardedCall([&] { SignalMetaContacts(none); });
  } else if (type == jabber::STR_RESULT) {
    std::vector<MetaContact> list;
    const jabber::XmlElement* query = stanza->FirstNamed(jabber::QN_PRIVATE_QUERY);
    // Either level may be absent from the result. The null then carries through to the loop, which
    // does not run, and an empty list is reported.
    const jabber::XmlElement* storage =
        query ? query->FirstNamed(jabber::QN_METACONTACTS_STORAGE) : nullptr;
    for (const jabber::XmlElement* meta =
             storage ? storage->FirstNamed(jabber::QN_METACONTACTS_META) : nullptr;
         meta; meta = meta->NextNamed(jabber::QN_METACONTACTS_META)) {
      // Checked before the duplicate test: once 1000 distinct records are held, one more meta
      // element ends the loop even if it repeats a record. Skipped duplicates do not count towards
      // the limit.
      if (list.size() == kMaxMetaContacts) {
        MOXLOG(3) << "Private storage holds more than " << kMaxMetaContacts
                  << " meta-contacts; the rest are refused";
        break;
      }
      MetaContact record{meta->Attr(jabber::QN_METACONTACTS_TAG), meta->Attr(jabber::QN_JID)};
      if (std::find(list.begin(), list.end(), record) != list.end()) {
        MOXLOG(3) << "Metacontact private storage contains duplicate info";
        continue;
      }
      list.push_back(record);
    }
    GuardedCall([&] { SignalMetaContacts(list); });
  }
  return STATE_DONE;
}

}  // namespace mox
