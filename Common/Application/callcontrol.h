// The user interface's object for one call: its identity, the state the
// call windows show (call state, local and remote mute and hold,
// encryption), the call manager proxy's per-call news filtered down to this
// call and re-emitted as plain signals, and the call operations the windows
// need, sent with this call's id.
//
// Lives on the UI thread. A Chat makes it when the policy reports the call
// and deletes it when the call ends. The proxy (not owned) outlives it; its
// signals arrive here through queued connections.
#ifndef COMMON_APPLICATION_CALLCONTROL_H_
#define COMMON_APPLICATION_CALLCONTROL_H_

#include <string>

#include <QObject>
#include <QString>

#include "basepolicy/uipolicycallmanager.h"

class CallManagerProxy;

class CallControl : public QObject {
  Q_OBJECT

 public:
  // 0 until the policy reports a state; the policy's CallState 0 to 7
  // arrives as 1 to 8. A chat that ends a call whose resource is gone sets
  // Terminated itself.
  enum CallState {
    NoState = 0,
    Initiated = 1,
    Incoming = 2,
    Reserved = 3,
    Accepted = 4,
    Rejected = 5,
    InProgress = 6,
    HungUp = 7,
    Terminated = 8,
  };
  Q_ENUM(CallState)

  // |remoteJid| is the full JID of the peer resource; |callId| the policy's.
  CallControl(CallManagerProxy* proxy, const QString& remoteJid, const QString& callId,
              bool initiator, QObject* parent = nullptr);
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  QString remoteJid() const { return remoteJid_; }
  QString callId() const { return callId_; }
  bool initiator() const { return initiator_; }
  int state() const { return state_; }
  bool localVideo() const { return localVideo_; }
  bool video() const { return video_; }
  bool isEncrypted() const { return encrypted_; }
  bool hasVideo() const { return localVideo_ || video_; }
  bool isAudioMuted() const { return audioMuted_; }
  bool isVideoMuted() const { return videoMuted_; }
  bool isOnHold() const { return onHold_; }
  bool isRemoteAudioMuted() const { return remoteAudioMuted_; }
  bool isRemoteVideoMuted() const { return remoteVideoMuted_; }
  bool isRemoteOnHold() const { return remoteOnHold_; }

  // Set by the chat; no signal.
  void setLocalVideo(bool localVideo) { localVideo_ = localVideo; }
  void setVideo(bool video) { video_ = video; }
  // Emits stateChanged when |state| differs from the held one.
  void setState(int state);
  // Emits dispositionChanged; nothing is kept.
  void setDisposition(mox::CallDisposition::Enum disposition);

  // Requests to the policy for this call.
  void answer(bool withVideo);
  void reject();
  void hangUp();
  void muteAudio(bool mute);
  void muteVideo(bool mute);
  void grabVideoImage(std::string first, std::string second);

 Q_SIGNALS:
  void stateChanged(CallControl::CallState m_callState);
  void audioMuted(bool enabled);
  void videoMuted(bool enabled);
  void onHold(bool enabled);
  void remoteAudioMuted(bool enabled);
  void remoteVideoMuted(bool enabled);
  void remoteOnHold(bool enabled);
  void speakerUpdate(bool mute, float volume);
  void dispositionChanged(mox::CallDisposition::Enum disposition);

 private Q_SLOTS:
  // Each ignores news about another call; channel ids are not consulted.
  void remoteAudioMuteHandler(std::string callId, int channelId, bool mute);
  void remoteVideoMuteHandler(std::string callId, int channelId, bool mute);
  void remoteHoldHandler(std::string callId, bool hold);
  void remoteVideoAvailableHandler(std::string callId, int channelId, bool available);
  void remoteVideoSizeHandler(std::string callId, int channelId, unsigned short width,
                              unsigned short height);
  void localAudioMuteHandler(std::string callId, int channelId, bool mute);
  void localVideoMuteHandler(std::string callId, int channelId, bool mute);
  void localHoldHandler(std::string callId, bool hold);
  void speakerUpdateHandler(std::string callId, int channelId, bool mute, float volume);
  void encryptionStatusHandler(std::string callId, bool enabled);

 private:
  // Stores |value| in |*flag| and emits |changed| only when it differs.
  void update(bool* flag, bool value, void (CallControl::*changed)(bool));

  CallManagerProxy* const proxy_;  // Not owned.
  const QString remoteJid_;
  const QString callId_;
  const std::string callIdText_;  // callId_ once converted: compared and sent.
  const bool initiator_;
  const int audioChannelId_ = 0;
  const int videoChannelId_ = 0;
  bool localVideo_ = false;
  bool video_ = false;
  bool encrypted_ = false;
  int state_ = NoState;
  bool remoteAudioMuted_ = false;
  bool remoteVideoMuted_ = false;
  bool remoteOnHold_ = false;
  bool audioMuted_ = false;
  bool videoMuted_ = false;
  bool onHold_ = false;
};

#endif  // COMMON_APPLICATION_CALLCONTROL_H_
