/*
 * Receives the robots' sensor pushes and sends the requests that start or stop them. HandleStanza
 * claims and queues a push, ProcessStart checks its sender, and HandleSensor raises one signal for
 * each kind of reading present. The subscription task runs once through send, wait and answer,
 * pairing the answer with its request by JID and task id. The two tasks share no state; both raise
 * their signals through Guarded, so a throwing receiver does not break a task's own flow.
 */
#include "Desktop/policy/remotestatustask.h"

#include <exception>
#include <memory>

#include "Desktop/policy/motioncontrolchannel.h"
#include "logger/logmessage.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmppclient.h"

namespace {

const char kCategory[] = "DesktopPolicy";
#define STATUSLOG(level) MOX_LOG(kCategory, (level))

// One receiver's fault is logged; the push's other parts still go out.
template <typename Raise>
void Guarded(Raise raise) {
  try {
    raise();
  } catch (const std::exception& e) {
    STATUSLOG(4) << "RemoteStatusTask::ProcessStart threw exception: " << e.what();
  } catch (...) {
    STATUSLOG(4) << "RemoteStatusTask::ProcessStart threw unknown exception";
  }
}

}  // namespace

bool IsObstructionWord(const std::string& word) {
  return word == "Obstruction" || word == "Wall" || word == "ObstructionWarning" ||
         word == "ObstructionDanger";
}

bool IsDropWord(const std::string& word) { return word == "Drop" || word == "Cliff"; }

// The obstruction and drop words do not overlap, so one side sets at most one flag: left "Cliff"
// gives lCliff without lWall, back "Wall" gives rearWall without rearDrop. Up is read only for
// obstructions, so "Drop" there sets nothing.
ProximityWords ReadProximityWords(const std::string& left, const std::string& right,
                                  const std::string& up, const std::string& back) {
  ProximityWords p;
  p.lWall = IsObstructionWord(left);
  p.rWall = IsObstructionWord(right);
  p.lCliff = IsDropWord(left);
  p.rCliff = IsDropWord(right);
  p.table = IsObstructionWord(up);
  p.rearDrop = IsDropWord(back);
  p.rearWall = IsObstructionWord(back);
  return p;
}

// The sensor task -------------------------------------------------------------

RemoteStatusTask::RemoteStatusTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_LAST) {}

// Claims by namespace alone, before the sender is checked, so a push that ProcessStart later drops
// still counts as handled.
bool RemoteStatusTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!stanza->FirstWithNamespace(jabber::NS_MOX_SENSORS)) return false;
  QueueStanza(stanza);
  return true;
}

// Handles one queued stanza per call: STATE_START has it run again for the next one, STATE_BLOCKED
// rests once the queue is empty.
int RemoteStatusTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  // Subscription iqs carry this element and hold no readings, so they are passed over before the
  // sender check and without a log line.
  if (stanza->FirstNamed(jabber::QN_SENSORS_QUERY)) return STATE_START;
  const std::string& from = stanza->Attr(jabber::QN_FROM);
  // An unset check counts as a refusal. It comes before the error replies, so a resource that is
  // not subscribed gets none.
  if (!sender_check_ || !sender_check_(from)) {
    STATUSLOG(3) << "RemoteStatusTask::ProcessStart: sensor message from a resource not "
                    "subscribed dropped: "
                 << LoggablePeerText(stanza->Str(), kMaxLoggedStanza);
    return STATE_START;
  }
  const jabber::XmlElement* sensor = stanza->FirstNamed(jabber::QN_SENSORS_SENSOR);
  if (!sensor) {
    SendStanzaError(stanza, kNoSensor);
    return STATE_START;
  }
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  if (type == jabber::STR_GET) {
    SendStanzaError(stanza, kSensorGet);
  } else if (type == jabber::STR_SET) {
    HandleSensor(sensor, from);
  }
  return STATE_START;
}

// The parts are tested independently, since one push may hold several; an absent part raises no
// signal, rather than one with default values.
void RemoteStatusTask::HandleSensor(const jabber::XmlElement* sensor, const std::string& from) {
  if (const jabber::XmlElement* b = sensor->FirstNamed(jabber::QN_SENSORS_BUMPERS)) {
    const bool left = b->Attr(jabber::QN_SENSORS_LBUMPER) == "true";
    const bool right = b->Attr(jabber::QN_SENSORS_RBUMPER) == "true";
    Guarded([&] { SignalBumperStatus(from, left, right); });
  }
  if (const jabber::XmlElement* p = sensor->FirstNamed(jabber::QN_SENSORS_PROXIMITY)) {
    const ProximityWords w = ReadProximityWords(
        p->Attr(jabber::QN_SENSORS_PLEFT), p->Attr(jabber::QN_SENSORS_PRIGHT),
        p->Attr(jabber::QN_SENSORS_PUP), p->Attr(jabber::QN_SENSORS_PBACK));
    Guarded([&] {
      SignalProximityStatus(from, w.lWall, w.rWall, w.lCliff, w.rCliff, w.table, w.rearDrop,
                            w.rearWall);
    });
  }
  if (const jabber::XmlElement* p = sensor->FirstNamed(jabber::QN_SENSORS_POWER)) {
    Guarded([&] {
      SignalPowerStatus(from, p->Attr(jabber::QN_SENSORS_LEVEL),
                        p->Attr(jabber::QN_SENSORS_PERCENT), p->Attr(jabber::QN_SENSORS_VOLTS),
                        p->Attr(jabber::QN_SENSORS_CHARGING), p->Attr(jabber::QN_SENSORS_INVOLTS),
                        p->Attr(jabber::QN_SENSORS_DOCKED), p->Attr(jabber::QN_SENSORS_EXTPOWER));
    });
  }
  if (const jabber::XmlElement* w = sensor->FirstNamed(jabber::QN_SENSORS_WIFI)) {
    // The level is read only when detected is "1"; with detected="0" the signal carries "Unknown"
    // whatever the level attribute says. Type and edge are taken regardless of detected.
    std::string level = "Unknown", type = "ConnWiFi", edge = "false";
    if (w->HasAttr(jabber::QN_SENSORS_DETECTED) && w->Attr(jabber::QN_SENSORS_DETECTED) == "1")
      level = w->Attr(jabber::QN_SENSORS_LEVEL);
    if (w->HasAttr(jabber::QN_SENSORS_TYPE)) type = w->Attr(jabber::QN_SENSORS_TYPE);
    if (w->HasAttr(jabber::QN_SENSORS_EDGE)) edge = w->Attr(jabber::QN_SENSORS_EDGE);
    Guarded([&] { SignalWifiStatus(from, level, type, edge); });
  }
}

// The subscription request ----------------------------------------------------

RemoteStatusSubscriptionTask::RemoteStatusSubscriptionTask(MoxXmppTaskParent* parent,
                                                           const std::string& jid, bool subscribe)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), jid_(jid), subscribe_(subscribe) {
  // Set before ProcessStart runs, which writes the id into the iq that HandleStanza later matches
  // against.
  if (jabber::XmppClient* client = GetClient()) set_task_id(client->NextId());
}

int RemoteStatusSubscriptionTask::ProcessStart() {
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(jabber::STR_SET, jabber::Jid(jid_), task_id()));
  auto* query = new jabber::XmlElement(jabber::QN_SENSORS_QUERY, true);
  query->SetAttr(jabber::QN_SENSORS_SUBSCRIBE, subscribe_ ? "true" : "false");
  iq->AddElement(query);
  if (SendStanza(iq.get()) != jabber::RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

bool RemoteStatusSubscriptionTask::HandleStanza(const jabber::XmlElement* stanza) {
  // Both robot and id must match, so the answer to a parallel request, even one to the same robot,
  // is left alone.
  if (!MatchResponseIq(stanza, jabber::Jid(jid_), task_id())) return false;
  QueueStanza(stanza);
  Wake();
  return true;
}

int RemoteStatusSubscriptionTask::ProcessResponse() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) {
    // Armed on the first pass only: a later run without a stanza must not push the deadline back,
    // so the 30 seconds count from the first wait.
    if (!timer_set_) set_timeout_seconds(kTimeoutSeconds);
    timer_set_ = true;
    return STATE_BLOCKED;
  }
  const bool success = stanza->Attr(jabber::QN_TYPE) == jabber::STR_RESULT;
  Guarded([&] { SignalSubscriptionResult(jid_, subscribe_, success); });
  return STATE_DONE;
}

int RemoteStatusSubscriptionTask::OnTimeout() {
  STATUSLOG(2) << "RemoteStatusSubscriptionTask: no answer from "
               << LoggablePeerText(jid_, RemoteStatusTask::kMaxLoggedStanza) << " in "
               << kTimeoutSeconds
               << " s; the request failed";
  return STATE_DONE;
}
