// A robot's speaker level and microphones. Optional (reached by a dynamic
// cast); the desktop policy hands it to its remote-audio component.
#ifndef BASEPOLICY_UIPOLICYREMOTEAUDIOCONTROL_H_
#define BASEPOLICY_UIPOLICYREMOTEAUDIOCONTROL_H_

#include <cstdint>
#include <string>

#include "basepolicy/uipolicytypes.h"

namespace mox {

class UiPolicyRemoteAudioNotifications {
 public:
  enum RevokeReason : int32_t {
    ReasonNormal = 0,       // The value is what was requested.
    ReasonUnsupported = 1,  // The robot does not support it.
    ReasonForbidden = 2,    // Not allowed.
    ReasonChannel = 3,      // The control channel is not available.
    ReasonResource = 4,     // Another resource holds control.
  };

  virtual ~UiPolicyRemoteAudioNotifications() {}
  virtual void RemoteAudioControlUpdated(const std::string& fulljid, bool granted,
                                         RevokeReason reason) = 0;
  virtual void RemoteSpeakerLevelUpdated(const std::string& fulljid, float level) = 0;
  virtual void RemoteMicSelectionUpdated(const std::string& fulljid,
                                         MicSelection::Enum selection) = 0;
};

class UiPolicyRemoteAudioControl {
 public:
  virtual ~UiPolicyRemoteAudioControl() {}
  // The two switches are the remote-audio component's (acquire, subscribe).
  virtual void RequestRemoteAudioControl(const std::string& fullJid, bool request,
                                         bool second) = 0;
  virtual void SetRemoteSpeakerLevel(const std::string& fullJid, float level) = 0;
  virtual void RequestRemoteSpeakerLevel(const std::string& fullJid) = 0;
  virtual void SetRemoteMicSelection(const std::string& fullJid, MicSelection::Enum selection) = 0;
  virtual void RequestRemoteMicSelection(const std::string& fullJid) = 0;
  // Adds |subscriber| (not owned) to the subscriber list.
  virtual void Subscribe(UiPolicyRemoteAudioNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyRemoteAudioNotifications* subscriber) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYREMOTEAUDIOCONTROL_H_
