// The camera protocol (iqs in the service's "/camera" namespace).
// CameraXmppTask lives while the session is open: it builds every camera
// command, sends pan, tilt and zoom through the call's motion-control
// channel once the robot has accepted it (the rest always over the
// stream), and turns the robot's "query", "command" and "status" stanzas
// into signals. RTPRequestTask asks one robot once whether it takes camera
// commands on its channel; the answer is the camera task's to handle.
//
// Threads: everything runs on the session's XMPP thread, the signals too;
// the stream-only senders may be called from any thread (the task base
// posts their stanza). Registry changes are posted to the XMPP thread. The
// client's task tree deletes both tasks.
#ifndef DESKTOP_POLICY_CAMERAXMPPTASK_H_
#define DESKTOP_POLICY_CAMERAXMPPTASK_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Desktop/policy/motioncontrolchannel.h"
#include "Desktop/policy/rtproutedtask.h"
#include "basepolicy/uipolicycameracontrol.h"
#include "libmoxxmpp/moxxmpptask.h"
#include "net/base/sigslot.h"

namespace mox {
namespace policy {
namespace d {

class CameraXmppTask : public RtpRoutedXmppTask {
 public:
  static constexpr size_t kMaxLoggedStanza = 512;
  static constexpr const char* kUnknownRequest = "Unknown camera request";

  explicit CameraXmppTask(MoxXmppTaskParent* parent);
  ~CameraXmppTask() override;

  // Who may send camera stanzas (a full JID in, true for the robot of the
  // current call); a registered channel's robot always may. Set before
  // Start.
  void SetSenderCheck(std::function<bool(const std::string&)> check) {
    sender_check_ = std::move(check);
  }

  // XMPP thread: the route of SendCameraCommand.
  void SendPan(const std::string& jid, float pan);
  void SendTilt(const std::string& jid, float tilt);
  void SendTiltUp(const std::string& jid);
  void SendTiltDown(const std::string& jid);
  void SendZoom(const std::string& jid, float zoom);
  // Any thread: the stream.
  void SendAutoCamera(const std::string& jid, bool on);
  void SendLights(const std::string& jid, UiPolicyCameraControl::LightLevel level);
  void SendSelectCamera(const std::string& jid, const std::string& cameraId);
  // Returns the iq's id.
  std::string SendSnapshot(const std::string& jid);
  void RequestSnapshotTransfer(const std::string& jid, const std::string& snapshotId);

  // The channel once the robot accepted it, the stream otherwise.
  void SendCameraCommand(jabber::XmlElement* iq);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

  typedef sigs::signal2<const std::string&, float, sigs::multi_threaded_local> FloatSignal;
  FloatSignal SignalCameraPan;
  FloatSignal SignalCameraTilt;
  FloatSignal SignalCameraZoom;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalCameraAutoMode;
  sigs::signal3<const std::string&, const std::vector<std::string>&, const std::string&,
                sigs::multi_threaded_local>
      SignalCameraSelectionUpdated;
  sigs::signal2<const std::string&, const std::string&, sigs::multi_threaded_local>
      SignalCameraSelectionInitiated;
  sigs::signal2<const std::string&, const std::string&, sigs::multi_threaded_local>
      SignalSnapshotInitiated;
  sigs::signal3<const std::string&, const std::string&, const std::string&,
                sigs::multi_threaded_local>
      SignalSnapshotTransfer;
  sigs::signal4<const std::string&, const std::string&, int, const std::string&,
                sigs::multi_threaded_local>
      SignalSnapshotFailed;

 protected:
  int ProcessStart() override;
  void RequestRtpChannel(const std::string& jid) override;

 private:
  // An iq of |type| to |jid| holding |child| (taken), with its id.
  std::unique_ptr<jabber::XmlElement> MakeCommand(const std::string& type, const std::string& jid,
                                                  jabber::XmlElement* child);
  void SendPtz(const std::string& jid, const jabber::QName& attr, const std::string& value,
               bool channel_route);
  void HandleQuery(const jabber::XmlElement* query, const std::string& type,
                   const std::string& from, const jabber::XmlElement* stanza);
  void HandleCommand(const jabber::XmlElement* command, const std::string& type,
                     const std::string& from, const jabber::XmlElement* stanza);
  void HandleStatus(const jabber::XmlElement* status, const std::string& from);

  std::function<bool(const std::string&)> sender_check_;
};

class RTPRequestTask : public RtpChannelRequestTask {
 public:
  // Started at once; |parent| outlives it (it is its task-tree parent).
  RTPRequestTask(CameraXmppTask* parent, const std::string& jid);
};

// The text of the stanza-error "text" inside |stanza|'s "error"; empty
// without one.
std::string StanzaErrorText(const jabber::XmlElement* stanza);

}  // namespace d
}  // namespace policy
}  // namespace mox

#endif  // DESKTOP_POLICY_CAMERAXMPPTASK_H_
