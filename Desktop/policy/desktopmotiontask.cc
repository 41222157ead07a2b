/*
 * Turns motion commands into XMPP IQ stanzas for one robot and turns the robots' motion stanzas
 * back into signals. Each command method builds a child element and passes it to SendIq, which
 * wraps it and sends it either by the motion route or as a plain stanza. Incoming stanzas are
 * claimed and queued by HandleStanza, then taken one at a time by ProcessStart, which checks the
 * sender before HandleQuery or the control branch raises a signal. Requests and answers are not
 * paired here: an answer is handled by its content, like an unprompted report.
 */
#include "Desktop/policy/desktopmotiontask.h"

#include <iostream>
#include <locale>
#include <sstream>
#include <utility>

#include "logger/logmessage.h"
#include "net/base/messagequeue.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmppclient.h"

namespace {

const char kCategory[] = "DesktopPolicy";
#define MOTIONLOG(level) MOX_LOG(kCategory, (level))

const std::string kTrue = "true";
const std::string kFalse = "false";

const std::string& BoolText(bool value) { return value ? kTrue : kFalse; }

// A "value" that is not "false" reads true; a missing one too.
bool ValueIsTrue(const jabber::XmlElement* element) {
  // The comparison is exact, so "0" and "False" read true as well.
  return element->Attr(jabber::QN_MOTION_VALUE) != kFalse;
}

// Reads a float from |text| in the classic locale; 0 when it does not read.
float ReadFloat(const std::string& text) {
  // The classic locale keeps "0.5" readable where the global locale uses a decimal comma. Reading
  // ends at a space: "0.5 1" gives 0.5.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  float value = 0;
  // The explicit 0 matters on overflow: for "1e99" the stream fails but leaves the largest float
  // in value.
  if (!(in >> value)) return 0;
  return value;
}

// Nothing here deletes the returned element; each caller hands it straight to AddElement.
jabber::XmlElement* ValueElement(const jabber::QName& name, const std::string& value) {
  auto* element = new jabber::XmlElement(name, true);
  element->SetAttr(jabber::QN_MOTION_VALUE, value);
  return element;
}

// Settings travel inside a query element, whereas drive, move, turn, stop, halt and control sit
// directly under the IQ.
jabber::XmlElement* Query(jabber::XmlElement* child) {
  auto* query = new jabber::XmlElement(jabber::QN_MOTION_QUERY, true);
  query->AddElement(child);
  return query;
}

std::string LoggedStanza(const jabber::XmlElement* stanza) {
  return LoggablePeerText(stanza->Str(), DesktopMotionTask::kMaxLoggedStanza);
}

}  // namespace

// Writes the stream's default six significant digits, always with a decimal point: 1/3 becomes
// "0.333333" and 0.00001 becomes "1e-05".
std::string MotionNumberText(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

DesktopMotionTask::DesktopMotionTask(MoxXmppTaskParent* parent)
    : RtpRoutedXmppTask(parent, jabber::XmppEngine::LEVEL_LAST) {}

DesktopMotionTask::~DesktopMotionTask() = default;

// Takes over child, which must be a fresh heap element without a parent. The finished IQ lives
// only until this method returns.
void DesktopMotionTask::SendIq(const std::string& type, const std::string& jid,
                               jabber::XmlElement* child, bool motion_route) {
  jabber::XmppClient* client = GetClient();
  // Without a client the id is empty. The id is not kept, so no later step can match an answer by
  // it.
  const std::string id = client ? client->NextId() : std::string();
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(type, jabber::Jid(jid), id));
  iq->AddElement(child);
  if (motion_route) {
    SendMotionStanza(iq.get());
  } else {
    SendStanza(iq.get());
  }
}

// A result to this request is ignored in ProcessStart; the grant itself is read from a separate
// set stanza carrying the acquired attribute.
void DesktopMotionTask::RequestControl(const std::string& jid, bool acquire) {
  auto* control = new jabber::XmlElement(jabber::QN_MOTION_CONTROL, true);
  control->SetAttr(jabber::QN_MOTION_ACQUIRE, BoolText(acquire));
  SendIq(jabber::STR_GET, jid, control, false);
}

// The values are written as given, so they must be limited before the call. The autocam flag goes
// out as "1" or "0", unlike the "true" and "false" of the other switches.
void DesktopMotionTask::Drive(const std::string& jid, float speed, float angle, bool autoCamera) {
  auto* drive = new jabber::XmlElement(jabber::QN_MOTION_DRIVE, true);
  drive->SetAttr(jabber::QN_MOTION_AUTOCAM, autoCamera ? "1" : "0");
  drive->AddElement(ValueElement(jabber::QN_MOTION_SPEED, MotionNumberText(speed)));
  drive->AddElement(ValueElement(jabber::QN_MOTION_ANGLE, MotionNumberText(angle)));
  SendIq(jabber::STR_SET, jid, drive, true);
}

// Move and Turn both carry a single speed child; only the enclosing element's name tells the robot
// which is meant.
void DesktopMotionTask::Move(const std::string& jid, float speed) {
  auto* move = new jabber::XmlElement(jabber::QN_MOTION_MOVE, true);
  move->AddElement(ValueElement(jabber::QN_MOTION_SPEED, MotionNumberText(speed)));
  SendIq(jabber::STR_SET, jid, move, true);
}

void DesktopMotionTask::Turn(const std::string& jid, float speed) {
  auto* turn = new jabber::XmlElement(jabber::QN_MOTION_TURN, true);
  turn->AddElement(ValueElement(jabber::QN_MOTION_SPEED, MotionNumberText(speed)));
  SendIq(jabber::STR_SET, jid, turn, true);
}

// Stop and Halt have no values, and take the same route as the driving commands they end.
void DesktopMotionTask::Stop(const std::string& jid) {
  SendIq(jabber::STR_SET, jid, new jabber::XmlElement(jabber::QN_MOTION_STOP, true), true);
}

void DesktopMotionTask::Halt(const std::string& jid) {
  SendIq(jabber::STR_SET, jid, new jabber::XmlElement(jabber::QN_MOTION_HALT, true), true);
}

// A set or result from the robot that carries the same element comes back through HandleQuery as
// SignalIrEnabled; the docking and turbo switches have matching signals.
void DesktopMotionTask::EnableIr(const std::string& jid, bool enable) {
  SendIq(jabber::STR_SET, jid, Query(ValueElement(jabber::QN_MOTION_IR, BoolText(enable))), false);
}

void DesktopMotionTask::EnableAutoDock(const std::string& jid, bool enable) {
  SendIq(jabber::STR_SET, jid, Query(ValueElement(jabber::QN_MOTION_AUTODOCK, BoolText(enable))),
         false);
}

void DesktopMotionTask::EnableTurbo(const std::string& jid, bool enable) {
  SendIq(jabber::STR_SET, jid,
         Query(ValueElement(jabber::QN_MOTION_TURBO_ENABLE, BoolText(enable))), false);
}

// Unlike Turn, this is sent as a query setting by the plain route.
void DesktopMotionTask::StartTurnInPlace(const std::string& jid, float amount) {
  const std::string text = MotionNumberText(amount);
  std::cout << "DesktopMotionTask::StartTurnInPlace(" << text << ")" << std::endl;
  SendIq(jabber::STR_SET, jid, Query(ValueElement(jabber::QN_MOTION_TURNINPLACE, text)), false);
}

void DesktopMotionTask::SendMotionStanza(jabber::XmlElement* iq) {
  SendRouted(iq, jabber::NS_MOX_MOTION, jabber::QN_MOTION_TYPE, jabber::STR_MOTION_RTP);
}

// The new task gets this one as its parent and no pointer is kept, so nothing here may delete it.
void DesktopMotionTask::RequestRtpChannel(const std::string& jid) { new RTPRequestTask(this, jid); }

// Claims a stanza of whatever type if it has a child in the motion namespace, results and errors
// included. The sender is not checked until ProcessStart.
bool DesktopMotionTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!stanza->FirstWithNamespace(jabber::NS_MOX_MOTION)) return false;
  QueueStanza(stanza);
  return true;
}

void DesktopMotionTask::HandleQuery(const jabber::XmlElement* stanza,
                                    const jabber::XmlElement* query, const std::string& type,
                                    const std::string& from) {
  const bool set = type == jabber::STR_SET;
  const bool set_or_result = set || type == jabber::STR_RESULT;
  const bool error = type == jabber::STR_ERROR;
  (void)stanza;
  if (set) {
    // Incoming numbers are the elements' body text, while outgoing ones are value attributes. Both
    // elements must be present, or no change is signalled; bodies "0.5" and "abc" give 0.5 and 0.
    const jabber::XmlElement* speed = query->FirstNamed(jabber::QN_MOTION_SPEED);
    const jabber::XmlElement* angle = query->FirstNamed(jabber::QN_MOTION_ANGLE);
    if (speed && angle)
      SignalMotionChange(from, ReadFloat(speed->BodyText()), ReadFloat(angle->BodyText()));
    if (const jabber::XmlElement* state = query->FirstNamed(jabber::QN_MOTION_STATE))
      SignalMotionState(from, state->BodyText());
  }
  if (const jabber::XmlElement* turbo = query->FirstNamed(jabber::QN_MOTION_TURBO_ACTIVE))
    SignalTurboActive(from, ValueIsTrue(turbo));
  if (const jabber::XmlElement* rtp = query->FirstNamed(jabber::QN_MOTION_RTP)) {
    if (set_or_result) {
      // A sender may have passed on sender_check_ alone, so the channel is checked again before
      // its answer may switch RTP on or off.
      if (HasChannel(from)) SetRtpEnabled(ValueIsTrue(rtp));
    } else if (error) {
      MOTIONLOG(2) << "remote end does not support motion control via RTP";
    }
  }
  // One row for each on/off report. The rows are tested independently, so one query can raise
  // several signals.
  struct Report {
    const jabber::QName* name;
    sigs::signal2<const std::string&, bool, sigs::multi_threaded_local>* signal;
    const char* unsupported;
  };
  const Report reports[] = {
      {&jabber::QN_MOTION_IR, &SignalIrEnabled,
       "remote end does not support motion enabling/disabling ir for motion control"},
      {&jabber::QN_MOTION_AUTODOCK, &SignalAutoDockEnabled, "remote end does not support docking"},
      {&jabber::QN_MOTION_DOCKABLE, &SignalDockDetected,
       "remote end does not support docking or dockable property"},
      {&jabber::QN_MOTION_DOCKED, &SignalDocked,
       "remote end does not support docking or docked property"},
      {&jabber::QN_MOTION_TURBO_ENABLE, &SignalTurboEnabled, "remote end does not support turbo mode"},
  };
  for (const Report& report : reports) {
    const jabber::XmlElement* element = query->FirstNamed(*report.name);
    if (!element) continue;
    // An element echoed in an error must not count as a new state, so it is only logged; in a get
    // it has no effect.
    if (set_or_result) {
      (*report.signal)(from, ValueIsTrue(element));
    } else if (error) {
      MOTIONLOG(2) << report.unsupported;
    }
  }
}

// Handles one stanza per call. Returning STATE_START brings the next one, until an empty queue
// blocks the task.
int DesktopMotionTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  // Both references point into the stanza and must not be used after the next one is taken.
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  const std::string& from = stanza->Attr(jabber::QN_FROM);
  // XMPP forbids answering a result or an error with an error, so only set and get are refused
  // with one.
  const bool request = type == jabber::STR_SET || type == jabber::STR_GET;
  // Only the robots driven (a listed call's far end, or a registered
  // channel's robot) report; anyone else is refused.
  if (!HasChannel(from) && !(sender_check_ && sender_check_(from))) {
    // With sender_check_ unset, every sender without a registered channel ends up here.
    MOTIONLOG(3) << "Motion message from a resource not driven dropped: " << LoggedStanza(stanza);
    if (request) SendStanzaError(stanza, kUnknownCommand);
    return STATE_START;
  }
  // The query comes first: if a stanza holds both a query and a control element, the control is
  // not read.
  if (const jabber::XmlElement* query = stanza->FirstNamed(jabber::QN_MOTION_QUERY)) {
    HandleQuery(stanza, query, type, from);
  } else if (const jabber::XmlElement* control = stanza->FirstNamed(jabber::QN_MOTION_CONTROL)) {
    if (type == jabber::STR_RESULT) {
      // The answer to the desktop's own request: nothing in it is used.
    } else if (type == jabber::STR_GET) {
      SendStanzaError(stanza, kUnknownCommand);
    } else {
      // Anything but a set with acquired exactly "true" counts as a denial, including an error or
      // a missing attribute. This is stricter than ValueIsTrue, where a missing value reads true.
      SignalControlGranted(from, type == jabber::STR_SET &&
                                     control->Attr(jabber::QN_MOTION_ACQUIRED) == kTrue);
    }
  } else if (!stanza->FirstNamed(jabber::QN_MOTION_STOP) &&
             !stanza->FirstNamed(jabber::QN_MOTION_DRIVE) &&
             !stanza->FirstNamed(jabber::QN_MOTION_MOVE) &&
             !stanza->FirstNamed(jabber::QN_MOTION_TURN) &&
             !stanza->FirstNamed(jabber::QN_MOTION_HALT)) {
    // Stop, drive, move, turn and halt elements coming back from a robot are passed over silently;
    // only unknown content gets this far.
    MOTIONLOG(3) << "Unhandled motion message: " << LoggedStanza(stanza);
    if (request) SendStanzaError(stanza, kUnknownCommand);
  }
  return STATE_START;
}

// The channel request ------------------------------------------------------

RTPRequestTask::RTPRequestTask(DesktopMotionTask* parent, const std::string& jid)
    : RtpChannelRequestTask(parent, jid, jabber::QN_MOTION_QUERY, jabber::QN_MOTION_RTP,
                            "The request for an RTP motion control channel has timed out. It is "
                            "likely not supported by the remote system") {}
