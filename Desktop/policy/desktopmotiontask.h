// The motion component's XMPP traffic with the robot of a call.
// DesktopMotionTask lives while the session is open: it builds the motion
// commands (iqs in the service's "/motion" namespace), sends drive, move,
// turn, stop and halt through the call's motion-control channel once the
// robot has accepted it and over the stream otherwise, turns the robot's
// reports into signals and keeps the registry of the calls' channels.
// RTPRequestTask asks one robot once whether it takes commands on its
// channel; the answer is the motion task's to handle.
//
// Threads: everything runs on the session's XMPP thread, the signals too;
// the commands that use the stream alone may be called from any thread (the
// task base posts their stanza). Registry changes are posted to the XMPP
// thread, so the registry, the channel flag and the route are touched only
// there. The client's task tree deletes both tasks.
#ifndef DESKTOP_POLICY_DESKTOPMOTIONTASK_H_
#define DESKTOP_POLICY_DESKTOPMOTIONTASK_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Desktop/policy/motioncontrolchannel.h"
#include "Desktop/policy/rtproutedtask.h"
#include "libmoxxmpp/moxxmpptask.h"
#include "net/base/sigslot.h"

namespace jabber {
class XmlElement;
}

class DesktopMotionTask : public RtpRoutedXmppTask {
 public:
  // Characters of a peer's stanza in a log line.
  static constexpr size_t kMaxLoggedStanza = 512;
  static constexpr const char* kUnknownCommand = "Unknown motion command";

  explicit DesktopMotionTask(MoxXmppTaskParent* parent);
  ~DesktopMotionTask() override;

  // Who may report (a full JID in, true for a robot the component drives);
  // without one nobody may. Set before Start.
  void SetSenderCheck(std::function<bool(const std::string&)> check) {
    sender_check_ = std::move(check);
  }

  // The commands; JIDs are full JIDs of robot resources. The stream-only
  // ones (RequestControl, EnableIr, EnableAutoDock, EnableTurbo,
  // StartTurnInPlace) may be called from any thread; the rest on the XMPP
  // thread.
  void RequestControl(const std::string& jid, bool acquire);
  void Drive(const std::string& jid, float speed, float angle, bool autoCamera);
  void Move(const std::string& jid, float speed);
  void Turn(const std::string& jid, float speed);
  void Stop(const std::string& jid);
  void Halt(const std::string& jid);
  void EnableIr(const std::string& jid, bool enable);
  void EnableAutoDock(const std::string& jid, bool enable);
  void EnableTurbo(const std::string& jid, bool enable);
  void StartTurnInPlace(const std::string& jid, float amount);

  // The motion route (XMPP thread): the robot's channel once accepted, the
  // stream otherwise.
  void SendMotionStanza(jabber::XmlElement* iq);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalIrEnabled;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalAutoDockEnabled;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalDockDetected;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalDocked;
  sigs::signal3<const std::string&, float, float, sigs::multi_threaded_local> SignalMotionChange;
  sigs::signal2<const std::string&, const std::string&, sigs::multi_threaded_local>
      SignalMotionState;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalTurboActive;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalTurboEnabled;
  sigs::signal2<const std::string&, bool, sigs::multi_threaded_local> SignalControlGranted;

 protected:
  int ProcessStart() override;
  void RequestRtpChannel(const std::string& jid) override;

 private:
  // Sends an iq of |type| to |jid| holding |child| (taken) by |route|.
  void SendIq(const std::string& type, const std::string& jid, jabber::XmlElement* child,
              bool motion_route);
  void HandleQuery(const jabber::XmlElement* stanza, const jabber::XmlElement* query,
                   const std::string& type, const std::string& from);

  std::function<bool(const std::string&)> sender_check_;
};

class RTPRequestTask : public RtpChannelRequestTask {
 public:
  // Started at once; |parent| outlives it (it is its task-tree parent).
  RTPRequestTask(DesktopMotionTask* parent, const std::string& jid);
};

// A float as the wire writes it: a classic-locale stream's general form.
std::string MotionNumberText(float value);

#endif  // DESKTOP_POLICY_DESKTOPMOTIONTASK_H_
