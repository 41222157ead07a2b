/*
 * Turns audio requests into iq stanzas and a robot's stanzas into signals. Each request builds a
 * query element, and SendQuery wraps it in an iq with a fresh id and sends it. On the way in,
 * HandleStanza only claims and queues what carries the audio namespace; ProcessStart later takes
 * the queue one stanza at a time, checks the sender and raises a signal for each value it can
 * read. Answers are not matched to request ids: the sender and the elements inside decide what a
 * stanza means.
 */
#include "Desktop/policy/remoteaudioxmpptask.h"

#include <locale>
#include <memory>
#include <sstream>

#include "Desktop/policy/motioncontrolchannel.h"
#include "logger/logmessage.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmppclient.h"

namespace {

const char kCategory[] = "DesktopPolicy";
#define AUDIOLOG(level) MOX_LOG(kCategory, (level))

typedef mox::policy::d::RemoteAudioControl::RemoteAudioXmppTask Task;

template <typename T>
std::string Write(const T& value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// Answers false when the text does not begin with a value of the type, as with an empty string. A
// bool is read as a digit, matching Write: "1" is true, while the word "true" fails.
template <typename T>
bool Read(const std::string& text, T* value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  return static_cast<bool>(in >> *value);
}

jabber::XmlElement* Valued(const jabber::QName& name, const std::string& value) {
  auto* element = new jabber::XmlElement(name, true);
  element->SetAttr(jabber::QN_AUDIOCTRL_VALUE, value);
  return element;
}

jabber::XmlElement* QueryOf(jabber::XmlElement* child) {
  auto* query = new jabber::XmlElement(jabber::QN_AUDIOCTRL_QUERY, true);
  if (child) query->AddElement(child);
  return query;
}

}  // namespace

Task::RemoteAudioXmppTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_LAST) {}

void Task::SendQuery(const std::string& type, const std::string& jid, jabber::XmlElement* query) {
  jabber::XmppClient* client = GetClient();
  // Without a client the id stays empty and the iq is still built and passed to SendStanza.
  const std::string id = client ? client->NextId() : std::string();
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(type, jabber::Jid(jid), id));
  iq->AddElement(query);
  SendStanza(iq.get());
}

void Task::RequestRemoteAudioControl(const std::string& jid, bool acquire, bool subscribe) {
  // Two iqs go out in this order: a get that carries only the subscribe flag, then a set with the
  // control element. For acquire true and subscribe false they hold subscribe "0" and control
  // value "1".
  auto* get = QueryOf(nullptr);
  get->SetAttr(jabber::QN_AUDIOCTRL_SUBSCRIBE, Write(subscribe));
  SendQuery(jabber::STR_GET, jid, get);
  SendQuery(jabber::STR_SET, jid, QueryOf(Valued(jabber::QN_AUDIOCTRL_CONTROL, Write(acquire))));
}

void Task::SetRemoteSpeakerLevel(const std::string& jid, float level) {
  SendQuery(jabber::STR_SET, jid, QueryOf(Valued(jabber::QN_AUDIOCTRL_SPEAKER, Write(level))));
}

void Task::RequestRemoteSpeakerLevel(const std::string& jid) {
  // A get names the element without a value; the robot's result is expected to hold the same
  // element with one.
  SendQuery(jabber::STR_GET, jid,
            QueryOf(new jabber::XmlElement(jabber::QN_AUDIOCTRL_SPEAKER, true)));
}

void Task::SetRemoteMicSelection(const std::string& jid, MicSelection::Enum selection) {
  SendQuery(jabber::STR_SET, jid,
            QueryOf(Valued(jabber::QN_AUDIOCTRL_MICMODE, Write(static_cast<int>(selection)))));
}

void Task::RequestRemoteMicSelection(const std::string& jid) {
  SendQuery(jabber::STR_GET, jid,
            QueryOf(new jabber::XmlElement(jabber::QN_AUDIOCTRL_MICMODE, true)));
}

bool Task::HandleStanza(const jabber::XmlElement* stanza) {
  // True claims the stanza whatever its type or sender. The sender is checked only in
  // ProcessStart, so a stanza from a robot not asked is consumed here and dropped there.
  if (!stanza->FirstWithNamespace(jabber::NS_AUDIOCTRL)) return false;
  QueueStanza(stanza);
  return true;
}

int Task::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  // An empty queue blocks the task. The other paths return STATE_START, so the task stays in this
  // state for the next queued stanza.
  if (!stanza) return STATE_BLOCKED;
  const jabber::XmlElement* query = stanza->FirstWithNamespace(jabber::NS_AUDIOCTRL);
  if (!query) return STATE_START;
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  const std::string& from = stanza->Attr(jabber::QN_FROM);
  if (!sender_check_ || !sender_check_(from)) {
    AUDIOLOG(3) << "mox::policy::d::RemoteAudioControl::RemoteAudioXmppTask::ProcessStart: "
                   "remote-audio message from a resource not asked dropped: "
                << LoggablePeerText(stanza->Str(), kMaxLoggedStanza);
    return STATE_START;
  }
  // A result is the answer to a request and a set is a push; both are read alike. The three
  // elements are independent, so one stanza with a speaker and a micmode element raises two
  // signals. A value that cannot be read raises none.
  if (type == jabber::STR_RESULT || type == jabber::STR_SET) {
    if (const jabber::XmlElement* control = query->FirstNamed(jabber::QN_AUDIOCTRL_CONTROL)) {
      bool granted = false;
      if (Read(control->Attr(jabber::QN_AUDIOCTRL_VALUE), &granted))
        SignalAudioControl(from, granted, control->Attr(jabber::QN_AUDIOCTRL_REASON));
    }
    if (const jabber::XmlElement* speaker = query->FirstNamed(jabber::QN_AUDIOCTRL_SPEAKER)) {
      float level = 0;
      if (Read(speaker->Attr(jabber::QN_AUDIOCTRL_VALUE), &level)) SignalSpeakerLevel(from, level);
    }
    if (const jabber::XmlElement* mic = query->FirstNamed(jabber::QN_AUDIOCTRL_MICMODE)) {
      int selection = 0;
      if (Read(mic->Attr(jabber::QN_AUDIOCTRL_VALUE), &selection)) SignalMicMode(from, selection);
    }
  } else if (type == jabber::STR_ERROR) {
    SignalAudioError(from, stanza->Str());
  } else {
    // A get from the robot ends here as well: it is logged and not answered.
    AUDIOLOG(4) << "mox::policy::d::RemoteAudioControl::RemoteAudioXmppTask::ProcessStart: "
                   "Unsupported XMPP message: "
                << LoggablePeerText(stanza->Str(), kMaxLoggedStanza);
  }
  return STATE_START;
}
