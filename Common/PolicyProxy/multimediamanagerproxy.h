// Devices, local video and levels as the UI reaches them. The codec lists
// never come from the policy: the getters answer empty lists and the
// priority setters only emit their signals (on the calling thread), which
// they do with or without a policy. SetMaxVideoBitrate does nothing.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_MULTIMEDIAMANAGERPROXY_H_
#define COMMON_POLICYPROXY_MULTIMEDIAMANAGERPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class MultimediaManagerProxy : public QObject,
                               public UiPolicyMultimediaManager,
                               public UiPolicyMultimediaNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit MultimediaManagerProxy(UiPolicyMultimediaManager* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~MultimediaManagerProxy() override;
  MultimediaManagerProxy(const MultimediaManagerProxy&) = delete;
  MultimediaManagerProxy& operator=(const MultimediaManagerProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyMultimediaNotifications*) override {}
  void Unsubscribe(UiPolicyMultimediaNotifications*) override {}
  TOVO_MULTIMEDIA_REQUESTS(TOVO_PROXY_FORWARD)
  AudioCodecList GetAudioCodecs() override { return AudioCodecList(); }
  VideoCodecList GetVideoCodecs() override { return VideoCodecList(); }
  void SetAudioCodecPriorities(const AudioCodecList& codecs) override;
  void SetVideoCodecPriorities(const VideoCodecList& codecs) override;
  void SetMaxVideoBitrate(int bitrate) override {}

  TOVO_MULTIMEDIA_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_MULTIMEDIA_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyMultimediaManager* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_MULTIMEDIAMANAGERPROXY_H_
