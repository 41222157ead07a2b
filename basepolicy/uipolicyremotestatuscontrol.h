// A robot's sensors, power and network as the user interface watches them.
// Optional (reached by a dynamic cast); the desktop policy hands it to its
// status component.
#ifndef BASEPOLICY_UIPOLICYREMOTESTATUSCONTROL_H_
#define BASEPOLICY_UIPOLICYREMOTESTATUSCONTROL_H_

#include <cstdint>
#include <string>

namespace mox {

class UiPolicyRemoteStatusNotifications {
 public:
  enum Level : int32_t {
    Unknown = 0,
    High = 1,
    Medium = 2,
    Low = 3,
    Critical = 4,
    Switching = 5,  // The robot is changing networks.
  };

  enum ConnectionType : int32_t {
    ConnUnknown = 0,
    Conn1x = 1,
    Conn3G = 2,
    Conn4G = 3,
    ConnWiFi = 4,
  };

  virtual ~UiPolicyRemoteStatusNotifications() {}
  virtual void StatusSubscribed(const std::string& fullJid, bool subscribed) = 0;
  virtual void BumperSensors(const std::string& fullJid, bool lBumper, bool rBumper) = 0;
  virtual void ProximitySensors(const std::string& fullJid, bool lWall, bool rWall, bool lCliff,
                                bool rCliff, bool table, bool rearDrop, bool rearWall) = 0;
  virtual void VoiceUpdate(const std::string& callId, bool speech, float angle, float level) = 0;
  virtual void PowerInfo(const std::string& fullJid, Level level, uint16_t percent, float voltage,
                         bool charging, float involts, bool docked, bool extpower) = 0;
  virtual void WifiStrength(const std::string& fullJid, Level level, ConnectionType type,
                            bool edge) = 0;
  virtual void MotionDetected(const std::string& fullJid) = 0;
};

class UiPolicyRemoteStatusControl {
 public:
  virtual ~UiPolicyRemoteStatusControl() {}
  // Adds |subscriber| (not owned) to the subscriber list.
  virtual void Subscribe(UiPolicyRemoteStatusNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyRemoteStatusNotifications* subscriber) = 0;
  // Starts or stops receiving the status of the robot |fullJid|.
  virtual void SubscribeStatus(const std::string& fullJid, bool subscribe) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYREMOTESTATUSCONTROL_H_
