/*
 * Roster and presence stanzas arrive through RosterUpdateTask::HandleStanza, which only queues
 * them; ProcessStart later takes them off the queue and raises the parsed data as signals.
 * Outgoing roster changes run as short child tasks that send a stanza, block until a reply with
 * their own id arrives, and then finish. The roster query is the exception in where its answer
 * goes: the child puts the result on the parent's queue, so full rosters and pushes share one
 * parser and are told apart by the iq type. Free functions do the parsing and build the stanzas,
 * and hold no state.
 */
#include "libmoxxmpp/rosterupdatetask.h"

#include <cstdlib>
#include <sstream>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmppclient.h"

namespace mox {

using jabber::XmlElement;

namespace {

// Any text not listed here, including a missing attribute, counts as NONE, so an item with an odd
// subscription is kept rather than dropped.
int32_t SubscriptionValue(const std::string& text) {
  if (text == jabber::STR_TO) return RosterData::TO;
  if (text == jabber::STR_FROM) return RosterData::FROM;
  if (text == jabber::STR_BOTH) return RosterData::BOTH;
  if (text == jabber::STR_REMOVE) return RosterData::REMOVE;
  return RosterData::NONE;
}

// A presence without a show element means plainly online, and unknown text is treated the same
// way.
int ShowValue(const XmlElement* show) {
  if (!show) return jabber::Status::SHOW_ONLINE;
  const std::string text = show->BodyText();
  if (text == jabber::STR_AWAY) return jabber::Status::SHOW_AWAY;
  if (text == jabber::STR_XA) return jabber::Status::SHOW_XA;
  if (text == jabber::STR_DND) return jabber::Status::SHOW_DND;
  if (text == jabber::STR_CHAT) return jabber::Status::SHOW_CHAT;
  return jabber::Status::SHOW_ONLINE;
}

bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

// The query must not be null. Items are copied as they come: a jid is neither checked nor compared
// with earlier ones, so duplicates and empty jids reach the slots.
std::vector<RosterData> ParseRosterItems(const XmlElement* query) {
  std::vector<RosterData> items;
  for (const XmlElement* item = query->FirstNamed(jabber::QN_ROSTER_ITEM); item;
       item = item->NextNamed(jabber::QN_ROSTER_ITEM)) {
    // Tested before an item is read, so exactly 5000 items pass without a log line and the 5001st
    // ends the loop, keeping those already parsed.
    if (items.size() == kMaxRosterItems) {
      MOXLOG(3) << "Roster stanza holds more than " << kMaxRosterItems
                << " items; the rest are refused";
      break;
    }
    RosterData data;
    data.jid = item->Attr(jabber::QN_JID);
    data.name = item->Attr(jabber::QN_NAME);
    data.subscription = SubscriptionValue(item->Attr(jabber::QN_SUBSCRIPTION));
    const std::string& ask = item->Attr(jabber::QN_ASK);
    data.ask = ask == jabber::STR_SUBSCRIBE || ask == jabber::STR_UNSUBSCRIBE;
    for (const XmlElement* group = item->FirstNamed(jabber::QN_ROSTER_GROUP); group;
         group = group->NextNamed(jabber::QN_ROSTER_GROUP)) {
      std::string text = group->BodyText();
      // Skipped ahead of the limit test, so empty group names do not use up any of the 64 places.
      if (text.empty()) continue;
      if (data.groups.size() == kMaxGroupsPerItem) {
        MOXLOG(3) << "Roster item " << data.jid << " names more than " << kMaxGroupsPerItem
                  << " groups; the rest are refused";
        break;
      }
      data.groups.push_back(text);
    }
    items.push_back(data);
  }
  return items;
}

// Steps back from the limit to a byte that starts a character and cuts in front of it, so no
// multi-byte character is split. With limit 4 and a text of two ASCII letters followed by the
// three-byte euro sign, bytes 4 and 3 are continuation bytes and byte 2 is the lead, so the two
// letters remain. If the limit already falls on a lead byte, the full limit is kept; if no
// starting byte is found, the result is empty.
std::string CutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t i = limit;
  while (i > 0) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 || (c >= 0xC0 && c <= 0xFD)) break;
    --i;
  }
  return text.substr(0, i);
}

// Both ends of the match must touch white space or the edge of the string. In "voice-v1 share-v1",
// the token "share-v1" is found at 9, with a space at 8 and its end at 17, the string's size, so
// it counts; in "xvoice-v1" the "x" before "voice-v1" rules it out.
bool HasExtToken(const std::string& ext, const std::string& token) {
  if (token.empty()) return false;
  size_t at = ext.find(token);
  if (at == std::string::npos) return false;
  size_t end = at + token.size();
  return (at == 0 || IsWhite(ext[at - 1])) && (end == ext.size() || IsWhite(ext[end]));
}

jabber::Status ParsePresence(const XmlElement* presence, bool available) {
  jabber::Status status;
  status.set_jid(jabber::Jid(presence->Attr(jabber::QN_FROM)));
  status.set_available(available);
  // An unavailable presence leaves every other field at its default, even if the stanza carries a
  // status text.
  if (!available) return status;
  // The parser has already decoded the entities once; the text is shown as
  // it was sent, so "&lt;b&gt;" written by a user stays that text.
  if (const XmlElement* text = presence->FirstNamed(jabber::QN_STATUS))
    status.set_status(CutUtf8(text->BodyText(), kMaxStatusBytes));
  if (const XmlElement* priority = presence->FirstNamed(jabber::QN_PRIORITY)) {
    std::istringstream in(priority->BodyText());
    int value = 0;
    // Text that does not start with a number, or one too large for an int, leaves the default
    // priority; "5abc" still gives 5.
    if (in >> value) status.set_priority(value);
  }
  status.set_show(ShowValue(presence->FirstNamed(jabber::QN_SHOW)));
  if (const XmlElement* caps = presence->FirstNamed(jabber::QN_CAPS_C)) {
    // Set for a caps element from whatever client, while the version and the voice and share flags
    // are read only under this client's own node, because ext names have meaning only relative to
    // their node.
    status.set_caps_element(true);
    if (caps->Attr(jabber::QN_NODE) == jabber::ClientCapsNode()) {
      const std::string& ext = caps->Attr(jabber::QN_EXT);
      status.set_know_capabilities(true);
      status.set_version(caps->Attr(jabber::QN_VER));
      status.set_voice_capability(HasExtToken(ext, "voice-v1"));
      status.set_share_capability(HasExtToken(ext, "share-v1"));
    }
  }
  if (const XmlElement* delay = presence->FirstNamed(jabber::QN_DELAY_X))
    status.set_delay_stamp(delay->Attr(jabber::QN_STAMP));
  // An empty photo element still sets the hash, to an empty string; without the element the setter
  // is not called at all.
  if (const XmlElement* x = presence->FirstNamed(jabber::QN_VCARD_UPDATE_X)) {
    if (const XmlElement* photo = x->FirstNamed(jabber::QN_VCARD_UPDATE_PHOTO))
      status.set_photo_hash(photo->BodyText());
  }
  return status;
}

namespace rosterstanza {

namespace {
// An iq of type "set" to the server, as the task base makes one.
XmlElement* MakeSet(const std::string& id) {
  XmlElement* iq = new XmlElement(jabber::QN_IQ);
  iq->AddAttr(jabber::QN_TYPE, jabber::STR_SET);
  if (!id.empty()) iq->AddAttr(jabber::QN_ID, id);
  return iq;
}
}  // namespace

// A null name leaves the attribute out, whereas a pointer to an empty string writes an empty name.
// Each child is handed to its parent element, so the caller has only the returned iq to release.
XmlElement* MakeItemSet(const std::string& id, const std::string& jid, const std::string* name,
                        const std::vector<std::string>& groups) {
  XmlElement* iq = MakeSet(id);
  XmlElement* query = new XmlElement(jabber::QN_ROSTER_QUERY, true);
  XmlElement* item = new XmlElement(jabber::QN_ROSTER_ITEM);
  item->AddAttr(jabber::QN_JID, jid);
  if (name) item->AddAttr(jabber::QN_NAME, *name);
  for (const std::string& g : groups) {
    XmlElement* group = new XmlElement(jabber::QN_ROSTER_GROUP);
    group->SetBodyText(g);
    item->AddElement(group);
  }
  query->AddElement(item);
  iq->AddElement(query);
  return iq;
}

XmlElement* MakeItemRemove(const std::string& id, const std::string& jid) {
  XmlElement* iq = MakeSet(id);
  XmlElement* query = new XmlElement(jabber::QN_ROSTER_QUERY, true);
  XmlElement* item = new XmlElement(jabber::QN_ROSTER_ITEM);
  item->AddAttr(jabber::QN_JID, jid);
  item->AddAttr(jabber::QN_SUBSCRIPTION, jabber::STR_REMOVE);
  query->AddElement(item);
  iq->AddElement(query);
  return iq;
}

XmlElement* MakePresence(const std::string& type, const std::string& jid, bool to_first) {
  XmlElement* presence = new XmlElement(jabber::QN_PRESENCE);
  if (to_first) presence->AddAttr(jabber::QN_TO, jid);
  presence->AddAttr(jabber::QN_TYPE, type);
  if (!to_first) presence->AddAttr(jabber::QN_TO, jid);
  return presence;
}

}  // namespace rosterstanza

// RosterUpdateTask ---------------------------------------------------------

RosterUpdateTask::RosterUpdateTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_THIRD) {}

// The timeout is copied into the query when it is created, so a later set_query_timeout_seconds
// affects only later requests.
void RosterUpdateTask::RequestRoster() {
  (new RosterQueryTask(this, query_timeout_seconds_))->Start();
}

void RosterUpdateTask::AddToRoster(const std::string& jid, const std::string& name,
                                   const std::vector<std::string>& groups) {
  (new RosterAddTask(this, jid, name, groups))->Start();
}

void RosterUpdateTask::RemoveFromRoster(const std::string& jid) {
  (new RosterRemoveTask(this, jid))->Start();
}

// The stanza is freed on return whether or not the send worked. RETURN_PENDING is no failure: it
// is what a send handed over to the XMPP thread may give.
void RosterUpdateTask::Send(XmlElement* stanza) {
  std::unique_ptr<XmlElement> owned(stanza);
  jabber::XmppReturnStatus result = SendStanza(owned.get());
  if (result != jabber::RETURN_OK && result != RETURN_PENDING)
    MOXLOG(3) << "Unable to send message";
}

void RosterUpdateTask::ApproveSubscription(const std::string& jid) {
  std::unique_ptr<XmlElement> presence(
      rosterstanza::MakePresence(jabber::STR_SUBSCRIBED, jid, false));
  SendStanza(presence.get());
}

// The removal goes out directly, not through RosterRemoveTask, so no unsubscribe presence is sent
// and no reply is awaited.
void RosterUpdateTask::RejectSubscription(const std::string& jid, bool remove_item) {
  if (remove_item) {
    jabber::XmppClient* client = GetXmppClient();
    // Without a client there is no id to draw, and MakeSet then leaves the id attribute out.
    std::string id = client ? client->NextId() : std::string();
    Send(rosterstanza::MakeItemRemove(id, jid));
  }
  Send(rosterstanza::MakePresence(jabber::STR_UNSUBSCRIBED, jid, false));
}

// Subject and body travel as extra child elements, added only when not empty; ProcessPresence
// reads the same two elements on the receiving side and turns a missing one into an empty string.
void RosterUpdateTask::RequestSubscription(const std::string& jid, const std::string& subject,
                                           const std::string& body) {
  std::unique_ptr<XmlElement> presence(
      rosterstanza::MakePresence(jabber::STR_SUBSCRIBE, jid, false));
  if (!subject.empty()) {
    XmlElement* e = new XmlElement(jabber::QN_MOX_PRESENCE_SUBJECT, true);
    e->SetBodyText(subject);
    presence->AddElement(e);
  }
  if (!body.empty()) {
    XmlElement* e = new XmlElement(jabber::QN_MOX_PRESENCE_BODY, true);
    e->SetBodyText(body);
    presence->AddElement(e);
  }
  SendStanza(presence.get());
}

// Returning true claims the stanza. Nothing is parsed or signalled here; that waits until
// ProcessStart runs.
bool RosterUpdateTask::HandleStanza(const XmlElement* stanza) {
  if (MatchRequestIq(stanza, jabber::STR_SET, jabber::QN_ROSTER_QUERY)) {
    // Only the server speaks for the user's roster; a push from anybody
    // else would let a stranger rewrite it.
    jabber::Jid from(stanza->Attr(jabber::QN_FROM));
    jabber::XmppClient* client = GetXmppClient();
    // Accepted senders are none at all, the user's own account with any resource, and the bare
    // server domain. While there is no client, only a push without a sender passes.
    bool ours = from == jabber::JID_EMPTY ||
                (client && (from.BareEquals(client->jid()) ||
                            from == jabber::Jid(client->jid().domain())));
    if (!ours) {
      MOXLOG(3) << "Roster push from " << from.Str() << " refused";
      return false;
    }
    QueueStanza(stanza);
    return true;
  }
  if (stanza->Name() == jabber::QN_PRESENCE) {
    QueueStanza(stanza);
    return true;
  }
  return false;
}

// Handles one stanza per call and returns to the same state until the queue is empty, then blocks.
// It never returns a final state, which keeps the task alive to serve later stanzas.
int RosterUpdateTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  if (stanza->Name() == jabber::QN_PRESENCE)
    ProcessPresence(stanza);
  else if (stanza->Name() == jabber::QN_IQ)
    ProcessIq(stanza);
  return STATE_START;
}

// A result is a whole roster passed on by RosterQueryTask, and a set is a push holding only
// changes. They must stay on separate signals, or a one-item push would be taken for the entire
// list.
void RosterUpdateTask::ProcessIq(const XmlElement* iq) {
  const XmlElement* query = iq->FirstNamed(jabber::QN_ROSTER_QUERY);
  if (!query) return;
  std::vector<RosterData> items = ParseRosterItems(query);
  const std::string& type = iq->Attr(jabber::QN_TYPE);
  if (type == jabber::STR_RESULT)
    GuardedCall([&] { SignalNewRoster(items); });
  else if (type == jabber::STR_SET)
    GuardedCall([&] { SignalRosterUpdate(items); });
}

// An empty type means the sender is available. The types subscribed and unsubscribe are consumed
// without a signal, and a type matching no branch is only logged.
void RosterUpdateTask::ProcessPresence(const XmlElement* presence) {
  const std::string& type = presence->Attr(jabber::QN_TYPE);
  const std::string& from = presence->Attr(jabber::QN_FROM);
  if (type == jabber::STR_SUBSCRIBE) {
    const XmlElement* subject = presence->FirstNamed(jabber::QN_MOX_PRESENCE_SUBJECT);
    const XmlElement* body = presence->FirstNamed(jabber::QN_MOX_PRESENCE_BODY);
    std::string s = subject ? subject->BodyText() : std::string();
    std::string b = body ? body->BodyText() : std::string();
    GuardedCall([&] { SignalBuddyRequest(from, s, b); });
  } else if (type == jabber::STR_SUBSCRIBED || type == jabber::STR_UNSUBSCRIBE) {
  } else if (type == "probe") {
    SignalPresenceProbe(from);
  } else if (type == jabber::STR_UNAVAILABLE) {
    SignalPresenceUpdate(ParsePresence(presence, false));
  } else if (type.empty()) {
    jabber::Status status = ParsePresence(presence, true);
    GuardedCall([&] { SignalPresenceUpdate(status); });
  } else {
    MOXLOG(3) << "Dunno what this presence stanza is";
  }
}

// RosterQueryTask ----------------------------------------------------------

RosterUpdateTask::RosterQueryTask::RosterQueryTask(RosterUpdateTask* parent, int timeout_seconds)
    : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST),
      parent_(parent),
      timeout_seconds_(timeout_seconds) {}

// Also runs for every retry. The id stays the same, so a late answer to an earlier send still
// matches, and the timeout is set anew each time. A failed send is reported at once and not
// retried.
int RosterUpdateTask::RosterQueryTask::ProcessStart() {
  if (retries_ > 0) MOXLOG(3) << "RosterUpdate: retry number " << retries_;
  std::unique_ptr<XmlElement> iq(MakeIq(jabber::STR_GET, jabber::JID_EMPTY, task_id()));
  iq->AddElement(new XmlElement(jabber::QN_ROSTER_QUERY, true));
  if (SendStanza(iq.get()) != jabber::RETURN_OK) {
    parent_->SignalRosterFailed();
    return STATE_ERROR;
  }
  set_timeout_seconds(timeout_seconds_);
  return STATE_RESPONSE;
}

// With kMaxRetries at 6, the first six timeouts each send the query again and the seventh gives
// up: seven sends in all, or about 70 seconds at the default of 10 seconds each.
int RosterUpdateTask::RosterQueryTask::OnTimeout() {
  if (retries_ < kMaxRetries) {
    ++retries_;
    return STATE_START;
  }
  MOXLOG(4) << "RosterUpdate: too many retries, giving up";
  GuardedCall([&] { parent_->SignalRosterFailed(); });
  return STATE_ERROR;
}

bool RosterUpdateTask::RosterQueryTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchResponseIq(stanza, jabber::JID_EMPTY, task_id())) return false;
  if (stanza->Attr(jabber::QN_TYPE) == jabber::STR_RESULT) {
    // The parent's ProcessIq parses the result and raises SignalNewRoster; this task never looks
    // at the items.
    parent_->QueueStanza(stanza);
  } else {
    MOXLOG(3) << "RosterUpdate: the server answered the roster query with an error";
    GuardedCall([&] { parent_->SignalRosterFailed(); });
  }
  // Set before Wake, because ProcessResponse blocks again unless it finds the flag set. An error
  // answer ends the task too, without using the remaining retries.
  done_ = true;
  Wake();
  return true;
}

int RosterUpdateTask::RosterQueryTask::ProcessResponse() {
  return done_ ? STATE_DONE : STATE_BLOCKED;
}

// RosterAddTask ------------------------------------------------------------

RosterAddTask::RosterAddTask(netbase::Task* parent, const std::string& jid,
                             const std::string& name, const std::vector<std::string>& groups)
    : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_THIRD),
      jid_(jid),
      name_(name),
      groups_(groups) {}

int RosterAddTask::ProcessStart() {
  std::unique_ptr<XmlElement> iq(
      rosterstanza::MakeItemSet(task_id(), jid_, name_.empty() ? nullptr : &name_, groups_));
  // An empty name is passed as null so that the item is sent without a name attribute.
  if (SendStanza(iq.get()) != jabber::RETURN_OK) {
    done_ = true;
    return STATE_ERROR;
  }
  return STATE_RESPONSE;
}

bool RosterAddTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchResponseIq(stanza, jabber::JID_EMPTY, task_id())) return false;
  // The subscribe presence waits for the server to accept the item; after an error the task ends
  // without asking the contact for a subscription.
  if (stanza->Attr(jabber::QN_TYPE) == jabber::STR_RESULT) {
    std::unique_ptr<XmlElement> presence(
        rosterstanza::MakePresence(jabber::STR_SUBSCRIBE, jid_, true));
    SendStanza(presence.get());
  }
  done_ = true;
  Wake();
  return true;
}

// RosterRemoveTask ---------------------------------------------------------

RosterRemoveTask::RosterRemoveTask(netbase::Task* parent, const std::string& jid)
    : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), jid_(jid) {}

// Unlike the add, this sends its presence without waiting for the reply to the iq. If the presence
// fails, the task ends in error although the removal has already been sent.
int RosterRemoveTask::ProcessStart() {
  std::unique_ptr<XmlElement> iq(rosterstanza::MakeItemRemove(task_id(), jid_));
  if (SendStanza(iq.get()) != jabber::RETURN_OK) {
    done_ = true;
    return STATE_ERROR;
  }
  std::unique_ptr<XmlElement> presence(
      rosterstanza::MakePresence(jabber::STR_UNSUBSCRIBE, jid_, false));
  if (SendStanza(presence.get()) != jabber::RETURN_OK) {
    done_ = true;
    return STATE_ERROR;
  }
  return STATE_RESPONSE;
}

// Success and error both just end the task, and no signal is raised. The actual change comes back
// as a roster push, through RosterUpdateTask::HandleStanza.
bool RosterRemoveTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchResponseIq(stanza, jabber::JID_EMPTY, task_id())) return false;
  done_ = true;
  Wake();
  return true;
}

}  // namespace mox
