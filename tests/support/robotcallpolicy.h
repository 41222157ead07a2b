// Test support: a desktop policy whose calls come from the scripted call
// manager of the test code, which stands where the call library will be
// and plays the far end. Started with the loopback engines.
#ifndef TESTS_SUPPORT_ROBOTCALLPOLICY_H_
#define TESTS_SUPPORT_ROBOTCALLPOLICY_H_

#include <memory>
#include <string>

#include "Desktop/policy/desktoppolicy.h"
#include "basepolicy/tests/calltestsupport.h"
#include "libmoxxmpp/sessionimpl.h"

namespace tovo_test {

class RobotCallPolicy : public DesktopPolicy {
 public:
  // With |scripted| false the session keeps its own call library (the real
  // call stack) and calls() is null.
  explicit RobotCallPolicy(bool scripted = true) : DesktopPolicy(LoopbackParams()) {
    if (!scripted) return;
    auto session = std::dynamic_pointer_cast<mox::SessionImpl>(GetSession());
    calls_ = std::make_shared<mox::testing::ScriptedCallMgr>(session->GetXmppThread());
    session->SetCallMgr(calls_);
  }
  static PolicyStartParams LoopbackParams() {
    PolicyStartParams params;
    params.useLoopbackEngine = true;
    return params;
  }
  // Scripted, started over the loopback engines with the call tests' short
  // timers, answering no call by itself, in |domain|: the policy that the
  // policy tests sign in as the user.
  static std::shared_ptr<RobotCallPolicy> StartedIn(const std::string& domain) {
    auto policy = std::make_shared<RobotCallPolicy>();
    policy->Init(LoopbackParams());
    policy->SetCallTimers(mox::testing::CallTestPolicy::ShortTimers());
    policy->SetAutoAnswer(0);
    policy->SetDefaultDomain(domain);
    return policy;
  }
  mox::testing::ScriptedCallMgr* calls() { return calls_.get(); }  // Null: the real stack.

 private:
  std::shared_ptr<mox::testing::ScriptedCallMgr> calls_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTCALLPOLICY_H_
