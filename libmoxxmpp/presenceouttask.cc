/*
 * Builds one presence stanza ahead of time and sends it when the task first runs. The public
 * fillers each make an element and hand it to SetPending, which takes ownership and keeps it only
 * while the task is in STATE_INIT. Starting the task leads to ProcessStart, which sends the stored
 * stanza, raises the signal with the result and ends. Filling therefore has to come before the
 * start.
 */
#include "libmoxxmpp/presenceouttask.h"

#include <string>

#include "net/xmpp/constants.h"
#include "net/xmpp/hostnames.h"

namespace jabber {

std::string ClientCapsNode() {
  return std::string("http://") + tovo::hostnames::kSessionNamespaceDomain + "/xmpp/client/caps";
}

namespace {
const char kShareCapability[] = "share-v1";
const char kVoiceCapability[] = "voice-v1";
}  // namespace

PresenceOutTask::PresenceOutTask(netbase::Task* parent) : XmppTask(parent) {}

XmppReturnStatus PresenceOutTask::SetPending(XmlElement* stanza) {
  // Taken over before the state check, so that a refused stanza is freed here and callers need no
  // cleanup.
  std::unique_ptr<XmlElement> owned(stanza);
  if (GetState() != STATE_INIT) return RETURN_BAD_STATE;
  stanza_ = std::move(owned);
  return RETURN_OK;
}

XmppReturnStatus PresenceOutTask::Send(const Status& status) {
  if (GetState() != STATE_INIT) return RETURN_BAD_STATE;
  return SetPending(TranslateStatus(status));
}

XmppReturnStatus PresenceOutTask::SendDirected(const Jid& to, const Status& status) {
  if (GetState() != STATE_INIT) return RETURN_BAD_STATE;
  XmlElement* presence = TranslateStatus(status);
  presence->AddAttr(QN_TO, to.Str());
  return SetPending(presence);
}

XmppReturnStatus PresenceOutTask::SendProbe(const Jid& to) {
  if (GetState() != STATE_INIT) return RETURN_BAD_STATE;
  XmlElement* presence = new XmlElement(QN_PRESENCE);
  presence->AddAttr(QN_TO, to.Str());
  presence->AddAttr(QN_TYPE, "probe");
  return SetPending(presence);
}

XmppReturnStatus PresenceOutTask::SendInitialPresence(bool available) {
  if (GetState() != STATE_INIT) return RETURN_BAD_STATE;
  XmlElement* presence = new XmlElement(QN_PRESENCE);
  if (!available) presence->AddAttr(QN_TYPE, STR_UNAVAILABLE);
  return SetPending(presence);
}

XmlElement* PresenceOutTask::TranslateStatus(const Status& s) {
  XmlElement* result = new XmlElement(QN_PRESENCE);
  // An unavailable presence carries only its type; show, status, priority and capabilities are
  // left out.
  if (!s.available()) {
    result->AddAttr(QN_TYPE, STR_UNAVAILABLE);
    return result;
  }
  if (s.show() != Status::SHOW_OFFLINE && s.show() != Status::SHOW_ONLINE) {
    // Away is the fallback: a show other than offline, online, xa, dnd and chat is sent as away.
    const std::string* show = &STR_AWAY;
    if (s.show() == Status::SHOW_XA) show = &STR_XA;
    else if (s.show() == Status::SHOW_DND) show = &STR_DND;
    else if (s.show() == Status::SHOW_CHAT) show = &STR_CHAT;
    result->AddElement(new XmlElement(QN_SHOW));
    // Depth 1 puts the text into the child just added, not into the presence itself. The calls
    // below work the same way, so each must follow its own AddElement.
    result->AddText(*show, 1);
  }
  result->AddElement(new XmlElement(QN_STATUS));
  result->AddText(s.status(), 1);
  result->AddElement(new XmlElement(QN_PRIORITY));
  result->AddText(std::to_string(s.priority()), 1);
  if (s.caps_element() && s.know_capabilities()) {
    result->AddElement(new XmlElement(QN_CAPS_C, true));
    result->AddAttr(QN_NODE, ClientCapsNode(), 1);
    result->AddAttr(QN_VER, s.version(), 1);
    std::string ext;
    if (s.share_capability()) ext += kShareCapability;
    if (s.voice_capability()) ext += std::string(" ") + kVoiceCapability;
    result->AddAttr(QN_EXT, ext, 1);
  }
  return result;
}

int PresenceOutTask::ProcessStart() {
  if (!stanza_) return STATE_BLOCKED;
  XmppReturnStatus result = SendStanza(stanza_.get());
  SignalSendResult(result);
  return result == RETURN_OK ? STATE_DONE : STATE_ERROR;
}

}  // namespace jabber
