/*
 * Builds the camera iqs for a robot and turns the robot's camera stanzas into signals.
 * HandleStanza just queues a stanza; ProcessStart later takes one at a time, checks its sender and
 * passes it to HandleQuery, HandleCommand or HandleStatus by the child element it holds. Outgoing
 * pan, tilt and zoom go through SendCameraCommand, which may use the call's channel, while the
 * other commands go to SendStanza. The robot's answer about RTP, read in HandleQuery, sets the
 * flag for that choice.
 */
#include "Desktop/policy/cameraxmpptask.h"

#include <exception>
#include <locale>
#include <sstream>

#include "logger/logmessage.h"
#include "net/base/messagequeue.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmppclient.h"

namespace mox {
namespace policy {
namespace d {

namespace {

const char kCategory[] = "DesktopPolicy";
#define CAMERALOG(level) MOX_LOG(kCategory, (level))

// The classic locale keeps the decimal point a dot whatever the user's settings: 0.5 becomes
// "0.5", not "0,5". The stream's default precision applies, so 0.1234567 goes out as "0.123457".
std::string FloatText(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// Reads the leading number, so "0.5 x" gives 0.5. Empty text or a plain word gives false, and the
// caller must then ignore |value|.
bool ReadFloat(const std::string& text, float* value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  return static_cast<bool>(in >> *value);
}

// One receiver's fault is logged; the stanza's other parts still go out.
template <typename Raise>
void Guarded(Raise raise) {
  try {
    raise();
  } catch (const std::exception& e) {
    CAMERALOG(4) << "threw exception: " << e.what();
  } catch (...) {
    CAMERALOG(4) << "threw unknown exception";
  }
}

const char* LightWord(UiPolicyCameraControl::LightLevel level) {
  switch (level) {
    case UiPolicyCameraControl::Off:
      return "Off";
    case UiPolicyCameraControl::Low:
      return "Low";
    case UiPolicyCameraControl::High:
      return "High";
  }
  // Reached by a value outside the enumerators, so the attribute still gets a word.
  return "UNKNOWN";
}

}  // namespace

std::string StanzaErrorText(const jabber::XmlElement* stanza) {
  const jabber::XmlElement* error = stanza->FirstNamed(jabber::QN_ERROR);
  const jabber::XmlElement* text = error ? error->FirstNamed(jabber::QN_STANZA_TEXT) : nullptr;
  return text ? text->BodyText() : std::string();
}

CameraXmppTask::CameraXmppTask(MoxXmppTaskParent* parent)
    : RtpRoutedXmppTask(parent, jabber::XmppEngine::LEVEL_LAST) {}

CameraXmppTask::~CameraXmppTask() = default;

// |child| goes into the command and the command into the iq, so the returned pointer owns the
// whole tree. Without a client the iq is still built, with an empty id.
std::unique_ptr<jabber::XmlElement> CameraXmppTask::MakeCommand(const std::string& type,
                                                                const std::string& jid,
                                                                jabber::XmlElement* child) {
  jabber::XmppClient* client = GetClient();
  const std::string id = client ? client->NextId() : std::string();
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(type, jabber::Jid(jid), id));
  auto* command = new jabber::XmlElement(jabber::QN_CAMERA_COMMAND, true);
  command->AddElement(child);
  iq->AddElement(command);
  return iq;
}

// Each iq carries one attribute, so a pan says nothing about tilt or zoom. The senders get a
// borrowed pointer: the iq is freed when this returns.
void CameraXmppTask::SendPtz(const std::string& jid, const jabber::QName& attr,
                             const std::string& value, bool channel_route) {
  auto* ptz = new jabber::XmlElement(jabber::QN_CAMERA_PTZ);
  ptz->SetAttr(attr, value);
  std::unique_ptr<jabber::XmlElement> iq = MakeCommand(jabber::STR_SET, jid, ptz);
  if (channel_route) {
    SendCameraCommand(iq.get());
  } else {
    SendStanza(iq.get());
  }
}

void CameraXmppTask::SendPan(const std::string& jid, float pan) {
  SendPtz(jid, jabber::QN_CAMERA_PAN, FloatText(pan), true);
}
void CameraXmppTask::SendTilt(const std::string& jid, float tilt) {
  SendPtz(jid, jabber::QN_CAMERA_TILT, FloatText(tilt), true);
}
// The direction goes as a word in the same attribute that SendTilt fills with a number.
void CameraXmppTask::SendTiltUp(const std::string& jid) {
  SendPtz(jid, jabber::QN_CAMERA_TILT, jabber::STR_CAMERA_UP, true);
}
void CameraXmppTask::SendTiltDown(const std::string& jid) {
  SendPtz(jid, jabber::QN_CAMERA_TILT, jabber::STR_CAMERA_DOWN, true);
}
void CameraXmppTask::SendZoom(const std::string& jid, float zoom) {
  SendPtz(jid, jabber::QN_CAMERA_ZOOM, FloatText(zoom), true);
}
void CameraXmppTask::SendAutoCamera(const std::string& jid, bool on) {
  SendPtz(jid, jabber::QN_CAMERA_AUTO, on ? "1" : "0", false);
}

void CameraXmppTask::SendLights(const std::string& jid, UiPolicyCameraControl::LightLevel level) {
  auto* lights = new jabber::XmlElement(jabber::QN_CAMERA_LIGHTS);
  lights->SetAttr(jabber::QN_CAMERA_LEVEL, LightWord(level));
  // The temporary iq lives until the end of this statement, so it outlasts the SendStanza call.
  SendStanza(MakeCommand(jabber::STR_SET, jid, lights).get());
}

void CameraXmppTask::SendSelectCamera(const std::string& jid, const std::string& cameraId) {
  auto* select = new jabber::XmlElement(jabber::QN_CAMERA_SELECTCAMERA);
  select->SetAttr(jabber::QN_CAMERA_CAMERAID, cameraId);
  SendStanza(MakeCommand(jabber::STR_SET, jid, select).get());
}

std::string CameraXmppTask::SendSnapshot(const std::string& jid) {
  std::unique_ptr<jabber::XmlElement> iq =
      MakeCommand(jabber::STR_SET, jid, new jabber::XmlElement(jabber::QN_CAMERA_SNAPSHOT));
  // The robot's answer carries this id again, and HandleCommand hands it out as the snapshot id in
  // SignalSnapshotInitiated or SignalSnapshotFailed. That is how a caller matches an answer to its
  // request.
  const std::string id = iq->Attr(jabber::QN_ID);
  SendStanza(iq.get());
  return id;
}

// Asks for a picture taken earlier. The answer comes back to HandleQuery, which reads the snapshot
// id from the element itself and not from the iq's id.
void CameraXmppTask::RequestSnapshotTransfer(const std::string& jid,
                                             const std::string& snapshotId) {
  jabber::XmppClient* client = GetClient();
  const std::string id = client ? client->NextId() : std::string();
  std::unique_ptr<jabber::XmlElement> iq(MakeIq(jabber::STR_GET, jabber::Jid(jid), id));
  auto* query = new jabber::XmlElement(jabber::QN_CAMERA_QUERY, true);
  auto* xfer = new jabber::XmlElement(jabber::QN_CAMERA_SNAPSHOTXFER, true);
  xfer->SetAttr(jabber::QN_CAMERA_SNAPSHOTID, snapshotId);
  query->AddElement(xfer);
  iq->AddElement(query);
  SendStanza(iq.get());
}

void CameraXmppTask::SendCameraCommand(jabber::XmlElement* iq) {
  SendRouted(iq, jabber::NS_MOX_CAMERA, jabber::QN_CAMERA_TYPE, jabber::STR_CAMERA_RTP);
}

// No pointer is kept, as the new task hangs below this one in the task tree.
void CameraXmppTask::RequestRtpChannel(const std::string& jid) { new RTPRequestTask(this, jid); }

// Returning true claims the stanza; false leaves it to other handlers. The work waits for
// ProcessStart, so no signal is raised from here.
bool CameraXmppTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!stanza->FirstWithNamespace(jabber::NS_MOX_CAMERA)) return false;
  QueueStanza(stanza);
  return true;
}

void CameraXmppTask::HandleQuery(const jabber::XmlElement* query, const std::string& type,
                                 const std::string& from, const jabber::XmlElement* stanza) {
  if (const jabber::XmlElement* rtp = query->FirstNamed(jabber::QN_CAMERA_RTP)) {
    if (type == jabber::STR_RESULT || type == jabber::STR_SET) {
      // SetRtpEnabled takes no JID, so an answer from a peer without a registered channel must not
      // reach it. Anything but the exact text "false" turns the route on, be it "true", "1" or an
      // empty value.
      if (HasChannel(from)) SetRtpEnabled(rtp->Attr(jabber::QN_VALUE) != "false");
    } else if (type == jabber::STR_ERROR) {
      CAMERALOG(2) << "remote end does not support motion control via RTP";
    }
  }
  // Tested apart from the RTP part above, so one query may carry both.
  if (const jabber::XmlElement* xfer = query->FirstNamed(jabber::QN_CAMERA_SNAPSHOTXFER)) {
    const std::string snapshot = xfer->Attr(jabber::QN_CAMERA_SNAPSHOTID);
    if (type == jabber::STR_RESULT) {
      Guarded([&] { SignalSnapshotTransfer(from, snapshot, xfer->Attr(jabber::QN_ID)); });
    } else if (type == jabber::STR_ERROR) {
      Guarded([&] { SignalSnapshotFailed(from, snapshot, 0, StanzaErrorText(stanza)); });
    }
  }
}

void CameraXmppTask::HandleCommand(const jabber::XmlElement* command, const std::string& type,
                                   const std::string& from, const jabber::XmlElement* stanza) {
  // Commands go out from this side and are not taken here: a get or set is refused, and the code
  // below sees the answers.
  if (type == jabber::STR_GET || type == jabber::STR_SET) {
    SendStanzaError(stanza, kUnknownRequest);
    return;
  }
  const std::string& id = stanza->Attr(jabber::QN_ID);
  if (command->FirstNamed(jabber::QN_CAMERA_SNAPSHOT)) {
    if (type == jabber::STR_RESULT) {
      Guarded([&] { SignalSnapshotInitiated(from, id); });
    } else if (type == jabber::STR_ERROR) {
      Guarded([&] { SignalSnapshotFailed(from, id, 0, StanzaErrorText(stanza)); });
    }
  }
  if (const jabber::XmlElement* select = command->FirstNamed(jabber::QN_CAMERA_SELECTCAMERA)) {
    const std::string& camera = select->Attr(jabber::QN_CAMERA_CAMERAID);
    if (type == jabber::STR_RESULT) Guarded([&] { SignalCameraSelectionInitiated(from, camera); });
  }
}

void CameraXmppTask::HandleStatus(const jabber::XmlElement* status, const std::string& from) {
  for (const jabber::XmlElement* child = status->FirstElement(); child;
       child = child->NextElement()) {
    if (child->Name() == jabber::QN_CAMERA_PTZ) {
      const std::pair<const jabber::QName*, FloatSignal*> values[] = {
          {&jabber::QN_CAMERA_PAN, &SignalCameraPan},
          {&jabber::QN_CAMERA_TILT, &SignalCameraTilt},
          {&jabber::QN_CAMERA_ZOOM, &SignalCameraZoom},
      };
      // Each value is read and raised on its own. With pan="0.5" and tilt="x", SignalCameraPan
      // goes out with 0.5 and tilt is skipped, because a missing or unreadable value raises
      // nothing.
      for (const auto& v : values) {
        float value = 0;
        if (child->HasAttr(*v.first) && ReadFloat(child->Attr(*v.first), &value))
          Guarded([&] { (*v.second)(from, value); });
      }
      if (child->HasAttr(jabber::QN_CAMERA_AUTO)) {
        // Matches what SendAutoCamera writes; any text other than "1", even "true", reads as off.
        const bool on = child->Attr(jabber::QN_CAMERA_AUTO) == "1";
        Guarded([&] { SignalCameraAutoMode(from, on); });
      }
    } else if (child->Name() == jabber::QN_CAMERA_SELECTCAMERA) {
      // Filled in document order. With no camera listed the signal still goes out, with an empty
      // list.
      std::vector<std::string> cameras;
      for (const jabber::XmlElement* camera = child->FirstNamed(jabber::QN_CAMERA_CAMERA); camera;
           camera = camera->NextNamed(jabber::QN_CAMERA_CAMERA))
        cameras.push_back(camera->Attr(jabber::QN_CAMERA_CAMERAID));
      const std::string current = child->Attr(jabber::QN_CAMERA_CAMERAID);
      Guarded([&] { SignalCameraSelectionUpdated(from, cameras, current); });
    }
  }
}

// Handles one stanza per run. STATE_START asks for another run to fetch the next, and
// STATE_BLOCKED, on an empty queue, lets the task rest until it is woken.
int CameraXmppTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  const std::string& from = stanza->Attr(jabber::QN_FROM);
  const bool request = type == jabber::STR_GET || type == jabber::STR_SET;
  // Only the robot of the current call (or a registered channel's) speaks
  // camera; anyone else is logged and dropped.
  if (!HasChannel(from) && !(sender_check_ && sender_check_(from))) {
    CAMERALOG(3) << "Camera message from a resource not in the current call dropped: "
                 << LoggablePeerText(stanza->Str(), kMaxLoggedStanza);
    // Only a get or set may be answered with an error; XMPP forbids replying to a result or an
    // error, which could set two peers answering each other for ever.
    if (request) SendStanzaError(stanza, kUnknownRequest);
    return STATE_START;
  }
  // The first kind found wins: a stanza holding both a query and a command is handled as a query.
  if (const jabber::XmlElement* query = stanza->FirstNamed(jabber::QN_CAMERA_QUERY)) {
    HandleQuery(query, type, from, stanza);
  } else if (const jabber::XmlElement* command = stanza->FirstNamed(jabber::QN_CAMERA_COMMAND)) {
    HandleCommand(command, type, from, stanza);
  } else if (const jabber::XmlElement* status = stanza->FirstNamed(jabber::QN_CAMERA_STATUS)) {
    if (type == jabber::STR_GET) {
      SendStanzaError(stanza, kUnknownRequest);
    } else if (type == jabber::STR_SET) {
      HandleStatus(status, from);
    }
  } else {
    SendStanzaError(stanza, kUnknownRequest);
  }
  return STATE_START;
}

// The channel request ------------------------------------------------------

RTPRequestTask::RTPRequestTask(CameraXmppTask* parent, const std::string& jid)
    : RtpChannelRequestTask(parent, jid, jabber::QN_CAMERA_QUERY, jabber::QN_CAMERA_RTP,
                            "The request for an RTP camera control channel has timed out. It is "
                            "likely not supported by the remote system") {}

}  // namespace d
}  // namespace policy
}  // namespace mox
