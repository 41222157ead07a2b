/*
 * Keeps the attached components as bare pointers in attachment order behind one recursive lock,
 * and logs misuse instead of throwing.
 */
#include "basepolicy/policycomponent.h"

#include <algorithm>

namespace mox {
namespace policy {

// The joined names are members because a CallSite only points at its text; |category| is not
// copied and must outlive the list.
PolicyComponentList::PolicyComponentList(const char* owner, const char* category)
    : addFunction_(std::string(owner) + "::AddComponent"),
      removeFunction_(std::string(owner) + "::RemoveComponent"),
      category_(category) {}

void PolicyComponentList::Add(PolicyComponentInterface* component) {
  CallSite site{__FILE__, __LINE__, addFunction_.c_str(), category_};
  if (!component) {
    // Nothing to attach; the factories never pass one.
    LogAssertion(site, "component");
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (std::find(components_.begin(), components_.end(), component) != components_.end()) {
    LogAssertion(site,
                 "std::find(m_components.begin(), m_components.end(), component)==m_components.end()");
  }
  // Reached for a duplicate as well: it is logged, then listed twice, and each Remove takes out
  // one entry.
  components_.push_back(component);
}

void PolicyComponentList::Remove(PolicyComponentInterface* component) {
  CallSite site{__FILE__, __LINE__, removeFunction_.c_str(), category_};
  if (!component) {
    LogAssertion(site, "component");
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it == components_.end()) {
    LogAssertion(site, "it!=m_components.end()");
    return;
  }
  components_.erase(it);
}

void PolicyComponentList::ForEach(void (PolicyComponentInterface::*call)()) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Index and size are read afresh each round, so a component attached by a running Init may
  // reallocate the vector and still gets its call in this pass. A throw ends the pass early.
  for (size_t i = 0; i < components_.size(); ++i) (components_[i]->*call)();
}

std::vector<PolicyComponentInterface*> PolicyComponentList::Components() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return components_;
}

}  // namespace policy
}  // namespace mox
