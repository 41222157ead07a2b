/*
 * Sends one roster query and turns the reply into a list passed out through SignalRoster.
 * HandleStanza claims only the reply that matches this task's id and queues it; ProcessResponse
 * parses it when the task next runs.
 */
#include "net/examples/login/rostertask.h"

#include <memory>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

RosterTask::RosterTask(netbase::Task* parent)
    : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST) {}

int RosterTask::ProcessStart() {
  std::unique_ptr<jabber::XmlElement> get(MakeIq("get", jabber::JID_EMPTY, task_id()));
  get->AddElement(new jabber::XmlElement(jabber::QN_ROSTER_QUERY, true));
  // SendStanza leaves the element with the caller, so it is freed on both returns.
  if (SendStanza(get.get()) != jabber::RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

bool RosterTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchResponseIq(stanza, jabber::JID_EMPTY, task_id())) return false;
  QueueStanza(stanza);
  return true;
}

int RosterTask::ProcessResponse() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  std::vector<RosterItem> items;
  bool ok = stanza->Attr(jabber::QN_TYPE) == jabber::STR_RESULT;
  const jabber::XmlElement* query = stanza->FirstNamed(jabber::QN_ROSTER_QUERY);
  // A reply without a query element skips the loop, and the receiver still gets its signal, with
  // an empty list.
  for (const jabber::XmlElement* item = query ? query->FirstNamed(jabber::QN_ROSTER_ITEM) : nullptr;
       item; item = item->NextNamed(jabber::QN_ROSTER_ITEM)) {
    items.push_back({item->Attr(jabber::QN_JID), item->Attr(jabber::QN_NAME),
                     item->Attr(jabber::QN_SUBSCRIPTION)});
  }
  SignalRoster(ok, items);
  return STATE_DONE;
}
