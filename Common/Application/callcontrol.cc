/*
 * Keeps one call's state in step with the proxy by filtering its news on the call id, and sends
 * this call's operations back through the same proxy. Requests store nothing here: a mute goes out
 * with the id, and the flag and its signal follow when the proxy reports the change. Mute and hold
 * news passes through update(), which drops repeats, while call state and disposition are pushed
 * in by the owner through their setters.
 */
#include "Common/Application/callcontrol.h"

#include "Common/PolicyProxy/callmanagerproxy.h"

CallControl::CallControl(CallManagerProxy* proxy, const QString& remoteJid,
                         const QString& callId, bool initiator, QObject* parent)
    : QObject(parent),
      proxy_(proxy),
      remoteJid_(remoteJid),
      callId_(callId),
      callIdText_(callId.toStdString()),
      initiator_(initiator) {
  qRegisterMetaType<CallControl::CallState>("CallControl::CallState");  // Windows may queue it.
  // The proxy is shared by all controls, so news about one call reaches every control that exists;
  // the id comparison in each handler picks the right one.
  connect(proxy_, &CallManagerProxy::SignalRemoteAudioMute, this,
          &CallControl::remoteAudioMuteHandler);
  connect(proxy_, &CallManagerProxy::SignalRemoteVideoMute, this,
          &CallControl::remoteVideoMuteHandler);
  connect(proxy_, &CallManagerProxy::SignalRemoteHold, this, &CallControl::remoteHoldHandler);
  connect(proxy_, &CallManagerProxy::SignalRemoteVideoAvailable, this,
          &CallControl::remoteVideoAvailableHandler);
  connect(proxy_, &CallManagerProxy::SignalRemoteVideoSize, this,
          &CallControl::remoteVideoSizeHandler);
  connect(proxy_, &CallManagerProxy::SignalLocalAudioMute, this,
          &CallControl::localAudioMuteHandler);
  connect(proxy_, &CallManagerProxy::SignalLocalVideoMute, this,
          &CallControl::localVideoMuteHandler);
  connect(proxy_, &CallManagerProxy::SignalLocalHold, this, &CallControl::localHoldHandler);
  connect(proxy_, &CallManagerProxy::SignalSpeakerUpdate, this,
          &CallControl::speakerUpdateHandler);
  connect(proxy_, &CallManagerProxy::SignalEncryptionStatus, this,
          &CallControl::encryptionStatusHandler);
}

void CallControl::setState(int state) {
  // Repeats stop here: from the initial 0, the states 1, 1, 6 raise two signals. The new state is
  // stored first, so a slot that calls state() reads it.
  if (state == state_) return;
  state_ = state;
  Q_EMIT stateChanged(static_cast<CallState>(state_));
}

void CallControl::setDisposition(mox::CallDisposition::Enum disposition) {
  Q_EMIT dispositionChanged(disposition);
}

void CallControl::answer(bool withVideo) { proxy_->Answer(callIdText_, withVideo); }
void CallControl::reject() { proxy_->Reject(callIdText_); }
void CallControl::hangUp() { proxy_->HangUp(callIdText_); }
// Leaves audioMuted_ alone; localAudioMuteHandler sets it once the proxy reports the mute.
void CallControl::muteAudio(bool mute) { proxy_->MuteAudio(callIdText_, audioChannelId_, mute); }
void CallControl::muteVideo(bool mute) { proxy_->MuteVideo(callIdText_, videoChannelId_, mute); }
void CallControl::grabVideoImage(std::string first, std::string second) {
  proxy_->GrabVideoImage(callIdText_, first, second);
}

// |changed| names the signal to raise, so one body serves all six mute and hold flags. They start
// false, so the news true, true, false emits true and then false, while a first false emits
// nothing.
void CallControl::update(bool* flag, bool value, void (CallControl::*changed)(bool)) {
  if (*flag == value) return;
  *flag = value;
  Q_EMIT(this->*changed)(value);
}

void CallControl::remoteAudioMuteHandler(std::string callId, int, bool mute) {
  if (callId == callIdText_) update(&remoteAudioMuted_, mute, &CallControl::remoteAudioMuted);
}

void CallControl::remoteVideoMuteHandler(std::string callId, int, bool mute) {
  if (callId == callIdText_) update(&remoteVideoMuted_, mute, &CallControl::remoteVideoMuted);
}

void CallControl::remoteHoldHandler(std::string callId, bool hold) {
  if (callId == callIdText_) update(&remoteOnHold_, hold, &CallControl::remoteOnHold);
}

void CallControl::remoteVideoAvailableHandler(std::string, int, bool) {}

void CallControl::remoteVideoSizeHandler(std::string, int, unsigned short, unsigned short) {}

void CallControl::localAudioMuteHandler(std::string callId, int, bool mute) {
  if (callId == callIdText_) update(&audioMuted_, mute, &CallControl::audioMuted);
}

void CallControl::localVideoMuteHandler(std::string callId, int, bool mute) {
  if (callId == callIdText_) update(&videoMuted_, mute, &CallControl::videoMuted);
}

void CallControl::localHoldHandler(std::string callId, bool hold) {
  if (callId == callIdText_) update(&onHold_, hold, &CallControl::onHold);
}

// Bypasses update(), so repeated values are emitted too.
void CallControl::speakerUpdateHandler(std::string callId, int, bool mute, float volume) {
  if (callId == callIdText_) Q_EMIT speakerUpdate(mute, volume);
}

// No signal follows, so a window has to read isEncrypted() again to notice a change.
void CallControl::encryptionStatusHandler(std::string callId, bool enabled) {
  if (callId == callIdText_) encrypted_ = enabled;
}
