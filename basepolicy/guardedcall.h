// The guard around every call from the policy into code it does not own (a
// UI subscriber, a component): a hardware-fault guard, and a catch-all that
// logs what the callee threw, so that one failing subscriber never stops the
// others nor unwinds into the notifying layer.
#ifndef BASEPOLICY_GUARDEDCALL_H_
#define BASEPOLICY_GUARDEDCALL_H_

#include <exception>
#include <utility>

#include "logger/logmessage.h"
#include "net/base/sehexception.h"

namespace mox {
namespace policy {

// Where a call or a contract check is made from: the log lines of its
// failures carry this place and category, such as
// "mox::policy::BasePolicy::SessionOpening" of "BasePolicy".
struct CallSite {
  const char* file;
  int line;
  const char* function;  // A qualified name or a compiler's pretty signature.
  const char* category;
};

#define POLICY_CALL_SITE(category) \
  (::mox::policy::CallSite{__FILE__, __LINE__, __PRETTY_FUNCTION__, (category)})

// Logs "ASSERTION FAILED!: (<expression>)" at level 4 from |site|.
void LogAssertion(const CallSite& site, const char* expression);

// Logs at level 4 from |site| "threw exception: " and the description of the
// exception being handled, or "threw unknown exception". Only inside a
// catch block.
void LogCurrentException(const CallSite& site);

// Runs |call|; whatever it throws is logged from |site| and goes no
// further. Returns false when it threw. For callers that hold a fault
// guard already (one guard serves a whole delivery pass).
template <typename F>
bool CatchAllCall(const CallSite& site, F&& call) {
  try {
    call();
    return true;
  } catch (...) {
    LogCurrentException(site);
    return false;
  }
}

// CatchAllCall inside a fault guard.
template <typename F>
bool GuardedCall(const CallSite& site, F&& call) {
  Win32_SEH_Handler guard;
  return CatchAllCall(site, std::forward<F>(call));
}

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_GUARDEDCALL_H_
