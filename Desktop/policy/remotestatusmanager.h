// The policy's robot-status component: tells the UI what a robot's own
// sensors report (bumpers, proximity, power, network link). The UI names
// the robots it wants with SubscribeStatus; the component asks each to push
// its sensor reports, takes the pushes from the long-lived sensor task and
// hands them on typed. Proximity readings are hidden while the robot is at
// rest (the motion component's three signals say when), the cliff readings
// also while its infrared sensors are off; and while the current call's
// robot reports that it is switching networks, the call's media pause.
//
// Pushes count only from a robot the UI subscribed; a subscription asks
// for reports and commands nothing, so robots outside a call may be
// subscribed too.
//
// Threads: the UI operations on the caller's thread (through the policy);
// the task slots and the messages on the session's XMPP thread; the motion
// slots on the motion component's. Owned by the desktop policy.
#ifndef DESKTOP_POLICY_REMOTESTATUSMANAGER_H_
#define DESKTOP_POLICY_REMOTESTATUSMANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/logic/tribool.hpp>

#include "Desktop/policy/operationrecord.h"
#include "basepolicy/policycomponent.h"
#include "basepolicy/uipolicymotioncontrol.h"
#include "basepolicy/uipolicyremotestatuscontrol.h"
#include "libmoxxmpp/session.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

class DesktopPolicy;

class RemoteStatusManager
    : public sigs::has_slots<sigs::multi_threaded_local>,
      public mox::UiPolicyRemoteStatusControl,
      public netbase::MessageHandler,
      public mox::policy::PolicyComponent<RemoteStatusManager, DesktopPolicy> {
 public:
  typedef mox::UiPolicyRemoteStatusNotifications::Level Level;
  typedef mox::UiPolicyRemoteStatusNotifications::ConnectionType ConnectionType;
  typedef mox::UiPolicyMotionNotifications::MotionState MotionState;

  enum {
    MSG_START_STATUS_TASK = 0,
    MSG_SUBSCRIBE_STATUS = 1,
    MSG_UNSUBSCRIBE_STATUS = 2,
  };

  struct ProximityInfo {
    bool lWall = false, rWall = false, lCliff = false, rCliff = false;
    bool table = false, rearDrop = false, rearWall = false;
  };
  struct RemoteInfo {
    boost::logic::tribool moving = boost::logic::indeterminate;
    boost::logic::tribool driving = boost::logic::indeterminate;
    boost::logic::tribool irEnabled = boost::logic::indeterminate;
    std::shared_ptr<ProximityInfo> proximity;
    Level wifiLevel = mox::UiPolicyRemoteStatusNotifications::Unknown;
  };

  ~RemoteStatusManager() override;

  // mox::policy::PolicyComponent
  void Init() override;
  void Shutdown() override;

  // mox::UiPolicyRemoteStatusControl
  void Subscribe(mox::UiPolicyRemoteStatusNotifications* s) override;
  void Unsubscribe(mox::UiPolicyRemoteStatusNotifications* s) override;
  void SubscribeStatus(const std::string& fullJid, bool subscribe) override;

  // The policy's session hooks. SetSession is true for the IM library's
  // session, whose sensor task it starts; it also follows the motion
  // component again after a ClearSession.
  bool SetSession(const mox::SessionPtr& session);
  void ClearSession();
  mox::SessionPtr session() const;

  void OnMessage(netbase::Message* msg) override;

  // The sensor task's slots.
  void OnBumperInfo(const std::string& fullJid, bool left, bool right);
  void OnProximityInfo(const std::string& fullJid, bool lWall, bool rWall, bool lCliff,
                       bool rCliff, bool table, bool rearDrop, bool rearWall);
  void OnPowerInfo(const std::string& fullJid, const std::string& level,
                   const std::string& percent, const std::string& volts,
                   const std::string& charging, const std::string& involts,
                   const std::string& docked, const std::string& extpower);
  void OnWifiSignalInfo(const std::string& fullJid, const std::string& level,
                        const std::string& type, const std::string& edge);
  // A subscription task's.
  void OnSubscriptionResult(const std::string& fullJid, bool subscription, bool success);
  // The motion component's.
  void OnMotionStateChanged(const std::string& fullJid, MotionState state);
  void OnIrEnabledChanged(const std::string& fullJid, bool enabled);
  void OnDriveCommandChanged(const std::string& fullJid, bool driving);

  // The robot's words.
  static Level LevelFromWord(const std::string& word);
  static ConnectionType ConnectionTypeFromWord(const std::string& word);
  // Leading white space, an optional sign, the leading digits; 0 without
  // any. Saturates instead of overflowing.
  static long ReadLeadingInteger(const std::string& text);
  // Masks |info| by the robot's state as the manager does.
  static ProximityInfo Masked(const RemoteInfo& remote, const ProximityInfo& info);

  // Whether the UI keeps |fullJid| subscribed.
  bool IsSubscribed(const std::string& fullJid);

  // The UI operations that reached the component, as texts.
  OperationRecord record;
  SubscriberSet<mox::UiPolicyRemoteStatusNotifications> subscribers;

 private:
  typedef netbase::TypedMessageData<std::string> JidData;

  void ConnectMotion();
  void SendSubscription(const std::string& fullJid, bool subscribe);
  std::shared_ptr<RemoteInfo> FindRemoteInfo(const std::string& fullJid, bool* found);
  void UpdateProximityInfo(const std::string& fullJid);
  void NotifyProximityInfo(const std::string& fullJid, const ProximityInfo& info);
  void SetFlag(const std::string& fullJid, boost::logic::tribool RemoteInfo::*field, bool value);
  void StartStatusTask(const mox::SessionPtr& session);

  mutable std::mutex m_sessionMutex;  // Guards m_session.
  std::weak_ptr<mox::Session> m_session;
  std::recursive_mutex m_mutex;  // Guards m_remotes and the records in it.
  std::map<std::string, std::shared_ptr<RemoteInfo>> m_remotes;
};

#endif  // DESKTOP_POLICY_REMOTESTATUSMANAGER_H_
