#include "Common/PolicyProxy/policyproxy.h"

#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/filetransferproxy.h"
#include "Common/PolicyProxy/managerproxy.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/networkmanagerproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "Common/PolicyProxy/remotestatuscontrolproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/versioninfoproxy.h"

namespace {

// A base interface of every policy, or null without a policy.
template <class Interface>
Interface* Base(mox::ApplicationPolicy* policy) {
  return policy ? static_cast<Interface*>(policy) : nullptr;
}

}  // namespace

PolicyProxy::PolicyProxy(mox::ApplicationPolicy* policy, QObject* parent)
    : QObject(parent), policy_(policy) {
  using mox::GetOptionalInterface;
  buddy_ = new BuddyManagerProxy(Base<UiPolicyBuddyManager>(policy));
  call_ = new CallManagerProxy(Base<UiPolicyCallManager>(policy));
  message_ = new MessageProxy(Base<UiPolicyMessageManager>(policy));
  session_ = new SessionManagerProxy(Base<UiPolicySessionManager>(policy));
  multimedia_ = new MultimediaManagerProxy(Base<UiPolicyMultimediaManager>(policy));
  motion_ = new MotionControlProxy(GetOptionalInterface<UiPolicyMotionControl>(policy));
  manager_ = new ManagerProxy(GetOptionalInterface<UiPolicyManager>(policy));
  camera_ = new CameraControlProxy(GetOptionalInterface<UiPolicyCameraControl>(policy));
  network_ = new NetworkManagerProxy(GetOptionalInterface<UiPolicyNetworkManager>(policy));
  remoteStatus_ =
      new RemoteStatusControlProxy(GetOptionalInterface<UiPolicyRemoteStatusControl>(policy));
  fileTransfer_ =
      new FileTransferProxy(GetOptionalInterface<UiPolicyFileTransferManager>(policy));
  versionInfo_ = new VersionInfoProxy(Base<UiPolicyVersionInfo>(policy));
  remoteAudio_ =
      new RemoteAudioControlProxy(GetOptionalInterface<UiPolicyRemoteAudioControl>(policy));
}

PolicyProxy::~PolicyProxy() {
  delete buddy_;
  delete call_;
  delete camera_;
  delete manager_;
  delete message_;
  delete motion_;
  delete multimedia_;
  delete network_;
  delete remoteStatus_;
  delete fileTransfer_;
  delete session_;
  delete versionInfo_;
  delete remoteAudio_;
}
