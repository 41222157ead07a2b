// Calls as the user interface places, answers and watches them, the call
// diagnostics of the debug window, and the network-switch input. The base
// policy implements the call manager and keeps a single subscriber (the
// call-manager proxy). A call is named by the call id the policy gives it
// in CallCreated. Operations are called on the UI thread; notifications
// arrive on the signalling thread.
#ifndef BASEPOLICY_UIPOLICYCALLMANAGER_H_
#define BASEPOLICY_UIPOLICYCALLMANAGER_H_

#include <cstdint>
#include <string>

#include "basepolicy/uipolicytypes.h"

namespace mox {

class UiPolicyCallNotifications {
 public:
  enum CallState : int32_t {
    Initiated = 0,  // An outgoing call was placed.
    Incoming = 1,
    Reserved = 2,  // Never sent.
    Accepted = 3,
    Rejected = 4,  // By the far end.
    InProgress = 5,
    HungUp = 6,  // Ended by this side.
    Terminated = 7,
  };

  virtual ~UiPolicyCallNotifications() {}
  // The call id comes first, then the far end's full JID.
  virtual void CallCreated(const std::string& callId, const std::string& fullJid, bool initiator,
                           bool audio, bool video) = 0;
  virtual void CallDestroyed(const std::string& callId, CallDisposition::Enum disposition) = 0;
  virtual void CallStateChanged(const std::string& callId, CallState state) = 0;
  virtual void CallActivated(const std::string& callId) = 0;
  virtual void RemoteAudioMute(const std::string& callId, int channelId, bool mute) = 0;
  virtual void RemoteVideoMute(const std::string& callId, int channelId, bool mute) = 0;
  virtual void RemoteHold(const std::string& callId, bool hold) = 0;
  virtual void RemoteVideoAvailable(const std::string& callId, int channelId, bool available) = 0;
  virtual void RemoteVideoSize(const std::string& callId, int channelId, uint16_t width,
                               uint16_t height) = 0;
  virtual void LocalAudioMute(const std::string& callId, int channelId, bool mute) = 0;
  virtual void LocalVideoMute(const std::string& callId, int channelId, bool mute) = 0;
  virtual void LocalHold(const std::string& callId, bool hold) = 0;
  virtual void SpeakerUpdate(const std::string& callId, int channelId, bool mute,
                             float volume) = 0;
  virtual void EncryptionStatus(const std::string& callId, bool enabled) = 0;
};

// "Initiated" and so on; "???" for a value not listed.
const char* CallStateName(UiPolicyCallNotifications::CallState state);

class UiPolicyCallManager {
 public:
  virtual ~UiPolicyCallManager() {}
  // Sets the single subscriber (not owned).
  virtual void Subscribe(UiPolicyCallNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyCallNotifications* subscriber) = 0;
  // 0: incoming calls wait for the user; 1: answered after 1 second; any
  // other value: after 12 seconds.
  virtual void SetAutoAnswer(int mode) = 0;
  // True when the call library made the call (CallCreated follows); false
  // when it was refused or no call could be made, and nothing follows.
  virtual bool Call(const std::string& fullJid, bool withVideo) = 0;
  virtual void HangUp(const std::string& callId) = 0;
  virtual void Answer(const std::string& callId, bool withVideo) = 0;
  virtual void Reject(const std::string& callId) = 0;
  virtual void SetVideoWindow(const std::string& callId, NativeHandle window, uint16_t left,
                              uint16_t top, uint16_t right, uint16_t bottom, int flags) = 0;
  virtual void SetVideoWindowPosition(const std::string& callId, NativeHandle window, float x,
                                      float y, float width, float height) = 0;
  // |callId| is ignored by the desktop policy; the two texts go unchanged
  // to the engine's still grab of the remote video.
  virtual void GrabVideoImage(const std::string& callId, std::string first,
                              std::string second) = 0;
  // The engine gets the handles, right - left, bottom - top and the last
  // three values.
  virtual void SetVideoWindowOverlay(const std::string& callId, NativeHandle window,
                                     NativeHandle bitmap, NativeHandle mask, uint16_t left,
                                     uint16_t top, uint16_t right, uint16_t bottom,
                                     uint32_t colorKey, int flags, float alpha) = 0;
  virtual void RepaintVideo(const std::string& callId) = 0;
  virtual void sw_ShowVideo(const std::string& callId, bool show) = 0;
  virtual void sw_SetVideoBitmapOverlay(const std::string& callId, NativeHandle window,
                                        NativeHandle bitmap, int32_t value, int x, int y,
                                        uint32_t colorKey, int flags, float alpha) = 0;
  virtual void sw_SetVideoBitmapOverlay(const std::string& callId, NativeHandle window,
                                        NativeHandle bitmap, int x, int y, uint32_t colorKey,
                                        int flags, float alpha) = 0;
  virtual void sw_SetVideoWindowPosition(const std::string& callId, float x, float y,
                                         float width, float height) = 0;
  virtual void sw_SetVideoWindowOpacity(float opacity) = 0;
  virtual void SetSpeaker(const std::string& callId, int channelId, bool mute, float volume) = 0;
  virtual void MuteAudio(const std::string& callId, int channelId, bool mute) = 0;
  virtual void MuteVideo(const std::string& callId, int channelId, bool mute) = 0;
  // Accepted and ignored by the IM library's calls.
  virtual void Hold(const std::string& callId, bool onHold) = 0;
  // Fill |statistics| with the call's audio or video table; false for an
  // unknown call.
  virtual bool GetAudioStatistics(const std::string& callId, StatisticsMap& statistics) = 0;
  virtual bool GetVideoStatistics(const std::string& callId, StatisticsMap& statistics) = 0;
};

// Reached by a dynamic cast of the call manager.
class UiPolicyCallControlDebug {
 public:
  virtual ~UiPolicyCallControlDebug() {}
  // |channelName| is "audio" or "video".
  virtual void PauseMedia(const std::string& callId, const std::string& channelName,
                          bool pause) = 0;
};

namespace policy {

// An input of the policy about the network path (the desktop policy has
// none); reached by a dynamic cast of the call manager.
class WifiNotifications {
 public:
  virtual ~WifiNotifications() {}
  virtual void NetworkSwitching(bool switching) = 0;
  virtual void NetworkEdge(bool edge) = 0;
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYCALLMANAGER_H_
