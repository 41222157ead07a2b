// Policy components: the parts a policy object is made of (the managers, the
// robot-control channels, the power handler). A component is created by
// CreatePolicyComponent, owned through a shared pointer whose deleter is its
// Deleter, attached to exactly one policy from creation until destruction,
// and initialised and shut down by that policy in creation order.
//
// A policy class P offers AddComponent and RemoveComponent (each taking a
// PolicyComponentInterface*), usually over a PolicyComponentList.
#ifndef BASEPOLICY_POLICYCOMPONENT_H_
#define BASEPOLICY_POLICYCOMPONENT_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basepolicy/guardedcall.h"

namespace mox {
namespace policy {

class PolicyComponentInterface {
 public:
  virtual ~PolicyComponentInterface() {}
  // Starts working: called once by the owning policy after all components
  // exist.
  virtual void Init() = 0;
  // Undoes what Init did: called once by the owning policy before the
  // components are released.
  virtual void Shutdown() = 0;
};

// |C| is the component class itself, |P| the policy class it serves.
template <class C, class P>
class PolicyComponent : public PolicyComponentInterface, public std::enable_shared_from_this<C> {
 public:
  // The deleter of a component's owning shared pointer.
  struct Deleter {
    void operator()(C* component) const {
      if (component) delete static_cast<PolicyComponentInterface*>(component);
    }
  };

  // Attaches the component to |policy| (not owned, outlives it).
  virtual void SetPolicy(P* policy) {
    m_policy = policy;
    m_policy->AddComponent(this);
  }

 protected:
  PolicyComponent() = default;
  ~PolicyComponent() override {
    if (m_policy) m_policy->RemoveComponent(this);
  }

  P* m_policy = nullptr;  // Not owned; null until SetPolicy.
};

// Creates a |C| with its default constructor, owned by the returned pointer
// and attached to |policy|. What the constructor throws reaches the caller,
// and nothing is leaked or attached.
template <class C, class P>
std::shared_ptr<C> CreatePolicyComponent(P* policy) {
  std::shared_ptr<C> component(new C(), typename C::Deleter());
  static_cast<PolicyComponent<C, P>*>(component.get())->SetPolicy(policy);
  return component;
}

// A policy's list of its attached components (not owned), in order of
// attachment. Its contract checks log as the owner's AddComponent and
// RemoveComponent: |owner| is the owner's qualified class name
// ("mox::policy::BasePolicy"), |category| its log category.
class PolicyComponentList {
 public:
  PolicyComponentList(const char* owner, const char* category);

  void Add(PolicyComponentInterface* component);
  void Remove(PolicyComponentInterface* component);

  // Init or Shutdown of every component, front to back (shutdown is not
  // reversed), under the list's lock, on the policy's thread. What they
  // throw reaches the caller.
  void InitAll() { ForEach(&PolicyComponentInterface::Init); }
  void ShutdownAll() { ForEach(&PolicyComponentInterface::Shutdown); }

  std::vector<PolicyComponentInterface*> Components() const;

 private:
  void ForEach(void (PolicyComponentInterface::*call)());

  const std::string addFunction_;
  const std::string removeFunction_;
  const char* category_;
  // Recursive: a component's Init or Shutdown may attach or release one.
  mutable std::recursive_mutex mutex_;  // Guards components_.
  std::vector<PolicyComponentInterface*> components_;
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_POLICYCOMPONENT_H_
