// The robot-status protocol (iqs in the service's "/mirla/sensors"
// namespace). RemoteStatusTask lives while the session is open: it takes
// every sensor push a robot sends (bumpers, proximity, power, link) and
// turns it into signals with the values as typed or raw words; it never
// answers a push. RemoteStatusSubscriptionTask asks one robot resource to
// start or stop pushing and reports whether it agreed; it gives up after
// kTimeoutSeconds without an answer, as a refused request.
//
// Threads: both run on the session's XMPP thread, their signals too. The
// client's task tree deletes them.
#ifndef DESKTOP_POLICY_REMOTESTATUSTASK_H_
#define DESKTOP_POLICY_REMOTESTATUSTASK_H_

#include <functional>
#include <string>
#include <utility>

#include "libmoxxmpp/moxxmpptask.h"
#include "net/base/sigslot.h"

// The seven proximity readings of one push, in the order of the signal.
struct ProximityWords {
  bool lWall = false, rWall = false, lCliff = false, rCliff = false;
  bool table = false, rearDrop = false, rearWall = false;
};
// The readings of the four sensors' words (exact, case-sensitive).
ProximityWords ReadProximityWords(const std::string& left, const std::string& right,
                                  const std::string& up, const std::string& back);
bool IsObstructionWord(const std::string& word);
bool IsDropWord(const std::string& word);

class RemoteStatusTask : public MoxXmppTask {
 public:
  static constexpr size_t kMaxLoggedStanza = 512;
  static constexpr const char* kNoSensor = "Unknown motion command";
  static constexpr const char* kSensorGet = "Unknown sensor command";

  explicit RemoteStatusTask(MoxXmppTaskParent* parent);

  // Who may push (a full JID in, true for a robot the UI subscribed);
  // without one nobody may. Set before Start.
  void SetSenderCheck(std::function<bool(const std::string&)> check) {
    sender_check_ = std::move(check);
  }

  bool HandleStanza(const jabber::XmlElement* stanza) override;

  sigs::signal3<const std::string&, bool, bool, sigs::multi_threaded_local> SignalBumperStatus;
  sigs::signal8<const std::string&, bool, bool, bool, bool, bool, bool, bool,
                sigs::multi_threaded_local>
      SignalProximityStatus;
  sigs::signal8<const std::string&, const std::string&, const std::string&, const std::string&,
                const std::string&, const std::string&, const std::string&, const std::string&,
                sigs::multi_threaded_local>
      SignalPowerStatus;
  sigs::signal4<const std::string&, const std::string&, const std::string&, const std::string&,
                sigs::multi_threaded_local>
      SignalWifiStatus;

 protected:
  int ProcessStart() override;

 private:
  void HandleSensor(const jabber::XmlElement* sensor, const std::string& from);

  std::function<bool(const std::string&)> sender_check_;
};

class RemoteStatusSubscriptionTask : public MoxXmppTask {
 public:
  static constexpr int kTimeoutSeconds = 30;

  RemoteStatusSubscriptionTask(MoxXmppTaskParent* parent, const std::string& jid, bool subscribe);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

  // JID, the direction asked, success.
  sigs::signal3<const std::string&, bool, bool, sigs::multi_threaded_local>
      SignalSubscriptionResult;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
  int OnTimeout() override;

 private:
  std::string jid_;
  bool subscribe_;
  bool timer_set_ = false;
};

#endif  // DESKTOP_POLICY_REMOTESTATUSTASK_H_
