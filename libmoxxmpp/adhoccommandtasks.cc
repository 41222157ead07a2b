#include "libmoxxmpp/adhoccommandtasks.h"

#include <memory>

#include "libmoxxmpp/adhoccommands.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace {

// Says why |stanza| was refused with an error whose send gave |sent|;
// false when it could not be sent.
bool Refuse(jabber::XmppReturnStatus sent, const char* why, const jabber::XmlElement* stanza) {
  MOXLOG(3) << "Ad-hoc command request refused (" << why << ") from "
            << stanza->Attr(jabber::QN_FROM);
  return sent == jabber::RETURN_OK;
}

}  // namespace

AdHocCommandHandlerTask::AdHocCommandHandlerTask(const std::shared_ptr<mox::SessionImpl>& session)
    : MoxXmppTask(session.get(), jabber::XmppEngine::LEVEL_THIRD), session_(session.get()) {
  MOXLOG(1) << "AdHocCommandHandlerTask()";
}

AdHocCommandHandlerTask::~AdHocCommandHandlerTask() { MOXLOG(1) << "~AdHocCommandHandlerTask()"; }

bool AdHocCommandHandlerTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchRequestIq(stanza, jabber::STR_GET, jabber::QN_DISCO_ITEMS_QUERY)) return false;
  if (stanza->FirstNamed(jabber::QN_DISCO_ITEMS_QUERY)->Attr(jabber::QN_NODE).empty())
    return false;
  QueueStanza(stanza);
  return true;
}

int AdHocCommandHandlerTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  std::shared_ptr<mox::AdHocCommandRegistry> registry = mox::GetAdHocCommandRegistry();
  if (!registry->IsTrustedSender(stanza->Attr(jabber::QN_FROM))) {
    bool sent = Refuse(jabber::XmppTask::SendStanzaError(stanza, jabber::STANZA_ERROR_FORBIDDEN, ""),
                       "untrusted sender", stanza);
    return sent ? STATE_START : STATE_ERROR;
  }
  std::unique_ptr<jabber::XmlElement> result(MakeIqResult(stanza));
  jabber::XmlElement* query =
      new jabber::XmlElement(*stanza->FirstNamed(jabber::QN_DISCO_ITEMS_QUERY));
  result->AddElement(query);
  // The items name this client as the request did; a malformed address
  // gives the client's own JID rather than a malformed item.
  jabber::Jid to(stanza->Attr(jabber::QN_TO));
  std::string jid = to.IsValid() ? to.Str() : session_->GetBoundJid();
  registry->ListCommands(query, jid);
  return SendStanza(result.get()) == jabber::RETURN_OK ? STATE_START : STATE_ERROR;
}

AdHocCommandExecutionHandlerTask::AdHocCommandExecutionHandlerTask(
    const std::shared_ptr<mox::SessionImpl>& session)
    : MoxXmppTask(session.get(), jabber::XmppEngine::LEVEL_THIRD) {
  MOXLOG(1) << "AdHocCommandExecutionHandlerTask()";
}

AdHocCommandExecutionHandlerTask::~AdHocCommandExecutionHandlerTask() {
  MOXLOG(1) << "~AdHocCommandExecutionHandlerTask()";
}

bool AdHocCommandExecutionHandlerTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchRequestIq(stanza, jabber::STR_SET, jabber::QN_COMMAND_COMMAND)) return false;
  QueueStanza(stanza);
  return true;
}

int AdHocCommandExecutionHandlerTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  std::shared_ptr<mox::AdHocCommandRegistry> registry = mox::GetAdHocCommandRegistry();
  if (!registry->IsTrustedSender(stanza->Attr(jabber::QN_FROM))) {
    Refuse(jabber::XmppTask::SendStanzaError(stanza, jabber::STANZA_ERROR_FORBIDDEN, ""),
           "untrusted sender", stanza);
    return STATE_START;
  }
  MOXLOG(1) << "Executing Remote Command";
  std::unique_ptr<jabber::XmlElement> result(MakeIqResult(stanza));
  if (!registry->HandleCommand(stanza, result.get())) {
    Refuse(jabber::XmppTask::SendStanzaError(stanza, jabber::STANZA_ERROR_ITEM_NOT_FOUND, ""),
           "no such command", stanza);
    return STATE_START;
  }
  SendStanza(result.get());
  return STATE_START;
}
