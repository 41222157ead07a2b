// File transfers as the UI reaches them. Without a policy the queries
// answer an empty text, false, an all-zero start time or 0.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_FILETRANSFERPROXY_H_
#define COMMON_POLICYPROXY_FILETRANSFERPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class FileTransferProxy : public QObject,
                          public UiPolicyFileTransferManager,
                          public UiPolicyFileTransferNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit FileTransferProxy(UiPolicyFileTransferManager* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~FileTransferProxy() override;
  FileTransferProxy(const FileTransferProxy&) = delete;
  FileTransferProxy& operator=(const FileTransferProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyFileTransferNotifications*) override {}
  void Unsubscribe(UiPolicyFileTransferNotifications*) override {}
  TOVO_FILETRANSFER_REQUESTS(TOVO_PROXY_FORWARD)

  TOVO_FILETRANSFER_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_FILETRANSFER_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyFileTransferManager* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_FILETRANSFERPROXY_H_
