// The policy's general notices to the user interface: progress, system
// failures and errors. Optional (reached by a dynamic cast).
#ifndef BASEPOLICY_UIPOLICYMANAGER_H_
#define BASEPOLICY_UIPOLICYMANAGER_H_

#include <string>
#include <utility>
#include <vector>

namespace mox {

class UiPolicyNotifications {
 public:
  virtual ~UiPolicyNotifications() {}
  virtual void ShowProgress(bool show, const std::string& info, float pct) = 0;
  virtual void SystemFailure(const std::string& description) = 0;
  virtual void Error(int level, int code, const std::string& shortDescription,
                     const std::string& longDescription) = 0;
};

class UiPolicyManager {
 public:
  typedef std::vector<std::pair<std::string, std::string>> NameValueList;

  virtual ~UiPolicyManager() {}
  virtual NameValueList GetNameValueList() = 0;
  // Adds |subscriber| (not owned) to the subscriber list.
  virtual void Subscribe(UiPolicyNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyNotifications* subscriber) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYMANAGER_H_
