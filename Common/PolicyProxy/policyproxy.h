// The one way from the user interface to the policy: PolicyProxy makes one
// proxy per policy interface and hands each the policy's implementation (or
// null when the policy has none). UI objects call the proxies' operations
// and connect to their signals; notifications come from the policy's
// threads, so default connections are queued to the UI thread.
//
// Lives on the UI thread. It owns the thirteen proxies (created without a Qt
// parent, deleted by its destructor, which unsubscribes each); the policy is
// not owned and must outlive it: delete the root before releasing the
// policy.
#ifndef COMMON_POLICYPROXY_POLICYPROXY_H_
#define COMMON_POLICYPROXY_POLICYPROXY_H_

#include <QObject>

#include "basepolicy/applicationpolicy.h"

class BuddyManagerProxy;
class CallManagerProxy;
class CameraControlProxy;
class FileTransferProxy;
class ManagerProxy;
class MessageProxy;
class MotionControlProxy;
class MultimediaManagerProxy;
class NetworkManagerProxy;
class RemoteAudioControlProxy;
class RemoteStatusControlProxy;
class SessionManagerProxy;
class VersionInfoProxy;

class PolicyProxy : public QObject {
  Q_OBJECT

 public:
  // |policy| may be null: every proxy then does nothing and emits nothing
  // from the policy.
  explicit PolicyProxy(mox::ApplicationPolicy* policy, QObject* parent = nullptr);
  ~PolicyProxy() override;
  PolicyProxy(const PolicyProxy&) = delete;
  PolicyProxy& operator=(const PolicyProxy&) = delete;

  // Never null.
  virtual BuddyManagerProxy* buddyManager() const { return buddy_; }
  virtual CallManagerProxy* callManager() const { return call_; }
  virtual CameraControlProxy* cameraControl() const { return camera_; }
  virtual ManagerProxy* manager() const { return manager_; }
  virtual MessageProxy* messageManager() const { return message_; }
  virtual MotionControlProxy* motionControl() const { return motion_; }
  virtual MultimediaManagerProxy* multimediaManager() const { return multimedia_; }
  virtual NetworkManagerProxy* networkManager() const { return network_; }
  virtual RemoteStatusControlProxy* remoteStatusControl() const { return remoteStatus_; }
  virtual SessionManagerProxy* sessionManager() const { return session_; }
  virtual FileTransferProxy* fileTransferManager() const { return fileTransfer_; }
  virtual VersionInfoProxy* versionInfo() const { return versionInfo_; }
  virtual RemoteAudioControlProxy* remoteAudioControl() const { return remoteAudio_; }

 private:
  mox::ApplicationPolicy* const policy_;  // Not owned; may be null.
  // Each owned.
  BuddyManagerProxy* buddy_ = nullptr;
  CallManagerProxy* call_ = nullptr;
  CameraControlProxy* camera_ = nullptr;
  ManagerProxy* manager_ = nullptr;
  MessageProxy* message_ = nullptr;
  MotionControlProxy* motion_ = nullptr;
  MultimediaManagerProxy* multimedia_ = nullptr;
  NetworkManagerProxy* network_ = nullptr;
  RemoteStatusControlProxy* remoteStatus_ = nullptr;
  SessionManagerProxy* session_ = nullptr;
  FileTransferProxy* fileTransfer_ = nullptr;
  VersionInfoProxy* versionInfo_ = nullptr;
  RemoteAudioControlProxy* remoteAudio_ = nullptr;
};

#endif  // COMMON_POLICYPROXY_POLICYPROXY_H_
