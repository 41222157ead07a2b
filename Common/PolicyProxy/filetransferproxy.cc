/*
 * Joins the proxy to the policy's transfer news; leaving in the destructor body keeps the QObject
 * base alive meanwhile.
 */
#include "Common/PolicyProxy/filetransferproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

FileTransferProxy::FileTransferProxy(UiPolicyFileTransferManager* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("FileTransferProxy");
  if (policy_) policy_->Subscribe(this);
}

FileTransferProxy::~FileTransferProxy() {
  if (policy_) policy_->Unsubscribe(this);
}
