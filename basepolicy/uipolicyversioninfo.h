// The program's version, handed by the main window to the policy, which
// keeps it in the version manager for software-version replies. The policy
// offers the same two operations a second time as mox::VersionInfo; one
// implementation serves both.
#ifndef BASEPOLICY_UIPOLICYVERSIONINFO_H_
#define BASEPOLICY_UIPOLICYVERSIONINFO_H_

#include <string>

namespace mox {

class UiPolicyVersionInfo {
 public:
  virtual ~UiPolicyVersionInfo() {}
  // The program's version, read from its own version record.
  virtual void SetApplicationVersion(std::string version) = 0;
  // Records the version of a named component; the first one stays.
  virtual void SetComponentVersion(const std::string& name, const std::string& version) = 0;
};

class VersionInfo {
 public:
  virtual ~VersionInfo() {}
  virtual void SetApplicationVersion(std::string version) = 0;
  virtual void SetComponentVersion(const std::string& name, const std::string& version) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYVERSIONINFO_H_
