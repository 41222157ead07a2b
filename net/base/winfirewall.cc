#include "net/base/winfirewall.h"

namespace netbase {

WindowsFirewall::WindowsFirewall() = default;

WindowsFirewall::~WindowsFirewall() { Release(); }

bool WindowsFirewall::Open() {
  // Once a manager exists later calls report success; with no firewall to
  // ask, none is ever obtained and every call answers false.
  if (opened_) return true;
  return profile_;
}

void WindowsFirewall::Release() {
  profile_ = false;
  opened_ = false;
}

bool WindowsFirewall::IsEnabled() { return profile_; }

bool WindowsFirewall::IsAuthorized(const char* filename, bool* known) {
  if (known) *known = false;
  if (!profile_ || !filename) return false;
  return false;
}

}  // namespace netbase
