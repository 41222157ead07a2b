// The expansions of the tables in proxytables.h, used inside a proxy's
// class body. Each proxy holds its interface pointer as policy_ (not owned,
// may be null).
#ifndef COMMON_POLICYPROXY_PROXYMACROS_H_
#define COMMON_POLICYPROXY_PROXYMACROS_H_

#include <QObject>

#include "Common/PolicyProxy/proxytables.h"

// In the Q_SIGNALS section: one signal per entry.
#define TOVO_PROXY_SIGNAL(ret, name, params, args) void Signal##name params;
#define TOVO_PROXY_OWN_SIGNAL(name, params) void Signal##name params;

// In the public section: each notification emits its signal on the calling
// thread and returns the neutral value; nothing is kept or filtered.
#define TOVO_PROXY_EMIT(ret, name, params, args) \
  ret name params override {                     \
    Q_EMIT Signal##name args;                    \
    return ret();                                \
  }
#define TOVO_PROXY_NO_NOTIFICATION(name, params)

// Each operation goes to the policy, or yields the empty value without one.
#define TOVO_PROXY_FORWARD(ret, name, params, args) \
  ret name params override { return policy_ ? policy_->name args : ret(); }

#endif  // COMMON_POLICYPROXY_PROXYMACROS_H_
