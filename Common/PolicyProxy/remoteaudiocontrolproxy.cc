#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

RemoteAudioControlProxy::RemoteAudioControlProxy(UiPolicyRemoteAudioControl* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("RemoteAudioControlProxy");
  if (policy_) policy_->Subscribe(this);
}

RemoteAudioControlProxy::~RemoteAudioControlProxy() {
  if (policy_) policy_->Unsubscribe(this);
}
