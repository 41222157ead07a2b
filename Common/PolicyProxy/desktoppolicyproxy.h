// The proxy root the desktop program makes over its desktop policy. It adds
// nothing to PolicyProxy but its own class name. UI thread; owned by the
// main window, deleted before the policy is released.
#ifndef COMMON_POLICYPROXY_DESKTOPPOLICYPROXY_H_
#define COMMON_POLICYPROXY_DESKTOPPOLICYPROXY_H_

#include "Common/PolicyProxy/policyproxy.h"

class DesktopPolicyProxy : public PolicyProxy {
  Q_OBJECT

 public:
  explicit DesktopPolicyProxy(mox::ApplicationPolicy* policy, QObject* parent = nullptr)
      : PolicyProxy(policy, parent) {}
};

#endif  // COMMON_POLICYPROXY_DESKTOPPOLICYPROXY_H_
