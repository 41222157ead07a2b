// A robot's speaker level and microphones as the UI reaches them.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_REMOTEAUDIOCONTROLPROXY_H_
#define COMMON_POLICYPROXY_REMOTEAUDIOCONTROLPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class RemoteAudioControlProxy : public QObject,
                                public UiPolicyRemoteAudioControl,
                                public UiPolicyRemoteAudioNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit RemoteAudioControlProxy(UiPolicyRemoteAudioControl* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~RemoteAudioControlProxy() override;
  RemoteAudioControlProxy(const RemoteAudioControlProxy&) = delete;
  RemoteAudioControlProxy& operator=(const RemoteAudioControlProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyRemoteAudioNotifications*) override {}
  void Unsubscribe(UiPolicyRemoteAudioNotifications*) override {}
  TOVO_REMOTEAUDIO_REQUESTS(TOVO_PROXY_FORWARD)

  TOVO_REMOTEAUDIO_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_REMOTEAUDIO_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyRemoteAudioControl* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_REMOTEAUDIOCONTROLPROXY_H_
