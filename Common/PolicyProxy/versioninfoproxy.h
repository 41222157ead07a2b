// The program's version as the main window hands it to the policy (once,
// at start-up). No notifications. UI thread; owned by PolicyProxy.
#ifndef COMMON_POLICYPROXY_VERSIONINFOPROXY_H_
#define COMMON_POLICYPROXY_VERSIONINFOPROXY_H_

#include <string>

#include <QObject>

#include "Common/PolicyProxy/proxynames.h"

class VersionInfoProxy : public QObject {
 public:
  // |policy| is not owned and may be null.
  explicit VersionInfoProxy(UiPolicyVersionInfo* policy) : QObject(nullptr), policy_(policy) {}
  VersionInfoProxy(const VersionInfoProxy&) = delete;
  VersionInfoProxy& operator=(const VersionInfoProxy&) = delete;

  virtual void SetApplicationVersion(std::string version) {
    if (policy_) policy_->SetApplicationVersion(version);
  }
  virtual void SetComponentVersion(const std::string& name, const std::string& version) {
    if (policy_) policy_->SetComponentVersion(name, version);
  }

 private:
  UiPolicyVersionInfo* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_VERSIONINFOPROXY_H_
