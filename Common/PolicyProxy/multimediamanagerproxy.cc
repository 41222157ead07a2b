#include "Common/PolicyProxy/multimediamanagerproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

MultimediaManagerProxy::MultimediaManagerProxy(UiPolicyMultimediaManager* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("MultimediaManagerProxy");
  if (policy_) policy_->Subscribe(this);
}

MultimediaManagerProxy::~MultimediaManagerProxy() {
  if (policy_) policy_->Unsubscribe(this);
}

void MultimediaManagerProxy::SetAudioCodecPriorities(const AudioCodecList& codecs) {
  Q_EMIT SignalSetAudioCodecPriorities(codecs);
}

void MultimediaManagerProxy::SetVideoCodecPriorities(const VideoCodecList& codecs) {
  Q_EMIT SignalSetVideoCodecPriorities(codecs);
}
